\name{readPeaks}
\alias{readPeaks}
\alias{readReferences}
\alias{[.pellorinPeaks}
\title{Read peak tables and reference profiles}
\description{
  \code{readPeaks} reads the peak table that capillary electrophoresis
  analysis software exports: one row per sample and marker, tab- or
  comma-separated (told apart by the header line), with the columns
  \code{Sample Name}, \code{Marker}, \code{Allele 1}, \dots, \code{Allele n},
  \code{Height 1}, \dots, \code{Height n} and optionally \code{Size 1},
  \dots, \code{Size n} (fragment lengths in bp). Column names are matched
  ignoring case, spaces, dots and underscores; \code{Sample} and
  \code{Locus} are accepted too, and other columns (such as \code{Dye}) are
  ignored. Empty allele entries are skipped; off-ladder peaks (allele
  \code{"OL"}) are dropped with one warning naming the samples and markers.
  Each sample name is one replicate of the evidence; a marker that a sample
  lists without any peak is kept as a marker of that replicate at which
  every allele dropped out.

  \code{readReferences} reads reference profiles in the same layout with two
  allele columns; a homozygote may leave \code{Allele 2} empty.

  A peak table subsets as a data frame does, and the result is the peak
  table of the samples kept alone: \code{peaks[peaks$sample == "x", ]},
  \code{subset(peaks, sample \%in\% c("x", "y"))} and
  \code{readPeaks(file, samples = "x")} give the same table, whose
  \code{"markers"} attribute holds only those samples' rows. A sample's
  marker whose peaks are all left out is left out for that sample (a
  marker its kit does not type, say); a marker that a kept sample lists
  without a peak stays with it when the marker is still in the table or
  when the rows taken keep all of the sample's peaks; rows that leave out
  a marker (\code{peaks[peaks$marker != "TH01", ]})
  leave it out for its listed rows too. Columns that leave out
  \code{sample}, \code{marker}, \code{allele} or \code{height} give a
  plain data frame.

  Every error about the content of a file names the file, the line and the
  column, for example \code{file 'x.csv', line 3, column 6 (Height 1):
  height '8OO' is not a number}. A peak height must lie between 0 and
  \eqn{10^6} RFU, far above the range of any capillary electrophoresis
  instrument (whose detectors saturate at some tens of thousands of RFU): a
  negative or larger height, such as \code{1e308}, is an error of the file.
}
\usage{
readPeaks(file, offLadder = "OL", samples = NULL)
\method{[}{pellorinPeaks}(x, \dots)
readReferences(file)
}
\arguments{
  \item{file}{file name.}
  \item{offLadder}{allele names of off-ladder peaks, which are dropped.}
  \item{samples}{optional: the samples to keep (names of the file's
    samples; a name the file lacks is an error naming the file's samples).}
  \item{x}{a peak table.}
  \item{\dots}{rows and columns, as for a data frame.}
}
\details{
  The package's example files \code{mixture-peaks.csv} and
  \code{references.csv} (in \code{system.file("extdata", package = "pellorin")})
  hold a two-person mixture (victim 70 \%, suspect 30 \%) in two replicates
  over twenty markers, with peak heights and fragment lengths simulated from
  the gamma model with a fixed seed by the repository's
  \code{demo/make-examples.R}, and the two people's reference profiles.
}
\value{
  \code{readPeaks}: a data frame of class \code{"pellorinPeaks"}, one row per
  peak, with columns \code{sample}, \code{marker}, \code{allele},
  \code{height}, \code{size} (\code{NA} without a size column) and
  \code{line} (the peak's line in the file); the attribute \code{"markers"}
  lists every sample and marker row of the file.

  \code{readReferences}: a named list with one element per person, each a
  named list of two-allele genotypes (character) per marker.
}
\seealso{\code{\link{hypothesis}}, \code{\link{readFrequencies}}}
\examples{
peaks <- readPeaks(system.file("extdata", "mixture-peaks.csv", package = "pellorin"))
head(peaks)
refs <- readReferences(system.file("extdata", "references.csv", package = "pellorin"))
refs$suspect$TH01
}
