# Database searches and batches of cases through the future framework: the
# likelihood ratios against those of single hypotheses, the treatment of
# candidates with missing markers and alleles unknown to the frequency
# table, failures kept in their rows, the thread rule per worker, and bit
# for bit the same results under every plan and chunk size.
library(future)
source("search_fixture.R", local = TRUE)
plan(sequential)

# Candidates: the suspect, one with an allele the table lacks, one without
# a vWA genotype, and three drawn from the frequency table.
set.seed(7)
drawn <- do.call(rbind, lapply(sprintf("P%d", 1:3), function(id) {
  g <- t(vapply(few, function(m) sample(names(freq[[m]]), 2, TRUE, prob = freq[[m]]), character(2)))
  data.frame(`Sample Name` = id, Marker = few, `Allele 1` = g[, 1], `Allele 2` = g[, 2], check.names = FALSE)
}))
rare <- refs$suspect
rare$vWA <- c("16", "99")
partial <- refs$suspect[c("D3S1358", "TH01")]
partial$TH01 <- c("6", "9.3")
candidates <- rbind(profile("suspect", refs$suspect), profile("rare", rare), profile("partial", partial), drawn)

# A candidate without a genotype at a marker of the evidence has no LR and
# an error naming the marker, unless the search may compare it on the
# markers it has (dropMarkers = TRUE, as in the rest of this file).
strict <- suppressWarnings(searchDatabase(evidence, freq, candidates, known = "victim",
                                          references = refs["victim"], fst = 0.01, threads = 1))
expect_true(is.na(strict$log10LR[strict$id == "partial"]))
expect_true(grepl("no genotype at marker vWA", strict$error[strict$id == "partial"], fixed = TRUE))
expect_true(all(is.na(strict$error[strict$id != "partial"])))
expect_true(any(grepl("1 candidates lack markers of the evidence", capture.output(print(strict)), fixed = TRUE)))
search <- function(...) searchDatabase(evidence, freq, candidates, known = "victim",
                                       references = refs["victim"], fst = 0.01, dropMarkers = TRUE, ...)
s0 <- suppressWarnings(search(threads = 1))
params <- attr(s0, "parameters")
expect_identical(s0$id[1], "suspect")
expect_identical(s0$rank, 1:6)
expect_true(all(diff(s0$log10LR) <= 0))
row <- function(s, id) s[s$id == id, ]
expect_identical(row(s0, "suspect")$imputed, "")
expect_identical(row(s0, "partial")$markers, 2L)
expect_identical(row(s0, "partial")$lacking, "vWA")
# A candidate's allele that the evidence does not show is one of the
# alleles of the rest allele "Q": which one, and whether the table has it,
# changes nothing (vWA 99 and 98 are not in the table, 11 is, none is in the
# evidence).
unseen <- function(a) { p <- refs$suspect; p$vWA <- c("16", a); p }
pooled <- suppressWarnings(searchDatabase(evidence, freq, rbind(profile("a99", unseen("99")),
                                                                profile("a98", unseen("98")),
                                                                profile("a11", unseen("11"))),
                                          known = "victim", references = refs["victim"], fst = 0.01,
                                          parameters = params, threads = 1))
expect_identical(pooled$log10LR[1], pooled$log10LR[2])
expect_identical(pooled$log10LR[1], pooled$log10LR[3])
expect_identical(row(s0, "rare")$log10LR, pooled$log10LR[1])
expect_identical(pooled$imputed, rep("", 3))
# An allele that the evidence shows and the table lacks takes the minimum
# frequency, and the candidate's row says so: a homozygote's allele listed
# once, next to both alleles of a heterozygote.
shown <- rbind(evidence, data.frame(sample = evidence$sample[1], marker = c("vWA", "vWA", "TH01"),
                                    allele = c("98", "99", "77"), height = 120, size = NA_real_,
                                    line = NA_integer_)[names(evidence)])
for (a in c("file", "markers", "markerColumn", "alleleColumn")) attr(shown, a) <- attr(evidence, a)
homozygous <- refs$suspect
homozygous$TH01 <- c("77", "77")
homozygous$vWA <- c("98", "99")
warned <- character()
imputedOf <- withCallingHandlers(searchDatabase(shown, freq, profile("homozygous", homozygous), known = "victim",
                                                references = refs["victim"], fst = 0.01, parameters = params,
                                                threads = 1)$imputed,
                                 warning = function(w) {
                                   warned <<- c(warned, conditionMessage(w))
                                   invokeRestart("muffleWarning")
                                 })
