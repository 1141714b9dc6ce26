# The server logic of pellorinApp() without a browser (shiny::testServer):
# uploads read by the package's readers with their errors in the readers'
# words and never as HTML, the settings of the Hypotheses page turned into
# exactly the hypothesis() the user would write, and the Results page's
# fits, run in a background R process, giving likelihoodRatio()'s value;
# a cancelled fit gives none; the Database page's search giving
# searchDatabase()'s table.
if (!requireNamespace("shiny", quietly = TRUE) || !requireNamespace("callr", quietly = TRUE)) {
  exit_file("shiny or callr not installed")
}
testServer <- shiny::testServer
dataServer <- pellorin:::dataServer
hypothesesServer <- pellorin:::hypothesesServer
resultsServer <- pellorin:::resultsServer
formatLR <- pellorin:::formatLR
validationVerdict <- pellorin:::validationVerdict
reactive <- shiny::reactive
source("example_case.R")
example <- exampleCase()
peaks <- example$evidence
refs <- example$references
freq <- example$frequencies
ex <- function(f) system.file("extdata", f, package = "pellorin")
upload <- function(lines, name) {
  f <- tempfile()
  writeLines(lines, f)
  data.frame(name = name, size = file.size(f), type = "text/csv", datapath = f, stringsAsFactors = FALSE)
}
html <- function(tag) as.character(tag)
# Uploads are read in a background process: wait until it is done.
untilRead <- function(session, store, slot, seconds = 60) {
  end <- Sys.time() + seconds
  while (isTRUE(shiny::isolate(store[[slot]])$reading) && Sys.time() < end) {
    Sys.sleep(0.05)
    session$elapse(300)
  }
  shiny::isolate(store[[slot]])
}
good <- readLines(ex("mixture-peaks.csv"))
withField <- function(line, field, value) {
  x <- strsplit(good[line], ",", fixed = TRUE)[[1]]
  x[field] <- value
  out <- good
  out[line] <- paste(x, collapse = ",")
  out
}

# Uploads: each row a file, the reader's error expected next to it (with
# the file named as uploaded), the status shown escaped.
cases <- list(
  list(lines = withField(4, 9, "12O4"), name = "bad height.csv",
       error = "file 'bad height.csv', line 4, column 9 (Height 1): height '12O4' is not a number"),
  list(lines = withField(3, 9, "<b>1</b>"), name = "tagged.csv",
       error = "file 'tagged.csv', line 3, column 9 (Height 1): height '<b>1</b>' is not a number"),
  list(lines = withField(3, 9, "1e308"), name = "huge.csv",
       error = "file 'huge.csv', line 3, column 9 (Height 1): height '1e308' is outside the range of a peak height"),
  list(lines = sub("^Sample Name", "Name", good), name = "<img src=x onerror=alert(1)>.csv",
       error = "file '<img src=x onerror=alert(1)>.csv', line 1, column 'Sample Name': no such column"),
  list(lines = character(), name = "empty.csv", error = "file 'empty.csv' is empty"),
  list(lines = good, name = "big.csv", limit = 1000,
       error = "file 'big.csv' is larger than the upload limit of 0.977 kB"))
