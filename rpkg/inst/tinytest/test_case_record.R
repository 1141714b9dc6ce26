# Case records: the example case saved, read and replayed (every figure
# identical, bit for bit), its inputs archived byte for byte with their
# checksums; records that readCase() refuses, each with an error naming
# what does not match, and nothing written outside its own temporary
# directory; results that do not belong to the fits refused; an existing
# record left intact when saving fails.
source("example_case.R")
future::plan("sequential")
few <- c("D3S1358", "vWA", "TH01")
case <- exampleFits(few)
fp <- case$fp
fd <- case$fd
refs <- case$references
lr <- likelihoodRatio(fp, fd, threads = 1)
cc <- suppressWarnings(compareContributors(case$evidence, case$frequencies, known = "victim", references = refs,
                                           unknowns = 1:2, starts = 1, threads = 1, fst = 0.01))
b <- bayesianLR(sampleParameters(fp, iterations = 100, chains = 2, threads = 1),
                sampleParameters(fd, iterations = 100, chains = 2, seed = 2, threads = 1), importance = 50, threads = 1)
nc <- suppressWarnings(nonContributorTest(fp, fd, n = 20, threads = 1))
db <- data.frame(`Sample Name` = rep(c("suspect", "A"), each = 3), Marker = few,
                 `Allele 1` = c(vapply(refs$suspect[few], `[`, "", 1), "15", "17", "6"),
                 `Allele 2` = c(vapply(refs$suspect[few], `[`, "", 2), "17", "19", "9"), check.names = FALSE)
s <- suppressWarnings(searchDatabase(fd, db, threads = 1))

dir <- tempfile("case-record-")
dir.create(dir)
record <- file.path(dir, "case.zip")
save <- function(file = record, ...) {
  saveCase(file, hp = fp, hd = fd, lr = lr, contributors = cc, bayes = b, nonContributors = nc, search = s,
           candidates = db, arguments = list(contributors = list(starts = 1, threads = 1), bayes = list(threads = 1),
                                             nonContributors = list(threads = 1), search = list(threads = 1)), ...)
}
save()

# --- The round trip -------------------------------------------------------
x <- readCase(record)
expect_inherits(x, "pellorinCase")
expect_identical(sort(x$inputs$role), c("candidates", "evidence", "frequencies", "references"))
# The frequency table is its file byte for byte; the evidence, cut to three
# markers, is not its file's content and is written from the object.
table <- x$inputs[x$inputs$role == "frequencies", ]
expect_identical(table$sha256, digest::digest(file = attr(case$frequencies, "file"), algo = "sha256"))
expect_identical(x$inputs$origin[x$inputs$role == "evidence"], "written")
json <- jsonlite::fromJSON(file.path(x$directory, "case.json"))
expect_identical(json$format, 1L)
expect_identical(json$build$id, digest::digest(file = system.file("libs", "pellorin.so", package = "pellorin"),
                                               algo = "sha256"))
# Every figure of case.json reads back as the saved double.
expect_identical(as.numeric(json$figures$exact), x$results$value)
expect_identical(x$results$value[x$results$figure == "lr.log10LR"], lr$log10LR)
expect_identical(x$objects$lr$log10LR, lr$log10LR)
shown <- capture.output(print(x))
expect_true(length(shown) < 30)
expect_true(any(grepl("log10 LR 3.290", shown, fixed = TRUE)))

replayed <- NULL
capture.output(replayed <- replayCase(record))
expect_true(all(replayed$identical), info = paste(replayed$figure[!replayed$identical], collapse = ", "))
for (f in c("hp.logLik", "hd.estimate.mixture.U1", "lr.marker.vWA", "contributors.BIC.3", "bayes.conservative",
            "nonContributors.p.value", "search.log10LR.rank1[suspect]")) {
  expect_true(f %in% replayed$figure, info = f)
}
expect_true(grepl("all [0-9]+ figures identical", attr(replayed, "verdict")))

