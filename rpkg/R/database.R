# A database of candidate reference profiles in SQLite (the embedded
# default) or any DBI connection (PostgreSQL through RPostgreSQL), and the
# streaming search of it.
#
# The schema, two tables whose names the package fixes:
#
#   genotypes (id INTEGER PRIMARY KEY, marker TEXT, allele1 TEXT,
#              allele2 TEXT, UNIQUE (marker, allele1, allele2))
#   profiles  (id INTEGER PRIMARY KEY, name TEXT UNIQUE,
#              genotypes TEXT)
#
# genotypes holds every distinct (marker, genotype) pair of the database
# once, its alleles in the order of alleleOrder(); profiles holds one row
# per person: the name and the ids of the person's genotypes, ascending,
# separated by spaces. One row per person rather than per person and
# marker: a search reads each person once by a range of the primary key,
# with a tenth to a twentieth of the rows, and the dictionary of pairs is
# what a search evaluates (each pair once), read in one small query.
#
# Every query binds its values as parameters; none is pasted into SQL.

# The statements that create the schema.
databaseSchema <- c(
  "CREATE TABLE IF NOT EXISTS genotypes (id INTEGER PRIMARY KEY, marker TEXT NOT NULL, allele1 TEXT NOT NULL, allele2 TEXT NOT NULL, UNIQUE (marker, allele1, allele2))",
  "CREATE TABLE IF NOT EXISTS profiles (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, genotypes TEXT NOT NULL)"
)

# What an allele of a reference profile may be: a repeat number, with a
# decimal part for a microvariant (9.3), or X or Y (amelogenin).
allelePattern <- "^([0-9]+(\\.[0-9]+)?|[XY])$"

# A query with bound parameters (`params`: a list of vectors of one length,
# one execution per element), as a data frame. RPostgreSQL binds one row
# of parameters per call ($1, $2, ...), so its executions are one by one.
sqlQuery <- function(con, sql, params = NULL) {
  if (!inherits(con, "PostgreSQLConnection")) {
    if (is.null(params)) return(DBI::dbGetQuery(con, sql))
    return(DBI::dbGetQuery(con, sql, params = unname(params)))
  }
  if (is.null(params)) return(DBI::dbGetQuery(con, sql))
  rows <- lapply(seq_along(params[[1]]), function(i) {
    DBI::dbGetQuery(con, sql, vapply(params, function(p) as.character(p[[i]]), ""))
  })
  do.call(rbind, rows)
}

# A statement with bound parameters, as sqlQuery().
sqlExecute <- function(con, sql, params) {
  if (!length(params[[1]])) return(invisible(0))
  if (!inherits(con, "PostgreSQLConnection")) return(invisible(DBI::dbExecute(con, sql, params = unname(params))))
  for (i in seq_along(params[[1]])) {
    DBI::dbGetQuery(con, sql, vapply(params, function(p) as.character(p[[i]]), ""))
  }
  invisible(length(params[[1]]))
}

# A database given as `to` or `candidates`: a DBI connection as it is, or
# the path of an SQLite file, opened (read only unless `write`) and closed
# by the caller through `close`.
databaseConnection <- function(x, write = FALSE) {
  if (inherits(x, "DBIConnection")) return(list(con = x, close = FALSE, label = class(x)[1]))
  if (!is.character(x) || length(x) != 1 || is.na(x) || !nzchar(x)) {
    stop("the database must be the path of an SQLite file or a DBI connection", call. = FALSE)
  }
  if (!requireNamespace("RSQLite", quietly = TRUE)) stop("an SQLite database needs the package RSQLite", call. = FALSE)
  if (!write && !isSqliteFile(x)) stop(sprintf("file '%s' is not an SQLite database", x), call. = FALSE)
  flags <- if (write) RSQLite::SQLITE_RWC else RSQLite::SQLITE_RO
  con <- DBI::dbConnect(RSQLite::SQLite(), x, flags = flags)
  list(con = con, close = TRUE, label = sprintf("SQLite database '%s'", x))
}

# Whether a file is an SQLite database (its header).
isSqliteFile <- function(path) {
  if (!file.exists(path) || dir.exists(path)) return(FALSE)
  head <- readBin(path, "raw", 16L)
  length(head) == 16L && identical(rawToChar(head[1:15]), "SQLite format 3")
}