dir <- tempfile("app-test-")
dir.create(dir)
for (case in cases) {
  testServer(dataServer, args = list(dir = dir, maxUpload = if (is.null(case$limit)) 1e6 else case$limit), {
    session$setInputs(evidence = upload(case$lines, case$name))
    read <- untilRead(session, files, "evidence")
    expect_true(startsWith(read$error, case$error), info = case$name)
    expect_null(evidence(), info = case$name)
    shown <- output$evidenceStatus$html
    expect_true(grepl(htmltools::htmlEscape(case$error), shown, fixed = TRUE), info = case$name)
    expect_false(grepl("<b>|<img", shown), info = case$name)
  })
}
# A good upload: the reader's value, kept under the app's own name in the
# session's directory, not the uploaded one, and naming its file as
# uploaded (for later messages and the report).
testServer(dataServer, args = list(dir = dir), {
  session$setInputs(evidence = upload(good, "../../evidence.csv"), frequencySource = "shipped")
  untilRead(session, files, "evidence")
  want <- readPeaks(file.path(dir, "evidence"))
  attr(want, "file") <- "../../evidence.csv"
  expect_identical(unclass(evidence()), unclass(want))
  expect_identical(files$evidence$path, file.path(dir, "evidence"))
  expect_identical(length(frequencies()), length(freq))
  expect_true(grepl("154 peaks in 2 replicate(s) over 20 markers", output$evidenceStatus$html, fixed = TRUE))
  # A file the browser reports larger than the limit is refused in words
  # under its own name; the file read before stays in use, and says so.
  session$setInputs(evidenceChosen = list(name = "huge.csv", size = 1e9))
  shown <- output$evidenceStatus$html
  expect_true(grepl("file 'huge.csv' is larger than the upload limit of 10 MB: it was not read", shown, fixed = TRUE))
  expect_true(grepl("still in use: ../../evidence.csv: 154 peaks", shown, fixed = TRUE))
  expect_false(is.null(evidence()))
})
# A kit without a name of its own takes the uploaded file's; one with a
# name keeps it.
testServer(dataServer, args = list(dir = dir), {
  session$setInputs(kit = upload(c("Marker,Allele,Size", "TH01,6,180", "TH01,7,184"), "lab kit.csv"))
  untilRead(session, files, "kit")
  expect_identical(attr(kit(), "name"), "lab kit")
  session$setInputs(kit = upload(readLines(ex("example-kit-bins.txt")), "bins.txt"))
  untilRead(session, files, "kit")
  expect_identical(attr(kit(), "name"), attr(readKit(ex("example-kit-bins.txt")), "name"))
})

# Two kits: the second replicate typed with a kit of ten of the markers,
# whose plain table gives per-marker thresholds and back stutter. Each
# replicate takes the first kit until another is chosen for it; the Kits
# tab shows every kit's markers with their calibration.
binKit <- readKit(ex("example-kit-bins.txt"))
markersB <- unique(binKit$marker)[seq(1, 20, 2)]
rowsB <- as.data.frame(binKit)[binKit$marker %in% markersB, c("marker", "allele", "size")]
kitBLines <- c("Marker,Allele,Size,Threshold,BackStutter",
               sprintf("%s,%s,%s,%s,%s", rowsB$marker, rowsB$allele, rowsB$size,
                       ifelse(rowsB$marker == markersB[1], 120, 70), 0.08))
fieldsOf <- strsplit(good, ",", fixed = TRUE)
twoKitLines <- good[vapply(fieldsOf, function(f) f[1] != "mixture_rep2" || f[2] %in% markersB, NA)]
testServer(dataServer, args = list(dir = dir), {
  session$setInputs(evidence = upload(twoKitLines, "two kits.csv"), kit = upload(readLines(ex("example-kit-bins.txt")), "bins.txt"),
                    frequencySource = "shipped")
  untilRead(session, files, "evidence")
  untilRead(session, files, "kit")
  expect_null(output$kitChoices$html)
  session$setInputs(kit2 = upload(kitBLines, "kit B.csv"))
  untilRead(session, files, "kit2")
  expect_true(grepl("kit B.csv: kit 'kit B': 10 markers", output$kit2Status$html, fixed = TRUE))
  choices <- output$kitChoices$html
  expect_true(grepl('kitOf2"', choices, fixed = TRUE) && grepl("mixture_rep2", choices, fixed = TRUE))
  # Until another kit is chosen, every replicate has the first: the kit
  # goes to hypothesis() as one kit, as with one kit read.
  expect_identical(kitOf(), c(mixture_rep1 = "kit", mixture_rep2 = "kit"))
  expect_true(inherits(kit(), "pellorinKit") && identical(attr(kit(), "name"), attr(binKit, "name")))
  session$setInputs(kitOf2 = "kit2")
  expect_identical(names(kit()), c("mixture_rep1", "mixture_rep2"))
  expect_identical(vapply(kit(), attr, "", "name"), c(mixture_rep1 = attr(binKit, "name"), mixture_rep2 = "kit B"))
  shown <- output$kitsTable
  expect_true(all(vapply(c("threshold (RFU)", "back stutter", "<td> kit B </td>", "<td> 120.000 </td>", "<td> 0.080 </td>"),
                         grepl, NA, shown, fixed = TRUE)))
  expect_false(grepl("forward stutter", shown, fixed = TRUE))
  twoKits <<- list(evidence = evidence(), kit = kit(), reads = list(kit = files$kit$value, kit2 = files$kit2$value))
})
unlink(dir, recursive = TRUE)
unlink(dir, recursive = TRUE)

