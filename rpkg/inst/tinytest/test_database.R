# Candidates in an SQLite database: the import (its checks, appending,
# all or nothing, hostile names), the streaming search against the search
# of the same candidates from a file (every chunk size, the top and a
# threshold), and the familial search.
library(future)
plan(sequential)
source("search_fixture.R", local = TRUE)
# A TH01 peak of allele 77, which the frequency table lacks.
shown <- rbind(evidence, data.frame(sample = evidence$sample[1], marker = "TH01", allele = "77", height = 120,
                                    size = NA_real_, line = NA_integer_)[names(evidence)])
for (a in c("file", "markers", "markerColumn", "alleleColumn")) attr(shown, a) <- attr(evidence, a)
evidence <- shown
columns <- c("rank", "id", "log10LR", "markers", "imputed", "error", "lacking", "markerLog10LR")
sameRows <- function(a, b) {
  expect_identical(nrow(a), nrow(b))
  for (column in columns) expect_equal(a[[column]], b[[column]], tolerance = 1e-12, info = column)
}
tables <- function(path) {
  con <- DBI::dbConnect(RSQLite::SQLite(), path)
  on.exit(DBI::dbDisconnect(con))
  lapply(setNames(nm = DBI::dbListTables(con)), function(t) {
    DBI::dbGetQuery(con, if (t == "profiles") "SELECT * FROM profiles ORDER BY id" else "SELECT * FROM genotypes ORDER BY id")
  })
}

# The database: the suspect, a candidate with an allele the evidence shows
# and the table lacks, one without a vWA genotype, a homozygote written
# with one allele, and people drawn from the frequency table; the people
# cross the chunks of the import (7 lines).
set.seed(21)
rare <- refs$suspect
rare$TH01 <- c("6", "77")
partial <- refs$suspect[c("D3S1358", "TH01")]
single <- profile("single", refs$suspect)
single$`Allele 2`[2] <- ""
single$`Allele 1`[2] <- "16"
candidates <- rbind(people(sprintf("P%02d", 1:30)), profile("suspect", refs$suspect), profile("rare", rare),
                    profile("partial", partial), single, people(sprintf("Q%02d", 1:5)))
file <- writeFile(candidates, "candidates.csv")
db <- file.path(dir, "candidates.sqlite")
imported <- importDatabase(file, db, frequencies = freq, chunkSize = 7)
expect_identical(imported$added, 39L)
expect_identical(imported$skipped, 0L)

# Round trip: every person's profile comes back as readReferences() reads
# it (each genotype in allele order, a single allele a homozygote).
t <- tables(db)
expect_identical(sort(names(t)), c("genotypes", "profiles"))
back <- lapply(strsplit(t$profiles$genotypes, " ", fixed = TRUE), function(ids) {
  g <- t$genotypes[match(as.integer(ids), t$genotypes$id), ]
  setNames(Map(c, g$allele1, g$allele2), g$marker)
})
names(back) <- t$profiles$name
read <- readReferences(file)
expect_identical(names(back), names(read))
ordered <- function(p) lapply(p, function(g) pellorin:::alleleOrder(g))
for (id in names(read)) expect_identical(back[[id]][names(read[[id]])], ordered(read[[id]]), info = id)

# A person's rows may lie anywhere in the file: the file sorted by marker
# gives the same database (people in the order of their first rows).
byMarker <- candidates[order(match(candidates$Marker, few)), ]
expect_true(is.unsorted(match(byMarker$`Sample Name`, unique(byMarker$`Sample Name`))))
apart <- file.path(dir, "apart.sqlite")
importDatabase(writeFile(byMarker, "bymarker.csv"), apart, chunkSize = 10)
expect_identical(tables(apart), tables(db))

