# One rule for matching marker names wherever a case meets them (the
# evidence, references, the frequency table, a kit, a database): two names
# are the same marker when they agree ignoring case, spaces, dots, dashes,
# underscores and slashes (markerKey()). The evidence's spelling is the
# case's own; every other source is matched to it, and a name that matches
# nothing is a mistake to report, with the nearest name when one is close.

# The nearest of `choices` to `name` by edit distance of their keys, as
# "; did you mean 'X'?", or "" when none is close (at most two edits, and
# fewer than half the name).
didYouMean <- function(name, choices) {
  if (!length(choices)) return("")
  d <- drop(utils::adist(markerKey(name), markerKey(choices)))
  best <- which.min(d)
  if (d[best] <= min(2, nchar(markerKey(name)) %/% 2)) sprintf("; did you mean '%s'?", choices[best]) else ""
}

# Positions in `target` of the markers `x` under the one rule (NA where
# none matches).
matchMarker <- function(x, target) match(markerKey(x), markerKey(target))

# Where a person's marker comes from in a reference file, for messages:
# "references: file 'X', line N" or "references: person 'P'".
referenceWhere <- function(references, person, marker) {
  rows <- attr(references, "lines")
  file <- attr(references, "file")
  line <- if (!is.null(rows)) rows$line[rows$person == person & rows$marker == marker] else integer()
  if (!is.null(file) && length(line)) return(sprintf("references: file '%s', line %d", file, line[1]))
  sprintf("references: person '%s'", person)
}

# The profiles of `people` with their markers renamed to the evidence's
# spelling. A marker that matches no marker of the evidence, and a marker
# of the evidence that a person lacks, is an error; with drop = TRUE the
# first is left out and the second takes the marker out of the case, and
# `dropped` says which and why (marker, reason). Profiles of other people
# are returned as they are.
alignProfiles <- function(references, people, markers, drop = FALSE) {
  dropped <- data.frame(marker = character(), reason = character(), stringsAsFactors = FALSE)
  out <- references
  for (p in people) {
    profile <- references[[p]]
    j <- matchMarker(names(profile), markers)
    for (k in which(is.na(j))) {
      if (!drop) {
        stop(referenceWhere(references, p, names(profile)[k]), ": marker '", names(profile)[k], "' of '", p,
             "' matches no marker of the evidence", didYouMean(names(profile)[k], markers),
             " (dropMarkers = TRUE leaves it out)", call. = FALSE)
      }
      dropped[nrow(dropped) + 1, ] <- c(names(profile)[k], sprintf("'%s' has it, the evidence has not", p))
    }
    profile <- profile[!is.na(j)]
    names(profile) <- markers[j[!is.na(j)]]
    lacking <- setdiff(markers, names(profile))
    if (length(lacking)) {
      if (!drop) {
        file <- attr(references, "file")
        stop("references", if (!is.null(file)) sprintf(": file '%s'", file), ": '", p,
             "' has no genotype at marker ", quoteNames(lacking),
             " of the evidence (dropMarkers = TRUE leaves the marker out of the case)", call. = FALSE)
      }
      for (mk in lacking) dropped[nrow(dropped) + 1, ] <- c(mk, sprintf("no genotype of '%s'", p))
    }
    out[[p]] <- profile
  }
  list(references = out, dropped = dropped)
}

# An argument that must be a table read by one of the readers, given as a
# file name instead: say so, and name the reader.
notAFileName <- function(x, argument, reader) {
  if (is.character(x) && length(x) == 1) {
    stop(argument, " is the character string '", x, "', not a table: read ",
         if (file.exists(x)) "the file" else "a file", " with ", reader, "() and pass its result",
         call. = FALSE)
  }
}
