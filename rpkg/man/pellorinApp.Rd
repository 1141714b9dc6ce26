\name{pellorinApp}
\alias{pellorinApp}
\title{A web application for case workers}
\description{
  Starts a Shiny application that takes a case through the package's
  functions in a web browser: its Data page reads the evidence, the
  reference profiles and a frequency table with \code{\link{readPeaks}},
  \code{\link{readReferences}} and \code{\link{readFrequencies}} (a
  reader's error shows next to its upload, in the reader's words), up to
  two kits with \code{\link{readKit}}, and draws the peaks per marker and
  replicate; its Hypotheses page sets up Hp
  and Hd with \code{\link{hypothesis}} (known contributors, unknowns, a
  relative of the first unknown of Hd, fst, threshold, drop-in) and shows
  the settings as the fits will use them; its Results page fits both with
  \code{\link{fitHypothesis}} and shows \code{\link{likelihoodRatio}}
  overall and per marker, the estimates, \code{\link{deconvolve}} and the
  PP-plots of \code{\link{validateModel}} with their verdicts; its
  Database page runs \code{\link{searchDatabase}}; its Report page
  downloads the case report. The application computes nothing that these
  functions do not.

  Fits and searches run in a background R process (package \pkg{callr}),
  so the page stays usable while they run; it shows their progress and a
  Cancel button stops them. A search runs under the \pkg{future} plan of
  the session that started the application. Every browser tab is a case
  of its own.
}
\usage{
pellorinApp(host = "127.0.0.1", port = NULL, maxUpload = 10 * 1024^2,
            launch.browser = interactive())
}
\arguments{
  \item{host}{the address to listen on; by default the loopback address,
    reachable from this computer only.}
  \item{port}{the TCP port; \code{NULL} takes a free one.}
  \item{maxUpload}{the largest file, in bytes, that an upload may be (10
    MB by default); larger uploads are refused with a message.}
  \item{launch.browser}{whether to open the application in the default
    web browser.}
}
\details{
  Needs the suggested packages \pkg{shiny} and \pkg{callr}.

  \strong{Kits.} A kit is optional; with one, every replicate (sample of
  the peak table) is typed with it (\code{hypothesis(..., kit = kit)}).
  When a second kit is read, the Data page asks, for each sample of the
  evidence, which of the two kits typed it (the first kit unless another
  is chosen); replicates with different kits go to the analyses as
  \code{hypothesis(..., kit = list(<sample> = kitA, <sample> = kitB))},
  so that each replicate has its kit's markers, thresholds and stutter
  (see \code{\link{hypothesis}}). The Data page's Kits tab shows each
  kit's markers with the calibration the kit file gives: the detection
  threshold, the back and forward stutter proportions and the dye. A case
  record saved by the application keeps every kit in use and the kit of
  each replicate, and opens with both kits and the same choices.

  \strong{Uploads.} Every upload is checked against \code{maxUpload},
  copied into a temporary directory of its session under a name of the
  application's choosing, read only by the package's readers and removed
  with the directory when the session ends. No uploaded text is evaluated,
  used in a file path or shown as HTML.

  \strong{Exposing the application.} With another \code{host} (for
  instance \code{"0.0.0.0"}) anyone who can reach the port can upload
  files and run computations under the account that started R: the
  application has no login, no encryption and no limit on sessions. Put
  it behind a proxy that authenticates and encrypts before exposing it.
}
\value{Does not return until the application is stopped (Ctrl-C or
  Escape in the R session).}
\seealso{\code{\link{likelihoodRatio}}, \code{\link{searchDatabase}}}
\examples{
if (interactive() && requireNamespace("shiny", quietly = TRUE)) pellorinApp()
}
