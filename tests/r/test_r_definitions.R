# Every top-level name of the R package is defined in one file only: two
# definitions of one name in different files leave one of them silently
# unused (the files are sourced in alphabetical order), whichever the
# collation makes the last. A planted duplicate is found and named.
#
# Usage: Rscript tests/r/test_r_definitions.R <source root>
root <- commandArgs(trailingOnly = TRUE)[1]
source(file.path(root, "tests", "r", "assert.R"))

definitions <- function(files) {
  do.call(rbind, lapply(files, function(f) {
    e <- parse(f, keep.source = FALSE)
    name <- vapply(e, function(x) {
      if (is.call(x) && as.character(x[[1]]) %in% c("<-", "=") && is.name(x[[2]])) as.character(x[[2]]) else NA_character_
    }, "")
    data.frame(file = rep(basename(f), sum(!is.na(name))), name = name[!is.na(name)], stringsAsFactors = FALSE)
  }))
}
twice <- function(d) {
  n <- unique(d$name[duplicated(d$name)])
  d[d$name %in% n, , drop = FALSE]
}
files <- list.files(file.path(root, "rpkg", "R"), pattern = "[.]R$", full.names = TRUE)

test("every name of the R package is defined once", {
  d <- twice(definitions(files))
  expectTrue(nrow(d) == 0, paste(paste0(d$name, " (", d$file, ")"), collapse = ", "))
})

test("a name defined in two files is found", {
  planted <- tempfile(fileext = ".R")
  writeLines("withSeed <- function(seed, expr) expr", planted)
  d <- twice(definitions(c(files, planted)))
  expectTrue("withSeed" %in% d$name, "the planted second withSeed was not found")
})
finish()
