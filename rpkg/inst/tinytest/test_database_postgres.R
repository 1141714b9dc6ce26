# Candidates in a PostgreSQL database through RPostgreSQL, on the server
# that scripts/test-postgres starts (it names the server's socket
# directory in PELLORIN_PG_SOCKET): import, search against the same
# search from the file, appending, a failed import, hostile names.
socket <- Sys.getenv("PELLORIN_PG_SOCKET")
if (!nzchar(socket)) {
  exit_file("skipped: no PostgreSQL server (scripts/test-postgres starts one and sets PELLORIN_PG_SOCKET)")
}
if (!requireNamespace("RPostgreSQL", quietly = TRUE)) exit_file("skipped: the package RPostgreSQL is not installed")
library(future)
plan(sequential)
con <- DBI::dbConnect(RPostgreSQL::PostgreSQL(), host = socket, user = Sys.getenv("PELLORIN_PG_USER"),
                      dbname = Sys.getenv("PELLORIN_PG_DATABASE"))
for (t in c("profiles", "genotypes")) DBI::dbExecute(con, paste("DROP TABLE IF EXISTS", t))
source("search_fixture.R", local = TRUE)
contents <- function() list(DBI::dbGetQuery(con, "SELECT * FROM profiles ORDER BY id"),
                            DBI::dbGetQuery(con, "SELECT * FROM genotypes ORDER BY id"))
set.seed(5)
hostile <- c("x'); DROP TABLE profiles; --", "y\"; DELETE FROM genotypes; --")
candidates <- rbind(people(sprintf("P%02d", 1:12)), profile("suspect", refs$suspect),
                    profile(hostile[1], refs$suspect), people(hostile[2]))
file <- writeFile(candidates, "candidates.csv")

# Round trip: the import in chunks, the search from the connection the
# search from the file (every person once, at any chunk size).
imported <- importDatabase(file, con, frequencies = freq, chunkSize = 5)
expect_identical(imported$added, 15L)
fromFile <- search(file)
for (size in c(2L, 100L)) {
  fromDb <- search(con, chunkSize = size)
  expect_identical(fromDb$id, fromFile$id)
  expect_equal(fromDb$log10LR, fromFile$log10LR, tolerance = 1e-12)
  expect_equal(fromDb$markerLog10LR, fromFile$markerLog10LR, tolerance = 1e-12)
  expect_identical(attr(fromDb, "searched"), 15)
}
expect_identical(fromFile$id[1:2], c("suspect", hostile[1]))
expect_identical(search(con, top = 3)$id, fromFile$id[1:3])
expect_true(any(grepl("database connection (PostgreSQLConnection)", capture.output(print(search(con, top = 2))),
                      fixed = TRUE)))
# Hostile names are names: both tables whole, every name stored.
expect_true(all(c("profiles", "genotypes") %in% DBI::dbListTables(con)))
expect_true(all(hostile %in% DBI::dbGetQuery(con, "SELECT name FROM profiles")$name))

# Appending: nobody twice; a failed import (half-way, after chunks were
# written) leaves the database as it was.
again <- importDatabase(file, con, chunkSize = 4)
expect_identical(c(again$added, again$skipped), c(0L, 15L))
before <- contents()
late <- people(sprintf("S%02d", 1:10))
late[25, "Allele 1"] <- "1 2"
expect_error(importDatabase(writeFile(late, "broken.csv"), con, chunkSize = 4),
             "line 26, column 3 \\(Allele 1\\): '1 2' is not an allele")
expect_identical(contents(), before)
DBI::dbDisconnect(con)
unlink(dir, recursive = TRUE)
