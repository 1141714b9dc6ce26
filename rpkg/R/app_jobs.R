# The pieces of the case workers' application that do not draw a page:
# reading an upload through the package's readers, and running long work
# (fits, searches, reports) in a background R process whose progress the
# page shows and which a button can stop. Nothing here computes a
# statistic: the work is the package's exported functions, run elsewhere.

# The default upload limit of pellorinApp(), in bytes (its argument's
# default, which its help page states).
appUploadLimit <- eval(formals(pellorinApp)$maxUpload)

# Sizes for messages: "10 MB", "512 kB".
formatBytes <- function(bytes) {
  if (bytes >= 1024^2) sprintf("%g MB", signif(bytes / 1024^2, 3)) else sprintf("%g kB", signif(bytes / 1024, 3))
}

# A directory of the session's own, removed when the session ends: every
# upload is copied there under a fixed name of the application's choosing
# (the uploaded file's name is never part of a path).
sessionDirectory <- function(session) {
  dir <- tempfile("pellorin-session-")
  dir.create(dir, mode = "0700")
  session$onSessionEnded(function() unlink(dir, recursive = TRUE, force = TRUE))
  dir
}

# One upload (a row of a shiny fileInput) read by `read`: a list with the
# reader's `value` and any warnings it gave, or the reader's `error`. The
# file is first checked against the size limit and moved into the
# session's directory as `slot`; the reader's messages name the file as the
# user knows it, not by its place on the server.
readUpload <- function(upload, read, dir, slot, limit = appUploadLimit) {
  if (is.null(upload) || !nrow(upload)) return(NULL)
  name <- upload$name[1]
  size <- file.size(upload$datapath[1])
  if (is.na(size) || size > limit) {
    unlink(upload$datapath[1])
    return(list(name = name, error = sprintf("file '%s' is larger than the upload limit of %s", name, formatBytes(limit))))
  }
  path <- file.path(dir, slot)
  if (!file.copy(upload$datapath[1], path, overwrite = TRUE)) {
    return(list(name = name, error = "the upload could not be kept"))
  }
  unlink(upload$datapath[1])
  readFile(path, read, name)
}

# A reader's result, its warnings and its error, with the file's name as
# the user knows it in their messages.
readFile <- function(path, read, name) {
  own <- function(message) gsub(path, name, message, fixed = TRUE)
  warnings <- character()
  value <- tryCatch(withCallingHandlers(read(path), warning = function(w) {
    warnings <<- c(warnings, own(conditionMessage(w)))
    invokeRestart("muffleWarning")
  }), error = function(e) structure(own(conditionMessage(e)), class = "readerError"))
  if (inherits(value, "readerError")) return(list(name = name, path = path, error = unclass(value)))
  # What was read names its file as the user knows it, in later messages
  # and in the report.
  if (!is.null(attr(value, "file"))) attr(value, "file") <- name
  list(name = name, path = path, value = value, warnings = warnings)
}

