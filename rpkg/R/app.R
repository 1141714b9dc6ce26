# pellorinApp(): a Shiny application for case workers, a face on the
# package's functions. One module per page, each following a case: Data
# (the files, read by the package's readers), Hypotheses (Hp and Hd as
# hypothesis() will use them), Results (the fits, the likelihood ratio,
# the deconvolution and the validation), Database (searchDatabase()) and
# Save and report, one file each (app_data.R, app_hypotheses.R,
# app_results.R, app_database.R, app_report.R, with the case records in
# app_case.R and the Help page in app_help.R); this file holds the
# application and the pieces the pages share. The pages compute nothing
# themselves; long work runs in a background R process (app_jobs.R), so
# the page stays usable and shows progress. Every session keeps its case in its own reactive values and its
# uploads in its own temporary directory.

pellorinApp <- function(host = "127.0.0.1", port = NULL, maxUpload = 10 * 1024^2,
                        launch.browser = interactive()) {
  for (p in c("shiny", "callr")) {
    if (!requireNamespace(p, quietly = TRUE)) {
      stop("pellorinApp() needs the package '", p, "' (install it from CRAN or your distribution)",
           call. = FALSE)
    }
  }
  if (length(maxUpload) != 1 || !is.numeric(maxUpload) || !(maxUpload > 0)) {
    stop("maxUpload must be a positive number of bytes", call. = FALSE)
  }
  # Shiny refuses larger uploads before they reach the server's logic,
  # which checks the limit again.
  old <- options(shiny.maxRequestSize = maxUpload)
  on.exit(options(old), add = TRUE)
  shiny::runApp(appObject(maxUpload), host = host, port = port, launch.browser = launch.browser)
}

# The application object of pellorinApp().
appObject <- function(maxUpload = appUploadLimit) {
  shiny::addResourcePath("pellorin-app", system.file("app", "www", package = "pellorin"))
  shiny::shinyApp(function(request) appUI(request, maxUpload),
                  function(input, output, session) appServer(input, output, session, maxUpload))
}

appUI <- function(request, maxUpload = appUploadLimit) {
  shiny::navbarPage(
    "Pellorin", id = "page", collapsible = TRUE,
    header = shiny::tags$head(
      shiny::tags$link(rel = "icon", href = "data:,"),
      shiny::tags$link(rel = "stylesheet", href = "pellorin-app/app.css"),
      shiny::tags$script(src = "pellorin-app/app.js")),
    shiny::tabPanel("Data", value = "data", dataUI("data", caseOpenUI("case"))),
    shiny::tabPanel("Hypotheses", value = "hypotheses", hypothesesUI("hypotheses")),
    shiny::tabPanel("Results", value = "results", resultsUI("results")),
    shiny::tabPanel("Database", value = "database", databaseUI("database")),
    shiny::tabPanel("Save and report", value = "report", caseSaveUI("case"), reportUI("report")),
    shiny::tabPanel("Help", value = "help", helpUI(maxUpload))
  )
}

appServer <- function(input, output, session, maxUpload = appUploadLimit) {
  dir <- sessionDirectory(session)
  data <- dataServer("data", dir, maxUpload, threshold = shiny::reactive(hypotheses$settings()$threshold))
  hypotheses <- hypothesesServer("hypotheses", data)
  results <- resultsServer("results", hypotheses, data)
  database <- databaseServer("database", data, hypotheses, dir, maxUpload)
  reportServer("report", results, data, dir)
  caseServer("case", dir, maxUpload, data, hypotheses, results, database)
}

# ---- shared pieces of the pages ------------------------------------------

# The line under an upload: what was read, the reader's warnings, or the
# reader's error in its own words (always as text, never as HTML).
uploadStatus <- function(read, describe) {
  if (is.null(read)) return(shiny::tags$div(class = "upload-status", "no file yet"))
  if (isTRUE(read$reading)) {
    return(shiny::tags$div(class = "upload-status reader-busy", sprintf("reading '%s' ...", read$name)))
  }
  if (!is.null(read$error)) {
    return(shiny::tags$div(class = "upload-status reader-error", role = "alert",
                           read$error))
  }
  shiny::tags$div(class = "upload-status",
                  if (!is.null(read$refused)) shiny::tags$div(class = "reader-error", role = "alert", read$refused),
                  shiny::tags$div(class = "reader-ok", sprintf("%s%s: %s%s", if (!is.null(read$refused)) "still in use: " else "",
                                                               read$name, describe(read$value),
                                                               if (!is.null(read$record)) sprintf(" (from the case record '%s')", read$record) else "")),
                  lapply(read$warnings, function(w) shiny::tags$div(class = "reader-warning", w)))
}

