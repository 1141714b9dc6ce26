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
  if (bytes >= 1024^3) return(sprintf("%g GB", signif(bytes / 1024^3, 3)))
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

# One upload (a row of a shiny fileInput) kept for reading: checked
# against the size limit and moved into the session's directory as
# `slot`. A list with the file's name as the user knows it and its `path`,
# or an `error` in words.
keepUpload <- function(upload, dir, slot, limit = appUploadLimit) {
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
  list(name = name, path = path)
}

# One upload read by `read` in this process: a list with the reader's
# `value` and any warnings it gave, or the reader's `error`; the reader's
# messages name the file as the user knows it, not by its place on the
# server.
readUpload <- function(upload, read, dir, slot, limit = appUploadLimit) {
  kept <- keepUpload(upload, dir, slot, limit)
  if (is.null(kept) || !is.null(kept$error)) return(kept)
  readFile(kept$path, read, kept$name)
}

# The readers of the application's uploads, by kind.
uploadReaders <- list(peaks = function(path) readPeaks(path), references = function(path) readReferences(path),
                      frequencies = function(path) readFrequencies(path), kit = function(path) readKit(path))

# The background work of an upload: the file read by the reader of its
# kind (readFile()). A kit file without a name of its own would be named
# after its slot in the session's directory ("kit", "kit2"): it takes the
# uploaded file's name instead.
readUploadJob <- function(path, kind, name, plan = NULL) {
  read <- readFile(path, uploadReaders[[kind]], name)
  if (identical(kind, "kit") && !is.null(read$value) &&
      identical(attr(read$value, "name", exact = TRUE), basename(path))) {
    attr(read$value, "name") <- sub("\\.[^.]*$", "", name)
  }
  read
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
                                 started = NULL, finished = NULL, restored = FALSE)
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
    state$restored <- FALSE
    process <<- callr::r_bg(fun, args = c(args, list(plan = future::plan())), package = "pellorin",
                            supervise = TRUE, stdout = "|", stderr = "|")
    state$status <- "running"
  }
  cancel <- function() {
    if (identical(shiny::isolate(state$status), "running")) halt("cancelled")
  }
  # Forget the job: a running computation stops, a finished one's result
  # goes.
  clear <- function() {
    halt(NULL)
    state$status <- "idle"
    state$lines <- character()
    state$result <- NULL
    state$error <- NULL
    state$finished <- NULL
    state$restored <- FALSE
  }
  # A result opened from a case record, as if the job had computed it.
  restore <- function(result) {
    if (is.null(result)) return(clear())
    halt(NULL)
    state$lines <- character()
    state$result <- result
    state$error <- NULL
    state$started <- Sys.time()
    state$finished <- state$started
    state$restored <- TRUE
    state$status <- "done"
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
  list(start = start, cancel = cancel, clear = clear, restore = restore, state = state)
}

# The message of the error that ended a background computation: the
# package's own words, not callr's wrapping.
jobError <- function(e) {
  while (!is.null(e$parent)) e <- e$parent
  message <- conditionMessage(e)
  sub("^callr subprocess failed: ", "", message)
}

# What a job's progress line says: its state, how long it has run, and
# what its process last said (by `describe`, from its messages: the last
# one).
lastLine <- function(lines) if (length(lines)) lines[length(lines)] else ""

