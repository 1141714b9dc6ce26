# Many independent evaluations through the future framework. The user
# chooses the backend with future::plan() (sequential, multisession,
# multicore, a PSOCK cluster, a scheduler through future.batchtools); this
# file never sets a plan. The elements are sent to the workers in chunks by
# future.apply, each element with its own random-number stream when one is
# asked for, so that a result never depends on the plan, the number of
# workers or the chunk size.

# The thread rule of this run, decided in the calling session and applied
# in each worker at its first element (see threadsPerWorker()).
threadRule <- function(threads) {
  if (!is.null(threads)) {
    threads <- threadArgument(threads)
    if (threads < 1L) stop("threads must be at least 1 (NULL: chosen per worker)", call. = FALSE)
    return(list(token = runToken(), threads = threads))
  }
  strategy <- future::plan("next")
  workers <- future::nbrOfWorkers()
  # A scheduler's job runs alone in its allocation, which availableCores()
  # reads inside the job (SLURM_CPUS_PER_TASK and its siblings).
  scheduled <- inherits(strategy, "batchtools")
  cores <- pellorinThreads()
  local <- if (is.finite(workers)) max(1L, as.integer(cores %/% workers)) else 1L
  list(token = runToken(), threads = NULL, scheduled = scheduled,
       host = Sys.info()[["nodename"]], local = local, perHost = workersPerHost(strategy, workers))
}

# The largest number of the plan's workers that share one host, for a
# cluster of named hosts; otherwise every worker counts as sharing.
workersPerHost <- function(strategy, workers) {
  hosts <- tryCatch(formals(strategy)$workers, error = function(e) NULL)
  if (inherits(hosts, "cluster")) hosts <- vapply(hosts, function(node) {
    h <- node$host
    if (is.null(h)) "?" else as.character(h)[1]
  }, "")
  if (is.character(hosts) && length(hosts)) return(max(table(hosts)))
  if (is.finite(workers)) max(1L, as.integer(workers)) else 1L
}

runToken <- function() {
  workerState$runs <- if (is.null(workerState$runs)) 1L else workerState$runs + 1L
  paste(Sys.getpid(), format(Sys.time(), "%Y%m%d%H%M%OS6"), workerState$runs, sep = "-")
}

# Per-process state of the worker side: the thread count of the current
# run, computed once per run and process.
workerState <- new.env(parent = emptyenv())

# The library's thread count inside a worker: the user's count when given;
# in a scheduler's job the cores of its allocation; on the calling
# session's own host its cores divided by the plan's workers; on another
# host that host's cores divided by the workers placed there. Workers times
# threads then never exceeds the cores the workers may use.
threadsPerWorker <- function(rule) {
  if (identical(workerState$token, rule$token)) return(workerState$threads)
  threads <- if (!is.null(rule$threads)) {
    rule$threads
  } else if (rule$scheduled) {
    pellorinThreads()
  } else if (identical(Sys.info()[["nodename"]], rule$host)) {
    rule$local
  } else {
    max(1L, as.integer(pellorinThreads() %/% rule$perHost))
  }
  workerState$token <- rule$token
  workerState$threads <- threads
  threads
}

# Default chunk size: `perWorker` chunks per worker (several when the
# elements' costs differ, so that they balance out; one for many cheap
# elements), one chunk per worker for a scheduler, where each chunk is a
# job of its own. Every chunk costs about 0.1 s of the session's time
# before its worker starts on it (with R 4.2's sockets, each object of
# more than 4 KB that a future carries to a multisession worker waits
# some 40 ms for the worker's acknowledgement) and as much again between
# a worker's chunks, so chunks are few: a worker's first chunk starts
# later the more workers there are ahead of it, and later chunks even
# that out.
defaultChunkSize <- function(n, rule, perWorker) {
  workers <- future::nbrOfWorkers()
  if (!is.finite(workers)) workers <- 100
  if (isTRUE(rule$scheduled)) perWorker <- 1
  max(1L, as.integer(ceiling(n / (workers * perWorker))))
}

