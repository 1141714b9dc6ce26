# Case records in the application: save the current case, open a saved one.

# The Data page's "Open a saved case" and the Save and report page's "Save
# case": one module, since saving takes every page's work and opening
# gives every page its case.
caseOpenUI <- function(id) {
  ns <- shiny::NS(id)
  shiny::tags$div(class = "case-open",
                  shiny::fileInput(ns("open"), "Open a saved case (a case record, .zip)", accept = ".zip"),
                  shiny::uiOutput(ns("openStatus")), shiny::tags$hr())
}

caseSaveUI <- function(id) {
  ns <- shiny::NS(id)
  shiny::tagList(
    shiny::tags$h4("Case record"),
    shiny::tags$p("One file that keeps the case: the input files as read, the settings of both hypotheses,",
                  "the fits and every result of them (saveCase()). Open it on the Data page to go on with",
                  "the case, here or on another computer; every file's checksum is verified on opening."),
    shiny::uiOutput(ns("saveBox")),
    shiny::tags$hr())
}

caseServer <- function(id, dir, maxUpload, data, hypotheses, results, database) {
  shiny::moduleServer(id, function(input, output, session) {
    job <- caseOpening(input, output, session, dir, maxUpload, data, hypotheses, results, database)
    parts <- caseSaving(input, output, session, dir, data, results, database)
    list(job = job, parts = parts)
  })
}

# Open case: the upload checked and read in the background (readCase()),
# then every page restored from the record; a refused record in words.
caseOpening <- function(input, output, session, dir, maxUpload, data, hypotheses, results, database) {
  job <- appJob(session)
  status <- shiny::reactiveVal(NULL)
  opened <- 0L
  shiny::observeEvent(input$open, {
    kept <- keepUpload(input$open, dir, "case-record", maxUpload)
    if (is.null(kept)) return()
    if (!is.null(kept$error)) {
      job$clear()
      status(kept)
      return()
    }
    opened <<- opened + 1L
    status(list(name = kept$name, reading = TRUE))
    job$start(openCaseJob, list(path = kept$path, name = kept$name,
                                into = file.path(dir, sprintf("case-%d", opened))))
  })
  shiny::observeEvent(input$openChosen, {
    chosen <- input$openChosen
    size <- suppressWarnings(as.numeric(chosen$size))
    if (length(size) != 1 || is.na(size) || size <= maxUpload) return()
    status(list(name = chosen$name, error = sprintf("file '%s' is larger than the upload limit of %s: it was not read",
                                                    paste(chosen$name, collapse = ""), formatBytes(maxUpload))))
  })
  shiny::observeEvent(job$state$status, {
    if (identical(job$state$status, "failed")) {
      status(list(name = shiny::isolate(status())$name,
                  error = sprintf("The case record was not opened: %s", job$state$error)))
    }
    if (identical(job$state$status, "done")) {
      x <- job$state$result
      data$restore(x)
      notes <- hypotheses$restore(x$arguments)
      results$restore(x)
      database$restore(x)
      status(list(name = x$name, value = x, warnings = notes))
    }
  })
  output$openStatus <- shiny::renderUI({
    uploadStatus(status(), function(x) {
      sprintf("the case saved %s, every checksum verified; the pages show its files, hypotheses and results",
              sub("T", " ", sub("[+-][0-9]{4}$", "", x$created)))
    })
  })
  job
}

# Save case: what a record of the pages' work would hold, and its
# download, written by saveCase() in a separate R process from the inputs
# staged under their uploaded names.
caseSaving <- function(input, output, session, dir, data, results, database) {
  labels <- c(lr = "the likelihood ratio", contributors = "the number of contributors",
              bayes = "the conservative LR", nonContributors = "the non-contributor test",
              search = "the database search with its candidates")
  # What a record of the pages' work holds: the fits of the Results page
  # and every result that belongs to them; the others, with the reason.
  parts <- shiny::reactive({
    r <- results$result()
    if (is.null(r)) return(NULL)
    fits <- list(hp = r$lr$hp, hd = r$lr$hd)
    x <- results$extras()
    search <- database$hits()
    db <- database$database()
    all <- list(lr = r$lr, contributors = x$contributors, bayes = x$bayes, nonContributors = x$nonContributors,
                search = search)
    all <- all[!vapply(all, is.null, NA)]
    kept <- belongingResults(fits, all)
    if (!is.null(kept$results$search) && (is.null(db$value) || !setequal(names(db$value), search$id))) {
      kept$results$search <- NULL
      kept$left[["search"]] <- "the database was replaced since the search"
    }
    c(list(fits = fits), kept)
  })
  output$saveBox <- shiny::renderUI({
    p <- parts()
    if (is.null(p)) {
      return(shiny::tags$div(class = "app-notice", id = session$ns("saveNotice"),
                             "Fit both hypotheses on the Results page first: the record keeps the fits and",
                             "the results computed from them."))
    }
    held <- c("the input files", "the fits of Hp and Hd", labels[names(p$results)])
    shiny::tagList(
      shiny::tags$p(id = session$ns("saveHolds"),
                    sprintf("The record will hold %s and %s.", paste(utils::head(held, -1), collapse = ", "),
                            utils::tail(held, 1))),
      lapply(names(p$left), function(n) {
        shiny::tags$div(class = "reader-warning", sprintf("Not in the record: %s (%s).", labels[[n]], p$left[[n]]))
      }),
      shiny::downloadButton(session$ns("save"), "Save case", class = "btn-success"))
  })
  output$save <- shiny::downloadHandler(
    filename = function() sprintf("pellorin-case-%s.zip", format(Sys.Date())),
    content = function(to) {
      p <- shiny::isolate(parts())
      staging <- tempfile("save-", tmpdir = dir)
      on.exit(unlink(staging, recursive = TRUE), add = TRUE)
      f <- shiny::isolate(data$files)
      db <- shiny::isolate(database$database())
      stageInputs(c(list(f$evidence, f$references, shiny::isolate(data$frequencyRead())), lapply(kitSlots, function(s) f[[s]]),
                         list(db)), staging)
      candidates <- NULL
      if (!is.null(p$results$search)) {
        name <- attr(db$value, "file", exact = TRUE)
        staged <- if (!is.null(name)) file.path(staging, name)
        candidates <- if (!is.null(staged) && plainFileName(name) && file.exists(staged)) staged else db$path
      }
      tryCatch(callr::r(saveCaseJob, args = list(file = to, hp = p$fits$hp, hd = p$fits$hd, results = p$results,
                                                 candidates = candidates),
                        package = "pellorin", wd = staging),
               error = function(e) {
                 message <- jobError(e)
                 shiny::showNotification(paste("The case could not be saved:", message), type = "error",
                                         duration = NULL)
                 stop(message, call. = FALSE)
               })
    },
    contentType = "application/zip")
  parts
}