# --- Records that readCase() refuses ----------------------------------------
# A copy of the record with its files changed by `edit` (in the folder of
# the extracted files), zipped again with zip.
remade <- function(edit, name) {
  work <- tempfile("remade-")
  dir.create(work)
  zip::unzip(record, exdir = work)
  edit(work)
  out <- file.path(dir, name)
  files <- list.files(work, recursive = TRUE)
  suppressWarnings(zip::zip(out, files = files, root = work, mode = "mirror"))
  out
}
evidenceName <- x$inputs$name[x$inputs$role == "evidence"]
oneByte <- function(work) {
  path <- file.path(work, evidenceName)
  bytes <- readBin(path, "raw", file.size(path))
  at <- length(bytes) - 2L
  bytes[at] <- as.raw(bitwXor(as.integer(bytes[at]), 1L))
  writeBin(bytes, path)
}
newer <- function(work) {
  path <- file.path(work, "case.json")
  writeLines(sub("\"format\": 1,", "\"format\": 2,", readLines(path), fixed = TRUE), path)
}
notZip <- file.path(dir, "not-a-zip.zip")
writeLines("Sample Name,Marker", notZip)
truncated <- file.path(dir, "truncated.zip")
writeBin(readBin(record, "raw", file.size(record))[1:200], truncated)
# An archive with a name that leads outside: "../", and an absolute path
# (zip writes the name "Qtmp/...", whose first byte becomes "/").
escapeName <- paste0("escape-", basename(dir), ".txt")
upward <- local({
  work <- tempfile("upward-")
  dir.create(file.path(work, "inner"), recursive = TRUE)
  zip::unzip(record, exdir = file.path(work, "inner"))
  writeLines("outside", file.path(work, escapeName))
  out <- file.path(dir, "upward.zip")
  unlink(out)
  suppressWarnings(zip::zip(out, files = c(list.files(file.path(work, "inner"), recursive = TRUE),
                                           file.path("..", escapeName)), root = file.path(work, "inner"),
                            mode = "mirror"))
  out
})
absoluteTarget <- file.path(normalizePath(tempdir()), escapeName)
absolute <- local({
  work <- tempfile("absolute-")
  dir.create(work)
  zip::unzip(record, exdir = work)
  stand <- paste0("Q", substring(absoluteTarget, 2))
  dir.create(file.path(work, dirname(stand)), recursive = TRUE)
  writeLines("outside", file.path(work, stand))
  out <- file.path(dir, "absolute.zip")
  zip::zip(out, files = c(list.files(work, recursive = TRUE)), root = work, mode = "mirror")
  bytes <- readBin(out, "raw", file.size(out))
  at <- grepRaw(stand, bytes, fixed = TRUE, all = TRUE)
  bytes[at] <- charToRaw("/")
  writeBin(bytes, out)
  out
})
hostile <- list(
  list(file = notZip, error = "not a zip archive"),
  list(file = truncated, error = "not a zip archive"),
  list(file = remade(function(work) unlink(file.path(work, "case.json")), "no-json.zip"), error = "holds no case.json"),
  list(file = remade(oneByte, "tampered.zip"), error = sprintf("input '%s' (evidence) does not match its checksum", evidenceName)),
  list(file = remade(function(work) unlink(file.path(work, evidenceName)), "missing.zip"),
       error = sprintf("input '%s' (evidence) is missing from the archive", evidenceName)),
  list(file = remade(function(work) unlink(file.path(work, "objects.rds")), "no-objects.zip"),
       error = "objects (objects.rds) is missing"),
  list(file = remade(newer, "newer.zip"), error = "format version 2, newer than"),
  list(file = upward, error = sprintf("'../%s', which leads outside", escapeName)),
  list(file = absolute, error = sprintf("'%s', which leads outside", absoluteTarget))
)
for (h in hostile) {
  message <- tryCatch({
    readCase(h$file)
    "no error"
  }, error = conditionMessage)
  expect_true(grepl(h$error, message, fixed = TRUE), info = paste(basename(h$file), ":", message))
  expect_true(grepl(basename(h$file), message, fixed = TRUE), info = paste(basename(h$file), "named"))
}
expect_false(file.exists(file.path(tempdir(), escapeName)))
expect_false(file.exists(absoluteTarget))
# A record changed after it was read is refused by the replay as well.
oneByte(x$directory)
expect_error(capture.output(replayCase(x)), sprintf("input '%s' (evidence) does not match", evidenceName), fixed = TRUE)

# --- Results that do not belong to the fits ----------------------------------
fixed <- list(mixture = c(0.7, 0.3), mean = 1500, cv = 0.25, degradation = 0.85, stutter = c(0.08, 0.015))
other <- suppressWarnings(hypothesis(case$evidence, case$frequencies, references = refs, fst = 0.05,
                                     known = "victim", unknowns = 1))
otherHp <- suppressWarnings(hypothesis(case$evidence, case$frequencies, references = refs, fst = 0.05,
                                       known = c("victim", "suspect")))
otherFd <- pellorin:::fixedFit(other, fixed, 1)
wrong <- list(
  lr = likelihoodRatio(otherHp, other, parameters = fixed, threads = 1),
  nonContributors = suppressWarnings(nonContributorTest(case$hp, pellorin:::fixedFit(case$hd, fixed, 1), n = 5,
                                                        threads = 1)),
  search = suppressWarnings(searchDatabase(otherFd, db, threads = 1)),
  bayes = structure(modifyList(unclass(b), list(hd = modifyList(b$hd, list(fit = otherFd)))),
                    class = "pellorinBayesLR"))
before <- digest::digest(file = record, algo = "sha256")
for (name in names(wrong)) {
  args <- list(record, hp = fp, hd = fd, candidates = db)
  args[[name]] <- wrong[[name]]
  message <- tryCatch({
    do.call(saveCase, args)
    "no error"
  }, error = conditionMessage)
  expect_true(startsWith(message, paste(name, "does not belong to these fits")), info = paste(name, ":", message))
}
expect_identical(digest::digest(file = record, algo = "sha256"), before)

# --- Atomic writing ------------------------------------------------------------
# A crash while the archive is written (simulated: part of it written,
# then an error) leaves the existing record as it was and no partial file.
zipRecord <- pellorin:::zipRecord
assignInNamespace("zipRecord", function(staging, files, target) {
  writeBin(as.raw(1:64), target)
  stop("the disk is full")
}, "pellorin")
expect_error(save(), "the disk is full")
assignInNamespace("zipRecord", zipRecord, "pellorin")
expect_identical(digest::digest(file = record, algo = "sha256"), before)
expect_identical(grep("\\.part$", list.files(dir, all.files = TRUE), value = TRUE), character())
# Saved again over it, the record is replaced whole.
save()
expect_identical(readCase(record)$results, x$results)

# A record written by another build of the same sources (the package's
# example record, demo/make-example-record.R) replays here bit for bit.
shipped <- system.file("extdata", "example-case.zip", package = "pellorin")
replayed <- replayCase(shipped)
expect_true(nrow(replayed) > 100)
expect_true(all(replayed$identical), info = paste(replayed$figure[!replayed$identical], collapse = ", "))