# The candidates of a search as a database: a DBI connection or an SQLite
# file (NULL for a reference file, a data frame or profiles).
databaseSource <- function(candidates) {
  if (inherits(candidates, "DBIConnection")) return(list(con = candidates, label = class(candidates)[1]))
  if (is.character(candidates) && length(candidates) == 1 && !is.na(candidates) && isSqliteFile(candidates)) {
    return(list(path = normalizePath(candidates), label = sprintf("SQLite database '%s'", candidates)))
  }
  NULL
}

# Import reference profiles into a database (see ?importDatabase): the
# file read in chunks of lines, each checked as readReferences() checks a
# file and written in the same transaction, committed at the end or rolled
# back on any error.
importDatabase <- function(file, to, frequencies = NULL, kit = NULL, chunkSize = 100000L) {
  if (!is.character(file) || length(file) != 1 || !file.exists(file)) {
    stop("file must be the name of a reference file that exists", call. = FALSE)
  }
  notAFileName(frequencies, "frequencies", "readFrequencies")
  if (!is.null(kit) && !inherits(kit, "pellorinKit")) stop("kit must be a kit read by readKit()", call. = FALSE)
  if (length(chunkSize) != 1 || !is.numeric(chunkSize) || is.na(chunkSize) || chunkSize < 1) {
    stop("chunkSize must be one positive whole number of lines", call. = FALSE)
  }
  db <- databaseConnection(to, write = TRUE)
  con <- db$con
  if (db$close) on.exit(DBI::dbDisconnect(con))
  DBI::dbBegin(con)
  done <- FALSE
  on.exit(if (!done) DBI::dbRollback(con), add = TRUE, after = FALSE)
  for (sql in databaseSchema) DBI::dbExecute(con, sql)
  state <- importState(con)
  reader <- lineReader(file, as.integer(chunkSize))
  on.exit(close(reader$con), add = TRUE, after = FALSE)
  markers <- list(frequencies = if (!is.null(frequencies)) names(frequencies), kit = if (!is.null(kit)) unique(kit$marker))
  progress <- progressr::progressor(steps = max(1, file.size(file)))
  # The rows, checked, into a temporary table of this connection first; a
  # person's rows may lie anywhere in the file.
  DBI::dbExecute(con, stagingSchema)
  last <- 0L
  repeat {
    chunk <- reader$read()
    if (is.null(chunk)) break
    rows <- importRows(chunk, reader, markers)
    sqlExecute(con, "INSERT INTO pellorin_import_rows (person, marker, mkey, allele1, allele2, line) VALUES ($1, $2, $3, $4, $5, $6)",
               list(rows$person, rows$marker, markerKey(rows$marker), rows$a1, rows$a2, rows$line))
    if (length(chunk$line)) last <- max(last, chunk$line)
    progress(amount = chunk$bytes)
  }
  state <- writeStaged(con, state, file, reader, as.integer(chunkSize), last)
  for (t in c("pellorin_import_people", "pellorin_import_rows")) DBI::dbExecute(con, paste("DROP TABLE", t))
  DBI::dbCommit(con)
  done <- TRUE
  invisible(list(added = state$added, skipped = state$skipped, genotypes = nrow(state$dictionary),
                 database = db$label))
}

# The dictionary of genotypes and the first free ids of a database.
importState <- function(con) {
  dictionary <- sqlQuery(con, "SELECT id, marker, allele1, allele2 FROM genotypes")
  ids <- sqlQuery(con, "SELECT MAX(id) AS last FROM profiles")$last
  list(dictionary = data.frame(id = as.integer(dictionary$id),
                               key = paste(dictionary$marker, dictionary$allele1, dictionary$allele2, sep = "\r"),
                               stringsAsFactors = FALSE),
       nextPerson = if (is.na(ids)) 1L else as.integer(ids) + 1L,
       added = 0L, skipped = 0L)
}

