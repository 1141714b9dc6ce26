# What the browser test expects the application to show, from the
# package's own functions on the same files and settings: the likelihood
# ratio of Hp (victim + suspect) against Hd (victim + 1 unknown) at fst
# 0.01 with the example kit's fragment sizes, the reader's error for a malformed evidence file, and the result
# of searching a small database. Writes the files the test uploads into
# the output directory and prints one JSON object.
# Usage: Rscript expected.R <output directory>
suppressPackageStartupMessages(library(pellorin))
out <- commandArgs(trailingOnly = TRUE)[1]
dir.create(out, recursive = TRUE, showWarnings = FALSE)
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
kit <- readKit(ex("example-kit-bins.txt"))
hp <- suppressWarnings(hypothesis(peaks, freq, known = c("victim", "suspect"), references = refs, fst = 0.01,
                                  kit = kit))
hd <- suppressWarnings(hypothesis(peaks, freq, known = "victim", unknowns = 1, references = refs, fst = 0.01,
                                  kit = kit))
lr <- likelihoodRatio(hp, hd)
# The same at fst 0.02, the second fit of the test.
again <- function(...) suppressWarnings(hypothesis(peaks, freq, references = refs, fst = 0.02, kit = kit, ...))
lr2 <- likelihoodRatio(again(known = c("victim", "suspect")), again(known = "victim", unknowns = 1))

# References whose people have names that are markup, a link and a bare
# URL: the pages and the report must show them as text.
hostile <- c(victim = "[x](javascript:alert(10)) <svg onload=alert(7)>", suspect = "<img src=x onerror=alert(8)> http://evil.example/a")
refLines <- readLines(ex("references.csv"))
for (who in names(hostile)) refLines <- sub(paste0("^", who, ","), paste0("\"", gsub("\"", "\"\"", hostile[[who]]), "\","), refLines)
hostileRefs <- file.path(out, "hostile-references.csv")
writeLines(refLines, hostileRefs)
stopifnot(identical(names(readReferences(hostileRefs)), unname(hostile[names(refs)])))

# The evidence with one height that is not a number.
lines <- readLines(ex("mixture-peaks.csv"))
fields <- strsplit(lines[4], ",", fixed = TRUE)[[1]]
fields[9] <- "12O4"
lines[4] <- paste(fields, collapse = ",")
bad <- file.path(out, "malformed-peaks.csv")
writeLines(lines, bad)
badError <- tryCatch({ readPeaks(bad); "" }, error = function(e) conditionMessage(e))
badError <- gsub(bad, "malformed-peaks.csv", badError, fixed = TRUE)

# A database of 40 people drawn from the frequency table (seed 1) and the
# suspect, searched under Hd (its files, people and settings).
set.seed(1)
people <- sprintf("P%03d", 1:40)
markers <- unique(peaks$marker)
db <- do.call(rbind, c(lapply(markers, function(m) {
  a <- matrix(sample(names(freq[[m]]), 80, replace = TRUE, prob = freq[[m]]), ncol = 2)
  data.frame(`Sample Name` = people, Marker = m, `Allele 1` = a[, 1], `Allele 2` = a[, 2], check.names = FALSE)
}), list(data.frame(`Sample Name` = "suspect", Marker = names(refs$suspect),
                    `Allele 1` = vapply(refs$suspect, `[`, "", 1),
                    `Allele 2` = vapply(refs$suspect, `[`, "", 2), check.names = FALSE))))
database <- file.path(out, "database.csv")
utils::write.csv(db, database, row.names = FALSE)
hits <- suppressWarnings(searchDatabase(hd, database))

# A second kit, the example kit as a plain table with the laboratory's
# detection thresholds (120 RFU at TH01, 70 elsewhere).
labKit <- file.path(out, "lab kit.csv")
utils::write.csv(data.frame(Marker = kit$marker, Allele = kit$allele, Size = kit$size,
                            Threshold = ifelse(kit$marker == "TH01", 120, 70)), labKit, row.names = FALSE)

json <- function(x) {
  value <- function(v) if (is.character(v)) encodeString(v, quote = "\"") else sprintf("%.17g", v)
  paste0("{", paste(sprintf("\"%s\": %s", names(x), vapply(x, value, "")), collapse = ", "), "}")
}
cat(json(list(
  evidence = ex("mixture-peaks.csv"), references = ex("references.csv"), kit = ex("example-kit-bins.txt"),
  kitName = attr(kit, "name"), labKit = labKit,
  log10LR = lr$log10LR, log10LR2 = lr2$log10LR, markers = nrow(lr2$markers), firstMarker = lr2$markers$marker[1],
  log10LR2First = lr2$markers$log10LR[1], hostileReferences = hostileRefs,
  hostileVictim = hostile[["victim"]], hostileSuspect = hostile[["suspect"]], malformed = bad, malformedError = badError,
  database = database, topCandidate = hits$id[1], topLog10LR = hits$log10LR[1],
  lastCandidate = hits$id[nrow(hits)], candidates = nrow(hits))), "\n")
