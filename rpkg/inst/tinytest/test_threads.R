# Threads from R: the package's default thread count, the OpenMP default
# left as it was found, and forked children that run on one thread instead
# of waiting for the parent's worker threads.
source("big_case.R")
source("thread_probe.R")

# --- The default thread count ---------------------------------------------
saved <- list(option = getOption("pellorin.threads"), omp = Sys.getenv("OMP_NUM_THREADS", NA),
              limit = Sys.getenv("_R_CHECK_LIMIT_CORES_", NA))
restoreEnv <- function(name, value) if (is.na(value)) Sys.unsetenv(name) else do.call(Sys.setenv, setNames(list(value), name))
cores <- pellorin:::availableThreads()
rows <- list(
  # option, OMP_NUM_THREADS, _R_CHECK_LIMIT_CORES_, expected
  list(3, "", "", 3),
  list(3, "5", "", 3),
  list(NULL, "5", "", 5),
  list(NULL, "4,2", "", 4),
  list(NULL, "", "", cores),
  list(3, "", "TRUE", 2),
  list(NULL, "5", "warn", 2),
  list(NULL, "", "false", cores),
  list(1, "", "TRUE", 1)
)
for (row in rows) {
  options(pellorin.threads = row[[1]])
  Sys.setenv(OMP_NUM_THREADS = row[[2]], `_R_CHECK_LIMIT_CORES_` = row[[3]])
  expect_identical(pellorinThreads(), as.integer(row[[4]]), info = paste(format(row), collapse = " "))
}
options(pellorin.threads = 0)
expect_error(pellorinThreads(), "pellorin.threads")
# verbose: every input of the choice and the library's teams; the same
# count, invisibly. A sweep too small for a second thread gets one.
options(pellorin.threads = 3)
Sys.setenv(OMP_NUM_THREADS = "5", `_R_CHECK_LIMIT_CORES_` = "")
shown <- withVisible(NULL)
printed <- capture.output(shown <- withVisible(pellorinThreads(verbose = TRUE, combinations = c(10, 1e9))))
expect_identical(shown$value, 3L)
expect_false(shown$visible)
for (input in c("Default thread count: 3", "option pellorin.threads: 3", "OMP_NUM_THREADS: 5", "option mc.cores",
                "cores: ", "scheduler allocation: ", "cap: (none)", "processors of this process: ",
                "busy with other work: ", "default team (the worker-count rule): 3", "widest team of a region: "))
  expect_true(any(grepl(input, printed, fixed = TRUE)), info = input)
teams <- read.table(text = tail(printed, 2))
expect_identical(teams[[2]][1], 1L)
expect_true(teams[[2]][2] >= 1L && teams[[2]][2] <= 3L)
expect_error(pellorinThreads(verbose = TRUE, combinations = -1), "combinations")
options(pellorin.threads = saved$option)
restoreEnv("OMP_NUM_THREADS", saved$omp)
restoreEnv("_R_CHECK_LIMIT_CORES_", saved$limit)

# --- A call leaves the OpenMP default as it found it ----------------------
# About 9 million combinations: a region of two threads.
big <- buildModel(bigCase(4, 10))
before <- ompThreads(3L)
value <- loglikGamma_allcomb1(big, threads = 2)
expect_identical(ompThreads(), 3L)
expect_identical(loglikGamma_allcomb1(big, threads = 1), value)  # any thread count, the same bits
expect_identical(ompThreads(), 3L)
ompThreads(before)

# --- Forked children --------------------------------------------------------
# After a region of two threads (its worker stays in GNU OpenMP's pool, so
# the process has more than one task; the probe's teamWidth starts one
# whatever the machine's load), children forked from this process run their calls on
# one thread and give the parent's value; a child that started a region of
# two threads would wait for ever.
if (.Platform$OS.type == "unix" && dir.exists("/proc/self/task") && isTRUE(parallel::detectCores() >= 2)) {
  expect_identical(teamWidth(2L), 2L)
  expect_true(length(dir("/proc/self/task")) >= 2, info = "a worker thread ran in this process")
  cells <- loglikGamma_cumprob(big, threads = 2)
  jobs <- lapply(1:2, function(i) {
    parallel::mcparallel(list(loglikGamma_allcomb1(big, threads = 2), loglikGamma_cumprob(big, threads = 2)))
  })
  pids <- vapply(jobs, `[[`, 0L, "pid")
  results <- list()
  deadline <- Sys.time() + 60
  while (length(results) < 2 && Sys.time() < deadline) {
    pending <- jobs[!(as.character(pids) %in% names(results))]
    got <- parallel::mccollect(pending, wait = FALSE, timeout = 1)
    for (pid in names(got)) results[[pid]] <- got[[pid]]
  }
  unfinished <- setdiff(as.character(pids), names(results))
  if (length(unfinished)) {
    tools::pskill(as.integer(unfinished), tools::SIGKILL)
    parallel::mccollect(jobs[as.character(pids) %in% unfinished], wait = TRUE)
  }
  expect_identical(length(unfinished), 0L, info = "forked children finished within 60 s")
  for (r in results) expect_identical(r, list(value, cells))
  # The parent keeps its threads.
  expect_identical(loglikGamma_allcomb1(big, threads = 2), value)
}