# A reference file read in chunks of `n` lines: the header's columns (as
# readSampleTable() finds them), and read() for the next chunk (its
# non-empty lines split into fields, their line numbers and their size in
# bytes), NULL at the end.
lineReader <- function(file, n) {
  con <- base::file(file, open = "r")
  at <- 0L
  header <- NULL
  repeat {
    line <- sub("\r$", "", readLines(con, n = 1L, warn = FALSE))
    if (!length(line)) break
    at <- at + 1L
    if (grepl("[^[:space:]]", line)) {
      header <- line
      break
    }
  }
  if (is.null(header)) {
    close(con)
    stop(sprintf("file '%s' is empty", file), call. = FALSE)
  }
  sep <- if (grepl("\t", header, fixed = TRUE)) "\t" else ","
  fields <- splitDelimited(header, at, sep, file)[1, ]
  columns <- list(sample = findColumn(fields, c("Sample Name", "Sample", "SampleName", "Sample File"), file),
                  marker = findColumn(fields, c("Marker", "Locus"), file),
                  alleles = numberedColumns(fields, "Allele"))
  if (length(columns$alleles) < 2) fileError(file, at, "'Allele 2'", "no such column in the header")
  read <- function() {
    lines <- readLines(con, n = n, warn = FALSE)
    if (!length(lines)) return(NULL)
    number <- at + seq_along(lines)
    at <<- at + length(lines)
    bytes <- sum(nchar(lines, type = "bytes")) + length(lines)
    lines <- sub("\r$", "", lines)
    used <- grepl("[^[:space:]]", lines)
    cells <- if (any(used)) splitDelimited(lines[used], number[used], sep, file, width = length(fields))
    list(cells = cells, line = number[used], bytes = bytes)
  }
  list(con = con, read = read, header = fields, columns = columns, file = file)
}

# The rows of a chunk with a genotype, checked: person, marker, the two
# alleles in order (one alone is a homozygote; empty or OL is none), line.
importRows <- function(chunk, reader, markers) {
  if (is.null(chunk$cells)) return(list(person = character(), marker = character(), a1 = character(),
                                        a2 = character(), line = integer()))
  file <- reader$file
  header <- reader$header
  cols <- reader$columns
  cells <- chunk$cells
  person <- cells[, cols$sample]
  marker <- cells[, cols$marker]
  bad <- which(person == "" | marker == "")
  if (length(bad)) {
    i <- bad[1]
    if (person[i] == "") fileError(file, chunk$line[i], columnLabel(header, cols$sample), "empty sample name")
    fileError(file, chunk$line[i], columnLabel(header, cols$marker), "empty marker name")
  }
  alleles <- cells[, cols$alleles, drop = FALSE]
  alleles[toupper(alleles) == "OL"] <- ""
  given <- alleles != ""
  checkImportAlleles(alleles, given, chunk$line, file, header, cols$alleles)
  checkImportMarkers(marker, chunk$line, file, header, cols$marker, markers)
  a1 <- ifelse(given[, 1], alleles[, 1], alleles[, 2])
  a2 <- ifelse(given[, 2], alleles[, 2], alleles[, 1])
  keep <- rowSums(given) > 0
  g <- orderedGenotypes(a1[keep], a2[keep])
  list(person = person[keep], marker = marker[keep], a1 = g$a1, a2 = g$a2, line = chunk$line[keep])
}

# More than two alleles, and alleles that are not alleles, are errors
# naming the line and the column.
checkImportAlleles <- function(alleles, given, line, file, header, columns) {
  many <- which(rowSums(given) > 2)
  if (length(many)) {
    i <- many[1]
    fileError(file, line[i], columnLabel(header, columns[which(given[i, ])[3]]),
              "a reference profile has at most two alleles per marker")
  }
  wrong <- which(given & !grepl(allelePattern, alleles), arr.ind = TRUE)
  if (length(wrong)) {
    w <- wrong[order(wrong[, 1], wrong[, 2])[1], ]
    fileError(file, line[w[1]], columnLabel(header, columns[w[2]]), "'", alleles[w[1], w[2]],
              "' is not an allele (a repeat number such as 12 or 9.3, or X or Y)")
  }
}

# A marker that matches no marker of the frequency table or the kit (when
# given) is an error naming its first line.
checkImportMarkers <- function(marker, line, file, header, column, markers) {
  for (what in names(markers)) {
    known <- markers[[what]]
    if (is.null(known)) next
    named <- unique(marker)
    missing <- named[is.na(matchMarker(named, known))]
    if (length(missing)) {
      i <- match(missing[1], marker)
      fileError(file, line[i], columnLabel(header, column), "marker '", missing[1], "' matches no marker of the ",
                if (what == "kit") "kit" else "frequency table", didYouMean(missing[1], known))
    }
  }
}

# The temporary tables of an import (dropped at its end, or with its
# transaction): the checked rows, and each person's first line.
stagingSchema <- paste("CREATE TEMPORARY TABLE pellorin_import_rows (person TEXT NOT NULL, marker TEXT NOT NULL,",
                       "mkey TEXT NOT NULL, allele1 TEXT NOT NULL, allele2 TEXT NOT NULL, line INTEGER NOT NULL)")