# An upload read in a background process (readUploadJob()), so that a
# large file does not hold up the application's other sessions: its
# result lands in `store[[slot]]`, which says "reading" meanwhile. A file
# that the browser reports larger than the limit before sending it is
# refused in words; what was read before stays in use, and says so.
backgroundUpload <- function(input, session, id, kind, store, slot, dir, maxUpload) {
  job <- appJob(session)
  shiny::observeEvent(input[[id]], {
    kept <- keepUpload(input[[id]], dir, slot, maxUpload)
    if (is.null(kept)) return()
    job$clear()
    if (!is.null(kept$error)) {
      store[[slot]] <- kept
      return()
    }
    store[[slot]] <- list(name = kept$name, reading = TRUE)
    job$start(readUploadJob, list(path = kept$path, kind = kind, name = kept$name))
  })
  shiny::observeEvent(job$state$status, {
    if (identical(job$state$status, "done")) store[[slot]] <- job$state$result
    if (identical(job$state$status, "failed")) {
      store[[slot]] <- list(name = shiny::isolate(store[[slot]])$name, error = job$state$error)
    }
  })
  shiny::observeEvent(input[[paste0(id, "Chosen")]], {
    chosen <- input[[paste0(id, "Chosen")]]
    size <- suppressWarnings(as.numeric(chosen$size))
    if (length(size) != 1 || is.na(size) || size <= maxUpload) return()
    refused <- sprintf("file '%s' is larger than the upload limit of %s: it was not read",
                       paste(chosen$name, collapse = ""), formatBytes(maxUpload))
    previous <- shiny::isolate(store[[slot]])
    store[[slot]] <- if (!is.null(previous) && !is.null(previous$value)) modifyList(previous, list(refused = refused))
                     else list(name = chosen$name, error = refused)
  })
  job
}

# A result's value or its error as a page element; a notice says what to
# do first.
messagesBlock <- function(x) {
  if (is.null(x)) return(NULL)
  shiny::tagList(
    if (!is.null(x$notice)) shiny::tags$div(class = "app-notice", x$notice),
    if (!is.null(x$error)) shiny::tags$div(class = "app-error", role = "alert", x$error),
    lapply(unique(x$warnings), function(w) shiny::tags$div(class = "reader-warning", w)))
}

# An upload and the line under it that says what was read.
uploadInput <- function(ns, id, label, accept = c(".csv", ".txt", ".tsv")) {
  shiny::tagList(shiny::fileInput(ns(id), label, accept = accept), shiny::uiOutput(ns(paste0(id, "Status"))))
}

jobControls <- function(ns, run, label) {
  shiny::tags$div(class = "job-controls",
                  shiny::actionButton(ns(run), label, class = "btn-primary"),
                  shiny::actionButton(ns(paste0(run, "Cancel")), "Cancel"),
                  shiny::tags$div(class = "job-progress", shiny::textOutput(ns(paste0(run, "Progress")))))
}

# A job's progress line, redrawn every second while it runs.
jobProgressOutput <- function(job, session, describe = lastLine) {
  shiny::renderText({
    if (identical(job$state$status, "running")) shiny::invalidateLater(1000, session)
    text <- jobProgress(job$state, describe = describe)
    if (identical(job$state$status, "failed")) text <- paste0(text, " (", inWords(job$state$error), ")")
    text
  })
}

# A number field of a page with its limits (pageLimits).
limitedInput <- function(ns, name, value, step) {
  l <- pageLimits[[name]]
  shiny::numericInput(ns(name), l$label, value, min = l$min, max = l$max, step = step)
}

# A data frame with its numbers as the page shows them: a fixed number of
# decimals, empty where missing.
roundedTable <- function(x, digits = 3) {
  x <- as.data.frame(x, stringsAsFactors = FALSE)
  for (n in names(x)) {
    if (is.double(x[[n]])) x[[n]] <- ifelse(is.na(x[[n]]), "", formatC(x[[n]], digits = digits, format = "f"))
  }
  x
}

# A table's "CSV" download link, and its handler: the table's rows with
# every digit (not rounded as the page shows them).
csvLink <- function(ns, id) shiny::tags$div(class = "csv-link", shiny::downloadLink(ns(id), "CSV"))

csvDownload <- function(name, rows) {
  shiny::downloadHandler(filename = function() paste0("pellorin-", name, ".csv"),
                         content = function(to) utils::write.csv(rows(), to, row.names = FALSE, na = ""),
                         contentType = "text/csv")
}
