\name{readKit}
\alias{readKit}
\alias{print.pellorinKit}
\title{Read a kit's fragment sizes}
\description{
  Reads the size bins of a kit (the length in base pairs of every allele of
  every marker), from which \code{\link{hypothesis}} takes the fragment
  lengths that degradation needs when the peak table has no \code{Size}
  columns. Two layouts are accepted:
  \itemize{
    \item the bin set layout that capillary electrophoresis analysis
      software exports (a tab-separated text file): header lines up to the
      first line that begins with \code{Marker Name} (a \code{Bin Set Name}
      or \code{Panel} line names the kit; other header lines such as
      \code{Version} or \code{Chemistry Kit} are ignored); then, for every
      marker, a line \code{Marker Name<TAB><marker>} followed by one line
      per allele, \code{<allele><TAB><size>}, optionally followed by the
      bin's left and right margins and a \code{virtual} flag, which are
      ignored. Empty lines are ignored.
    \item a plain table, tab- or comma-separated, with a header naming the
      columns \code{Marker} (or \code{Locus}), \code{Allele} and
      \code{Size}, one row per allele.
  }
  Marker names are matched to the evidence's as everywhere in the package
  (ignoring case, spaces and separators). An allele of the case that the
  kit lacks gets its size from a straight line through the kit's sizes of
  the marker. An error about the content names the file, the line and the
  column.
}
\usage{
readKit(file, name = NULL)
\method{print}{pellorinKit}(x, ...)
}
\arguments{
  \item{file}{the kit file.}
  \item{name}{the kit's name in printouts; by default the bin set's or
    panel's name in the file, else the file's name.}
  \item{x}{a kit.}
  \item{\dots}{ignored.}
}
\value{A data frame of class \code{"pellorinKit"} with columns
  \code{marker}, \code{allele}, \code{size} and \code{line} (the file's
  line), and attributes \code{name} and \code{file}.}
\seealso{\code{\link{hypothesis}}}
\examples{
ex <- function(f) system.file("extdata", f, package = "pellorin")
kit <- readKit(ex("example-kit-bins.txt"))
kit
# A peak table without sizes: degradation is modelled from the kit.
peaks <- readPeaks(ex("mixture-peaks.csv"))
peaks$size <- NA
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
hypothesis(peaks, freq, known = "victim", unknowns = 1, references = refs, kit = kit)
# The same sizes as a plain table:
f <- tempfile(fileext = ".csv")
write.csv(as.data.frame(kit)[c("marker", "allele", "size")], f, row.names = FALSE)
readKit(f, name = "example panel")
}
