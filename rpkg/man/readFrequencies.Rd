\name{readFrequencies}
\alias{readFrequencies}
\title{Read an allele frequency table}
\description{
  Reads an allele frequency table in either of two layouts, told apart by
  the first non-empty line:
  \itemize{
    \item blocks, one per marker: a line with the marker name, then one
      line per allele with allele name and frequency separated by a tab,
      blocks separated by empty lines (the layout of the table of the
      Norwegian population that the package ships, norSTR, MIT licence; see
      \code{system.file("extdata", "norSTR_NorskDB_v2023.NOTE.md", package = "pellorin")});
    \item a table, tab- or comma-separated, with one row per allele and one
      column per marker after the first column, which names the allele; an
      empty or \code{NA} entry means the allele is absent at that marker.
  }
  An error about the content names the file, the line and the column.
}
\usage{readFrequencies(path, minFrequency = 0.001)}
\arguments{
  \item{path}{file name.}
  \item{minFrequency}{the frequency that \code{\link{hypothesis}} gives an
    allele of the evidence or of a reference profile that the table lacks
    (a rare allele); such alleles are named in one warning. Kept as the
    attribute \code{"minFrequency"} of the result.}
}
\value{A named list with one named numeric vector of frequencies per
  marker, with attributes \code{"minFrequency"} and \code{"file"}.}
\seealso{\code{\link{readPeaks}}, \code{\link{hypothesis}}}
\examples{
f <- readFrequencies(system.file("extdata", "norSTR_NorskDB_v2023.txt",
                                 package = "pellorin"))
f$TH01
table <- tempfile(fileext = ".csv")
writeLines(c("Allele,TH01,vWA", "6,0.2,", "9.3,0.3,", "16,,0.2", "17,,0.3"), table)
readFrequencies(table, minFrequency = 0.002)
}