# An expression's value with its warnings collected as text, or its error.
withMessages <- function(expr) {
  warnings <- character()
  value <- tryCatch(withCallingHandlers(expr, warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = function(e) structure(list(message = conditionMessage(e)), class = "appError"))
  if (inherits(value, "appError")) return(list(error = value$message, warnings = warnings))
  list(value = value, warnings = warnings)
}

# Long work of one session in a background R process (callr), one at a
# time per job: start() replaces a running computation, cancel() stops it.
# The process's messages are its progress; its value or its error lands in
# `state` when it ends. The session's future plan goes with the work, so a
# search runs on the workers the user set up.
appJob <- function(session, poll = 250) {
  state <- shiny::reactiveValues(status = "idle", lines = character(), result = NULL, error = NULL,
                                 started = NULL, finished = NULL)
  process <- NULL
  halt <- function(status) {
    if (!is.null(process) && process$is_alive()) process$kill()
    process <<- NULL
    if (!is.null(status)) {
      state$status <- status
      state$finished <- Sys.time()
    }
  }
  start <- function(fun, args) {
    halt(NULL)
    state$lines <- character()
    state$result <- NULL
    state$error <- NULL
    state$started <- Sys.time()
    state$finished <- NULL
    process <<- callr::r_bg(fun, args = c(args, list(plan = future::plan())), package = "pellorin",
                            supervise = TRUE, stdout = "|", stderr = "|")
    state$status <- "running"
  }
  cancel <- function() {
    if (identical(shiny::isolate(state$status), "running")) halt("cancelled")
  }
  shiny::observe({
    if (!identical(state$status, "running") || is.null(process)) return()
    p <- process
    alive <- p$is_alive()
    lines <- c(p$read_output_lines(), p$read_error_lines())
    if (length(lines)) state$lines <- c(shiny::isolate(state$lines), lines)
    if (alive) {
      shiny::invalidateLater(poll, session)
      return()
    }
    p$wait()
    rest <- c(p$read_all_output_lines(), p$read_all_error_lines())
    if (length(rest)) state$lines <- c(shiny::isolate(state$lines), rest)
    result <- tryCatch(list(value = p$get_result()), error = function(e) list(error = jobError(e)))
    process <<- NULL
    if (is.null(result$error)) {
      state$result <- result$value
      state$status <- "done"
    } else {
      state$error <- result$error
      state$status <- "failed"
    }
    state$finished <- Sys.time()
  })
  session$onSessionEnded(function() halt(NULL))
  list(start = start, cancel = cancel, state = state)
}

# The message of the error that ended a background computation: the
# package's own words, not callr's wrapping.
jobError <- function(e) {
  while (!is.null(e$parent)) e <- e$parent
  message <- conditionMessage(e)
  sub("^callr subprocess failed: ", "", message)
}

# What a job's progress line says: its state, how long it has run, and
# the last message of its process.
jobProgress <- function(state, now = Sys.time()) {
  status <- state$status
  if (identical(status, "idle")) return("")
  end <- if (is.null(state$finished)) now else state$finished
  seconds <- as.numeric(difftime(end, state$started, units = "secs"))
  last <- if (length(state$lines) && status == "running") state$lines[length(state$lines)] else ""
  text <- switch(status, running = "running", done = "finished", failed = "failed", cancelled = "cancelled",
                 status)
  sprintf("%s after %.0f s%s", text, seconds, if (nzchar(last)) paste0(": ", last) else "")
}

# The session's future plan, set in the background process before its
# work. Any plan that cannot be set there leaves the process sequential.
useJobPlan <- function(plan) {
  if (!is.null(plan)) tryCatch(future::plan(plan), error = function(e) future::plan("sequential"))
  invisible()
}

# The background work of the Results page: both hypotheses fitted, their
# likelihood ratio, the deconvolution and the validation of each fit.
fitCaseJob <- function(hp, hd, plan = NULL) {
  useJobPlan(plan)
  fp <- fitHypothesis(hp, progress = TRUE)
  fd <- fitHypothesis(hd, progress = TRUE)
  message("likelihood ratio, deconvolution and validation")
  list(lr = likelihoodRatio(fp, fd), deconvolution = list(Hp = deconvolve(fp), Hd = deconvolve(fd)),
       validation = list(Hp = validateModel(fp), Hd = validateModel(fd)))
}

# The background work of the optional analyses of the Results page, each
# started by its own button: the number of contributors, the conservative
# likelihood ratio and the non-contributor test.
contributorsJob <- function(evidence, frequencies, known, references, settings, plan = NULL) {
  useJobPlan(plan)
  options(progressr.enable = TRUE)
  withProgressMessages(do.call(compareContributors, c(list(evidence, frequencies, known = known,
                                                           references = references), settings)),
                       "numbers of unknown contributors fitted")
}

bayesJob <- function(fp, fd, plan = NULL) {
  useJobPlan(plan)
  message("sampling the parameters' posterior under Hp and Hd")
  bayesianLR(fp, fd)
}

nonContributorsJob <- function(fp, fd, n, evidence, frequencies, references, settings = list(), plan = NULL) {
  useJobPlan(plan)
  options(progressr.enable = TRUE)
  withProgressMessages(do.call(nonContributorTest, c(list(fp, fd, n = n, evidence = evidence,
                                                          frequencies = frequencies, references = references),
                                                     settings)))
}

# The background work of the Report page: caseReport() of the fitted
# hypotheses and of whichever optional analyses were run, into `file`.
reportJob <- function(file, fp, fd, contributors, bayes, nonContributors, files, plan = NULL) {
  useJobPlan(plan)
  message("writing the case report")
  caseReport(file, fp, fd, contributors = contributors, bayes = bayes, nonContributors = nonContributors,
             files = files)
  file
}

# An expression's progressr progress as messages ("k of n <what>").
withProgressMessages <- function(expr, what = "marker genotypes evaluated") {
  steps <- NA
  done <- 0
  withCallingHandlers(expr, progression = function(p) {
    if (identical(p$type, "initiate")) steps <<- p$steps
    if (identical(p$type, "update")) {
      done <<- done + p$amount
      message(sprintf("%g of %g %s", done, steps, what))
    }
  })
}

# The background work of the Database page: searchDatabase() with its
# progress as messages.
searchJob <- function(evidence, frequencies, candidates, known, unknowns, references, settings, plan = NULL) {
  useJobPlan(plan)
  options(progressr.enable = TRUE)
  withProgressMessages(do.call(searchDatabase, c(list(evidence, frequencies, candidates, known = known,
                                                      unknowns = unknowns, references = references), settings)))
}
