# Time from SIGINT to the prompt for a long call in a child R process.
#
#   R_LIBS=<library with pellorin> Rscript bench/r_interrupt.R <source root> [threads] [seconds before SIGINT]
#
# The child sweeps 6.1e8 genotype combinations (five markers of 4 unknown
# contributors over 14 alleles); this process sends SIGINT after the given
# time and reports how long the child took to return to R and what it did.
args <- commandArgs(trailingOnly = TRUE)
root <- normalizePath(args[1])
threads <- if (length(args) > 1) as.integer(args[2]) else 4L
after <- if (length(args) > 2) as.double(args[3]) else 1.5
dir <- tempfile("interrupt")
dir.create(dir)
file <- function(name) file.path(dir, name)
writeLines(c(
  "suppressPackageStartupMessages(library(pellorin))",
  sprintf("source('%s')", file.path(root, "rpkg", "inst", "tinytest", "big_case.R")),
  "long <- buildModel(bigCase(4, 14, markers = 5))",
  sprintf("writeLines(format(sum(as.double(long$combinationCount))), '%s')", file("ready")),
  sprintf("outcome <- tryCatch({ loglikGamma_allcomb1(long, threads = %d); 'finished' },", threads),
  "                    interrupt = function(e) 'interrupted')",
  sprintf("writeLines(outcome, '%s')", file("stopped"))
), file("child.R"))
pid <- as.integer(system(sprintf("R_LIBS='%s' '%s' --vanilla '%s' > '%s' 2>&1 < /dev/null & echo $!",
                                 paste(.libPaths(), collapse = ":"), file.path(R.home("bin"), "Rscript"),
                                 file("child.R"), file("log")), intern = TRUE))
while (!file.exists(file("ready"))) Sys.sleep(0.01)
Sys.sleep(after)
sent <- Sys.time()
tools::pskill(pid, tools::SIGINT)
while (!file.exists(file("stopped"))) Sys.sleep(0.001)
cat(sprintf("%s combinations, %d threads, SIGINT after %.1f s: %s, back in R %.3f s after SIGINT\n",
            readLines(file("ready")), threads, after, readLines(file("stopped")),
            as.double(difftime(Sys.time(), sent, units = "secs"))))
unlink(dir, recursive = TRUE)
