# The Debian install list against the R package's DESCRIPTION: the
# project's own pair has no gap, and each planted gap (an R package named in
# one field of DESCRIPTION, absent from the list or present but not marked
# demo) is found and named.
#
# Usage: Rscript tests/r/test_install_list.R <source root>
root <- commandArgs(trailingOnly = TRUE)[1]
source(file.path(root, "tests", "r", "assert.R"))
source(file.path(root, "scripts", "check-install-list.R"))
description <- file.path(root, "rpkg", "DESCRIPTION")
list <- file.path(root, "scripts", "debian-packages")

test("the project's DESCRIPTION and install list agree", {
  gaps <- installListGaps(description, list)
  expectTrue(nrow(gaps) == 0, paste("missing:", paste(gaps$debian, collapse = ", ")))
})

test("the check that runs from the test command fails on a gap", {
  d <- read.dcf(description)
  d[, "Imports"] <- paste0(d[, "Imports"], ", plantedImport")
  planted <- tempfile(fileext = ".dcf")
  write.dcf(d, planted)
  status <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                     c("--vanilla", file.path(root, "scripts", "check-install-list.R"),
                                       planted, list), stdout = TRUE, stderr = TRUE))
  expectTrue(identical(attr(status, "status"), 1L), "exit status 1")
  expectTrue(any(grepl("r-cran-plantedimport", status, fixed = TRUE)), "the message names the Debian package")
})

# One row per way a package can be missing: the field of DESCRIPTION that
# names it (with a version, as DESCRIPTION may), and the list's line for it.
cases <- data.frame(
  field = c("Imports", "Suggests", "Depends", "LinkingTo", "VignetteBuilder", "Suggests"),
  entry = c("plantedA", "planted.B (>= 1.2)", "plantedC", "plantedD", "plantedE", "PlantedF"),
  line = c("", "", "", "", "", "r-cran-plantedf"),
  debian = c("r-cran-planteda", "r-cran-planted.b", "r-cran-plantedc", "r-cran-plantedd",
             "r-cran-plantede", "r-cran-plantedf"),
  stringsAsFactors = FALSE)
for (i in seq_len(nrow(cases))) {
  k <- cases[i, ]
  test(sprintf("a package in %s missing from the list (%s)", k$field, k$entry), {
    d <- read.dcf(description)
    if (!k$field %in% colnames(d)) d <- cbind(d, matrix(NA, 1, 1, dimnames = list(NULL, k$field)))
    d[, k$field] <- if (is.na(d[, k$field])) k$entry else paste0(d[, k$field], ",\n    ", k$entry)
    planted <- tempfile(fileext = ".dcf")
    write.dcf(d, planted)
    plantedList <- tempfile()
    writeLines(c(readLines(list), k$line), plantedList)
    gaps <- installListGaps(planted, plantedList)
    expectIdentical(gaps$debian, k$debian, "the missing Debian package")
    # The same package, marked demo, closes the gap.
    writeLines(c(readLines(list), paste(k$debian, "demo")), plantedList)
    expectTrue(nrow(installListGaps(planted, plantedList)) == 0, "no gap once listed")
  })
}
finish()