expect_identical(imputedOf, "vWA:98 vWA:99 TH01:77")
expect_true(any(grepl("candidate alleles missing from the frequency table .*vWA:99", warned)))
expect_identical(unname(row(s0, "partial")$markerLog10LR[, "vWA"]), 0)
expect_true(all(is.na(s0$error)))

# Each candidate's LR is the one of its own pair of hypotheses on the
# markers where it has a genotype, at the same parameters, per marker and
# in total.
for (id in c("suspect", "rare", "partial", "P2")) {
  p <- switch(id, suspect = refs$suspect, rare = rare, partial = partial,
              { d <- drawn[drawn$`Sample Name` == id, ]; setNames(Map(c, d$`Allele 1`, d$`Allele 2`), d$Marker) })
  m <- intersect(few, names(p))
  ev <- pellorin:::evidenceMarkers(evidence, m, unique(peaks$sample))
  r <- list(victim = refs$victim[m], cand = p)
  hp <- suppressWarnings(hypothesis(ev, freq, known = c("victim", "cand"), references = r, fst = 0.01))
  hd <- suppressWarnings(hypothesis(ev, freq, known = "victim", unknowns = 1, references = r,
                                    typed = c("victim", "cand"), fst = 0.01))
  hpParams <- params
  hpParams$mixture <- setNames(unname(params$mixture), hp$contributors)
  lr <- likelihoodRatio(hp, hd, parameters = list(Hp = hpParams, Hd = params), threads = 1)
  expect_equal(row(s0, id)$log10LR, lr$log10LR, tolerance = 1e-12, info = id)
  expect_equal(unname(row(s0, id)$markerLog10LR[1, m]), lr$markers$log10LR, tolerance = 1e-12, info = id)
}

# With a refit, each candidate's LR is that of its own pair of hypotheses
# fitted on the markers where it has a genotype (here without vWA, and
# without the last marker, TH01).
noTH01 <- refs$suspect[c("D3S1358", "vWA")]
refit <- suppressWarnings(searchDatabase(evidence, freq, rbind(profile("partial", partial), profile("noTH01", noTH01)),
                                         known = "victim", references = refs["victim"], fst = 0.01, refit = TRUE,
                                         starts = 1, threads = 1, dropMarkers = TRUE))
for (id in c("partial", "noTH01")) {
  p <- if (id == "partial") partial else noTH01
  m <- intersect(few, names(p))
  ev <- pellorin:::evidenceMarkers(evidence, m, unique(peaks$sample))
  r <- list(victim = refs$victim[m], cand = p)
  fit <- function(known, unknowns) {
    fitHypothesis(suppressWarnings(hypothesis(ev, freq, known = known, unknowns = unknowns, references = r,
                                              typed = c("victim", "cand"), fst = 0.01)),
                  starts = 1, seed = 1, threads = 1)
  }
  lr <- likelihoodRatio(fit(c("victim", "cand"), 0), fit("victim", 1))
  expect_identical(row(refit, id)$markers, length(m), info = id)
  expect_identical(row(refit, id)$log10LR, lr$log10LR, info = id)
  expect_identical(unname(row(refit, id)$markerLog10LR[1, m]), lr$markers$log10LR, info = id)
}

# At fixed parameters the models of genotypes that give a marker the same
# alleles are derived from one built model: every such genotype at TH01
# (the evidence's and the victim's alleles), and some that bring alleles
# of their own, give bit for bit the log-likelihoods of freshly built
# hypotheses.
seen <- pellorin:::alleleOrder(unique(c(evidence$allele[evidence$marker == "TH01"], refs$victim$TH01)))
pairs <- which(upper.tri(diag(length(seen)), diag = TRUE), arr.ind = TRUE)
genotypes <- c(lapply(seq_len(nrow(pairs)), function(k) seen[pairs[k, ]]),
               list(c("5", seen[1]), c("5", "5"), c("5", "10"), c(seen[2], "10")))
