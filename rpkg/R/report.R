# The case report: one self-contained HTML file that a case worker can
# read and sign. caseReport() fits what is not yet fitted, gathers every
# table and figure from the package's own functions into one record, and
# renders the record through the report template (rmarkdown and pandoc),
# so that each number in the report is one the user can also compute.

# The files a hypothesis was built from, where they are known: those named
# by the caller first, then those the hypothesis's settings record.
reportFiles <- function(h, files) {
  s <- h$settings
  recorded <- c(evidence = s$evidence, frequencies = s$frequencies, kit = s$kitFile)
  out <- c(files, recorded[setdiff(names(recorded), names(files))])
  if (!length(out)) return(data.frame(what = character(), file = character()))
  data.frame(what = names(out), file = unname(as.character(out)), stringsAsFactors = FALSE)
}

# The settings of a hypothesis that the likelihood depends on besides its
# contributors, one row each, in words.
caseSettings <- function(h) {
  s <- h$settings
  per <- function(x) paste(format(x), collapse = ", ")
  listed <- function(d) if (is.null(d) || !nrow(d)) "none" else paste0(d$marker, " (", d$reason, ")", collapse = ", ")
  sizes <- switch(s$sizes, kit = "from the kit (degradation estimated)",
                  "peak table" = "from the peak table (degradation estimated)",
                  "none (degradation not modelled)")
  if (length(s$unsized) && s$sizes != "none") sizes <- paste0(sizes, "; none at ", paste(s$unsized, collapse = ", "))
  out <- data.frame(
    setting = c("markers used", "markers dropped", "samples (replicates)", "fst (sub-population correction)",
                "detection threshold (RFU)", "drop-in probability", "drop-in rate",
                "frequency table", "minimum allele frequency", "alleles missing from the frequency table",
                "fragment sizes", "kit", "typed persons"),
    value = c(sprintf("%d: %s", length(s$markers), paste(s$markers, collapse = ", ")), listed(s$dropped),
              paste(s$samples, collapse = ", "), per(s$fst), per(s$threshold), per(s$dropin), per(s$dropinRate),
              if (is.null(s$frequencies)) "a table without a file" else s$frequencies, format(s$minFrequency),
              if (length(h$rareAlleles)) paste(h$rareAlleles, collapse = ", ") else "none",
              sizes, if (is.null(s$kit)) "none" else s$kit,
              if (length(h$typed)) paste(h$typed, collapse = ", ") else "nobody"),
    stringsAsFactors = FALSE)
  rbind(out, kitSettingRows(s))
}

# A fit's estimates as a table for the report.
fitTable <- function(fit) {
  s <- summary(fit)$coefficients
  data.frame(parameter = rownames(s), estimate = formatC(s$estimate, digits = 4, format = "fg"),
             "standard error" = ifelse(is.na(s$se), "", formatC(s$se, digits = 3, format = "fg")),
             status = s$status, check.names = FALSE, stringsAsFactors = FALSE)
}

