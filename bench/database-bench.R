# Measures the database search of the demonstration's mixture (victim and
# one unknown, all its markers, at the parameters fitted once under Hd)
# on simulated candidates in SQLite, against today's in-memory search of a
# reference file:
#
# (1) the in-memory search of a file of `baseline` candidates (one worker,
#     one thread), and the same candidates from SQLite, also one worker;
# (2) for each size N, an SQLite database of N people searched with the
#     top 100 kept, on W multisession workers (one thread each; chunks of
#     the default 10,000 people and of 50,000), on 6 and on 1.
#
# Each search runs in a process of its own, whose process tree (the
# session and its workers) is sampled through ps every 0.2 s: the peak of
# the tree's total resident memory, the session's own peak (also from
# /usr/bin/time -v) and the largest worker's. The times are the session's
# elapsed time of the searchDatabase() call (the workers already started);
# the workers' start-up is given apart. The import is timed on a file of
# `baseline` people; the large databases are written by the import's own
# writer from simulated rows (no text file of 10 million people).
#
# Usage: R_LIBS=<library with pellorin> Rscript bench/database-bench.R [baseline] [W] [N ...]
# e.g.   R_LIBS=build/Rlib Rscript bench/database-bench.R 100000 15 1000000 10000000
# Internal modes (the measured processes): make <N> <path>, search <path|file> <W> <params.rds> [chunk];
# by hand: params <params.rds> (the fitted parameters), one <db> <W> <params.rds> [chunk] (one measured search).
suppressPackageStartupMessages({
  library(pellorin)
  library(future)
})
args <- commandArgs(trailingOnly = TRUE)
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "..", "demo", "database.R"))

# n simulated people (ids from `from`), as the import's rows.
simulatedRows <- function(n, from) {
  people <- sprintf("P%08d", from + seq_len(n) - 1)
  a <- lapply(markers, function(m) matrix(sample(names(freq[[m]]), 2 * n, TRUE, prob = freq[[m]]), ncol = 2))
  g <- lapply(a, function(x) pellorin:::orderedGenotypes(x[, 1], x[, 2]))
  list(person = rep(people, each = length(markers)), marker = rep(markers, times = n),
       a1 = as.vector(t(vapply(g, `[[`, character(n), "a1"))), a2 = as.vector(t(vapply(g, `[[`, character(n), "a2"))),
       line = seq_len(n * length(markers)))
}

makeDatabase <- function(n, path) {
  unlink(path)
  con <- DBI::dbConnect(RSQLite::SQLite(), path)
  DBI::dbBegin(con)
  for (sql in pellorin:::databaseSchema) DBI::dbExecute(con, sql)
  state <- pellorin:::importState(con)
  suspect <- list(person = rep("suspect", length(markers)), marker = names(refs$suspect[markers]),
                  a1 = vapply(refs$suspect[markers], `[`, "", 1), a2 = vapply(refs$suspect[markers], `[`, "", 2),
                  line = seq_along(markers))
  state <- pellorin:::writePeople(con, state, suspect, "simulated")
  step <- 200000
  for (from in seq(1, n, by = step)) {
    state <- pellorin:::writePeople(con, state, simulatedRows(min(step, n - from + 1), from), "simulated")
  }
  DBI::dbCommit(con)
  DBI::dbDisconnect(con)
  cat(sprintf("MADE %d people, %d genotypes, %.0f MB\n", state$added, nrow(state$dictionary), file.size(path) / 2^20))
}

runSearch <- function(source, w, paramsFile, chunk = NULL) {
  parameters <- readRDS(paramsFile)
  startup <- system.time({
    if (w > 1) plan(multisession, workers = w) else plan(sequential)
    if (w > 1) pids <- unlist(future.apply::future_lapply(seq_len(w), function(i) Sys.getpid(),
                                                          future.packages = "pellorin", future.chunk.size = 1L))
  })[["elapsed"]]
  # The workers are no children of this process: their ids for the sampler.
  if (w > 1) message("WORKERS ", paste(unique(pids), collapse = " "))
  top <- if (grepl("\\.sqlite$", source)) 100 else NULL
  t <- system.time(r <- suppressWarnings(searchDatabase(peaks, freq, source, known = "victim",
                                                         references = refs["victim"], fst = 0.01,
                                                         parameters = parameters, threads = 1, top = top,
                                                         chunkSize = chunk)))
  searched <- if (is.null(attr(r, "searched"))) nrow(r) else attr(r, "searched")
  cat(sprintf("SEARCH %.0f %.2f %.2f %s %.4f\n", searched, t[["elapsed"]], startup, r$id[1], r$log10LR[1]))
}