genotypes <- genotypes[sample(length(genotypes))]
ids <- sprintf("G%02d", seq_along(genotypes))
th01 <- data.frame(`Sample Name` = ids, Marker = "TH01", `Allele 1` = vapply(genotypes, `[`, "", 1),
                   `Allele 2` = vapply(genotypes, `[`, "", 2), check.names = FALSE)
derived <- suppressWarnings(searchDatabase(evidence, freq, th01, known = "victim", references = refs["victim"],
                                           fst = 0.01, parameters = params, threads = 1, dropMarkers = TRUE))
ev <- pellorin:::evidenceMarkers(evidence, "TH01", unique(peaks$sample))
fresh <- vapply(genotypes, function(g) {
  r <- list(victim = refs$victim["TH01"], cand = list(TH01 = g))
  hp <- suppressWarnings(hypothesis(ev, freq, known = c("victim", "cand"), unknowns = 0, references = r,
                                    fst = 0.01))
  hd <- suppressWarnings(hypothesis(ev, freq, known = "victim", unknowns = 1, references = r, fst = 0.01))
  hpParams <- params
  hpParams$mixture <- setNames(unname(params$mixture), hp$contributors)
  (loglikGamma_allcomb1(pellorin:::withParameters(hp$model, hpParams), 1) -
     loglikGamma_allcomb1(pellorin:::withParameters(hd$model, params), 1)) / log(10)
}, 0)
expect_identical(derived$log10LR[match(ids, derived$id)], fresh)
expect_true(all(is.na(derived$error)))

# Progress: one progression per distinct (marker, genotype) evaluated, to
# whichever handler the user chose.
steps <- 0L
progressr::with_progress(enable = TRUE, handlers = progressr::handler_void(),
  suppressWarnings(withCallingHandlers(search(parameters = params), progression = function(p) {
    if (identical(p$type, "update")) steps <<- steps + p$amount
  })))
# Genotypes count as distinct after the alleles the evidence does not show
# are pooled into "Q".
tab <- pellorin:::candidateTable(candidates, few)
units <- sum(vapply(seq_along(few), function(j) {
  have <- !is.na(tab$a1[, j])
  seen <- unique(evidence$allele[evidence$marker == few[j]])
  pool <- function(a) ifelse(a %in% seen, a, "Q")
  a <- pool(tab$a1[have, j])
  b <- pool(tab$a2[have, j])
  length(unique(paste(pmin(a, b), pmax(a, b))))
}, 0L))
expect_identical(as.integer(steps), units)

# The thread rule: the user's count, the session's default alone, or
# shared by the local workers.
# (R CMD check caps the session's default at 2.)
options(pellorin.threads = 6)
cores <- pellorinThreads()
perElement <- function(...) unlist(pellorin:::runElements(1:4, function(x, threads) threads, ...))
expect_identical(perElement(), rep(cores, 4))
expect_identical(perElement(threads = 5), rep(5L, 4))
expect_error(perElement(threads = 0), "at least 1")
plan(multisession, workers = 2)
expect_identical(perElement(seed = TRUE), rep(max(1L, cores %/% 2L), 4))
# Cheap elements without random streams stay in the session, on its own
# threads (workers would only add the cost of sending them); costly ones
# go to the workers.
where <- function(X, FUN) unlist(pellorin:::runElements(X, FUN))
expect_identical(where(1:4, function(x, threads) Sys.getpid()), rep(Sys.getpid(), 4))
expect_identical(perElement(), rep(cores, 4))
expect_true(any(where(1:6, function(x, threads) { Sys.sleep(0.3); Sys.getpid() }) != Sys.getpid()))
plan(sequential)
options(pellorin.threads = NULL)

# Batches of cases: a broken case keeps its error in its row, the others
# are the LRs of their own fits.
cases <- list(
  first = list(hp = list(known = c("victim", "suspect"), fst = 0.01),
               hd = list(known = "victim", unknowns = 1, typed = c("victim", "suspect"), fst = 0.01)),
  broken = list(hp = list(known = c("victim", "nobody")), hd = list(known = "victim", unknowns = 1)),
  second = list(hp = list(known = c("victim", "suspect"), fst = 0.03),
                hd = list(known = "victim", unknowns = 1, typed = c("victim", "suspect"), fst = 0.03)))