# The search from the database is the search from the file: every chunk
# size (one person, a few, all), a chunk skipped or read twice would show;
# the top k and a threshold cut the same ranking.
fromFile <- search(file)
expect_identical(fromFile$id[1], "suspect")
expect_true(grepl("no genotype at marker vWA", fromFile$error[fromFile$id == "partial"], fixed = TRUE))
expect_true(grepl("TH01:77", fromFile$imputed[fromFile$id == "rare"], fixed = TRUE))
for (size in c(1L, 4L, 1000L)) {
  fromDb <- search(db, chunkSize = size)
  sameRows(fromDb, fromFile)
  expect_false(anyDuplicated(fromDb$id) > 0)
  expect_identical(attr(fromDb, "searched"), 39)
}
top <- search(db, chunkSize = 4L, top = 5)
sameRows(top, fromFile[1:5, ])
expect_true(any(grepl("39 candidates from SQLite database .*5 shown \\(the top 5\\)", capture.output(print(top)))))
cut <- fromFile$log10LR[8]
above <- search(db, chunkSize = 3L, above = cut)
sameRows(above, fromFile[!is.na(fromFile$log10LR) & fromFile$log10LR >= cut, ])
sameRows(search(file, top = 5), top)
# dropMarkers compares the partial candidate on its two markers.
sameRows(search(db, chunkSize = 5L, dropMarkers = TRUE), search(file, dropMarkers = TRUE))

# Appending: the same file again adds nobody; new people are added after
# the others; a person already there with another profile stops the
# import and leaves the database as it was.
again <- importDatabase(file, db, frequencies = freq, chunkSize = 5)
expect_identical(c(again$added, again$skipped), c(0L, 39L))
more <- people(sprintf("R%02d", 1:4))
added <- importDatabase(writeFile(rbind(profile("suspect", refs$suspect), more), "more.csv"), db, chunkSize = 3)
expect_identical(c(added$added, added$skipped), c(4L, 1L))
expect_identical(tables(db)$profiles$name, c(names(read), sprintf("R%02d", 1:4)))
before <- tables(db)
changed <- profile("P03", refs$suspect)
# New people are written, a page of 6 lines at a time, before P03 is met.
expect_error(importDatabase(writeFile(rbind(people(sprintf("T%02d", 1:6)), changed), "changed.csv"), db, chunkSize = 6),
             "file '.*changed.csv', line 20: person 'P03' is already in the database with another profile")
expect_identical(tables(db), before)

# An import that fails half-way (after chunks were written in its
# transaction) leaves the database as it was, and a new database empty;
# each error names the file, the line and the column.
late <- people(sprintf("S%02d", 1:20))
broken <- function(row, column, value) {
  x <- late
  x[row, column] <- value
  x
}
cases <- list(
  list(broken(50, "Allele 2", "1O"), "line 51, column 4 \\(Allele 2\\): '1O' is not an allele"),
  list(broken(50, "Marker", "vWAA"), "line 51, column 2 \\(Marker\\): marker 'vWAA' matches no marker of the frequency table; did you mean 'vWA'"),
  list(rbind(late[1:57, ], late[57, ], late[58:60, ]), "line 59, column 2 \\(Marker\\): person 'S19' lists marker 'TH01' twice"),
  list(rbind(late, late[1, ]), "line 62, column 2 \\(Marker\\): person 'S01' lists marker 'D3S1358' twice"),
  list(rbind(late[1:4, ], late[1, ], late[5:60, ]), "line 6, column 2 \\(Marker\\): person 'S01' lists marker 'D3S1358' twice"),
  list(cbind(late, `Allele 3` = ifelse(seq_len(nrow(late)) == 50, "12", "")),
       "line 51, column 5 \\(Allele 3\\): a reference profile has at most two alleles per marker"),
  list(broken(50, "Sample Name", ""), "line 51, column 1 \\(Sample Name\\): empty sample name"))
for (k in seq_along(cases)) {
  f <- writeFile(cases[[k]][[1]], sprintf("broken%d.csv", k))
  expect_error(importDatabase(f, db, frequencies = freq, chunkSize = 6), cases[[k]][[2]], info = k)
  expect_identical(tables(db), before, info = k)
}
fresh <- file.path(dir, "fresh.sqlite")
expect_error(importDatabase(writeFile(broken(50, "Allele 2", "1O"), "b.csv"), fresh, chunkSize = 6), "not an allele")
expect_identical(length(tables(fresh)), 0L)

