# Readers of the three kinds of file a case starts from: the peak tables
# that capillary electrophoresis analysis software exports, reference
# profiles in the same layout, and allele frequency tables. Every error
# about the content of a file names the file, the line and the column.

# The default frequency of an allele that the frequency table lacks.
defaultMinFrequency <- 0.001

fileError <- function(file, line, column, ...) {
  where <- sprintf("file '%s', line %d", file, line)
  if (!is.null(column)) where <- paste0(where, ", column ", column)
  stop(where, ": ", ..., call. = FALSE)
}

# A column by number and header name.
columnLabel <- function(header, j) sprintf("%d (%s)", j, header[j])

# The lines of a delimited text file split into fields: tab-separated when
# the first non-empty line holds a tab, comma-separated otherwise. Returns
# the character matrix of fields (header row first, short rows filled with
# ""), the file's line number of every row and the separator.
readDelimited <- function(file) {
  lines <- readLines(file, warn = FALSE)
  lines <- sub("\r$", "", lines)
  used <- which(grepl("[^[:space:]]", lines))
  if (!length(used)) stop(sprintf("file '%s' is empty", file), call. = FALSE)
  sep <- if (grepl("\t", lines[used[1]], fixed = TRUE)) "\t" else ","
  list(cells = splitDelimited(lines[used], used, sep, file), line = used, sep = sep)
}

# Lines of a delimited file (`line` their line numbers) split into
# fields: the character matrix, `width` columns (the first line's count
# when NULL), short rows filled with "".
splitDelimited <- function(text, line, sep, file, width = NULL) {
  fieldsOf <- function(text) {
    scan(text = text, what = "", sep = sep, quote = "\"", quiet = TRUE, na.strings = character(),
         strip.white = TRUE, blank.lines.skip = FALSE, comment.char = "")
  }
  # All lines in one pass, cut at each line's count of fields; line by line
  # when the counts do not account for every field (a quote left open).
  counts <- suppressWarnings(utils::count.fields(textConnection(text), sep = sep, quote = "\"",
                                                 blank.lines.skip = FALSE, comment.char = ""))
  flat <- suppressWarnings(fieldsOf(text))
  whole <- length(counts) == length(text) && !anyNA(counts) && all(counts > 0) && sum(counts) == length(flat)
  if (whole && all(counts == counts[1]) && (is.null(width) || counts[1] == width)) {
    return(matrix(flat, ncol = counts[1], byrow = TRUE))
  }
  if (whole) {
    fields <- unname(split(flat, factor(rep.int(seq_along(text), counts), levels = seq_along(text))))
  } else {
    fields <- lapply(text, function(line) {
      f <- fieldsOf(line)
      if (!length(f)) "" else f
    })
  }
  if (is.null(width)) width <- length(fields[[1]])
  for (i in seq_along(fields)) {
    n <- length(fields[[i]])
    if (n > width) {
      extra <- fields[[i]][(width + 1):n]
      if (any(extra != "")) {
        fileError(file, line[i], width + 1, "the line has ", n, " fields, the header ", width)
      }
    }
    fields[[i]] <- c(fields[[i]], rep("", max(0, width - n)))[seq_len(width)]
  }
  do.call(rbind, fields)
}

# Column matching that ignores case, spaces, dots and underscores.
columnKey <- function(x) gsub("[[:space:]._]", "", tolower(x))

findColumn <- function(header, names, file, required = TRUE) {
  j <- match(columnKey(names), columnKey(header))
  j <- j[!is.na(j)]
  if (length(j)) return(j[1])
  if (required) {
    fileError(file, 1, paste0("'", names[1], "'"), "no such column in the header (columns: ",
              paste(header, collapse = ", "), ")")
  }
  NA_integer_
}

# Numbered columns such as "Allele 1", "Allele 2", ...: their positions in
# the header, ordered by number and named by it.
numberedColumns <- function(header, stem) {
  m <- regmatches(header, regexec(paste0("^", stem, "[[:space:]._]*([0-9]+)$"), header, ignore.case = TRUE))
  number <- vapply(m, function(x) if (length(x)) as.integer(x[2]) else NA_integer_, 0L)
  j <- which(!is.na(number))
  j <- j[order(number[j])]
  setNames(j, number[j])
}