# The staged rows written, people in the order of their first line: a
# person who lists a marker twice (anywhere in the file) is an error at
# the second line; then the people whose first line falls in each range
# of `size` lines, each with all their rows.
writeStaged <- function(con, state, file, reader, size, last) {
  DBI::dbExecute(con, "CREATE INDEX pellorin_import_rows_person ON pellorin_import_rows (person, mkey)")
  twice <- sqlQuery(con, paste("SELECT person, mkey FROM pellorin_import_rows GROUP BY person, mkey",
                               "HAVING COUNT(*) > 1 LIMIT 1000"))
  if (nrow(twice)) {
    lines <- sqlQuery(con, "SELECT person, marker, line FROM pellorin_import_rows WHERE person = $1 AND mkey = $2 ORDER BY line",
                      list(twice$person, twice$mkey))
    second <- lines[duplicated(paste(lines$person, markerKey(lines$marker), sep = "\r")), , drop = FALSE]
    i <- which.min(second$line)
    fileError(file, second$line[i], columnLabel(reader$header, reader$columns$marker), "person '", second$person[i],
              "' lists marker '", second$marker[i], "' twice")
  }
  DBI::dbExecute(con, paste("CREATE TEMPORARY TABLE pellorin_import_people AS",
                            "SELECT person, MIN(line) AS first FROM pellorin_import_rows GROUP BY person"))
  DBI::dbExecute(con, "CREATE INDEX pellorin_import_people_first ON pellorin_import_people (first)")
  query <- paste("SELECT r.person, r.marker, r.allele1 AS a1, r.allele2 AS a2, r.line, p.first",
                 "FROM pellorin_import_people p JOIN pellorin_import_rows r ON r.person = p.person",
                 "WHERE p.first >= $1 AND p.first < $2 ORDER BY p.first, r.line")
  for (from in seq.int(1L, max(1L, last), by = size)) {
    rows <- sqlQuery(con, query, list(from, from + size))
    if (nrow(rows)) state <- writePeople(con, state, as.list(rows), file)
  }
  state
}

# The people of `rows` (each with all their rows) written: new genotypes
# into the dictionary, each new person's profile (the ids of the person's
# genotypes) under the next id. A person already in the database with the
# same profile is skipped, with another profile an error.
writePeople <- function(con, state, rows, file) {
  if (!length(rows$person)) return(state)
  keys <- paste(rows$marker, rows$a1, rows$a2, sep = "\r")
  fresh <- unique(keys[is.na(match(keys, state$dictionary$key))])
  if (length(fresh)) {
    ids <- max(c(0L, state$dictionary$id)) + seq_along(fresh)
    parts <- matrix(unlist(strsplit(fresh, "\r", fixed = TRUE)), ncol = 3, byrow = TRUE)
    sqlExecute(con, "INSERT INTO genotypes (id, marker, allele1, allele2) VALUES ($1, $2, $3, $4)",
               list(ids, parts[, 1], parts[, 2], parts[, 3]))
    state$dictionary <- rbind(state$dictionary, data.frame(id = ids, key = fresh, stringsAsFactors = FALSE))
  }
  gid <- state$dictionary$id[match(keys, state$dictionary$key)]
  people <- unique(rows$person)
  codes <- vapply(split(gid, match(rows$person, people)), function(x) paste(sort(x), collapse = " "), "",
                  USE.NAMES = FALSE)
  firstLine <- rows$line[match(people, rows$person)]
  found <- sqlQuery(con, "SELECT id, name, genotypes FROM profiles WHERE name = $1", list(people))
  k <- match(found$name, people)
  other <- which(found$genotypes != codes[k])
  if (length(other)) {
    fileError(file, firstLine[k[other[1]]], NULL, "person '", found$name[other[1]],
              "' is already in the database with another profile")
  }
  new <- setdiff(seq_along(people), k)
  ids <- state$nextPerson + seq_along(new) - 1L
  sqlExecute(con, "INSERT INTO profiles (id, name, genotypes) VALUES ($1, $2, $3)",
             list(ids, people[new], codes[new]))
  state$nextPerson <- state$nextPerson + length(new)
  state$added <- state$added + length(new)
  state$skipped <- state$skipped + length(k)
  state
}

