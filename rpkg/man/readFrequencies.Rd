\name{readFrequencies}
\alias{readFrequencies}
\title{Read an allele frequency table}
\description{
  Reads a plain-text table of one block per marker: a line with the marker
  name, then one line per allele with allele name and frequency separated
  by a tab, blocks separated by empty lines. The package ships such a table
  of the Norwegian population (norSTR, MIT licence; see
  \code{system.file("extdata", "norSTR_NorskDB_v2023.NOTE.md", package = "pellorin")}).
}
\usage{readFrequencies(path)}
\arguments{\item{path}{file name.}}
\value{A named list with one named numeric vector of frequencies per marker.}
\examples{
f <- readFrequencies(system.file("extdata", "norSTR_NorskDB_v2023.txt",
                                 package = "pellorin"))
f$TH01
}