# The rows of a sample table, one per sample and marker: sample, marker,
# line number, and the alleles with their numbered companions (heights,
# sizes) as character matrices.
readSampleTable <- function(file, companions = character()) {
  tab <- readDelimited(file)
  header <- tab$cells[1, ]
  body <- tab$cells[-1, , drop = FALSE]
  line <- tab$line[-1]
  sampleCol <- findColumn(header, c("Sample Name", "Sample", "SampleName", "Sample File"), file)
  markerCol <- findColumn(header, c("Marker", "Locus"), file)
  alleleCols <- numberedColumns(header, "Allele")
  if (!length(alleleCols)) fileError(file, 1, "'Allele 1'", "no such column in the header")
  out <- list(file = file, header = header, sample = body[, sampleCol], marker = body[, markerCol],
              line = line, markerColumn = markerCol, alleleColumns = alleleCols,
              alleles = body[, alleleCols, drop = FALSE])
  for (stem in companions) {
    cols <- numberedColumns(header, stem)
    out[[stem]] <- cols
  }
  out$body <- body
  empty <- which(out$sample == "" | out$marker == "")
  if (length(empty)) {
    i <- empty[1]
    if (out$sample[i] == "") fileError(file, line[i], columnLabel(header, sampleCol), "empty sample name")
    fileError(file, line[i], columnLabel(header, markerCol), "empty marker name")
  }
  out
}

numberOrError <- function(x, file, line, column, what) {
  value <- suppressWarnings(as.numeric(x))
  if (is.na(value) || !is.finite(value)) {
    fileError(file, line, column, what, " '", x, "' is not a number")
  }
  value
}

# The largest peak height a peak table may hold, in RFU: far above the
# range of any capillary electrophoresis instrument (their detectors
# saturate at some tens of thousands of RFU), so that a larger or negative
# height is a fault of the file, not a peak.
peakHeightLimit <- 1e6

# Read a peak table (of the samples named, or all)
readPeaks <- function(file, offLadder = "OL", samples = NULL) {
  out <- readPeakFile(file, offLadder)
  if (is.null(samples)) return(out)
  if (!is.character(samples) || !length(samples) || anyNA(samples)) {
    stop("samples must name samples of the peak table", call. = FALSE)
  }
  listed <- unique(attr(out, "markers")$sample)
  for (s in setdiff(samples, listed)) {
    near <- listed[which.min(utils::adist(tolower(s), tolower(listed)))]
    stop(sprintf("file '%s': no sample '%s' (samples: %s)", file, s, paste(listed, collapse = ", ")),
         if (length(near) && utils::adist(tolower(s), tolower(near)) <= 2) sprintf("; did you mean '%s'?", near),
         call. = FALSE)
  }
  out[out$sample %in% samples, ]
}

