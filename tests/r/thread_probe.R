# The thread tests' probe (thread_probe.cpp), compiled with R CMD SHLIB into
# this session's temporary directory the first time it is asked for, and
# loaded. threadProbe() gives its library's path, for fresh R processes to
# load too; ompThreads() and teamWidth() call its routines.
threadProbe <- function() {
  dir <- file.path(tempdir(), "thread-probe")
  so <- file.path(dir, paste0("thread_probe", .Platform$dynlib.ext))
  if (!file.exists(so)) {
    dir.create(dir, showWarnings = FALSE)
    file.copy("thread_probe.cpp", dir, overwrite = TRUE)
    writeLines(c("PKG_CXXFLAGS = $(SHLIB_OPENMP_CXXFLAGS)", "PKG_LIBS = $(SHLIB_OPENMP_CXXFLAGS)"),
               file.path(dir, "Makevars"))
    out <- local({
      old <- setwd(dir)
      on.exit(setwd(old))
      system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "thread_probe.cpp"), stdout = TRUE, stderr = TRUE)
    })
    if (!file.exists(so)) stop("could not build the thread probe:\n", paste(out, collapse = "\n"))
  }
  if (!("thread_probe" %in% names(getLoadedDLLs()))) dyn.load(so)
  so
}
probeRoutine <- function(name) {
  threadProbe()
  getNativeSymbolInfo(name, "thread_probe")
}
ompThreads <- function(n = 0L) .Call(probeRoutine("probe_ompThreads"), as.integer(n))
teamWidth <- function(n = 2L) .Call(probeRoutine("probe_teamWidth"), as.integer(n))
