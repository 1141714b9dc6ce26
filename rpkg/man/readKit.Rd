\name{readKit}
\alias{readKit}
\alias{print.pellorinKit}
\title{Read a kit's fragment sizes and calibration}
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

  A kit also carries the laboratory's calibration, per marker: the
  analytical threshold (RFU) and the expected back and forward stutter
  proportions from the kit's validation, and the marker's dye. In the plain
  table they are the optional columns \code{Threshold}, \code{BackStutter},
  \code{ForwardStutter} and \code{Dye} (given on one row of the marker or
  alike on all of them; an empty entry means not given). A kit read from a
  bin set takes them from a separate plain table,
  \code{readKit(bins, calibration = file)}, with the column \code{Marker}
  and any of the four, one row per marker. \code{\link{hypothesis}} uses
  the thresholds as the detection thresholds of the markers of the kit's
  replicates and the stutter proportions as the markers' own
  (\code{stutter = "kit"}). A threshold must be a positive number, a
  stutter proportion lie in [0, 1), and a marker's back and forward stutter
  sum to less than 1; a calibration row for a marker the kit does not have
  is an error (with the nearest marker name), as is a marker given two
  different values or listed twice. Each such error names the file, the
  line and the column.
}
\usage{
readKit(file, name = NULL, calibration = NULL)
\method{print}{pellorinKit}(x, ...)
}
\arguments{
  \item{file}{the kit file.}
  \item{name}{the kit's name in printouts; by default the bin set's or
    panel's name in the file, else the file's name.}
  \item{calibration}{optional: a plain table of the per-marker calibration
    (columns \code{Marker} and any of \code{Threshold},
    \code{BackStutter}, \code{ForwardStutter}, \code{Dye}), for a kit whose
    file has no calibration columns of its own.}
  \item{x}{a kit.}
  \item{\dots}{ignored.}
}
\value{A data frame of class \code{"pellorinKit"} with columns
  \code{marker}, \code{allele}, \code{size} and \code{line} (the file's
  line), and attributes \code{name}, \code{file} and \code{calibration}
  (\code{NULL} without one, else a data frame with one row per marker
  given: \code{marker}, \code{threshold}, \code{backStutter},
  \code{forwardStutter}, \code{dye} and \code{line}, \code{NA} where a
  value is not given). The printout lists the calibration.}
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
# A calibration for the bin set: thresholds and stutter per marker.
cal <- tempfile(fileext = ".csv")
writeLines(c("Marker,Threshold,BackStutter,ForwardStutter,Dye",
             "D3S1358,60,0.11,0.01,blue", "vWA,50,0.09,0.015,blue", "TH01,80,0.03,0,green"), cal)
readKit(ex("example-kit-bins.txt"), calibration = cal)
}