# The streaming search of a database (at fixed parameters): the
# dictionary's pairs evaluated once each (unitRatios()), then the people
# in chunks of consecutive ids, each chunk ranked and cut to the selection
# on its own (searchChunk()), on the plan's workers when the database is
# an SQLite file (each worker opens it read only) and in the session for
# a connection; the chunks' rows merged and cut again. Every person is
# read once: the chunks' counts must add up to the database's.
databaseSearch <- function(source, setup, hd, case, threads, chunkSize) {
  db <- if (!is.null(source$path)) databaseConnection(source$path) else list(con = source$con, close = FALSE)
  if (db$close) on.exit(DBI::dbDisconnect(db$con))
  dictionary <- searchDictionary(db$con, hd, case)
  setup$candidate <- candidateName(setup$references)
  units <- unitRatios(dictionary$unitKeys, setup, threads, NULL)
  table <- dictionaryRatios(dictionary, units, hd$markers)
  span <- sqlQuery(db$con, "SELECT COUNT(*) AS n, MIN(id) AS first, MAX(id) AS last FROM profiles")
  total <- as.numeric(span$n)
  size <- if (is.null(chunkSize)) 10000L else as.integer(chunkSize)
  if (length(size) != 1 || is.na(size) || size < 1) stop("chunkSize must be one positive whole number", call. = FALSE)
  starts <- if (total > 0) seq(as.numeric(span$first), as.numeric(span$last), by = size) else numeric()
  chunks <- lapply(starts, function(s) list(first = s, last = s + size - 1, progressSteps = 1))
  args <- list(table = table, selection = case$selection, dropMarkers = case$dropMarkers)
  found <- if (!is.null(source$path)) {
    runElements(chunks, searchChunk, path = source$path, args = args, threads = 1L, perWorker = 4)
  } else {
    progress <- progressr::progressor(steps = length(chunks))
    lapply(chunks, function(chunk) {
      out <- searchChunk(chunk, 1L, con = db$con, args = args)
      progress()
      out
    })
  }
  counted <- sum(vapply(found, `[[`, 0, "count"))
  if (counted != total) stop(sprintf("the search read %.0f people of the database's %.0f", counted, total), call. = FALSE)
  rows <- do.call(rbind, lapply(found, `[[`, "rows"))
  if (is.null(rows)) rows <- chunkRows(NULL, table, args)
  order <- rows$order
  rows$order <- NULL
  list(rows = rankedRows(rows, order, case$selection), searched = total, unmatched = dictionary$unmatched,
       source = if (!is.null(source$path)) source$label else sprintf("a database connection (%s)", source$label))
}

# The dictionary of a database's genotypes as a search sees them: each
# pair's marker of the evidence (NA for a marker the evidence lacks, left
# out with dropMarkers, else an error), its key and imputed alleles as
# candidateKeys() gives them for a candidate with that one genotype.
searchDictionary <- function(con, hd, case) {
  dict <- sqlQuery(con, "SELECT id, marker, allele1, allele2 FROM genotypes ORDER BY id")
  markers <- hd$markers
  named <- unique(dict$marker)
  j <- matchMarker(named, markers)[match(dict$marker, named)]
  unmatched <- named[is.na(matchMarker(named, markers))]
  if (length(unmatched) && !case$dropMarkers) {
    stop("database: marker '", unmatched[1], "' matches no marker of the evidence", didYouMean(unmatched[1], markers),
         " (dropMarkers = TRUE leaves it out)", call. = FALSE)
  }
  use <- which(!is.na(j))
  A1 <- A2 <- matrix(NA_character_, nrow(dict), length(markers), dimnames = list(NULL, markers))
  A1[cbind(use, j[use])] <- dict$allele1[use]
  A2[cbind(use, j[use])] <- dict$allele2[use]
  table <- list(ids = as.character(dict$id), a1 = A1, a2 = A2, unmatched = unmatched)
  keyed <- candidateKeys(table, hd, utils::modifyList(case, list(dropMarkers = TRUE)))
  key <- rep(NA_character_, nrow(dict))
  key[use] <- keyed$keys[cbind(use, j[use])]
  list(id = as.integer(dict$id), marker = j, key = key, imputed = keyed$imputed,
       unitKeys = unique(key[!is.na(key)]), unmatched = unmatched)
}

# Per pair of the dictionary, its marker's position, its ratios by place
# (natural logarithms; 0 for a marker left out) and its failure.
dictionaryRatios <- function(dictionary, units, markers) {
  u <- match(dictionary$key, dictionary$unitKeys)
  ratio <- units$ratio[u, , drop = FALSE]
  ratio[is.na(u), ] <- 0
  list(id = dictionary$id, marker = dictionary$marker, ratio = ratio, failed = units$failed[u],
       imputed = dictionary$imputed, markers = markers)
}

