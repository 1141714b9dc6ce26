# The case report: it renders into one self-contained HTML file, holds
# every section, and the likelihood ratio it prints is likelihoodRatio()'s.
if (!rmarkdown::pandoc_available()) exit_file("pandoc is not available")
source("example_case.R")
few <- c("D3S1358", "vWA", "TH01", "FGA")
case <- exampleFits(few)
for (name in c("evidence", "hp", "hd", "fp", "fd")) assign(name, case[[name]])
refs <- case$references
freq <- case$frequencies
lr <- likelihoodRatio(fp, fd)

file <- tempfile(fileext = ".html")
report <- caseReport(file, fp, fd, files = c(evidence = "mixture-peaks.csv"), caseNumber = "2026-0042",
                     threads = 1)
expect_true(file.exists(file))
html <- paste(readLines(file, warn = FALSE), collapse = "\n")
# Self-contained: no image or script is fetched from elsewhere.
expect_false(grepl("<img[^>]+src=\"(?!data:)", html, perl = TRUE))
expect_false(grepl("<script[^>]+src=\"(?!data:)", html, perl = TRUE))
expect_true(grepl("<img[^>]+src=\"data:image/png;base64", html))
sections <- c("case", "hypotheses", "fits", "likelihood-ratio", "conservative-lr", "contributors",
              "deconvolution", "validation", "non-contributors", "search", "reproducibility", "sign-off")
for (s in sections) expect_true(grepl(sprintf("id=\"%s\"", s), html, fixed = TRUE), info = s)
shown <- as.numeric(sub(".*<span id=\"log10LR\">([^<]+)</span>.*", "\\1", html))
expect_equal(shown, round(lr$log10LR, 4), tolerance = 1e-12)
expect_identical(report$lr$log10LR, lr$log10LR)
for (m in few) expect_true(grepl(sprintf("<td[^>]*>\\s*%s\\s*</td>", m), html), info = m)
for (text in c("2026-0042", "mixture-peaks.csv", "fst", "0.01", "detection threshold", "drop-in",
               as.character(utils::packageVersion("pellorin")), R.version$version.string,
               sprintf("%.4f", fp$logLik), sprintf("%.4f", fd$logLik), "Verdict")) {
  expect_true(grepl(text, html, fixed = TRUE), info = text)
}
# The caller's title and case number are text, never markup.
marked <- tempfile(fileext = ".html")
caseReport(marked, fp, fd, title = "Case \"A\" <i>x</i>", caseNumber = "<script>alert(1)</script>", threads = 1)
markedHtml <- paste(readLines(marked, warn = FALSE), collapse = "\n")
expect_false(grepl("<script>alert", markedHtml, fixed = TRUE))
expect_false(grepl("<i>x</i>", markedHtml, fixed = TRUE))
expect_true(grepl("&lt;script&gt;alert(1)&lt;/script&gt;", markedHtml, fixed = TRUE))
# The genotype deconvolve() finds most probable for the unknown appears.
top <- deconvolve(fd)$top
expect_true(grepl(sprintf("<td[^>]*>\\s*%s\\s*</td>", top$genotype[1]), html), info = top$genotype[1])
# Not-yet-fitted hypotheses are fitted with the seed given, which the
# report records; a wrong optional part is refused.
again <- caseReport(file, hp, hd, starts = 2, seed = 1, threads = 1, render = FALSE)
expect_identical(again$lr$log10LR, lr$log10LR)
expect_true("1" %in% again$seeds$seed)
expect_error(caseReport(file, hp, hd, bayes = lr, render = FALSE), "bayesianLR")

# With the optional parts: their numbers appear in their sections.
post <- bayesianLR(sampleParameters(fp, iterations = 200, chains = 2, threads = 1),
                   sampleParameters(fd, iterations = 200, chains = 2, seed = 2, threads = 1), importance = 100)
