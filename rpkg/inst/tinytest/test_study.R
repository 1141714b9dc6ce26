# Validation studies: each test's ratio that of likelihoodRatio(), the
# summary's rates and costs recomputed by hand from the study's own
# ratios, pool-adjacent-violators calibration on a table worked by hand,
# bad tables refused before any fit with the row and column named, a
# failing test kept in its row, the same study under two workers, and
# the report.
library(future)
plan(sequential)
freq <- readFrequencies(system.file("extdata", "norSTR_NorskDB_v2023.txt", package = "pellorin"))
kit <- readKit(system.file("extdata", "example-kit-bins.txt", package = "pellorin"))
few <- kit[kit$marker %in% c("D3S1358", "vWA", "D16S539", "TH01", "FGA"), ]
dir <- tempfile("study")
truth <- do.call(rbind, lapply(1:4, function(i) {
  writeCase(simulateCase(freq, 2, kit = few, nonDonors = 2, seed = 20 + i,
                         relatives = if (i == 1) list(S1 = list(of = "C1", ibd = "sibling"))),
            dir, sprintf("case%d", i))
}))
truth$analysedAs <- NA
wrong <- truth[truth$case == "case2", ]
wrong$analysedAs <- 3
truth <- rbind(truth, wrong)
study <- validationStudy(truth, freq, starts = 1)
cases <- study$cases
expect_equal(nrow(cases), nrow(truth))
expect_true(all(is.na(cases$error)))

# One test again by hand: its ratio is likelihoodRatio()'s of the two fits.
row <- which(cases$case == "case3" & cases$poi == "N1")
p <- readPeaks(truth$evidence[row]); r <- readReferences(truth$references[row]); k <- readKit(truth$kit[row])
hp <- suppressWarnings(hypothesis(p, freq, known = "N1", unknowns = 1, references = r, typed = "N1", kit = k))
hd <- suppressWarnings(hypothesis(p, freq, unknowns = 2, references = r, typed = "N1", kit = k))
byHand <- likelihoodRatio(fitHypothesis(hp, starts = 1), fitHypothesis(hd, starts = 1))
expect_equal(cases$log10LR[row], byHand$log10LR)
expect_equal(cases$logLikHd[row], byHand$hd$logLik)
# Analysed as three contributors: Hp has one more unknown.
three <- which(cases$case == "case2" & cases$analysedAs %in% 3 & cases$poi == "N1")
h3 <- suppressWarnings(hypothesis(readPeaks(truth$evidence[three]), freq, unknowns = 3,
                                  references = readReferences(truth$references[three]), typed = "N1",
                                  kit = readKit(truth$kit[three])))
expect_equal(cases$logLikHd[three], fitHypothesis(h3, starts = 1)$logLik)

# The summary recomputed by hand over the unrelated tests at the true
# number: rates, mean, Cllr, and Cllr-min through stats::isoreg.
main <- !nzchar(cases$relationship) & is.na(cases$analysedAs)
x <- cases$log10LR[main]; d <- cases$donor[main]
s <- study$summary
expect_equal(s$counts$donors, sum(d)); expect_equal(s$counts$nonDonors, sum(!d))
expect_equal(s$rates$count, c(sum(x[d] < 0), sum(x[!d] > 0), sum(x[!d] > 3), sum(x[!d] > 6)))
expect_equal(s$rates$upper[2], stats::binom.test(sum(x[!d] > 0), sum(!d))$conf.int[2])
expect_equal(s$meanNonDonorLR$mean, mean(10^x[!d]))
cllr <- 0.5 * (mean(log2(1 + 10^-x[d])) + mean(log2(1 + 10^x[!d])))
expect_equal(s$cllr$Cllr, cllr)
o <- order(x)
iso <- stats::isoreg(x[o], as.numeric(d[o]))$yf
post <- numeric(length(x)); post[o] <- iso
calibrated <- log(post / (1 - post)) - log(sum(d) / sum(!d))
term <- function(v) ifelse(is.infinite(v) & v > 0, v, log2(1 + exp(v)))
cllrMin <- 0.5 * (mean(term(-calibrated[d])) + mean(term(calibrated[!d])))
expect_equal(s$cllr$CllrMin, cllrMin)
expect_true(s$cllr$CllrMin <= s$cllr$Cllr)
expect_equal(s$largestNonDonor$log10LR, max(x[!d]))
expect_equal(s$exceedance$fraction[1], mean(10^x[!d] >= 1))
expect_equal(sum(s$calibration$tests), length(x))
expect_equal(sort(s$groups$group), sort(c("main", "relative (sibling)", "main, analysed as 3 contributors")))
# E[LR | Hd] is 1 at fst 0 for every case; the number of contributors is
# checked once per case.
expect_equal(s$expected$expected0, rep(1, 4), tolerance = 1e-6)
expect_true(all(s$expected$expected < 1))
expect_equal(s$contributors$n, 4L)
expect_equal(s$contributors$count, sum(study$checks$chosen == 2))