for (i in seq_along(cases)) {
  cases[[i]]$evidence <- evidence
  cases[[i]]$frequencies <- freq
  cases[[i]]$references <- refs
}
e1 <- suppressWarnings(evaluateCases(cases, starts = 1, threads = 1))
expect_identical(e1$id, names(cases))
expect_true(is.na(e1$log10LR[2]) && grepl("nobody", e1$error[2]))
expect_true(all(is.na(e1$error[-2])))
h <- function(case, which) suppressWarnings(do.call(hypothesis, c(list(evidence, freq, references = refs), case[[which]])))
lr <- likelihoodRatio(fitHypothesis(h(cases$second, "hp"), starts = 1, threads = 1),
                      fitHypothesis(h(cases$second, "hd"), starts = 1, threads = 1))
expect_identical(e1$log10LR[3], lr$log10LR)
# Every column of the case's row against its own fit, by name.
for (part in c("hp", "hd")) {
  f <- lr[[part]]
  p <- f$parameters
  want <- c(logLik = f$logLik, mean = p$mean, cv = p$cv, degradation = p$degradation,
            backStutter = p$stutter[["back"]], forwardStutter = p$stutter[["forward"]],
            convergence = f$convergence,
            setNames(unname(p$mixture), paste0("mixture", seq_along(p$mixture))))
  for (column in names(want)) {
    expect_identical(e1[[paste(part, column, sep = ".")]][3], as.numeric(want[[column]]), info = paste(part, column))
  }
}
expect_true(lr$hd$parameters$stutter[["back"]] != lr$hd$parameters$stutter[["forward"]])

# The same bits under every plan, with random restarts from each
# element's own stream: sequential, two multisession and two forked
# workers (after this session ran a region of two threads) and a PSOCK
# cluster of two local workers, with the default and with one-element
# chunks.
source("big_case.R")
# About 9 million combinations: a region of two threads.
invisible(loglikGamma_allcomb1(buildModel(bigCase(4, 10)), threads = 2))
if (dir.exists("/proc/self/task") && parallel::detectCores() >= 2) {
  source("thread_probe.R")
  expect_true(teamWidth(2L) == 2L && length(dir("/proc/self/task")) >= 2, info = "a worker thread ran in this process")
}
# Elements with their own random streams leave the session's kind of
# generator as it was: future.apply leaves L'Ecuyer's set in a session
# that had drawn no random number yet.
RNGkind("Mersenne-Twister")
rm(".Random.seed", envir = globalenv())
kind <- RNGkind()
streams <- pellorin:::runElements(list(1, 1), stats::rnorm, seed = 1L)
expect_identical(RNGkind(), kind)
expect_identical(streams, pellorin:::runElements(list(1, 1), stats::rnorm, seed = 1L))
reference <- NULL
cl <- parallelly::makeClusterPSOCK(2L)
plans <- list(sequential = list(sequential), multisession = list(multisession, workers = 2),
              multicore = list(multicore, workers = 2), cluster = list(cluster, workers = cl))
if (!supportsMulticore()) plans$multicore <- NULL
for (name in names(plans)) {
  do.call(plan, plans[[name]])
  got <- list(search = suppressWarnings(search(parameters = params)),
              refit = suppressWarnings(searchDatabase(evidence, freq, candidates[candidates$`Sample Name` %in%
                                                      c("suspect", "P1"), ], known = "victim",
                                                      references = refs["victim"], refit = TRUE, starts = 2, seed = 42)),
              cases = suppressWarnings(evaluateCases(cases, starts = 2, seed = 42)),
              chunked = suppressWarnings(evaluateCases(cases, starts = 2, seed = 42, chunkSize = 1)))
  if (is.null(reference)) {
    reference <- got
    expect_identical(got$search$log10LR, s0$log10LR)
    expect_identical(got$cases, got$chunked)
    expect_true(got$refit$log10LR[got$refit$id == "suspect"] > 0)
  } else {
    for (part in names(got)) expect_identical(got[[part]], reference[[part]], info = paste(name, part))
  }
}
plan(sequential)
parallel::stopCluster(cl)