nc <- suppressWarnings(nonContributorTest(hp, fd, n = 50, evidence = evidence, frequencies = freq,
                                          references = refs, threads = 1))
cc <- suppressWarnings(compareContributors(evidence, freq, known = "victim", references = refs["victim"],
                                           unknowns = 1:2, starts = 1, threads = 1, fst = 0.01))
# A familial search among two candidates, one with a name that is markup.
candidates <- do.call(rbind, lapply(c("suspect", "<b>x</b>"), function(id) {
  p <- refs$suspect[few]
  data.frame(`Sample Name` = id, Marker = names(p), `Allele 1` = vapply(p, `[`, "", 1),
             `Allele 2` = vapply(p, `[`, "", 2), check.names = FALSE)
}))
found <- suppressWarnings(searchDatabase(fd, candidates, relationship = "sibling", threads = 1))
caseReport(file, fp, fd, contributors = cc, bayes = post, nonContributors = nc, search = found, threads = 1)
html <- paste(readLines(file, warn = FALSE), collapse = "\n")
expect_true(grepl("id=\"search\"", html, fixed = TRUE))
expect_true(grepl("familial search (sibling)", html, fixed = TRUE))
expect_false(grepl("<b>x</b>", html, fixed = TRUE))
expect_error(caseReport(file, fp, fd, search = nc, render = FALSE), "searchDatabase")
shown <- as.numeric(sub(".*<span id=\"conservativeLog10LR\">([^<]+)</span>.*", "\\1", html))
expect_equal(shown, round(post$conservative, 4), tolerance = 1e-12)
expect_false(grepl("Not computed", html, fixed = TRUE))
expect_true(grepl(sprintf("The BIC picks <strong>%d</strong> contributors", attr(cc, "chosen")), html, fixed = TRUE))
expect_true(grepl(sprintf("p-value (k + 1)/(n + 1) = %.3g", nc$p.value), html, fixed = TRUE))
expect_true(grepl(sprintf("%.3f", sum(nc$singleSource$log10LR)), html, fixed = TRUE))

# A result of other fits than the report's is refused, each against what
# it was computed from.
other <- fitHypothesis(suppressWarnings(hypothesis(evidence, freq, references = refs, fst = 0.05,
                                                   known = "victim", unknowns = 1)), starts = 1, threads = 1)
nobody <- fitHypothesis(suppressWarnings(hypothesis(evidence, freq, references = refs, fst = 0.01,
                                                    unknowns = 2)), starts = 1, threads = 1)
stale <- list(list(hd = other, part = list(bayes = post)), list(hd = other, part = list(nonContributors = nc)),
              list(hd = nobody, part = list(contributors = cc)))
for (s in stale) {
  expect_error(do.call(caseReport, c(list(file, fp, s$hd, render = FALSE, threads = 1), s$part)),
               paste(names(s$part), "was computed from other fits"), info = names(s$part))
}

# Text from the inputs never becomes markup or a link, wherever it stands
# (headings, the contents, prose, tables): hostile names of people,
# samples, files and kits show as text, and the report still renders.
textOf <- function(html) {
  text <- gsub("<[^>]*>", "", html)
  for (e in list(c("&lt;", "<"), c("&gt;", ">"), c("&quot;", "\""), c("&#39;", "'"))) {
    text <- gsub(e[1], e[2], text, fixed = TRUE)
  }
  text <- gsub("&#([0-9]+);", "\\1", text)  # left as numbers: never decoded twice
  gsub("&amp;", "&", text, fixed = TRUE)
}
hostile <- data.frame(
  victim = c("<svg onload=alert(7)>", "`code` *em* __strong__", "me@evil.example", "<b>x</b>"),
  suspect = c("[x](javascript:alert(10))", "<img src=x onerror=alert(8)>", "<http://evil.example/a>",
              "![i](http://evil.example/i.png)"),
  sample = c("=HYPERLINK(\"http://evil.example/h\")", "<script>alert(9)</script>", "s_1_ \\*", "<!-- x"),
  file = c("<b>x</b>.csv", "[f](http://evil.example/f).csv", "http://evil.example/g.csv", "a&amp;b.csv"),
  stringsAsFactors = FALSE)