# Settings: the Hypotheses page's inputs and the hypothesis() calls they
# stand for.
data <- list(evidence = reactive(peaks), references = reactive(refs), frequencies = reactive(freq))
base <- list(hpKnown = c("victim", "suspect"), hpUnknowns = 0, hdKnown = "victim", hdUnknowns = 1,
             relativeOf = "", relationship = "parent", fst = 0.02, threshold = 50, dropin = 0.05,
             dropinRate = 0.01, dropMarkers = FALSE, missingRows = "error")
settingCases <- list(
  list(set = list(fst = 0.01), hd = list(fst = 0.01)),
  list(set = list(threshold = 80, dropin = 0.1, dropinRate = 0.02),
       hd = list(threshold = 80, dropin = 0.1, dropinRate = 0.02)),
  list(set = list(hdUnknowns = 2, hdKnown = character()), hd = list(known = character(), unknowns = 2)),
  list(set = list(relativeOf = "suspect", relationship = "sibling"),
       hd = list(relatives = list(U1 = list(of = "suspect", ibd = "sibling")))),
  list(set = list(fst = -1), error = "Sub-population correction (fst) must be a number from 0 to 0.5; -1 was given."),
  list(set = list(threshold = 1e9), error = "Detection threshold (RFU) must be a number from 1 to 100,000"),
  list(set = list(dropin = 2), error = "Drop-in probability must be a number from 0 to 1; 2 was given."),
  list(set = list(dropinRate = 0), error = "Drop-in height rate (1/RFU) must be a number from 0.000001 to 1"),
  list(set = list(hdUnknowns = 2.5), error = "Unknown contributors under Hd must be a whole number from 0 to 4"),
  list(set = list(hpUnknowns = 1e9), error = "Unknown contributors under Hp must be a whole number from 0 to 4"),
  list(set = list(fst = NA), error = "fst) must be a number from 0 to 0.5; the field is empty or not a number."))
for (case in settingCases) {
  testServer(hypothesesServer, args = list(data = data), {
    do.call(session$setInputs, modifyList(base, case$set))
    info <- paste(names(case$set), collapse = ", ")
    if (!is.null(case$error)) {
      expect_null(hypotheses(), info = info)
      expect_true(grepl(case$error, output$messages$html, fixed = TRUE), info = info)
    } else {
      shared <- modifyList(base, case$set)[c("fst", "threshold", "dropin", "dropinRate")]
      hdArgs <- modifyList(c(list(known = "victim", unknowns = 1, references = refs), shared), case$hd)
      hpArgs <- modifyList(c(list(known = c("victim", "suspect"), references = refs), shared),
                           case$hd[setdiff(names(case$hd), c("known", "unknowns", "relatives"))])
      want <- list(Hp = suppressWarnings(do.call(hypothesis, c(list(peaks, freq), hpArgs))),
                   Hd = suppressWarnings(do.call(hypothesis, c(list(peaks, freq), hdArgs))))
      # (The inputs a hypothesis carries hold the arguments as the call gave
      # them: the page names some that the call above leaves at their
      # defaults.)
      strip <- function(h) lapply(h, function(x) x[names(x) != "inputs"])
      expect_identical(strip(hypotheses()), strip(want), info = info)
    }
  })
}

