# Checks that the Debian install list (scripts/debian-packages) holds,
# marked demo, every R package that the R package's DESCRIPTION names
# (Depends, Imports, LinkingTo, Suggests, VignetteBuilder), as Debian's
# r-cran-<name in lower case>; R's own base packages come with r-base-core.
# Prints what is missing and exits 1, or exits 0.
#
# Usage: Rscript scripts/check-install-list.R [DESCRIPTION] [debian-packages]
#   (default: rpkg/DESCRIPTION and scripts/debian-packages of this tree)

installListGaps <- function(description, list) {
  fields <- c("Depends", "Imports", "LinkingTo", "Suggests", "VignetteBuilder")
  d <- read.dcf(description, fields = fields)
  named <- unlist(strsplit(d[!is.na(d)], ","))
  named <- trimws(sub("\\(.*$", "", gsub("[[:space:]]+", " ", named)))
  named <- setdiff(unique(named[nzchar(named)]), "R")
  base <- rownames(utils::installed.packages(priority = "base"))
  wanted <- setdiff(named, base)
  lines <- trimws(sub("#.*$", "", readLines(list, warn = FALSE)))
  fields <- strsplit(lines[nzchar(lines)], "[[:space:]]+")
  demo <- vapply(fields, function(f) f[1], "")[vapply(fields, function(f) "demo" %in% f[-1], NA)]
  debian <- paste0("r-cran-", tolower(wanted))
  data.frame(package = wanted, debian = debian, stringsAsFactors = FALSE)[!debian %in% demo, , drop = FALSE]
}

if (sys.nframe() == 0L) {
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
  root <- normalizePath(file.path(dirname(script), ".."))
  args <- commandArgs(trailingOnly = TRUE)
  description <- if (length(args) >= 1) args[1] else file.path(root, "rpkg", "DESCRIPTION")
  list <- if (length(args) >= 2) args[2] else file.path(root, "scripts", "debian-packages")
  gaps <- installListGaps(description, list)
  if (nrow(gaps)) {
    cat(sprintf("%s names the R package %s, but %s lacks %s (marked demo)\n",
                description, gaps$package, list, gaps$debian), sep = "")
    quit(status = 1)
  }
  cat("install list: every R package that", description, "names is in", list, "\n")
}