two <- c("D3S1358", "vWA")
base <- exampleCase(two)
for (i in seq_len(nrow(hostile))) {
  row <- hostile[i, ]
  refs <- base$references
  names(refs)[match(c("victim", "suspect"), names(refs))] <- c(row$victim, row$suspect)
  ev <- base$evidence
  ev$sample[ev$sample == ev$sample[1]] <- row$sample
  make <- function(...) suppressWarnings(hypothesis(ev, base$frequencies, references = refs, fst = 0.01, ...))
  fits <- list(fitHypothesis(make(known = c(row$victim, row$suspect)), starts = 1, threads = 1),
               fitHypothesis(make(known = row$victim, unknowns = 1), starts = 1, threads = 1))
  for (k in 1:2) fits[[k]]$hypothesis$settings$kit <- row$file
  out <- tempfile(fileext = ".html")
  caseReport(out, fits[[1]], fits[[2]], files = c(evidence = row$file), title = row$suspect,
             caseNumber = row$sample, threads = 1)
  html <- paste(readLines(out, warn = FALSE), collapse = "\n")
  info <- paste("row", i)
  expect_false(grepl("<(svg|script>alert|b>x|strong>strong|em>em|code>code)", html, ignore.case = TRUE),
               info = info)
  expect_false(grepl("<img(?![^>]*src=\"data:)", html, perl = TRUE), info = info)
  expect_false(grepl("<[^>]*\\son[a-z]+\\s*=", html, ignore.case = TRUE), info = info)
  expect_false(grepl("<!-- x", html, fixed = TRUE), info = info)
  links <- regmatches(html, gregexpr("(href|src)=\"[^\"]*\"", html))[[1]]
  expect_true(all(grepl("^(href=\"#|src=\"data:)", links)), info = paste(info, paste(links, collapse = " ")))
  text <- textOf(html)
  toc <- textOf(sub(".*<div id=\"TOC\">(.*?)</div>.*", "\\1", html))
  for (name in unlist(row)) expect_true(grepl(name, text, fixed = TRUE), info = paste(info, name))
  for (name in c(row$victim, row$suspect)) expect_true(grepl(name, toc, fixed = TRUE), info = paste(info, name))
}

# The report proves its inputs: each input's SHA-256 as a case record holds
# it (the frequency table is its file, byte for byte), the library's build,
# and the command that replays the case. From a record, the record's
# inputs and its replay command; the same record twice gives the same
# report apart from its time stamps.
tableFile <- system.file("extdata", "norSTR_NorskDB_v2023.txt", package = "pellorin")
expect_true(grepl(digest::digest(file = tableFile, algo = "sha256"), html, fixed = TRUE))
expect_true(grepl(pellorin:::libraryBuild()$id, html, fixed = TRUE))
expect_true(grepl("saveCase", html, fixed = TRUE))
record <- file.path(tempdir(), "report-case.zip")
saveCase(record, hp = fp, hd = fd, lr = lr)
fromRecord <- function() {
  out <- tempfile(fileext = ".html")
  caseReport(out, record = record, threads = 1)
  lines <- readLines(out, warn = FALSE)
  lines[!grepl("Written:|Report written|after it was started", lines)]
}
first <- fromRecord()
expect_true(any(grepl("pellorin::replayCase(&quot;report-case.zip&quot;)", first, fixed = TRUE)))
for (sha in readCase(record)$inputs$sha256) expect_true(any(grepl(sha, first, fixed = TRUE)), info = sha)
expect_identical(fromRecord(), first)
expect_error(caseReport(tempfile(fileext = ".html"), hp = fd, record = record, threads = 1), "other fits")
