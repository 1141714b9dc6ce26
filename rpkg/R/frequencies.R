# Read an allele frequency table
#
# Reads a plain-text frequency table made of one block per marker: a line
# with the marker name, then one line per allele with the allele name and
# its frequency separated by a tab, blocks separated by empty lines (the
# format of the Norwegian table shipped with the package,
# system.file("extdata", "norSTR_NorskDB_v2023.txt", package = "pellorin")).
readFrequencies <- function(path) {
  lines <- readLines(path, warn = FALSE)
  lines <- sub("[[:space:]]+$", "", lines)
  out <- list()
  current <- NULL
  for (line in lines) {
    if (line == "") {
      current <- NULL
    } else if (is.null(current) && !grepl("\t", line)) {
      current <- line
      out[[current]] <- numeric()
    } else {
      if (is.null(current)) stop("allele line outside a marker block: ", line, call. = FALSE)
      fields <- strsplit(line, "\t", fixed = TRUE)[[1]]
      value <- as.numeric(fields[2])
      names(value) <- fields[1]
      out[[current]] <- c(out[[current]], value)
    }
  }
  out
}