# The chosen kits reach the hypotheses: the second replicate's markers
# and thresholds are kit B's.
testServer(hypothesesServer, args = list(data = list(evidence = reactive(twoKits$evidence), references = reactive(refs),
                                                     frequencies = reactive(freq), kit = reactive(twoKits$kit))), {
  do.call(session$setInputs, base)
  h <- hypotheses()$Hd
  want <- suppressWarnings(hypothesis(twoKits$evidence, freq, known = "victim", unknowns = 1, references = refs,
                                      fst = 0.02, dropin = 0.05, dropinRate = 0.01,
                                      kit = list(mixture_rep1 = twoKits$reads$kit, mixture_rep2 = twoKits$reads$kit2)))
  expect_identical(unname(h$settings$replicateKits), c(attr(binKit, "name"), "kit B"))
  expect_identical(h$settings$markerThresholds["mixture_rep2", markersB[1]], 120)
  expect_identical(h[names(h) != "inputs"], want[names(want) != "inputs"])
})
# Before the files are read the page says what to do first, not an error.
testServer(hypothesesServer, args = list(data = list(evidence = reactive(NULL), references = reactive(NULL),
                                                     frequencies = reactive(NULL))), {
  do.call(session$setInputs, base)
  expect_true(grepl("app-notice", output$messages$html, fixed = TRUE))
  expect_false(grepl("app-error", output$messages$html, fixed = TRUE))
})
# The model's fields in the pages' words.
worded <- list(c("case$fst = 2: theta must lie in [0, 1)", "fst = 2: fst must lie in [0, 1)"),
               c("case$replicates$dropin[1] = 3: a drop-in probability must lie in [0, 1]",
                 "the drop-in probability = 3: a drop-in probability must lie in [0, 1]"),
               c("case$markers$vWA$heights[[1]] has a negative height", "the peaks of marker vWA in replicate 1 has a negative height"))
for (w in worded) expect_identical(pellorin:::inWords(w[1]), w[2], info = w[1])

# What would exhaust the memory is refused before it starts.
expect_null(pellorin:::nonContributorMemoryProblem(1000, 20, available = 16e9))
expect_true(grepl("would take about 977 MB of memory, more than half of what the computer has free (1.86 GB)",
                  pellorin:::nonContributorMemoryProblem(1e5, 20, available = 2e9), fixed = TRUE))

# The fit's progress in words: which hypothesis, which start of how many,
# the iteration and the log-likelihood.
progressCases <- list(
  list(lines = c("fitting Hp: victim + suspect; 3 starts", "iter    1 value 812.5", "iter    2 value 800.25"),
       text = "fitting Hp (victim + suspect): start 1 of 3, iteration 2, log-likelihood -800.250"),
  list(lines = c("fitting Hp: victim + suspect; 3 starts", "iter    7 value 790.1", "final  value 790.1 ", "converged",
                 "fit victim + suspect: start 1/3, log-likelihood -790.1000 after 40 evaluations (best -790.1000)",
                 "iter    1 value 795"),
       text = "fitting Hp (victim + suspect): start 2 of 3, iteration 1, log-likelihood -795.000 (best so far -790.1000)"),
  list(lines = c("fitting Hp: victim + suspect; 3 starts", "fitting Hd: victim + 1 unknown; 3 starts"),
       text = "fitting Hd (victim + 1 unknown): start 1 of 3"),
  list(lines = c("fitting Hd: victim + 1 unknown; 3 starts", "likelihood ratio, deconvolution and validation"),
       text = "likelihood ratio, deconvolution and validation"))
for (p in progressCases) expect_identical(pellorin:::fitProgressText(p$lines), p$text, info = p$text)