jobProgress <- function(state, now = Sys.time(), describe = lastLine) {
  status <- state$status
  if (identical(status, "idle")) return("")
  if (identical(status, "done") && isTRUE(state$restored)) return("opened from the case record")
  end <- if (is.null(state$finished)) now else state$finished
  seconds <- as.numeric(difftime(end, state$started, units = "secs"))
  last <- if (status == "running") describe(state$lines) else ""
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
# The optimiser reports every iteration; its output joins the messages,
# which fitProgressText() puts in words.
fitCaseJob <- function(hp, hd, plan = NULL) {
  useJobPlan(plan)
  sink(stderr())
  on.exit(sink(), add = TRUE)
  starts <- eval(formals(fitHypothesis)$starts)
  fitOne <- function(h, name) {
    message(sprintf("fitting %s: %s; %d starts", name, describeHypothesis(h), starts))
    fitHypothesis(h, starts = starts, progress = TRUE, control = list(trace = 1, REPORT = 1))
  }
  fp <- fitOne(hp, "Hp")
  fd <- fitOne(hd, "Hd")
  message("likelihood ratio, deconvolution and validation")
  list(lr = likelihoodRatio(fp, fd), deconvolution = list(Hp = deconvolve(fp), Hd = deconvolve(fd)),
       validation = list(Hp = validateModel(fp), Hd = validateModel(fd)))
}

# The background work of the optional analyses of the Results page, each
# started by its own button: the number of contributors (Hd's known
# contributors and inputs, 0 to 3 unknowns), the conservative likelihood
# ratio and the non-contributor test, each taking the case from the
# hypotheses.
contributorsJob <- function(hd, plan = NULL) {
  useJobPlan(plan)
  options(progressr.enable = TRUE)
  withProgressMessages(compareContributors(hd, 0:3), "numbers of unknown contributors fitted")
}

bayesJob <- function(fp, fd, plan = NULL) {
  useJobPlan(plan)
  message("sampling the parameters' posterior under Hp and Hd")
  bayesianLR(fp, fd)
}

nonContributorsJob <- function(fp, fd, n, plan = NULL) {
  useJobPlan(plan)
  options(progressr.enable = TRUE)
  withProgressMessages(nonContributorTest(fp, fd, n = n))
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

# The background work of the Database page: searchDatabase() of Hd (its
# inputs, people and settings) with its progress as messages.
searchJob <- function(hd, candidates, plan = NULL) {
  useJobPlan(plan)
  options(progressr.enable = TRUE)
  withProgressMessages(searchDatabase(hd, candidates))
}

# ---- case records -----------------------------------------------------------

# The results that belong to the fits hp and hd (checkResults()), and those
# left out with the reason: a result of earlier fits or of another case
# never goes into a record of these.
belongingResults <- function(fits, results) {
  kept <- list()
  left <- character()
  for (name in names(results)) {
    why <- tryCatch({
      checkResults(fits, results[name], refuse = function(n, why) stop(why, call. = FALSE))
      NULL
    }, error = function(e) conditionMessage(e))
    if (is.null(why)) kept[[name]] <- results[[name]] else left[[name]] <- why
  }
  list(results = kept, left = left)
}

# A file name that may stand in a directory as it is: no folder, nothing
# hidden, only letters, digits, spaces and . _ - ( ).
plainFileName <- function(name) {
  is.character(name) && length(name) == 1 && !is.na(name) && nchar(name) <= 120 &&
    grepl("^[A-Za-z0-9][A-Za-z0-9 ._()-]*$", name) && !grepl("..", name, fixed = TRUE)
}

# The case's input files set out for saveCase() in `staging`, each under the
# name its object carries (attribute "file", the name it was uploaded as),
# so that the record holds each file byte for byte under that name. `reads`
# are the pages' reads (name, path, value); one whose name is not a plain
# file name, or taken, is not set out: the record then writes its object
# in the readers' format and says so.
stageInputs <- function(reads, staging) {
  dir.create(staging, showWarnings = FALSE, mode = "0700")
  for (r in reads) {
    if (is.null(r) || is.null(r$path) || !file.exists(r$path)) next
    name <- attr(r$value, "file", exact = TRUE)
    if (is.null(name)) name <- r$name
    if (!plainFileName(name) || file.exists(file.path(staging, name))) next
    file.copy(r$path, file.path(staging, name))
  }
  invisible(staging)
}

# The work of the Save case button, run in an R process of its own whose
# working directory is the staging directory (stageInputs()): the record
# finds every input there under its name.
saveCaseJob <- function(file, hp, hd, results, candidates = NULL) {
  do.call(saveCase, c(list(file, hp, hd), results, list(candidates = candidates)))
  file
}

# A message of readCase() with the record named as the user knows it, and
# what to do in a case worker's words.
recordWords <- function(message, path, name) {
  for (p in unique(c(normalizePath(path, mustWork = FALSE), path))) message <- gsub(p, name, message, fixed = TRUE)
  sub(": update the package$", ": it needs a newer version of Pellorin", message)
}

# The work of opening a case record: readCase() checks every checksum; the
# record's input files are copied into `into` (a new directory of the
# session, each under the application's name for its slot); the fits'
# deconvolution and validation are computed again. Gives what every page
# shows, for the session to restore.
openCaseJob <- function(path, name, into, plan = NULL) {
  useJobPlan(plan)
  message("checking the case record's checksums")
  case <- tryCatch(readCase(path), error = function(e) stop(recordWords(conditionMessage(e), path, name), call. = FALSE))
  on.exit(unlink(case$directory, recursive = TRUE), add = TRUE)
  dir.create(into, showWarnings = FALSE, recursive = TRUE, mode = "0700")
  fits <- case$fits
  given <- case$settings$hypotheses
  archived <- function(role) {
    n <- given$hd$inputs[[role]]
    if (is.null(n)) given$hp$inputs[[role]] else n
  }
  read <- function(value, role, slot, from = archived(role)) {
    if (is.null(value)) return(NULL)
    path <- if (!is.null(from)) file.path(into, slot)
    if (!is.null(path)) file.copy(file.path(case$directory, from), path)
    shown <- attr(value, "file", exact = TRUE)
    shown <- if (is.null(shown)) basename(from) else basename(shown)
    list(name = shown, path = path, value = value, warnings = character(), record = name)
  }
  hpIn <- fits$hp$hypothesis$inputs
  hdIn <- fits$hd$hypothesis$inputs
  references <- hdIn$references
  more <- setdiff(names(hpIn$references), names(references))
  references[more] <- hpIn$references[more]
  data <- list(evidence = read(hdIn$evidence, "evidence", "evidence"),
               references = read(references, "references", "references"),
               frequencies = read(hdIn$frequencies, "frequencies", "frequencies"))
  data <- c(data, recordKits(hdIn$kit, archived("kit"), read))
  shipped <- system.file("extdata", "norSTR_NorskDB_v2023.txt", package = "pellorin")
  sha <- case$inputs$sha256[match(archived("frequencies"), case$inputs$name)]
  shippedTable <- !is.na(sha) && nzchar(shipped) && identical(sha, digest::digest(file = shipped, algo = "sha256"))
  database <- NULL
  if (!is.null(case$objects$search) && !is.null(from <- case$settings$candidates)) {
    to <- file.path(into, "database")
    file.copy(file.path(case$directory, from), to)
    database <- readFile(to, readReferences, basename(from))
    database$record <- name
  }
  message("deconvolution and validation of the record's fits")
  o <- case$objects
  lr <- if (!is.null(o$lr)) o$lr else likelihoodRatio(fits$hp, fits$hd)
  result <- list(lr = lr, deconvolution = list(Hp = deconvolve(fits$hp), Hd = deconvolve(fits$hd)),
                 validation = list(Hp = validateModel(fits$hp), Hd = validateModel(fits$hd)))
  list(name = name, created = case$created, data = data, shippedFrequencies = shippedTable, result = result,
       contributors = o$contributors, bayes = o$bayes, nonContributors = o$nonContributors, search = o$search,
       database = database, arguments = list(hp = hpIn$arguments, hd = hdIn$arguments))
}

# An opened record's kits as the Data page's kit uploads (kitSlots): the
# one kit, or each distinct kit of the replicates in a slot of its own
# with the slot of every replicate (`kitOf`, named by sample). `from` is
# the kit's archive name (one per sample for several); `read` gives the
# page's read of a value from its archive name.
recordKits <- function(kit, from, read) {
  if (is.null(kit) || inherits(kit, "pellorinKit")) return(list(kit = read(kit, "kit", "kit", from)))
  archivedAs <- unlist(from)[names(kit)]
  distinct <- unique(archivedAs)
  if (length(distinct) > length(kitSlots)) {
    stop(sprintf("the record's replicates are typed with %d kits; the application takes at most %d",
                 length(distinct), length(kitSlots)), call. = FALSE)
  }
  out <- lapply(seq_along(distinct), function(j) read(kit[[match(distinct[j], archivedAs)]], "kit", kitSlots[j], distinct[j]))
  names(out) <- kitSlots[seq_along(distinct)]
  c(out, list(kitOf = setNames(kitSlots[match(archivedAs, distinct)], names(kit))))
}

# The fit's progress in words, from the messages of fitCaseJob(): which
# hypothesis, which start of how many, the optimiser's iteration and the
# log-likelihood it has reached.
fitProgressText <- function(lines) {
  fitting <- grep("^fitting H[pd]: ", lines)
  if (!length(fitting)) return(lastLine(lines))
  since <- lines[seq.int(max(fitting), length(lines))]
  last <- lastLine(lines)
  if (!grepl("^(iter |fit |final |converged|stopped|fitting )", last)) return(last)
  head <- regmatches(since[1], regexec("^fitting (H[pd]): (.*); ([0-9]+) starts$", since[1]))[[1]]
  if (length(head) != 4) return(last)
  done <- grep("^fit .*: start [0-9]+/[0-9]+, log-likelihood", since, value = TRUE)
  startsRun <- length(done)
  iterations <- grep("^iter +[0-9]+ value ", since)
  iterations <- iterations[iterations > max(c(0, match(done, since)))]
  text <- sprintf("fitting %s (%s): start %d of %s", head[2], head[3], startsRun + 1, head[4])
  if (length(iterations)) {
    it <- regmatches(since[max(iterations)], regexec("^iter +([0-9]+) value +(\\S+)", since[max(iterations)]))[[1]]
    text <- sprintf("%s, iteration %s, log-likelihood %.3f", text, it[2], -as.numeric(it[3]))
  } else if (startsRun) {
    text <- sprintf("fitting %s (%s): start %d of %s done", head[2], head[3], startsRun, head[4])
  }
  if (startsRun) {
    best <- regmatches(done[startsRun], regexec("\\(best (\\S+)\\)$", done[startsRun]))[[1]]
    if (length(best) == 2) text <- sprintf("%s (best so far %s)", text, best[2])
  }
  text
}

# The numbers the pages accept, with their limits: whole numbers where
# `whole`. A number outside them is refused before any work starts.
pageLimits <- list(
  fst = list(label = "Sub-population correction (fst)", min = 0, max = 0.5),
  threshold = list(label = "Detection threshold (RFU)", min = 1, max = 1e5),
  dropin = list(label = "Drop-in probability", min = 0, max = 1),
  dropinRate = list(label = "Drop-in height rate (1/RFU)", min = 1e-6, max = 1),
  hpUnknowns = list(label = "Unknown contributors under Hp", min = 0, max = 4, whole = TRUE),
  hdUnknowns = list(label = "Unknown contributors under Hd", min = 0, max = 4, whole = TRUE),
  nonContributorsN = list(label = "Random profiles", min = 10, max = 1e5, whole = TRUE))

# The message in words for a number of a page outside its limits, or NULL.
pageNumberProblem <- function(name, value) {
  l <- pageLimits[[name]]
  whole <- isTRUE(l$whole)
  shown <- function(x) format(x, big.mark = ",", scientific = FALSE, drop0trailing = TRUE)
  range <- sprintf("%s %s from %s to %s", l$label, if (whole) "must be a whole number" else "must be a number",
                   shown(l$min), shown(l$max))
  if (length(value) != 1 || !is.numeric(value) || is.na(value)) return(paste0(range, "; the field is empty or not a number."))
  if (value < l$min || value > l$max || (whole && value != round(value))) {
    return(sprintf("%s; %s was given.", range, format(value, big.mark = ",", digits = 6)))
  }
  NULL
}

# The memory that the non-contributor test of n random profiles over
# `markers` markers takes, in bytes: measured on the example case (20
# markers; 108 MB of the R process for 1,000 profiles, 226 MB for 20,000)
# at about 310 bytes per profile and marker, the search's tables of every
# candidate included, here taken as 512.
nonContributorMemory <- function(n, markers) 512 * n * markers

availableMemory <- function() {
  info <- tryCatch(readLines("/proc/meminfo", warn = FALSE), error = function(e) character())
  line <- grep("^MemAvailable:", info, value = TRUE)
  if (!length(line)) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}

nonContributorMemoryProblem <- function(n, markers, available = availableMemory()) {
  need <- nonContributorMemory(n, markers)
  if (is.na(available) || need <= available / 2) return(NULL)
  sprintf(paste("%s random profiles over %d markers would take about %s of memory, more than half of what the",
                "computer has free (%s): choose fewer random profiles."),
          format(n, big.mark = ","), markers, formatBytes(need), formatBytes(available))
}

# A message of the package's functions in the words of the pages: the
# fields of the case's model by the names the pages give them.
inWords <- function(message) {
  rules <- list(
    c("case\\$markers\\$([^$ ]+)\\$heights\\[\\[([0-9]+)\\]\\]", "the peaks of marker \\1 in replicate \\2"),
    c("case\\$markers\\$([^$ ]+)\\$fst", "the fst of marker \\1"),
    c("case\\$fst", "fst"),
    c("case\\$replicates\\$dropinRate(\\[[0-9]+\\])?", "the drop-in height rate"),
    c("case\\$replicates\\$dropin(\\[[0-9]+\\])?", "the drop-in probability"),
    c("case\\$replicates\\$threshold(\\[[0-9]+\\])?", "the detection threshold"),
    c("\\btheta\\b", "fst"),
    c("\\bdropin\\[[0-9]+\\]", "the drop-in probability"),
    c("\\bdropinRate\\b", "the drop-in height rate"),
    c("\\bdropin\\b", "the drop-in probability"),
    # What the functions' messages suggest, as the pages do it.
    c("dropMarkers = TRUE", "ticking 'Leave out markers that the frequency table or the kit lacks' (Hypotheses page)"),
    c("missingRows = \"nothing detected\"",
      "choosing 'detected nothing there' for a replicate without a row for a marker (Hypotheses page)"))
  for (r in rules) message <- gsub(r[1], r[2], message, perl = TRUE)
  message
}