# The whole peak table of a file.
readPeakFile <- function(file, offLadder) {
  tab <- readSampleTable(file, c("Height", "Size"))
  heightCols <- tab$Height
  sizeCols <- tab$Size
  if (!length(heightCols)) fileError(file, 1, "'Height 1'", "no such column in the header")
  rows <- vector("list", length(tab$line))
  dropped <- character()
  for (i in seq_along(tab$line)) {
    a <- tab$alleles[i, ]
    keep <- which(a != "")
    allele <- character(); height <- numeric(); size <- numeric(); lines <- integer()
    for (k in keep) {
      number <- names(tab$alleleColumns)[k]
      if (a[k] %in% offLadder) {
        dropped <- c(dropped, sprintf("%s %s", tab$sample[i], tab$marker[i]))
        next
      }
      hc <- heightCols[number]
      if (is.na(hc)) fileError(file, 1, paste0("'Height ", number, "'"), "no such column in the header")
      h <- numberOrError(tab$body[i, hc], file, tab$line[i], columnLabel(tab$header, hc), "height")
      if (h < 0 || h > peakHeightLimit) {
        fileError(file, tab$line[i], columnLabel(tab$header, hc), "height '", tab$body[i, hc],
                  "' is outside the range of a peak height (0 to ", format(peakHeightLimit, big.mark = ",", scientific = FALSE),
                  " RFU)")
      }
      s <- NA_real_
      sc <- sizeCols[number]
      if (!is.na(sc) && tab$body[i, sc] != "") s <- numberOrError(tab$body[i, sc], file, tab$line[i],
                                                                 columnLabel(tab$header, sc), "size")
      allele <- c(allele, a[k]); height <- c(height, h); size <- c(size, s)
    }
    if (anyDuplicated(allele)) {
      fileError(file, tab$line[i], columnLabel(tab$header, tab$alleleColumns[keep[duplicated(a[keep])][1]]),
                "allele '", allele[duplicated(allele)][1], "' appears twice")
    }
    rows[[i]] <- data.frame(sample = rep(tab$sample[i], length(allele)),
                            marker = rep(tab$marker[i], length(allele)), allele = allele,
                            height = height, size = size, line = rep(tab$line[i], length(allele)),
                            stringsAsFactors = FALSE)
  }
  twice <- duplicated(paste(tab$sample, tab$marker, sep = "\r"))
  if (any(twice)) {
    i <- which(twice)[1]
    fileError(file, tab$line[i], columnLabel(tab$header, tab$markerColumn), "sample '", tab$sample[i],
              "' lists marker '",
              tab$marker[i], "' twice")
  }
  if (length(dropped)) {
    warning("off-ladder peaks ignored (", paste(unique(dropped), collapse = ", "), ") in ", file,
            call. = FALSE)
  }
  out <- do.call(rbind, c(list(data.frame(sample = character(), marker = character(), allele = character(),
                                          height = numeric(), size = numeric(), line = integer())), rows))
  rownames(out) <- NULL
  attr(out, "file") <- file
  attr(out, "markerColumn") <- tab$markerColumn
  attr(out, "alleleColumn") <- unname(tab$alleleColumns[1])
  # Markers that a sample lists without any peak are kept as markers of the
  # sample: every allele dropped out there.
  attr(out, "markers") <- data.frame(sample = tab$sample, marker = tab$marker, line = tab$line,
                                     stringsAsFactors = FALSE)
  class(out) <- c("pellorinPeaks", "data.frame")
  out
}

# Rows of a peak table as a peak table of its own, of the samples kept
# alone: a sample's marker whose peaks are all left out is left out; a
# marker that a kept sample lists without a peak (every allele dropped
# out) stays with it when the marker is still in the table, or when the
# rows taken keep all of that sample's peaks (a choice of samples). Taking columns that leave out sample, marker, allele or height
# gives a plain data frame.
`[.pellorinPeaks` <- function(x, ...) {
  out <- NextMethod()
  if (!is.data.frame(out)) return(out)
  if (!all(c("sample", "marker", "allele", "height") %in% names(out))) {
    class(out) <- "data.frame"
    return(out)
  }
  for (a in c("file", "markerColumn", "alleleColumn")) attr(out, a) <- attr(x, a, exact = TRUE)
  attr(out, "markers") <- keptMarkerRows(attr(x, "markers", exact = TRUE), x, out)
  class(out) <- c("pellorinPeaks", "data.frame")
  out
}

# Rows (and columns) of a peak table as the data frame method takes them,
# without the peak table's attributes: the package's own cuts of the
# evidence, which need no "markers" attribute.
peakRows <- function(x, i, j = names(x)) `[.data.frame`(x, i, j, drop = FALSE)

# A cut of a peak table as a plain data frame, whose own cuts are the data
# frame method's.
plainRows <- function(x) {
  class(x) <- "data.frame"
  x
}

# The rows of a peak table's "markers" attribute (sample, marker, line)
# that belong to the peak table `kept`, a choice of the rows of `whole`.
keptMarkerRows <- function(rows, whole, kept) {
  if (is.null(rows)) return(NULL)
  pair <- function(d) paste(d$sample, d$marker, sep = "\r")
  inKept <- pair(rows) %in% pair(kept)
  noPeak <- !pair(rows) %in% pair(whole)
  # Samples that lost peaks: a choice of markers or heights, not of samples.
  lost <- unique(whole$sample[!pair(whole) %in% pair(kept)])
  keep <- rows$sample %in% kept$sample &
    (inKept | (noPeak & (!rows$sample %in% lost | rows$marker %in% kept$marker)))
  out <- rows[keep, , drop = FALSE]
  rownames(out) <- NULL
  out
}

