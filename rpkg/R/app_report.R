# The Save and report page: the case report of the current fits and results.

reportUI <- function(id) {
  ns <- shiny::NS(id)
  shiny::tagList(
    shiny::tags$h4("Case report"),
    shiny::tags$p("The case report (caseReport()) of the hypotheses fitted on the Results page, with the",
                  "optional analyses of its More tab that have run: one self-contained HTML file."),
    jobControls(ns, "write", "Write the report"),
    shiny::uiOutput(ns("download"))
  )
}

reportServer <- function(id, results, data = NULL, dir = tempdir(), job = NULL) {
  shiny::moduleServer(id, function(input, output, session) {
    if (is.null(job)) job <- appJob(session)
    file <- file.path(dir, "case-report.html")
    shiny::observeEvent(input$write, {
      r <- results$result()
      if (is.null(r)) {
        shiny::showNotification("Fit both hypotheses on the Results page first.", type = "error")
        return()
      }
      unlink(file)
      x <- results$extras()
      # Only results of these fits go into the report.
      if (!is.null(x$bayes) && !(sameFit(x$bayes$hp$fit, r$lr$hp) && sameFit(x$bayes$hd$fit, r$lr$hd))) x$bayes <- NULL
      if (!is.null(x$nonContributors) && !isTRUE(all.equal(x$nonContributors$parameters, r$lr$hd$parameters))) {
        x$nonContributors <- NULL
      }
      job$start(reportJob, list(file = file, fp = r$lr$hp, fd = r$lr$hd, contributors = x$contributors,
                                bayes = x$bayes, nonContributors = x$nonContributors,
                                files = if (!is.null(data)) uploadedNames(data)))
    })
    shiny::observeEvent(input$writeCancel, job$cancel())
    # A new fit makes a report of the earlier fits stale: it goes.
    if (!is.null(results$job)) shiny::observeEvent(results$job$state$started, job$clear(), ignoreInit = TRUE)
    output$writeProgress <- jobProgressOutput(job, session)
    output$download <- shiny::renderUI({
      if (!identical(job$state$status, "done")) return(NULL)
      shiny::downloadButton(session$ns("report"), "Download the case report", class = "btn-success")
    })
    output$report <- shiny::downloadHandler(
      filename = function() "pellorin-case-report.html",
      content = function(to) file.copy(job$state$result, to, overwrite = TRUE),
      contentType = "text/html")
    list(job = job, file = file)
  })
}

# The case's files by what they are, named as uploaded, for the report.
uploadedNames <- function(data) {
  f <- shiny::isolate(data$files)
  # The kits in use: the one of every replicate, or those chosen per
  # replicate.
  used <- shiny::isolate(if (!is.null(data$kitOf) && !is.null(data$kitOf())) unique(data$kitOf()) else
    if (!is.null(data$kits)) names(data$kits())[1] else "kit")
  kits <- lapply(kitSlots, function(s) if (s %in% used) f[[s]])
  names(kits) <- c("kit", "second kit")[seq_along(kitSlots)]
  read <- c(list(evidence = f$evidence, references = f$references, "frequency table" = data$frequencyRead()), kits)
  names <- vapply(read, function(x) if (is.null(x) || !is.null(x$error)) NA_character_ else x$name, "")
  names[!is.na(names)]
}
