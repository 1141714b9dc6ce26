# The Database page: a search of uploaded reference profiles for the unknown contributor.

databaseUI <- function(id) {
  ns <- shiny::NS(id)
  shiny::sidebarLayout(
    shiny::sidebarPanel(
      uploadInput(ns, "database", "Database of reference profiles"),
      shiny::tags$p(class = "help-block",
                    "Each candidate takes the place of an unknown contributor under Hp; Hd is the",
                    "defence hypothesis of the Hypotheses page as it stands: its files, people and settings.",
                    "The parameters are fitted once under Hd."),
      jobControls(ns, "search", "Search the database")
    ),
    shiny::mainPanel(
      shiny::tags$h4("Candidates (click a column to sort)"),
      shiny::tags$div(class = "sortable-table scroll-box", id = ns("candidatesBox"),
                      shiny::tableOutput(ns("candidates"))),
      csvLink(ns, "candidatesCsv"),
      shiny::tags$h4("Per-marker log10 LR of the top candidates"),
      shiny::tableOutput(ns("topMarkers")),
      csvLink(ns, "topMarkersCsv")
    )
  )
}

databaseServer <- function(id, data, hypotheses, dir, maxUpload = appUploadLimit, job = NULL) {
  shiny::moduleServer(id, function(input, output, session) {
    if (is.null(job)) job <- appJob(session)
    store <- shiny::reactiveValues(database = NULL)
    backgroundUpload(input, session, "database", "references", store, "database", dir, maxUpload)
    database <- shiny::reactive(store$database)
    output$databaseStatus <- shiny::renderUI(uploadStatus(database(), function(r) {
      sprintf("%d candidate profile(s)", length(r))
    }))
    shiny::observeEvent(input$search, {
      db <- database()
      h <- hypotheses$hypotheses()
      if (is.null(db) || is.null(db$value) || is.null(h)) {
        shiny::showNotification("Set up both hypotheses (Data and Hypotheses pages) and read a database first.",
                                type = "error")
        return()
      }
      job$start(searchJob, list(hd = h$Hd, candidates = db$path))
    })
    shiny::observeEvent(input$searchCancel, job$cancel())
    output$searchProgress <- jobProgressOutput(job, session)
    hits <- shiny::reactive(if (identical(job$state$status, "done")) job$state$result)
    candidateRows <- shiny::reactive({
      h <- hits(); shiny::req(h)
      shown <- as.data.frame(unclass(h)[c("rank", "id", "log10LR", "markers", "imputed", "error")],
                             stringsAsFactors = FALSE)
      shown$error <- ifelse(is.na(shown$error), NA, inWords(shown$error))
      shown
    })
    output$candidates <- shiny::renderTable(roundedTable(candidateRows()), na = "")
    output$candidatesCsv <- csvDownload("search", candidateRows)
    topMarkerRows <- shiny::reactive({
      h <- hits(); shiny::req(h)
      top <- utils::head(seq_len(nrow(h)), 5)
      m <- t(h$markerLog10LR[top, , drop = FALSE])
      colnames(m) <- h$id[top]
      data.frame(marker = rownames(m), m, check.names = FALSE)
    })
    output$topMarkers <- shiny::renderTable(roundedTable(topMarkerRows()))
    output$topMarkersCsv <- csvDownload("search-top-markers", topMarkerRows)
    # The database and search of an opened case record.
    restore <- function(opened) {
      store$database <- opened$database
      job$restore(opened$search)
    }
    list(hits = hits, job = job, database = database, restore = restore)
  })
}