# Read reference profiles
readReferences <- function(file) {
  tab <- readSampleTable(file)
  if (length(tab$alleleColumns) < 2) fileError(file, 1, "'Allele 2'", "no such column in the header")
  # Profiles are kept by person in a hashed environment, so that reading
  # stays linear in the number of rows; the list keeps the order in which
  # people first appear.
  profiles <- new.env(hash = TRUE, parent = emptyenv())
  people <- character()
  kept <- logical(length(tab$line))
  for (i in seq_along(tab$line)) {
    a <- tab$alleles[i, ]
    given <- a[a != ""]
    if (!length(given)) next
    if (length(given) > 2) {
      fileError(file, tab$line[i], columnLabel(tab$header, tab$alleleColumns[which(a != "")[3]]),
                "a reference profile has at most two alleles per marker")
    }
    person <- tab$sample[i]
    marker <- tab$marker[i]
    profile <- profiles[[person]]
    if (is.null(profile)) {
      profile <- list()
      people[length(people) + 1L] <- person
    }
    if (!is.null(profile[[marker]])) {
      fileError(file, tab$line[i], columnLabel(tab$header, tab$markerColumn), "person '", person,
                "' lists marker '", marker,
                "' twice")
    }
    profile[[marker]] <- if (length(given) == 1) rep(given, 2) else given
    profiles[[person]] <- profile
    kept[i] <- TRUE
  }
  out <- mget(people, envir = profiles)
  attr(out, "file") <- file
  attr(out, "markerColumn") <- tab$markerColumn
  attr(out, "alleleColumn") <- unname(tab$alleleColumns[1])
  attr(out, "lines") <- if (any(kept)) data.frame(person = tab$sample[kept], marker = tab$marker[kept],
                                                  line = tab$line[kept], stringsAsFactors = FALSE)
  out
}

# Read an allele frequency table
readFrequencies <- function(path, minFrequency = 0.001) {
  if (length(minFrequency) != 1 || !is.numeric(minFrequency) || !(minFrequency > 0 && minFrequency < 1)) {
    stop("minFrequency must be one number between 0 and 1", call. = FALSE)
  }
  lines <- sub("[[:space:]]+$", "", sub("\r$", "", readLines(path, warn = FALSE)))
  first <- lines[grepl("[^[:space:]]", lines)][1]
  if (is.na(first)) stop(sprintf("file '%s' is empty", path), call. = FALSE)
  out <- if (grepl("[\t,]", first)) readFrequencyTable(path) else readFrequencyBlocks(path, lines)
  attr(out, "minFrequency") <- minFrequency
  attr(out, "file") <- path
  out
}

# One block per marker: the marker's name on a line of its own, then one
# line per allele, "allele<TAB>frequency"; blocks separated by empty lines.
readFrequencyBlocks <- function(path, lines) {
  out <- list()
  current <- NULL
  for (i in seq_along(lines)) {
    line <- lines[i]
    if (line == "") {
      current <- NULL
    } else if (is.null(current) && !grepl("\t", line)) {
      current <- line
      if (!is.null(out[[current]])) fileError(path, i, 1, "marker '", current, "' appears twice")
      out[[current]] <- numeric()
    } else {
      if (is.null(current)) fileError(path, i, 1, "allele line outside a marker block")
      fields <- strsplit(line, "\t", fixed = TRUE)[[1]]
      if (length(fields) < 2) fileError(path, i, 2, "no frequency after the allele")
      value <- numberOrError(fields[2], path, i, 2, "frequency")
      if (value < 0 || value > 1) fileError(path, i, 2, "frequency ", fields[2], " is not between 0 and 1")
      if (fields[1] %in% names(out[[current]])) fileError(path, i, 1, "allele '", fields[1], "' appears twice")
      out[[current]] <- c(out[[current]], setNames(value, fields[1]))
    }
  }
  out
}