# Results: the fits in a background process; the page's likelihood ratio
# is likelihoodRatio()'s, bit for bit, and a cancelled fit leaves none.
hp <- suppressWarnings(hypothesis(peaks, freq, known = c("victim", "suspect"), references = refs, fst = 0.01))
hd <- suppressWarnings(hypothesis(peaks, freq, known = "victim", unknowns = 1, references = refs, fst = 0.01))
want <- likelihoodRatio(hp, hd)
untilDone <- function(session, job, seconds = 120) {
  end <- Sys.time() + seconds
  while (identical(shiny::isolate(job$state$status), "running") && Sys.time() < end) {
    Sys.sleep(0.1)
    session$elapse(300)
  }
  shiny::isolate(job$state$status)
}
testServer(resultsServer, args = list(hypotheses = list(hypotheses = reactive(list(Hp = hp, Hd = hd)))), {
  session$setInputs(fit = 1)
  expect_identical(job$state$status, "running")
  session$setInputs(fitCancel = 1)
  expect_identical(job$state$status, "cancelled")
  expect_null(result())
  session$setInputs(fit = 2)
  expect_identical(untilDone(session, job), "done")
  expect_identical(result()$lr$log10LR, want$log10LR)
  expect_identical(result()$lr$markers, want$markers)
  expect_true(grepl(formatLR(want), output$lrSummary$html, fixed = TRUE))
  # The fit's progress reaches the page from the background process (the
  # starts stop once two agree, so not every start need run).
  expect_true(grepl("fit victim \\+ 1 unknown: start [0-9]+/3", paste(job$state$lines, collapse = "\n")))
  expect_true(any(grepl("^iter +[0-9]+ value", job$state$lines)))
  # A number of random profiles beyond the page's limit is refused in
  # words before anything starts.
  session$setInputs(nonContributorsN = 1e9, nonContributors = 1)
  expect_identical(more$nonContributors$state$status, "idle")
  expect_true(grepl("Random profiles must be a whole number from 10 to 100,000; 1e+09 was given.",
                    output$nonContributorsProblem$html, fixed = TRUE))
  expect_identical(result()$deconvolution$Hd$top, deconvolve(want$hd)$top)
  expect_identical(output$verdictHd, paste0("Hd: ", validationVerdict(validateModel(want$hd))))
})

# Case records: a record of the pages' work holds only results of its
# fits; an opened record gives the pages the files as read, the
# hypotheses' arguments and the fits' results; a refused record names the
# file as the user knows it, not its place on the server.
kept <- pellorin:::belongingResults(list(hp = want$hp, hd = want$hd), list(lr = want))
expect_identical(names(kept$results), "lr")
swapped <- pellorin:::belongingResults(list(hp = want$hd, hd = want$hp), list(lr = want))
expect_identical(names(swapped$left), "lr")
caseDir <- tempfile("app-case-")
dir.create(caseDir)
record <- file.path(caseDir, "case.zip")
saveCase(record, want$hp, want$hd, lr = want)
opened <- suppressMessages(suppressWarnings(pellorin:::openCaseJob(record, "my case.zip", file.path(caseDir, "opened"))))
expect_identical(opened$data$evidence$value, want$hd$hypothesis$inputs$evidence)
expect_identical(opened$data$references$value, refs)
expect_identical(readLines(opened$data$evidence$path), readLines(file.path(readCase(record)$directory,
                                                                         readCase(record)$inputs$name[1])))
expect_identical(opened$arguments$hd[c("known", "unknowns", "fst")], list(known = "victim", unknowns = 1, fst = 0.01))
expect_identical(opened$result$lr$log10LR, want$log10LR)
expect_identical(opened$result$deconvolution$Hd$top, deconvolve(want$hd)$top)
writeLines("not a record", file.path(caseDir, "junk"))
refused <- tryCatch(suppressMessages(pellorin:::openCaseJob(file.path(caseDir, "junk"), "my case.zip", file.path(caseDir, "x"))),
                    error = conditionMessage)
expect_true(startsWith(refused, "'my case.zip' is not a case record: it is not a zip archive"), info = refused)
expect_false(grepl(caseDir, refused, fixed = TRUE))
unlink(caseDir, recursive = TRUE)
# A case of two kits saved and opened: both kits back on the Data page,
# each replicate with the kit chosen for it, so that a fit on the pages
# builds the record's hypotheses again; a record of one kit (saved before
# several kits could be) opens with its one kit.
caseDir <- tempfile("app-case-")
dir.create(caseDir)
twoRecord <- file.path(caseDir, "two kits.zip")
kitsAB <- list(mixture_rep1 = twoKits$reads$kit, mixture_rep2 = twoKits$reads$kit2)
hyp2 <- function(...) suppressWarnings(hypothesis(twoKits$evidence, freq, references = refs, kit = kitsAB, ...))
fits2 <- list(hp = fitHypothesis(hyp2(known = c("victim", "suspect")), starts = 1),
              hd = fitHypothesis(hyp2(known = "victim", unknowns = 1), starts = 1))