# A child process under /usr/bin/time -v, its tree sampled through ps:
# the peak of the tree's total RSS, the largest worker's and the child's
# own (MiB), and the lines it printed.
measured <- function(mode, ...) {
  out <- tempfile()
  err <- tempfile()
  cmd <- c("-v", file.path(R.home("bin"), "Rscript"), script, mode, ...)
  pid <- sys::exec_background("/usr/bin/time", cmd, std_out = out, std_err = err)
  peakTotal <- 0
  peakWorker <- 0
  repeat {
    ps <- utils::read.table(text = system2("ps", c("-e", "-o", "pid=,ppid=,rss="), stdout = TRUE),
                            col.names = c("pid", "ppid", "rss"))
    named <- grep("^WORKERS ", tryCatch(readLines(err, warn = FALSE), error = function(e) character()), value = TRUE)
    workerIds <- if (length(named)) as.integer(strsplit(named[1], " ")[[1]][-1]) else integer()
    tree <- c(pid, workerIds)
    repeat {
      more <- setdiff(ps$pid[ps$ppid %in% tree], tree)
      if (!length(more)) break
      tree <- c(tree, more)
    }
    rss <- ps$rss[ps$pid %in% tree]
    peakTotal <- max(peakTotal, sum(rss))
    workers <- ps$rss[ps$pid %in% workerIds]
    if (length(workers)) peakWorker <- max(peakWorker, workers)
    if (!is.na(sys::exec_status(pid, wait = FALSE))) break
    Sys.sleep(0.2)
  }
  lines <- c(readLines(out), readLines(err))
  own <- as.numeric(sub(".*: ", "", grep("Maximum resident set size", lines, value = TRUE)))
  list(lines = lines, total = peakTotal / 1024, worker = peakWorker / 1024, own = own / 1024)
}

driver <- function(baseline, w, sizes) {
  load <- function() paste(strsplit(readLines("/proc/loadavg", warn = FALSE), " ")[[1]][1:3], collapse = " ")
  cat(sprintf("Host: %d cores, R %s, RSQLite %s; %s\n", parallel::detectCores(), getRversion(),
              packageVersion("RSQLite"), system("uptime", intern = TRUE)))
  dir <- tempfile("pellorin-dbbench")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  set.seed(1)
  paramsFile <- file.path(dir, "parameters.rds")
  saveRDS(fitHypothesis(hd, threads = 1)$parameters, paramsFile)
  file <- file.path(dir, "baseline.csv")
  people <- simulateDatabase(baseline - 1)
  # A person's rows together, as most exports write them.
  people <- people[order(match(people$`Sample Name`, unique(people$`Sample Name`))), ]
  utils::write.csv(people, file, row.names = FALSE)
  rm(people)
  db <- file.path(dir, "baseline.sqlite")
  imported <- system.time(importDatabase(file, db, frequencies = freq))[["elapsed"]]
  cat(sprintf("import of %d people (%d lines) from a file: %.1f s (%.1f us per person), %.0f MB\n", baseline,
              baseline * length(markers), imported, 1e6 * imported / baseline, file.size(db) / 2^20))
  row <- resultRow
  cat("\nsearch                                   candidates     time   per cand.   all procs    session  a worker\n")
  row("in memory, file, 1 worker", baseline, measured("search", file, 1, paramsFile))
  row("SQLite, 1 worker", baseline, measured("search", db, 1, paramsFile))
  row(sprintf("SQLite, %d workers", w), baseline, measured("search", db, w, paramsFile))
  for (n in sizes) {
    big <- file.path(dir, sprintf("db%d.sqlite", n))
    made <- system.time(m <- measured("make", n, big))[["elapsed"]]
    cat(sprintf("  (database of %d people written in %.0f s: %s)\n", n, made, grep("^MADE", m$lines, value = TRUE)))
    row(sprintf("SQLite, %d workers", w), n, measured("search", big, w, paramsFile))
    row(sprintf("SQLite, %d workers, chunks of 50,000", w), n, measured("search", big, w, paramsFile, 50000))
    if (w > 6) row("SQLite, 6 workers", n, measured("search", big, 6, paramsFile))
    row("SQLite, 1 worker", n, measured("search", big, 1, paramsFile))
    unlink(big)
    cat(sprintf("  load average now: %s\n", load()))
  }
}

# One line of the table: a search's figures from its measured process.
resultRow <- function(label, n, m) {
    s <- strsplit(grep("^SEARCH", m$lines, value = TRUE), " ")[[1]]
    time <- as.numeric(s[3])
    cat(sprintf("%-40s %10.0f %8.2f s %8.2f us %8.0f MiB %8.0f MiB %8.0f MiB  (start-up %.1f s; top: %s %s)\n",
                label, as.numeric(s[2]), time, 1e6 * time / as.numeric(s[2]), m$total, m$own, m$worker,
                as.numeric(s[4]), s[5], s[6]))
}

if (length(args) && args[1] == "make") {
  makeDatabase(as.numeric(args[2]), args[3])
} else if (length(args) && args[1] == "search") {
  runSearch(args[2], as.integer(args[3]), args[4], if (length(args) >= 5) as.integer(args[5]))
} else if (length(args) && args[1] == "params") {
  set.seed(1)
  saveRDS(fitHypothesis(hd, threads = 1)$parameters, args[2])
} else if (length(args) && args[1] == "one") {
  resultRow(sprintf("SQLite, %s workers, chunks of %s", args[3], if (length(args) >= 5) args[5] else "10,000"), NA,
            do.call(measured, as.list(c("search", args[-1]))))
} else {
  a <- as.numeric(args)
  driver(if (length(a) >= 1) a[1] else 1e5, if (length(a) >= 2) a[2] else 15, if (length(a) >= 3) a[-(1:2)] else c(1e6, 1e7))
}