# The record of a report: everything the template shows.
caseReport <- function(file, hp, hd, contributors = NULL, bayes = NULL, nonContributors = NULL,
                       search = NULL, files = NULL, title = "Case report", caseNumber = NULL, starts = 3L,
                       seed = 1L, threads = pellorinThreads(), render = TRUE, quiet = TRUE, record = NULL) {
  started <- Sys.time()
  if (!is.character(file) || length(file) != 1 || is.na(file) || !nzchar(file)) {
    stop("file must be the path of the HTML report to write", call. = FALSE)
  }
  # A case record (saveCase()): its checksums verified, its fits and
  # results are the report's unless others are given, and they must be the
  # record's.
  if (!is.null(record)) {
    case <- if (inherits(record, "pellorinCase")) record else readCase(record)
    if (missing(hp)) hp <- case$fits$hp
    if (missing(hd)) hd <- case$fits$hd
    if (is.null(contributors)) contributors <- case$objects$contributors
    if (is.null(bayes)) bayes <- case$objects$bayes
    if (is.null(nonContributors)) nonContributors <- case$objects$nonContributors
    if (!inherits(hp, "pellorinFit") || !inherits(hd, "pellorinFit") || !sameFit(hp, case$fits$hp) ||
        !sameFit(hd, case$fits$hd)) {
      stop("record: the case record '", basename(case$file), "' holds other fits than hp and hd", call. = FALSE)
    }
  }
  checkPart <- function(x, class, fn, name) {
    if (!is.null(x) && !inherits(x, class)) stop(name, " must be a ", fn, "() result", call. = FALSE)
  }
  checkPart(contributors, "pellorinContributors", "compareContributors", "contributors")
  checkPart(bayes, "pellorinBayesLR", "bayesianLR", "bayes")
  checkPart(nonContributors, "pellorinNonContributors", "nonContributorTest", "nonContributors")
  checkPart(search, "pellorinSearch", "searchDatabase", "search")
  fits <- list(Hp = asFit(hp, NULL, threads, "hp", starts = starts, seed = seed),
               Hd = asFit(hd, NULL, threads, "hd", starts = starts, seed = seed))
  checkResults(list(hp = fits$Hp, hd = fits$Hd),
               Filter(Negate(is.null), list(contributors = contributors, bayes = bayes,
                                            nonContributors = nonContributors)),
               refuse = function(name, why) {
                 stop(name, " was computed from other fits than the report's (", why,
                      "): run it again on these fits, or leave it out", call. = FALSE)
               })
  lr <- likelihoodRatio(fits$Hp, fits$Hd, threads = threads)
  deconvolutions <- lapply(fits, function(f) if (length(f$hypothesis$unknowns)) deconvolve(f, threads = threads))
  validations <- lapply(fits, validateModel, threads = threads)
  h <- fits$Hd$hypothesis
  seeds <- data.frame(
    what = c("fit of Hp (random starts)", "fit of Hd (random starts)",
             if (!is.null(bayes)) c("sampler under Hp", "sampler under Hd"),
             if (!is.null(nonContributors)) "non-contributor profiles",
             if (!is.null(contributors)) "number-of-contributors fits"),
    seed = c(fitSeed(fits$Hp), fitSeed(fits$Hd),
             if (!is.null(bayes)) c(seedText(bayes$hp$seed), seedText(bayes$hd$seed)),
             if (!is.null(nonContributors)) seedText(nonContributors$seed),
             if (!is.null(contributors)) sprintf("%s (each fit's: %s)", seedText(attr(contributors, "seed")),
                                                seedText(attr(contributors, "fitSeeds")))),
    stringsAsFactors = FALSE)
  proof <- if (is.null(record)) reportInputs(fits) else list(
    inputs = case$inputs[c("name", "role", "bytes", "sha256")],
    replay = sprintf('pellorin::replayCase("%s")', basename(case$file)), record = basename(case$file))
  report <- structure(list(
    title = title, caseNumber = caseNumber, files = reportFiles(h, files), settings = caseSettings(h),
    inputs = proof$inputs, replay = proof$replay, record = proof$record,
    fits = fits, lr = lr, deconvolutions = deconvolutions, validations = validations,
    contributors = contributors, bayes = bayes, nonContributors = nonContributors, search = search,
    versions = reportVersions(), seeds = seeds, threads = threads, started = started,
    file = file
  ), class = "pellorinReport")
  if (isTRUE(render)) report$file <- renderReport(report, file, quiet)
  report$time <- as.double(difftime(Sys.time(), started, units = "secs"))
  invisible(report)
}

# Text from the inputs (names of people, samples, markers, alleles, files
# and kits; the caller's title and case number) as it stands in the
# report's Markdown: every character but letters, digits and spaces as a
# numeric character reference, so that no text becomes HTML, Markdown
# (emphasis, links, code), an autolink of a URL or an e-mail address, or
# breaks the document; control characters become spaces. Pandoc reads
# the references back as plain characters, which the HTML then shows as
# text, in headings, lists and tables alike.
reportText <- function(x) {
  x <- as.character(x)
  x[is.na(x)] <- ""
  vapply(enc2utf8(x), function(s) {
    if (!nzchar(s)) return("")
    cp <- utf8ToInt(s)
    if (anyNA(cp)) cp <- utf8ToInt(iconv(s, "UTF-8", "UTF-8", sub = "?"))
    cp[cp < 32 | cp == 127] <- 32L
    plain <- (cp >= 48 & cp <= 57) | (cp >= 65 & cp <= 90) | (cp >= 97 & cp <= 122) | cp == 32 | cp > 159
    out <- character(length(cp))
    out[plain] <- vapply(cp[plain], intToUtf8, "")
    out[!plain] <- sprintf("&#%d;", cp[!plain])
    paste(out, collapse = "")
  }, "", USE.NAMES = FALSE)
}

# A table of the report: every cell and heading as text (reportText()),
# in an HTML table.
reportTable <- function(x, col.names = names(x), caption = NULL) {
  x <- as.data.frame(x, stringsAsFactors = FALSE)
  for (n in names(x)) x[[n]] <- reportText(if (is.double(x[[n]])) format(x[[n]]) else x[[n]])
  knitr::kable(x, format = "html", row.names = FALSE, escape = FALSE, col.names = reportText(col.names),
               caption = if (!is.null(caption)) reportText(caption))
}

# The contributors' comparison as the report and the application show it:
# the last column says which number the criterion chose.
contributorsShown <- function(x) {
  d <- contributorsTable(x)
  names(d)[10] <- paste("chosen by", attr(x, "criterion"))
  d
}

# Whether a likelihood ratio, its two log-likelihoods and its markers'
# values are finite numbers, which alone the report and the application
# state as numbers.
finiteLR <- function(lr) {
  all(is.finite(c(lr$log10LR, lr$hp$logLik, lr$hd$logLik, lr$markers$log10LR)))
}