# One chunk of a database search: the people with ids from chunk$first to
# chunk$last, from the SQLite file `path` (opened here, read only) or the
# connection `con`: their count and their rows, ranked and cut to the
# selection.
searchChunk <- function(chunk, threads, path = NULL, con = NULL, args) {
  if (!is.null(path)) {
    db <- databaseConnection(path)
    on.exit(DBI::dbDisconnect(db$con))
    con <- db$con
  }
  people <- sqlQuery(con, "SELECT id, name, genotypes FROM profiles WHERE id >= $1 AND id <= $2 ORDER BY id",
                     list(as.integer(chunk$first), as.integer(chunk$last)))
  list(count = nrow(people), rows = chunkRows(people, args$table, args))
}

# The rows of a chunk's people (ranked and cut to the selection): each
# person's genotypes looked up in the dictionary, the ratios summed over
# the markers in their order per place and averaged over the places
# (placeAverage()); per-marker ratios (of the most likely place), imputed
# alleles, errors and lacking markers only for the rows kept.
chunkRows <- function(people, table, args) {
  markers <- table$markers
  n <- if (is.null(people)) 0L else nrow(people)
  parts <- strsplit(if (n) people$genotypes else character(), " ", fixed = TRUE)
  who <- rep.int(seq_len(n), lengths(parts))
  d <- match(as.integer(unlist(parts, use.names = FALSE)), table$id)
  j <- table$marker[d]
  keep <- which(!is.na(j))
  o <- keep[order(who[keep], j[keep])]
  who <- who[o]
  d <- d[o]
  j <- j[o]
  totals <- matrix(0, n, ncol(table$ratio))
  if (length(who)) {
    sums <- rowsum(table$ratio[d, , drop = FALSE], who, reorder = TRUE)
    totals[as.integer(rownames(sums)), ] <- sums
  }
  compared <- tabulate(who, n)
  refused <- !args$dropMarkers & compared < length(markers)
  log10LR <- placeAverage(totals)
  log10LR[refused] <- NA
  pick <- rankedIndex(log10LR, if (n) people$id else integer(), args$selection)
  row <- match(who, pick)
  s <- which(!is.na(row))
  kept <- totals[pick, , drop = FALSE]
  place <- max.col(ifelse(is.na(kept), -Inf, kept), ties.method = "first")
  perMarker <- matrix(0, length(pick), length(markers), dimnames = list(NULL, markers))
  perMarker[cbind(row[s], j[s])] <- table$ratio[cbind(d[s], place[row[s]])] / log(10)
  perMarker[refused[pick], ] <- NA
  text <- keptText(row[s], j[s], d[s], length(pick), table, refused[pick])
  rows <- data.frame(id = if (n) people$name[pick] else character(), log10LR = log10LR[pick],
                     markers = as.integer(compared[pick]), imputed = text$imputed, error = text$error,
                     lacking = text$lacking, order = if (n) people$id[pick] else integer(), stringsAsFactors = FALSE)
  rows$markerLog10LR <- perMarker
  rows
}

# The imputed alleles, errors and lacking markers of the kept rows of a
# chunk (`row`, `j`, `d`: each genotype's kept row, marker and pair), as
# candidateKeys() and fixedParameterValues() word them.
keptText <- function(row, j, d, n, table, refused) {
  markers <- table$markers
  imputed <- vapply(split(table$imputed[d], factor(row, seq_len(n))), paste, "", collapse = " ", USE.NAMES = FALSE)
  imputed <- trimws(gsub(" +", " ", imputed))
  covered <- matrix(FALSE, n, length(markers))
  covered[cbind(row, j)] <- TRUE
  lacking <- apply(!covered, 1, function(x) paste(markers[x], collapse = ", "))
  if (!n) lacking <- character()
  error <- rep(NA_character_, n)
  error <- addError(error, which(refused), paste0("no genotype at marker ", lacking[refused],
                                                 " (dropMarkers = TRUE compares the candidate on the markers it has)"))
  bad <- which(!is.na(table$failed[d]) & !refused[row])
  for (b in bad) error <- addError(error, row[b], paste0(markers[j[b]], ": ", table$failed[d[b]]))
  list(imputed = imputed, error = error, lacking = lacking)
}
