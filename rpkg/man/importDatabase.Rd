\name{importDatabase}
\alias{importDatabase}
\title{Import reference profiles into a database of candidates}
\description{
  Reads a file of reference profiles once, in chunks of lines, checks it
  as \code{\link{readReferences}} checks a file, and writes its people
  into a database that \code{\link{searchDatabase}} searches in bounded
  memory: an SQLite file (the default, through \pkg{RSQLite}) or any DBI
  connection (PostgreSQL through \pkg{RPostgreSQL}, for example). The
  import appends to a database that already holds people, and runs in one
  transaction: an import that fails leaves the database as it was.
}
\usage{
importDatabase(file, to, frequencies = NULL, kit = NULL, chunkSize = 100000L)
}
\arguments{
  \item{file}{a reference file in the layout of \code{\link{readReferences}}:
    one row per person and marker, columns \code{Sample Name},
    \code{Marker}, \code{Allele 1}, \code{Allele 2}; tab- or
    comma-separated. One allele alone is a homozygote; an empty or
    \code{OL} genotype is none. A person's rows may lie anywhere in the
    file.}
  \item{to}{the database: the path of an SQLite file (created when it does
    not exist), or a DBI connection.}
  \item{frequencies, kit}{optional: a frequency table
    (\code{\link{readFrequencies}}) and a kit (\code{\link{readKit}});
    when given, a marker that matches none of theirs is an error.}
  \item{chunkSize}{lines read, checked and written at a time.}
}
\details{
  \emph{Checks.} Every error names the file, the line and (where there is
  one) the column, and stops the import: an empty sample or marker name,
  more than two alleles, an allele that is not an allele (a repeat number
  such as \code{12} or \code{9.3}, or \code{X} or \code{Y}), a marker that
  matches no marker of the frequency table or the kit (with the nearest
  name), a person who lists a marker twice (anywhere in the file: the
  error names the second line), and a person already in the database with
  another profile. A person already there with the same profile is
  skipped (counted in \code{skipped}); the database never holds a person
  twice.

  \emph{Schema.} Two tables, whose names the package fixes:
  \code{genotypes (id INTEGER PRIMARY KEY, marker TEXT, allele1 TEXT,
  allele2 TEXT, UNIQUE (marker, allele1, allele2))}, every distinct
  (marker, genotype) pair once with its alleles in order (numbers by value,
  then names); and \code{profiles (id INTEGER PRIMARY KEY, name TEXT
  UNIQUE, genotypes TEXT)}, one row per person: the name and the ids of
  the person's genotypes, ascending, separated by spaces. One row per
  person, not one per person and marker: a search reads each person once
  by a range of the primary key (its index), with a twentieth of the rows
  a national kit's markers would need, and the few thousand distinct pairs
  that a search evaluates come in one small query. The name's unique index
  finds a person on import. Markers are stored as the file spells them;
  searches match them to the evidence by the package's one rule for
  marker names.

  \emph{Safety.} Every statement binds its values as parameters (with
  \pkg{RPostgreSQL}, one row of parameters per statement); no name or
  allele is ever pasted into SQL, so names such as
  \verb{x'); DROP TABLE profiles; --} are stored and found as names.

  One import at a time writes to a database: ids are given by the import,
  after the largest already there.

  \emph{Two passes.} The checked rows go first into a temporary table of
  the connection (\code{pellorin_import_rows}), so that the import's memory
  does not grow with the file and a person's rows may lie anywhere in it;
  then the people are written in the order of their first lines, those of
  \code{chunkSize} lines at a time, and the temporary tables are dropped.

  \emph{Progress} of the file read is reported through \pkg{progressr}.
}
\value{Invisibly, a list: \code{added} (people written), \code{skipped}
  (people already in the database with the same profile),
  \code{genotypes} (distinct pairs in the database) and \code{database}.}
\seealso{\code{\link{searchDatabase}}, \code{\link{readReferences}}.}
\examples{
ex <- function(f) system.file("extdata", f, package = "pellorin")
db <- tempfile(fileext = ".sqlite")
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
str(importDatabase(ex("references.csv"), db, frequencies = freq))
# Again: nobody is added twice.
str(importDatabase(ex("references.csv"), db))
unlink(db)
}