notFiniteText <- paste(
  "The likelihood of the evidence is zero, or beyond the range of the computer's numbers, under one",
  "hypothesis or both, so the likelihood ratio is not a number that can be stated. Check the evidence",
  "for peak heights outside an instrument's range and the hypotheses for a contributor the evidence excludes.")

seedText <- function(seed) paste(format(seed), collapse = ", ")

fitSeed <- function(fit) {
  if (nrow(fit$starts) < 2) return("none (one start)")
  if (is.null(fit$seed)) "not recorded" else format(fit$seed)
}

reportVersions <- function() {
  pandoc <- tryCatch(as.character(rmarkdown::pandoc_version()), error = function(e) "not found")
  build <- libraryBuild()
  data.frame(component = c("pellorin", "library build", "R", "rmarkdown", "pandoc", "platform"),
             version = c(as.character(utils::packageVersion("pellorin")),
                         if (is.na(build$id)) build$source else sprintf("%s (%s)", build$id, build$source),
                         R.version$version.string, as.character(utils::packageVersion("rmarkdown")), pandoc,
                         R.version$platform),
             stringsAsFactors = FALSE)
}

# The inputs of a report's fits as a case record would hold them (name,
# role, size, SHA-256: the file as it is on disk where it still holds what
# the fits were built from, else the object written in the readers'
# format), and what replays the case: a record saved with saveCase().
reportInputs <- function(fits) {
  staging <- tempfile("pellorin-report-inputs-")
  dir.create(staging)
  on.exit(unlink(staging, recursive = TRUE))
  hp <- inputsOf(fits$Hp, "hp")
  hd <- inputsOf(fits$Hd, "hd")
  references <- hd$references
  references[setdiff(names(hp$references), names(references))] <- hp$references[setdiff(names(hp$references),
                                                                                           names(references))]
  # Several kits (one per replicate): each an input of its own.
  kits <- if (is.list(hd$kit) && !is.data.frame(hd$kit)) unname(hd$kit) else list(hd$kit)
  given <- c(list(evidence = hd$evidence, references = if (length(references)) references,
                  frequencies = hd$frequencies), setNames(kits, rep("kit", length(kits))))
  taken <- character()
  rows <- list()
  for (k in seq_along(given)) {
    role <- names(given)[k]
    if (is.null(given[[k]])) next
    i <- recordInput(given[[k]], role, staging, taken)
    taken <- c(taken, i$name)
    rows[[length(rows) + 1]] <- data.frame(name = basename(i$name), role = role, bytes = i$bytes, sha256 = i$sha256,
                                           stringsAsFactors = FALSE)
  }
  list(inputs = do.call(rbind, unname(rows)),
       replay = 'pellorin::replayCase("case.zip"), after pellorin::saveCase("case.zip", hp = <Hp fit>, hd = <Hd fit>, ...) of this report\'s fits and results',
       record = NULL)
}

# Render a report's record through a template of the package (`template`,
# in inst/report) into `file`, the record visible to the template as
# `report`; the intermediate files stay in a temporary directory.
renderReport <- function(report, file, quiet, template = "case-report.Rmd", caller = "caseReport") {
  if (!rmarkdown::pandoc_available()) stop(caller, " needs pandoc to write HTML", call. = FALSE)
  work <- tempfile("pellorin-report")
  dir.create(work)
  on.exit(unlink(work, recursive = TRUE), add = TRUE)
  copy <- file.path(work, template)
  file.copy(system.file("report", template, package = "pellorin"), copy)
  out <- file.path(normalizePath(dirname(file), mustWork = TRUE), basename(file))
  env <- new.env(parent = asNamespace("pellorin"))
  env$report <- report
  # Rendered from within a knitr document (a vignette, a report of the
  # user's), the template's chunk labels meet those of the outer document.
  old <- options(knitr.duplicate.label = "allow")
  on.exit(options(old), add = TRUE)
  rmarkdown::render(copy, output_file = basename(out), output_dir = dirname(out),
                    intermediates_dir = work, knit_root_dir = work, envir = env, quiet = quiet)
  out
}

print.pellorinReport <- function(x, ...) {
  cat("Case report: ", x$file, "\n", sep = "")
  cat(sprintf("  log10 LR %.3f (Hp: %s; Hd: %s)\n", x$lr$log10LR, describeHypothesis(x$fits$Hp$hypothesis),
              describeHypothesis(x$fits$Hd$hypothesis)))
  parts <- c(if (!is.null(x$contributors)) "number of contributors",
             if (!is.null(x$bayes)) "conservative LR", if (!is.null(x$nonContributors)) "non-contributor test")
  cat("  optional sections: ", if (length(parts)) paste(parts, collapse = ", ") else "none", "\n", sep = "")
  invisible(x)
}