# One row per allele and one column per marker, the first column the
# allele; an empty or NA entry means the allele is absent at that marker.
readFrequencyTable <- function(path) {
  tab <- readDelimited(path)
  header <- tab$cells[1, ]
  if (length(header) < 2) fileError(path, tab$line[1], 2, "a frequency table needs marker columns")
  out <- list()
  for (j in seq_along(header)[-1]) {
    if (header[j] == "") fileError(path, tab$line[1], j, "empty marker name")
    values <- numeric()
    for (i in seq_len(nrow(tab$cells))[-1]) {
      x <- tab$cells[i, j]
      if (x == "" || toupper(x) == "NA") next
      column <- columnLabel(header, j)
      value <- numberOrError(x, path, tab$line[i], column, "frequency")
      if (value < 0 || value > 1) fileError(path, tab$line[i], column, "frequency ", x, " is not between 0 and 1")
      allele <- tab$cells[i, 1]
      if (allele == "") fileError(path, tab$line[i], columnLabel(header, 1), "empty allele name")
      if (allele %in% names(values)) {
        fileError(path, tab$line[i], columnLabel(header, 1), "allele '", allele, "' appears twice")
      }
      values[allele] <- value
    }
    if (header[j] %in% names(out)) {
      fileError(path, tab$line[1], columnLabel(header, j), "marker '", header[j], "' appears twice")
    }
    out[[header[j]]] <- values
  }
  out
}

# Read a kit's fragment sizes (see ?readKit): the bin set layout that
# analysis software exports, or a plain table of marker, allele and size;
# with the laboratory's per-marker calibration (analytical threshold,
# expected back and forward stutter, dye) from the plain table's own
# columns or from a separate plain table (`calibration`).
readKit <- function(file, name = NULL, calibration = NULL) {
  if (!is.character(file) || length(file) != 1) stop("file must be the name of a kit file", call. = FALSE)
  if (!file.exists(file)) stop(sprintf("file '%s' does not exist", file), call. = FALSE)
  lines <- sub("[[:space:]]+$", "", sub("\r$", "", readLines(file, warn = FALSE)))
  if (!any(grepl("[^[:space:]]", lines))) stop(sprintf("file '%s' is empty", file), call. = FALSE)
  bins <- grepl("^Marker Name\t", lines, ignore.case = TRUE)
  kit <- if (any(bins)) readBinSet(file, lines, bins) else readKitTable(file)
  if (anyDuplicated(paste(markerKey(kit$marker), kit$allele))) {
    i <- which(duplicated(paste(markerKey(kit$marker), kit$allele)))[1]
    fileError(file, kit$line[i], NULL, "marker '", kit$marker[i], "' lists allele '", kit$allele[i], "' twice")
  }
  own <- attr(kit, "calibration")
  if (!is.null(calibration)) {
    if (!is.null(own)) {
      stop(sprintf("file '%s' has calibration columns of its own; give them there or in `calibration`, not both",
                   file), call. = FALSE)
    }
    if (!is.character(calibration) || length(calibration) != 1 || !file.exists(calibration)) {
      stop("calibration must be the name of an existing calibration file", call. = FALSE)
    }
    own <- readCalibration(calibration, unique(kit$marker))
  }
  rownames(kit) <- NULL
  if (is.null(name)) name <- attr(kit, "name", exact = TRUE)
  if (is.null(name)) name <- sub("\\.[^.]*$", "", basename(file))
  attr(kit, "calibration") <- NULL
  structure(kit, name = name, file = file, calibration = own, class = c("pellorinKit", "data.frame"))
}

