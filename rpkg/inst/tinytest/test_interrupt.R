# An interrupt (SIGINT, Ctrl-C) stops a long call within a second, raises
# R's interrupt condition, and leaves the session able to compute: a child
# R process starts a call of several seconds on two threads, this process
# interrupts it, and the child's next call gives this process's value.
source("big_case.R")

if (.Platform$OS.type == "unix" && nzchar(Sys.which("sh"))) {
  dir <- tempfile("interrupt")
  dir.create(dir)
  file <- function(name) file.path(dir, name)
  writeLines(c(
    "suppressPackageStartupMessages(library(pellorin))",
    sprintf("source('%s')", normalizePath("big_case.R")),
    "longCase <- bigCase(4, 12, markers = 10)  # 3.7e8 combinations",
    "# A typed relative of the second unknown keeps the markers enumerated.",
    "longCase$relatives <- list(U2 = list(ibd = c(0.5, 0.5, 0),",
    "                                     genotypes = setNames(rep(list(c('6', '7')), 10), paste0('M', 1:10))))",
    "long <- buildModel(longCase)",
    "small <- buildModel(bigCase(4, 8))",
    sprintf("writeLines('ready', '%s')", file("ready")),
    "outcome <- tryCatch({ loglikGamma_allcomb1(long, threads = 2); 'finished' },",
    "                    interrupt = function(e) 'interrupted')",
    sprintf("writeLines(outcome, '%s')", file("stopped")),
    sprintf("writeLines(sprintf('%%.17g', loglikGamma_allcomb1(small, threads = 2)), '%s')", file("value"))
  ), file("child.R"))
  rscript <- file.path(R.home("bin"), "Rscript")
  pid <- as.integer(system(sprintf("R_LIBS='%s' '%s' --vanilla '%s' > '%s' 2>&1 < /dev/null & echo $!",
                                   paste(.libPaths(), collapse = ":"), rscript, file("child.R"),
                                   file("log")), intern = TRUE))
  waitFor <- function(name, seconds) {
    deadline <- Sys.time() + seconds
    while (!file.exists(file(name)) && Sys.time() < deadline) Sys.sleep(0.01)
    file.exists(file(name))
  }
  expect_true(waitFor("ready", 120), info = paste(readLines(file("log")), collapse = "\n"))
  Sys.sleep(0.5)
  sent <- Sys.time()
  tools::pskill(pid, tools::SIGINT)
  stoppedInTime <- waitFor("stopped", 1)
  waited <- as.double(difftime(Sys.time(), sent, units = "secs"))
  expect_true(stoppedInTime, info = sprintf("control back %.2f s after SIGINT", waited))
  if (waitFor("stopped", 60)) expect_identical(readLines(file("stopped")), "interrupted")
  if (waitFor("value", 60)) {
    expect_identical(as.double(readLines(file("value"))),
                     loglikGamma_allcomb1(buildModel(bigCase(4, 8)), threads = 2))
  } else {
    expect_true(FALSE, info = paste(readLines(file("log")), collapse = "\n"))
  }
  tools::pskill(pid, tools::SIGKILL)
  unlink(dir, recursive = TRUE)
}