# --- The fork handler, in a process that has not forked before -------------
# This session has forked already (above, and in other test files), so a
# handler that marked the parent instead of the child would go unseen here.
# A fresh R process runs a team of two, forks a child that the library must
# know for a child (it then runs one thread: a team of two would wait for
# ever there) and whose call must finish, and is itself still no child.
if (.Platform$OS.type == "unix" && isTRUE(parallel::detectCores() >= 2)) {
  code <- paste(
    "library(pellorin)",
    sprintf("dyn.load('%s')", threadProbe()),
    "source('big_case.R')",
    "model <- buildModel(bigCase(4, 10))",
    "forked <- function() as.integer(.Call(pellorin:::C_threadFigures, 2L, 1, 1)$forked)",
    "before <- .Call(getNativeSymbolInfo('probe_teamWidth', 'thread_probe'), 2L)",
    "job <- parallel::mcparallel({ loglikGamma_allcomb1(model, threads = 2); forked() })",
    "child <- parallel::mccollect(job, wait = FALSE, timeout = 60)",
    "if (is.null(child)) { tools::pskill(job$pid, tools::SIGKILL); invisible(parallel::mccollect(job)) }",
    "cat(before, if (is.null(child)) NA else child[[1]], forked(), '\\n')",
    sep = "\n")
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(code)), stdout = TRUE,
                 timeout = 120, env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  expect_identical(scan(text = out, quiet = TRUE), c(2, 1, 0),
                   info = "team width before the fork; the child marked forked, its call finished; the parent not marked")
}

# --- The measured load narrows a call's team --------------------------------
# A fresh R process on two processors (taskset), both kept busy by two
# children of its own that spin: a call on two threads of about 9 million
# combinations, which on free processors runs a region of two, runs on the
# calling thread alone there, so that no worker thread appears in the
# process (a call that ignored the load would leave one); a region of two
# started directly (the probe's teamWidth) then leaves one, as the count must
# show.
taskset <- Sys.which("taskset")
allowed <- if (file.exists("/proc/self/status")) grep("^Cpus_allowed_list:", readLines("/proc/self/status"), value = TRUE)
if (.Platform$OS.type == "unix" && dir.exists("/proc/self/task") && nzchar(taskset) && length(allowed) == 1) {
  ranges <- strsplit(strsplit(trimws(sub("^[^:]*:", "", allowed)), ",")[[1]], "-")
  cpus <- unlist(lapply(ranges, function(r) seq(as.integer(r[1]), as.integer(r[length(r)]))))
  if (length(cpus) >= 2) {
    code <- paste(
      "library(pellorin)",
      "source('big_case.R')",
      "model <- buildModel(bigCase(4, 10))",
      "tasks <- function() length(dir('/proc/self/task'))",
      "spinners <- lapply(1:2, function(i) parallel::mcparallel(repeat NULL))",
      "pids <- vapply(spinners, `[[`, 0L, 'pid')",
      "ran <- function(pid) { f <- strsplit(readLines(sprintf('/proc/%d/stat', pid)), ' ')[[1]]; as.numeric(f[14]) > 0 }",
      "for (i in 1:2000) if (all(vapply(pids, ran, NA))) break else Sys.sleep(0.005)",
      "before <- tasks()",
      "invisible(loglikGamma_allcomb1(model, threads = 2))",
      "afterCall <- tasks()",
      "tools::pskill(pids, tools::SIGKILL)",
      "invisible(suppressWarnings(parallel::mccollect(spinners)))",
      sprintf("dyn.load('%s')", threadProbe()),
      "width <- .Call(getNativeSymbolInfo('probe_teamWidth', 'thread_probe'), 2L)",
      "cat(.Call(pellorin:::C_threadFigures, 2L, 1, 1)$processors, before, afterCall, width, tasks(), '\\n')",
      sep = "\n")
    out <- system2(taskset, c("-c", paste(cpus[1:2], collapse = ","), file.path(R.home("bin"), "Rscript"),
                              "--vanilla", "-e", shQuote(code)), stdout = TRUE, timeout = 120,
                   env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
    got <- scan(text = out, quiet = TRUE)
    expect_identical(got[1], 2, info = "processors of the process under taskset")
    expect_identical(got[3], got[2], info = "tasks before and after the call on busy processors")
    expect_identical(got[4], 2, info = "a region of two started directly")
    expect_true(got[5] > got[3], info = "its worker thread shows among the tasks")
  }
}