# The bin set layout: header lines up to the first "Marker Name" line (a
# "Bin Set Name" or "Panel" line names the kit); then per marker a line
# "Marker Name<TAB>name" followed by one line per allele,
# "allele<TAB>size[<TAB>left<TAB>right[<TAB>virtual]]".
readBinSet <- function(file, lines, bins) {
  first <- which(bins)[1]
  header <- strsplit(lines[seq_len(first - 1)], "\t", fixed = TRUE)
  named <- Filter(function(f) length(f) >= 2 && tolower(f[1]) %in% c("bin set name", "panel"), header)
  rows <- list()
  marker <- NULL
  for (i in first:length(lines)) {
    if (!grepl("[^[:space:]]", lines[i])) next
    f <- trimws(strsplit(lines[i], "\t", fixed = TRUE)[[1]])
    if (bins[i]) {
      if (length(f) < 2 || f[2] == "") fileError(file, i, 2, "no marker name after 'Marker Name'")
      marker <- f[2]
      next
    }
    if (length(f) < 2) fileError(file, i, 2, "no size after the allele")
    rows[[length(rows) + 1]] <- data.frame(marker = marker, allele = f[1],
                                           size = numberOrError(f[2], file, i, 2, "size"), line = i,
                                           stringsAsFactors = FALSE)
  }
  if (!length(rows)) fileError(file, first, NULL, "the bin set lists no allele")
  out <- do.call(rbind, rows)
  if (length(named)) attr(out, "name") <- named[[1]][2]
  out
}

# A plain table: columns Marker (or Locus), Allele and Size, one row per
# allele, tab- or comma-separated; optional per-marker calibration
# columns (calibrationColumns), which the marker's rows give once or alike.
readKitTable <- function(file) {
  tab <- readDelimited(file)
  header <- tab$cells[1, ]
  body <- tab$cells[-1, , drop = FALSE]
  cols <- c(marker = findColumn(header, c("Marker", "Locus", "Marker Name"), file),
            allele = findColumn(header, c("Allele", "Bin", "Allele Name"), file),
            size = findColumn(header, c("Size", "Length", "bp"), file))
  line <- tab$line[-1]
  size <- vapply(seq_along(line), function(i) {
    numberOrError(body[i, cols[["size"]]], file, line[i], columnLabel(header, cols[["size"]]), "size")
  }, 0)
  empty <- which(body[, cols[["marker"]]] == "" | body[, cols[["allele"]]] == "")
  if (length(empty)) fileError(file, line[empty[1]], NULL, "empty marker or allele name")
  out <- data.frame(marker = body[, cols[["marker"]]], allele = body[, cols[["allele"]]], size = size, line = line,
                    stringsAsFactors = FALSE)
  attr(out, "calibration") <- calibrationRows(file, header, body, line, cols[["marker"]], perMarker = FALSE)
  out
}

# The calibration columns of a kit: the name in the kit and the headers
# that give it.
calibrationColumns <- list(threshold = c("Threshold", "Analytical Threshold", "AT"),
                           backStutter = c("BackStutter", "Back Stutter", "Stutter"),
                           forwardStutter = c("ForwardStutter", "Forward Stutter"),
                           dye = c("Dye", "Dye Color", "Colour", "Color"))

# A separate calibration table (for a kit read from a bin set): one row
# per marker, the column Marker and any of the calibration columns; every
# marker must be one of the kit's.
readCalibration <- function(file, kitMarkers) {
  tab <- readDelimited(file)
  header <- tab$cells[1, ]
  body <- tab$cells[-1, , drop = FALSE]
  markerCol <- findColumn(header, c("Marker", "Locus", "Marker Name"), file)
  out <- calibrationRows(file, header, body, tab$line[-1], markerCol, perMarker = TRUE)
  if (is.null(out)) {
    fileError(file, 1, NULL, "no calibration column in the header (columns: Marker and any of ",
              paste(vapply(calibrationColumns, `[`, "", 1), collapse = ", "), ")")
  }
  stray <- which(is.na(matchMarker(out$marker, kitMarkers)))
  if (length(stray)) {
    i <- stray[1]
    fileError(file, out$line[i], columnLabel(header, markerCol), "marker '", out$marker[i],
              "' is not a marker of the kit", didYouMean(out$marker[i], kitMarkers))
  }
  out$marker <- kitMarkers[matchMarker(out$marker, kitMarkers)]
  out
}