# Hostile names are stored and found as names: the tables stay whole.
hostile <- c("x'); DROP TABLE profiles; --", "y\"; DELETE FROM genotypes; --", "$1 OR 1=1")
named <- do.call(rbind, Map(profile, hostile, list(refs$suspect, rare, refs$suspect)))
h <- importDatabase(writeFile(named, "hostile.csv"), db, frequencies = freq)
expect_identical(h$added, 3L)
t <- tables(db)
expect_identical(sort(names(t)), c("genotypes", "profiles"))
expect_identical(utils::tail(t$profiles$name, 3), hostile)
found <- search(db, chunkSize = 7L)
expect_identical(nrow(found), nrow(t$profiles))
expect_true(all(hostile %in% found$id))
expect_identical(found$log10LR[found$id == hostile[1]], found$log10LR[found$id == "suspect"])

# A familial search: the ratio that an unknown is the candidate's sibling
# rather than unrelated, as the hypotheses with that relative give it (two
# unknowns: the mean over which of them is the relative); the printout
# names the relationship.
loglik <- function(h) loglikGamma_allcomb1(h$model, threads = 1)
handLR <- function(p, unknowns, mix, relationship) {
  r <- c(refs["victim"], list(cand = p))
  make <- function(relatives = list()) suppressWarnings(hypothesis(evidence, freq, known = "victim",
    unknowns = unknowns, references = r, typed = c("victim", "cand"), relatives = relatives,
    parameters = utils::modifyList(params, list(mixture = mix))))
  hd <- loglik(make())
  hp <- vapply(seq_len(unknowns), function(i) loglik(make(setNames(list(list(of = "cand", ibd = relationship)),
                                                                    paste0("U", i)))), 0)
  log10(mean(exp(hp - hd)))
}
one <- search(db, relationship = "sibling", chunkSize = 9L)
expect_equal(one$log10LR[one$id == "P07"], handLR(read$P07, 1, c(0.7, 0.3), "sibling"), tolerance = 1e-9)
expect_equal(one$log10LR[one$id == "rare"], handLR(read$rare, 1, c(0.7, 0.3), "sibling"), tolerance = 1e-9)
expect_true(any(grepl("familial search (sibling)", capture.output(print(one)), fixed = TRUE)))
fileFamilial <- search(file, relationship = "sibling")
expect_equal(one$log10LR[match(fileFamilial$id, one$id)], fileFamilial$log10LR, tolerance = 1e-12)
two <- suppressWarnings(searchDatabase(evidence, freq, file, known = "victim", unknowns = 2,
                                       references = refs["victim"], threads = 1, relationship = "half-sibling",
                                       parameters = utils::modifyList(params, list(mixture = c(0.6, 0.3, 0.1)))))
expect_equal(two$log10LR[two$id == "Q02"], handLR(read$Q02, 2, c(0.6, 0.3, 0.1), "halfsibling"), tolerance = 1e-9)
expect_error(search(db, relationship = "friend"), "relationship must be one of")

# The suspect's sibling, the suspect absent: on eight markers the sibling
# ranks first among forty people under relationship = "sibling".
eight <- unique(peaks$marker)[1:8]
evidence <- pellorin:::evidenceMarkers(peaks, eight, unique(peaks$sample))
refs <- lapply(readReferences(ex("references.csv")), function(p) p[eight])
suspect <- refs$suspect
set.seed(3)
sibling <- lapply(setNames(eight, eight), function(m) {
  shared <- sample(0:2, 1, prob = c(0.25, 0.5, 0.25))
  c(sample(suspect[[m]], shared), draw(m, 2 - shared))
})
family <- importDatabase(writeFile(rbind(people(sprintf("F%02d", 1:40), eight), profile("sibling", sibling)),
                                   "family.csv"), file.path(dir, "family.sqlite"))
familial <- search(file.path(dir, "family.sqlite"), relationship = "sibling", chunkSize = 10L)
expect_identical(familial$id[1], "sibling")
expect_identical(attr(familial, "relationship"), "sibling")
unlink(dir, recursive = TRUE)