# FUN(x, threads, ...) for every element of X, under the current plan, in
# chunks; with `seed` (TRUE or an integer, as future.apply's future.seed)
# every element draws from its own L'Ecuyer-CMRG stream, and the session
# keeps its own kind of generator. Progress goes to
# progressr, whose handler the user chooses. FUN must be a function of the
# package, and everything else it needs comes through `...`: the futures
# are created without a search for globals (the package is attached in the
# worker, where its functions find each other in its namespace), so a
# chunk carries only FUN, `...` and its elements. Each object a chunk
# carries costs the session a round trip to the worker before the chunk
# starts.
#
# Elements without random numbers are first run in the session, while
# they are cheap: after `probeTime` seconds of them (or all of them), the
# rest goes to the workers only when the workers would finish it sooner
# than the session, counting chunkCost of the session's time per chunk
# sent. More workers thus never make a run of cheap elements slower than
# one worker. The library's results do not depend on its thread count, so
# the values are those of any plan.
runElements <- function(X, FUN, ..., threads = NULL, chunkSize = NULL, seed = FALSE, perWorker = 4) {
  n <- length(X)
  if (n == 0L) return(list())
  # The elements' streams leave L'Ecuyer's generator set in the session:
  # the session gets its own generator back.
  kind <- RNGkind()
  on.exit(if (!identical(RNGkind(), kind)) RNGkind(kind[1], kind[2], kind[3]), add = TRUE)
  rule <- threadRule(threads)
  given <- !is.null(chunkSize)
  if (is.null(chunkSize)) chunkSize <- defaultChunkSize(n, rule, perWorker)
  if (length(chunkSize) != 1 || is.na(chunkSize) || chunkSize < 1) {
    stop("chunkSize must be one positive whole number", call. = FALSE)
  }
  steps <- vapply(X, function(x) if (is.list(x) && !is.null(x$progressSteps)) x$progressSteps else 1, 0)
  progress <- progressr::progressor(steps = sum(steps))
  done <- list()
  workers <- future::nbrOfWorkers()
  if (identical(seed, FALSE) && !isTRUE(rule$scheduled) && is.finite(workers) && workers > 1) {
    local <- if (!is.null(rule$threads)) rule$threads else pellorinThreads()
    started <- proc.time()[["elapsed"]]
    spent <- 0
    repeat {
      i <- length(done) + 1L
      done[[i]] <- FUN(X[[i]], local, ...)
      progress(amount = steps[[i]])
      spent <- proc.time()[["elapsed"]] - started
      if (i == n || spent >= probeTime) break
    }
    left <- n - length(done)
    if (!left) return(done)
    alone <- spent / sum(steps[seq_along(done)]) * sum(steps[-seq_along(done)])
    if (!given) chunkSize <- defaultChunkSize(left, rule, perWorker)
    chunks <- ceiling(left / chunkSize)
    if (chunks * chunkCost + alone / min(workers, chunks) >= alone) {
      for (i in seq.int(length(done) + 1L, n)) {
        done[[i]] <- FUN(X[[i]], local, ...)
        progress(amount = steps[[i]])
      }
      return(done)
    }
    X <- X[-seq_along(done)]
  }
  c(done, future.apply::future_lapply(X, runElement, work = FUN, rule = rule, progress = progress, ...,
                                      future.seed = seed, future.chunk.size = as.integer(chunkSize),
                                      future.packages = "pellorin", future.globals = FALSE))
}

# The session's time spent on elements before it weighs sending the rest
# to workers, and the session's time per chunk sent (see
# defaultChunkSize()).
probeTime <- 0.05
chunkCost <- 0.1

# One element in a worker; an element that is a list with `progressSteps`
# counts as that many steps of progress.
runElement <- function(x, work, rule, progress, ...) {
  value <- work(x, threadsPerWorker(rule), ...)
  progress(amount = if (is.list(x) && !is.null(x$progressSteps)) x$progressSteps else 1)
  value
}

# pellorinThreads(verbose = TRUE): every input of the default thread count,
# then what the library makes of a call on that many threads from this
# session now (the processors it may use, those other work keeps busy, the
# widest team of a region) and the team of a sweep of each of
# `combinations` combinations reading `cells` cells each. Returns the
# default invisibly.
describeThreads <- function(n, combinations, cells) {
  if (!is.numeric(combinations) || anyNA(combinations) || any(combinations < 0)) {
    stop("combinations must be numbers, 0 or more", call. = FALSE)
  }
  if (length(cells) != 1 || !is.numeric(cells) || is.na(cells) || cells < 0) {
    stop("cells must be one number, 0 or more", call. = FALSE)
  }
  show <- function(x) if (is.null(x) || (is.character(x) && !nzchar(x))) "(not set)" else paste(x, collapse = " ")
  env <- function(name) show(Sys.getenv(name))
  scheduler <- c("SLURM_CPUS_PER_TASK", "SLURM_JOB_CPUS_PER_NODE", "PBS_NUM_PPN", "NSLOTS", "LSB_MAX_NUM_PROCESSORS")
  set <- scheduler[nzchar(Sys.getenv(scheduler))]
  cores <- if (requireNamespace("parallelly", quietly = TRUE)) {
    counts <- parallelly::availableCores(which = "all")
    paste0(availableThreads(), " (parallelly::availableCores(), the least of: ",
           paste(names(counts), counts, sep = " ", collapse = ", "), ")")
  } else {
    paste0(availableThreads(), " (parallel::detectCores())")
  }
  check <- Sys.getenv("_R_CHECK_LIMIT_CORES_")
  cat("Default thread count: ", n, "\n",
      "  option pellorin.threads: ", show(getOption("pellorin.threads")), "\n",
      "  OMP_NUM_THREADS: ", env("OMP_NUM_THREADS"), "\n",
      "  OMP_THREAD_LIMIT: ", env("OMP_THREAD_LIMIT"), "\n",
      "  option mc.cores: ", show(getOption("mc.cores")), "\n",
      "  cores: ", cores, "\n",
      "  scheduler allocation: ",
      if (length(set)) paste(set, Sys.getenv(set), sep = "=", collapse = ", ") else "(none)", "\n",
      "  cap: ", if (nzchar(check) && tolower(check) != "false") "2 (_R_CHECK_LIMIT_CORES_ is set)" else "(none)", "\n",
      sep = "")
  f <- .Call(C_threadFigures, as.integer(n), as.double(combinations), as.double(cells))
  cat("The library, for a call on ", n, " threads now:\n",
      "  processors of this process: ", f$processors,
      if (f$quota > 0) paste0(" (its control group's quota allows ", f$quota, ")") else "", "\n",
      "  busy with other work: ", sprintf("%.1f", f$busy), "\n",
      "  default team (the worker-count rule): ", f$threads, "\n",
      "  widest team of a region: ", f$widest,
      if (isTRUE(f$forked)) " (a forked process: every call on one thread)" else "", "\n",
      sep = "")
  if (length(combinations)) {
    cat("  team of a sweep of N combinations of ", cells, " cells:\n", sep = "")
    print(data.frame(N = format(combinations, scientific = FALSE, big.mark = ","),
                     team = if (isTRUE(f$forked)) 1L else f$teams), row.names = FALSE)
  }
  invisible(n)
}