# One calibration row per marker from a table's rows: NULL without any
# calibration column. The values are checked where they stand: a
# threshold a positive number, a stutter proportion in [0, 1), back and
# forward together below 1; a marker whose rows give two different values
# (or, with perMarker, a marker listed twice) is an error.
calibrationRows <- function(file, header, body, line, markerCol, perMarker) {
  found <- vapply(calibrationColumns, function(n) findColumn(header, n, file, required = FALSE), 0L)
  found <- found[!is.na(found)]
  if (!length(found)) return(NULL)
  markers <- body[, markerCol]
  keys <- markerKey(markers)
  first <- !duplicated(keys)
  if (perMarker && any(!first)) {
    i <- which(!first)[1]
    fileError(file, line[i], columnLabel(header, markerCol), "marker '", markers[i], "' is listed twice")
  }
  out <- data.frame(marker = markers[first], threshold = NA_real_, backStutter = NA_real_,
                    forwardStutter = NA_real_, dye = NA_character_, line = line[first], stringsAsFactors = FALSE)
  for (what in names(found)) {
    j <- found[[what]]
    values <- calibrationValues(file, header, body[, j], line, j, what)
    for (k in seq_len(nrow(out))) {
      rows <- which(keys == markerKey(out$marker[k]))
      given <- rows[!is.na(values[rows])]
      if (!length(given)) next
      differ <- given[values[given] != values[given[1]]]
      if (length(differ)) {
        fileError(file, line[differ[1]], columnLabel(header, j), "marker '", out$marker[k], "' has ", what, " '",
                  body[differ[1], j], "' here and '", body[given[1], j], "' on line ", line[given[1]])
      }
      out[[what]][k] <- values[given[1]]
    }
  }
  checkStutterSums(file, header, out, found)
  out
}

# A calibration column's values (NA where empty), each checked.
calibrationValues <- function(file, header, x, line, j, what) {
  if (what == "dye") return(ifelse(x == "", NA_character_, x))
  vapply(seq_along(x), function(i) {
    if (x[i] == "" || toupper(x[i]) == "NA") return(NA_real_)
    v <- numberOrError(x[i], file, line[i], columnLabel(header, j), what)
    if (what == "threshold" && !(v > 0)) {
      fileError(file, line[i], columnLabel(header, j), "threshold '", x[i], "' is not a positive number of RFU")
    }
    if (what != "threshold" && !(v >= 0 && v < 1)) {
      fileError(file, line[i], columnLabel(header, j), what, " '", x[i], "' is not a proportion in [0, 1)")
    }
    v
  }, 0)
}

# Back and forward stutter of a marker together below 1: what stutter
# takes from a parent must leave it a peak.
checkStutterSums <- function(file, header, out, found) {
  if (!all(c("backStutter", "forwardStutter") %in% names(found))) return(invisible())
  total <- out$backStutter + out$forwardStutter
  bad <- which(!is.na(total) & total >= 1)
  if (length(bad)) {
    i <- bad[1]
    fileError(file, out$line[i], columnLabel(header, found[["forwardStutter"]]), "marker '", out$marker[i],
              "': back and forward stutter sum to ", format(total[i]), ", 1 or more")
  }
}

# A kit's calibration as one row per kit marker (NA where not given); NULL
# for a kit without any.
kitCalibration <- function(kit) {
  cal <- attr(kit, "calibration", exact = TRUE)
  if (is.null(cal)) return(NULL)
  markers <- unique(kit$marker)
  rows <- cal[match(markerKey(markers), markerKey(cal$marker)), ]
  rows$marker <- markers
  rownames(rows) <- NULL
  rows
}

print.pellorinKit <- function(x, ...) {
  cat(sprintf("Kit '%s' (file '%s'): %d markers, %d alleles with sizes\n", attr(x, "name", exact = TRUE), attr(x, "file", exact = TRUE),
              length(unique(x$marker)), nrow(x)))
  print(utils::head(as.data.frame(unclass(x))[c("marker", "allele", "size")], 6), row.names = FALSE)
  if (nrow(x) > 6) cat("...\n")
  cal <- kitCalibration(x)
  if (!is.null(cal)) {
    cat("Calibration per marker (threshold in RFU, expected stutter proportions, dye):\n")
    shown <- cal[, c("marker", "threshold", "backStutter", "forwardStutter", "dye")]
    shown <- shown[, c(TRUE, vapply(shown[-1], function(v) any(!is.na(v)), TRUE)), drop = FALSE]
    print(shown, row.names = FALSE)
  }
  invisible(x)
}