# Pool-adjacent-violators on a table worked by hand: donors (1) and
# non-donors (0) ordered by score, the tie at 2 pooled: blocks {0}, {1, 0
# at 1 and 0 at 2, 1 at 2} = 0.5, {1}; posterior odds over prior odds 1.
pav <- pellorin:::pavLog10LR(c(0, 1, 1.5, 2, 2, 3), c(FALSE, TRUE, FALSE, FALSE, TRUE, TRUE))
expect_equal(pav, c(-Inf, 0, 0, 0, 0, Inf))
pav <- pellorin:::pavLog10LR(c(1, 2, 3, 4), c(FALSE, TRUE, FALSE, TRUE))
expect_equal(pav, c(-Inf, 0, 0, Inf))
# Three donors to two non-donors: the posterior odds over prior odds 3/2.
pav <- pellorin:::pavLog10LR(c(1, 2, 3, 4, 5), c(FALSE, TRUE, FALSE, TRUE, TRUE))
expect_equal(pav, c(-Inf, log10(2 / 3), log10(2 / 3), Inf, Inf))
expect_equal(pellorin:::crossEntropy(c(0, 0), c(TRUE, FALSE)), 1)

# Bad tables: refused before any fit, with the row and the column.
fits <- 0
trace("fitHypothesis", quote(fits <<- fits + 1), print = FALSE, where = asNamespace("pellorin"))
bad <- list(
  list(function(t) { t$poi <- NULL; t }, "no column 'poi'"),
  list(function(t) { t$evidence[3] <- file.path(dir, "none.tsv"); t }, "truth row 3, column 'evidence': file .*none.tsv' does not exist"),
  list(function(t) { t$poi[4] <- "X9"; t }, "truth row 4, column 'poi': 'X9' is not in the references"),
  list(function(t) { t$donor <- as.character(t$donor); t$donor[2] <- "maybe"; t }, "truth row 2, column 'donor'"),
  list(function(t) { t$known[5] <- "Q1"; t }, "truth row 5, column 'known'"),
  list(function(t) { t$unknowns[6] <- "1.5"; t }, "truth row 6, column 'unknowns'"))
for (b in bad) expect_error(validationStudy(b[[1]](truth), freq, starts = 1), b[[2]], info = b[[2]])
untrace("fitHypothesis", where = asNamespace("pellorin"))
expect_equal(fits, 0)
expect_error(validationStudy(truth, freq, typed = "C1"), "not typed")

# A test that fails keeps its message in its row; the others go on. From
# a CSV file, relative names are relative to its directory; under two
# workers the ratios are those of one session.
t2 <- truth[truth$case %in% c("case3", "case4") & is.na(truth$analysedAs), ]
t2$evidence <- basename(t2$evidence); t2$references <- basename(t2$references); t2$kit <- basename(t2$kit)
t2$kit[1] <- paste(t2$kit[1], t2$kit[1], sep = ";")
utils::write.csv(t2, file.path(dir, "truth.csv"), row.names = FALSE, na = "")
plan(multisession, workers = 2)
two <- validationStudy(file.path(dir, "truth.csv"), freq, starts = 1, expected = FALSE, contributors = FALSE,
                       threads = 1, chunkSize = 1)
plan(sequential)
expect_true(length(unique(two$cases$worker)) >= 2)
expect_true(grepl("2 kits for 1 replicates", two$cases$error[1]), info = two$cases$error[1])
expect_equal(two$summary$counts$failed, 1L)
same <- match(paste(two$cases$case, two$cases$poi)[-1], paste(cases$case, cases$poi)[main])
expect_equal(two$cases$log10LR[-1], cases$log10LR[main][same])
expect_equal(two$inputs$role, c("truth", "evidence", "evidence", "references", "references", "kit", "kit", "frequencies"))
expect_equal(two$inputs$sha256[1], digest::digest(file = file.path(dir, "truth.csv"), algo = "sha256"))

# The plots and the report.
png(file.path(dir, "plots.png"))
expect_silent(plot(study))
onlyDonors <- study
onlyDonors$cases <- study$cases[study$cases$donor, ]
expect_silent(plot(onlyDonors, which = 2))
dev.off()
if (rmarkdown::pandoc_available()) {
  html <- validationReport(file.path(dir, "study.html"), study)
  text <- paste(readLines(html, warn = FALSE), collapse = "\n")
  expect_true(grepl("Cllr", text) && grepl(study$inputs$sha256[2], text, fixed = TRUE))
  expect_true(grepl(format(signif(study$summary$cllr$Cllr, 4)), text, fixed = TRUE))
  expect_true(grepl("0.01 (the default)", text, fixed = TRUE))
}
unlink(dir, recursive = TRUE)