saveCase(twoRecord, fits2$hp, fits2$hd, lr = likelihoodRatio(fits2$hp, fits2$hd))
opened2 <- suppressMessages(suppressWarnings(pellorin:::openCaseJob(twoRecord, "two kits.zip", file.path(caseDir, "opened"))))
expect_identical(opened2$data$kitOf, c(mixture_rep1 = "kit", mixture_rep2 = "kit2"))
expect_true(file.exists(opened2$data$kit2$path))
content <- function(k) pellorin:::inputContent(k, "kit")
testServer(dataServer, args = list(dir = caseDir), {
  session$setInputs(frequencySource = "upload")
  restore(opened2)
  session$flushReact()
  expect_identical(kitOf(), opened2$data$kitOf)
  expect_identical(lapply(kit(), content), lapply(kitsAB, content))
  expect_true(grepl("(from the case record 'two kits.zip')", output$kit2Status$html, fixed = TRUE))
  expect_true(grepl("<td> kit B </td>", output$kitsTable, fixed = TRUE))
  # A choice made on the page after opening replaces the record's.
  session$setInputs(kitOf2 = "kit")
  expect_true(inherits(kit(), "pellorinKit"))
})
old <- suppressMessages(suppressWarnings(pellorin:::openCaseJob(ex("example-case.zip"), "example.zip", file.path(caseDir, "old"))))
expect_true(inherits(old$data$kit$value, "pellorinKit"))
expect_null(old$data$kit2)
expect_null(old$data$kitOf)
unlink(caseDir, recursive = TRUE)
# The functions' suggestions in the pages' words, and file names that may
# stand in a directory as they are.
expect_identical(pellorin:::inWords("marker 'X' is not in the kit (dropMarkers = TRUE leaves it out of the case)"),
                 paste("marker 'X' is not in the kit (ticking 'Leave out markers that the frequency table or the",
                       "kit lacks' (Hypotheses page) leaves it out of the case)"))
expect_true(pellorin:::plainFileName("mixture-peaks (2).csv"))
for (bad in c("../x.csv", "a/b.csv", ".hidden", "x..csv", "")) expect_false(pellorin:::plainFileName(bad), info = bad)

# Database: an uploaded database searched in the background under the
# Hypotheses page's Hd and settings gives searchDatabase()'s table.
databaseServer <- pellorin:::databaseServer
settings <- list(fst = 0.02, threshold = 60, dropin = 0.05, dropinRate = 0.01)
searchHd <- suppressWarnings(do.call(hypothesis, c(list(peaks, freq, known = "victim", unknowns = 1, references = refs),
                                                  settings)))
stub <- list(hypotheses = reactive(list(Hd = searchHd)))
want <- suppressWarnings(searchDatabase(searchHd, ex("references.csv")))
dir <- tempfile("app-test-")
dir.create(dir)
testServer(databaseServer, args = list(data = data, hypotheses = stub, dir = dir), {
  session$setInputs(database = upload(readLines(ex("references.csv")), "db.csv"))
  untilRead(session, store, "database")
  expect_true(grepl("2 candidate profile(s)", output$databaseStatus$html, fixed = TRUE))
  session$setInputs(search = 1)
  expect_identical(untilDone(session, job), "done")
  expect_identical(unclass(hits())[c("id", "log10LR", "markerLog10LR")], unclass(want)[c("id", "log10LR", "markerLog10LR")])
  expect_true(grepl(sprintf("%.3f", want$log10LR[1]), output$candidates, fixed = TRUE))
})
unlink(dir, recursive = TRUE)
