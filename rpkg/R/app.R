# pellorinApp(): a Shiny application for case workers, a face on the
# package's functions. One module per page, each following a case: Data
# (the files, read by the package's readers), Hypotheses (Hp and Hd as
# hypothesis() will use them), Results (the fits, the likelihood ratio,
# the deconvolution and the validation), Database (searchDatabase()) and
# Report. The pages compute nothing themselves; long work runs in a
# background R process (app_jobs.R), so the page stays usable and shows
# progress. Every session keeps its case in its own reactive values and its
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

# ---- Data -----------------------------------------------------------------

dataUI <- function(id, top = NULL) {
  ns <- shiny::NS(id)
  shiny::sidebarLayout(
    shiny::sidebarPanel(
      top,
      uploadInput(ns, "evidence", "Evidence: peak table export"),
      uploadInput(ns, "references", "Reference profiles"),
      shiny::radioButtons(ns("frequencySource"), "Allele frequencies",
                          c("Norwegian table shipped with the package (norSTR)" = "shipped",
                            "Upload a table" = "upload")),
      shiny::conditionalPanel(sprintf("input['%s'] == 'upload'", ns("frequencySource")),
                              shiny::fileInput(ns("frequencies"), "Frequency table",
                                               accept = c(".csv", ".txt", ".tsv"))),
      shiny::uiOutput(ns("frequenciesStatus")),
      uploadInput(ns, "kit", "Kit: fragment sizes (bin set export), optional")
    ),
    shiny::mainPanel(
      shiny::tabsetPanel(
        id = ns("view"),
        shiny::tabPanel("Electropherogram", value = "epg", shiny::plotOutput(ns("epg"), height = "720px")),
        shiny::tabPanel("Evidence", value = "evidence", shiny::tableOutput(ns("evidenceTable"))),
        shiny::tabPanel("References", value = "references", shiny::tableOutput(ns("referencesTable"))),
        shiny::tabPanel("Frequencies", value = "frequencies", shiny::tableOutput(ns("frequenciesTable")))
      )
    )
  )
}

describePeaks <- function(p) {
  sprintf("%d peaks in %d replicate(s) over %d markers", nrow(p), length(unique(p$sample)),
          length(unique(p$marker)))
}

describeReferences <- function(r) sprintf("%d profile(s): %s", length(r), paste(names(r), collapse = ", "))

describeKit <- function(k) {
  sprintf("kit '%s': %d markers, %d alleles", attr(k, "name"), length(unique(k$marker)), nrow(k))
}

describeFrequencies <- function(f) {
  sprintf("%d markers, %d alleles", length(f), sum(lengths(f)))
}

# A reference list as one row per person and marker.
referenceRows <- function(refs) {
  rows <- lapply(names(refs), function(p) {
    data.frame(person = p, marker = names(refs[[p]]),
               genotype = vapply(refs[[p]], paste, "", collapse = "/"), stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

dataServer <- function(id, dir, maxUpload = appUploadLimit, threshold = shiny::reactive(NULL)) {
  shiny::moduleServer(id, function(input, output, session) {
    files <- shiny::reactiveValues(evidence = NULL, references = NULL, frequencies = NULL, kit = NULL)
    shipped <- system.file("extdata", "norSTR_NorskDB_v2023.txt", package = "pellorin")
    kinds <- c(evidence = "peaks", references = "references", frequencies = "frequencies", kit = "kit")
    readers <- lapply(names(kinds), function(slot) {
      backgroundUpload(input, session, slot, kinds[[slot]], files, slot, dir, maxUpload)
    })
    frequencyRead <- shiny::reactive({
      if (identical(input$frequencySource, "upload")) files$frequencies
      else readFile(shipped, readFrequencies, "norSTR_NorskDB_v2023.txt")
    })
    valueOf <- function(read) if (!is.null(read) && is.null(read$error)) read$value
    evidence <- shiny::reactive(valueOf(files$evidence))
    references <- shiny::reactive(valueOf(files$references))
    frequencies <- shiny::reactive(valueOf(frequencyRead()))
    kit <- shiny::reactive(valueOf(files$kit))

    output$evidenceStatus <- shiny::renderUI(uploadStatus(files$evidence, describePeaks))
    output$referencesStatus <- shiny::renderUI(uploadStatus(files$references, describeReferences))
    output$frequenciesStatus <- shiny::renderUI(uploadStatus(frequencyRead(), describeFrequencies))
    output$kitStatus <- shiny::renderUI({
      if (is.null(files$kit)) shiny::tags$div(class = "upload-status", "no kit: sizes from the peak table, if any")
      else uploadStatus(files$kit, describeKit)
    })
    output$epg <- shiny::renderPlot({
      shiny::validate(shiny::need(evidence(), "Upload an evidence file to see its peaks."),
                      shiny::need(nrow(evidence()) > 0, "The evidence file has no peaks to draw."))
      plotEvidence(evidence(), threshold())
    }, res = 96)
    output$evidenceTable <- shiny::renderTable({
      shiny::validate(shiny::need(evidence(), "No evidence read."))
      as.data.frame(evidence())[, intersect(c("sample", "marker", "allele", "height", "size"), names(evidence()))]
    })
    output$referencesTable <- shiny::renderTable({
      shiny::validate(shiny::need(references(), "No reference profiles read."))
      referenceRows(references())
    })
    output$frequenciesTable <- shiny::renderTable({
      shiny::validate(shiny::need(frequencies(), "No frequency table read."))
      f <- frequencies()
      data.frame(marker = names(f), alleles = lengths(f),
                 frequencies = vapply(f, function(x) paste(sprintf("%s: %.4f", names(x), x), collapse = ", "), ""))
    })
    # The files of an opened case record, as if uploaded: reads still
    # running stop; the shipped frequency table where the record's is it.
    restore <- function(opened) {
      for (r in readers) r$clear()
      for (slot in c("evidence", "references", "kit")) files[[slot]] <- opened$data[[slot]]
      shipped <- isTRUE(opened$shippedFrequencies)
      files$frequencies <- if (!shipped) opened$data$frequencies
      shiny::updateRadioButtons(session, "frequencySource", selected = if (shipped) "shipped" else "upload")
    }
    list(evidence = evidence, references = references, frequencies = frequencies, kit = kit, files = files,
         frequencyRead = frequencyRead, readers = readers, restore = restore)
  })
}

# ---- Hypotheses -----------------------------------------------------------

# The settings' starting values are hypothesis()'s own defaults.
hypothesisDefaults <- function() formals(hypothesis)[c("fst", "threshold", "dropin", "dropinRate")]

hypothesesUI <- function(id) {
  ns <- shiny::NS(id)
  d <- hypothesisDefaults()
  shiny::fluidRow(
    shiny::column(4,
      shiny::tags$h4("Prosecution hypothesis (Hp)"),
      shiny::checkboxGroupInput(ns("hpKnown"), "Known contributors", character()),
      shiny::numericInput(ns("hpUnknowns"), "Unknown contributors", 0, min = 0, max = pageLimits$hpUnknowns$max, step = 1),
      shiny::tags$h4("Defence hypothesis (Hd)"),
      shiny::checkboxGroupInput(ns("hdKnown"), "Known contributors", character()),
      shiny::numericInput(ns("hdUnknowns"), "Unknown contributors", 1, min = 0, max = pageLimits$hdUnknowns$max, step = 1),
      shiny::selectInput(ns("relativeOf"), "Under Hd, the first unknown (U1) is a relative of",
                         c("nobody" = "")),
      shiny::selectInput(ns("relationship"), "Relationship", names(relationshipIbd))
    ),
    shiny::column(3,
      shiny::tags$h4("Model settings"),
      limitedInput(ns, "fst", d$fst, 0.01),
      limitedInput(ns, "threshold", d$threshold, 1),
      limitedInput(ns, "dropin", d$dropin, 0.01),
      limitedInput(ns, "dropinRate", d$dropinRate, 0.001),
      shiny::checkboxInput(ns("dropMarkers"), "Leave out markers that the frequency table or the kit lacks", FALSE),
      shiny::radioButtons(ns("missingRows"), "A replicate without a row for a marker",
                          c("is an error" = "error", "detected nothing there" = "nothing detected"))
    ),
    shiny::column(5,
      shiny::tags$h4("As the fits will use them"),
      shiny::uiOutput(ns("messages")),
      shiny::tags$div(class = "settings-table", shiny::tableOutput(ns("settingsTable"))),
      shiny::verbatimTextOutput(ns("hypothesesText"))
    )
  )
}

hypothesesServer <- function(id, data) {
  shiny::moduleServer(id, function(input, output, session) {
    # The people to choose from follow the references; while a case record
    # is being opened, its choices stand (not those the browser last sent).
    pending <- shiny::reactiveVal(NULL)
    chosen <- function(name) {
      p <- shiny::isolate(pending())
      if (!is.null(p)) p[[name]] else shiny::isolate(input[[name]])
    }
    shiny::observe({
      people <- names(data$references())
      for (which in c("hpKnown", "hdKnown")) {
        shiny::updateCheckboxGroupInput(session, which, choices = people, selected = intersect(chosen(which), people))
      }
      shiny::updateSelectInput(session, "relativeOf", choices = c("nobody" = "", people),
                               selected = intersect(chosen("relativeOf"), people))
    })
    # The settings every analysis of the case shares (hypothesis(),
    # searchDatabase(), compareContributors(), nonContributorTest()): the
    # model's, the kit when one was read, and the rules for markers and
    # rows that the files lack.
    settings <- shiny::reactive({
      c(list(fst = input$fst, threshold = input$threshold, dropin = input$dropin, dropinRate = input$dropinRate),
        if (!is.null(data$kit) && !is.null(data$kit())) list(kit = data$kit()),
        list(dropMarkers = isTRUE(input$dropMarkers),
             missingRows = if (is.null(input$missingRows)) "error" else input$missingRows))
    })
    relatives <- shiny::reactive({
      of <- input$relativeOf
      if (is.null(of) || !nzchar(of) || !isTRUE(input$hdUnknowns >= 1)) return(list())
      list(U1 = list(of = of, ibd = input$relationship))
    })
    built <- shiny::reactive({
      evidence <- data$evidence(); refs <- data$references(); freq <- data$frequencies()
      if (is.null(evidence) || is.null(refs) || is.null(freq)) {
        return(list(notice = "Read the evidence, the reference profiles and a frequency table on the Data page."))
      }
      problems <- unlist(lapply(c("hpUnknowns", "hdUnknowns", "fst", "threshold", "dropin", "dropinRate"),
                                function(n) pageNumberProblem(n, input[[n]])))
      if (length(problems)) return(list(error = paste(problems, collapse = "\n")))
      s <- settings()
      make <- function(known, unknowns, relatives = list()) {
        do.call(hypothesis, c(list(evidence, freq, known = as.character(known), unknowns = unknowns,
                                   references = refs, relatives = relatives), s))
      }
      built <- withMessages(list(Hp = make(input$hpKnown, input$hpUnknowns),
                                 Hd = make(input$hdKnown, input$hdUnknowns, relatives())))
      if (!is.null(built$error)) built$error <- inWords(built$error)
      built$warnings <- inWords(built$warnings)
      built
    })
    hypotheses <- shiny::reactive(built()$value)
    output$messages <- shiny::renderUI(messagesBlock(built()))
    output$settingsTable <- shiny::renderTable({
      h <- hypotheses()
      shiny::req(h)
      hypothesisSettings(h$Hp, h$Hd)
    })
    output$hypothesesText <- shiny::renderPrint({
      h <- hypotheses()
      shiny::req(h)
      cat("Hp\n"); print(h$Hp); cat("\nHd\n"); print(h$Hd)
    })
    # The controls set to the arguments of an opened record's hypotheses
    # (after the Data page has its files); gives, in words, what of them
    # the page cannot show.
    restore <- function(arguments) {
      hp <- arguments$hp
      hd <- arguments$hd
      relative <- if (length(hd$relatives) == 1 && identical(names(hd$relatives), "U1")) hd$relatives$U1
      choices <- list(hpKnown = as.character(hp$known), hdKnown = as.character(hd$known),
                      relativeOf = if (!is.null(relative)) as.character(relative$of) else "")
      pending(choices)
      session$onFlushed(function() pending(NULL), once = TRUE)
      people <- names(shiny::isolate(data$references()))
      for (which in c("hpKnown", "hdKnown")) {
        shiny::updateCheckboxGroupInput(session, which, choices = people, selected = choices[[which]])
      }
      shiny::updateSelectInput(session, "relativeOf", choices = c("nobody" = "", people), selected = choices$relativeOf)
      if (is.character(relative$ibd) && relative$ibd %in% names(relationshipIbd)) {
        shiny::updateSelectInput(session, "relationship", selected = relative$ibd)
      }
      shiny::updateNumericInput(session, "hpUnknowns", value = hp$unknowns)
      shiny::updateNumericInput(session, "hdUnknowns", value = hd$unknowns)
      for (name in c("fst", "threshold", "dropin", "dropinRate")) {
        shiny::updateNumericInput(session, name, value = hd[[name]][1])
      }
      shiny::updateCheckboxInput(session, "dropMarkers", value = isTRUE(hd$dropMarkers))
      shiny::updateRadioButtons(session, "missingRows", selected = hd$missingRows)
      notes <- character()
      for (name in c("fst", "threshold", "dropin", "dropinRate", "dropMarkers", "missingRows")) {
        if (!identical(hp[[name]], hd[[name]])) {
          notes <- c(notes, sprintf("The record's Hp and Hd differ in %s: the Hypotheses page shows Hd's.", name))
        }
        if (length(hd[[name]]) > 1) {
          notes <- c(notes, sprintf("The record gives %s per replicate: the Hypotheses page shows the first.", name))
        }
      }
      if (length(hd$relatives) && is.null(relative) || !is.null(relative) && !is.character(relative$ibd) ||
          length(hp$relatives)) {
        notes <- c(notes, "The record's relatives are more than the Hypotheses page can show.")
      }
      if (length(hp$parameters) || length(hd$parameters)) {
        notes <- c(notes, "The record's hypotheses fix parameters, which the Hypotheses page cannot set.")
      }
      if (!setequal(hp$typed, people) || !setequal(hd$typed, people)) {
        notes <- c(notes, "The record's hypotheses type other people than the references hold.")
      }
      if (length(notes)) notes <- c(notes, "A new fit on the pages uses the pages' settings.")
      notes
    }
    list(hypotheses = hypotheses, settings = settings, relatives = relatives, restore = restore,
         known = shiny::reactive(list(Hp = input$hpKnown, Hd = input$hdKnown)),
         unknowns = shiny::reactive(list(Hp = input$hpUnknowns, Hd = input$hdUnknowns)))
  })
}

# The settings of a pair of hypotheses as they went into their models, in
# the case report's words (caseSettings()), after their contributors.
hypothesisSettings <- function(hp, hd) {
  typed <- function(h) if (length(h$typed)) paste(h$typed, collapse = ", ") else "nobody"
  relatives <- function(h) {
    if (!length(h$relatives)) return("none")
    paste(vapply(names(h$relatives), function(u) {
      r <- h$relatives[[u]]
      sprintf("%s related to %s, IBD probabilities %s", u, r$of, paste(format(r$ibd), collapse = ", "))
    }, ""), collapse = "; ")
  }
  first <- data.frame(setting = c("contributors", "relatives", "typed persons"),
                      Hp = c(describeHypothesis(hp), relatives(hp), typed(hp)),
                      Hd = c(describeHypothesis(hd), relatives(hd), typed(hd)), stringsAsFactors = FALSE)
  p <- caseSettings(hp)
  d <- caseSettings(hd)
  keep <- p$setting != "typed persons"
  rbind(first, data.frame(setting = p$setting[keep], Hp = p$value[keep], Hd = d$value[keep],
                          stringsAsFactors = FALSE))
}

# ---- Results --------------------------------------------------------------

resultsUI <- function(id) {
  ns <- shiny::NS(id)
  shiny::tagList(
    jobControls(ns, "fit", "Fit both hypotheses"),
    shiny::uiOutput(ns("lrSummary")),
    shiny::tabsetPanel(
      id = ns("view"),
      shiny::tabPanel("Likelihood ratio", value = "lr",
                      shiny::fluidRow(shiny::column(5, shiny::tableOutput(ns("markerTable")), csvLink(ns, "markerCsv")),
                                      shiny::column(7, shiny::plotOutput(ns("lrPlot"), height = "560px")))),
      shiny::tabPanel("Estimates", value = "estimates", shiny::tableOutput(ns("estimates")), csvLink(ns, "estimatesCsv")),
      shiny::tabPanel("Heights", value = "heights", shiny::plotOutput(ns("heights"), height = "760px")),
      shiny::tabPanel("Deconvolution", value = "deconvolution",
                      shiny::tags$p(class = "help-block",
                                    "The most probable genotype of each unknown contributor at every marker, its",
                                    "posterior probability and its ratio to the second most probable genotype.",
                                    "\"Proportion above its bound\" says only that the contributor's mixture",
                                    "proportion is not at its lower bound, so that the peaks inform its genotypes;",
                                    "how sure the genotype is, its probability and ratio say."),
                      shiny::tableOutput(ns("deconvolution")), csvLink(ns, "deconvolutionCsv")),
      shiny::tabPanel("Validation", value = "validation",
                      shiny::fluidRow(
                        shiny::column(6, shiny::plotOutput(ns("ppHp"), height = "760px"),
                                      shiny::tags$p(class = "verdict", id = ns("verdictHp"),
                                                    shiny::textOutput(ns("verdictHp"), inline = TRUE))),
                        shiny::column(6, shiny::plotOutput(ns("ppHd"), height = "760px"),
                                      shiny::tags$p(class = "verdict", id = ns("verdictHd"),
                                                    shiny::textOutput(ns("verdictHd"), inline = TRUE))))),
      shiny::tabPanel("More", value = "more",
        shiny::tags$p(class = "help-block", "Each analysis starts on its own and runs in the background; the",
                      "report includes those that ran."),
        shiny::tags$h4("Number of contributors"),
        shiny::tags$p(class = "help-block", "Hd's known contributors and 0 to 3 unknowns, fitted and compared",
                      "by BIC (compareContributors())."),
        jobControls(ns, "contributors", "Compare numbers of contributors"),
        shiny::tableOutput(ns("contributorsTable")), csvLink(ns, "contributorsCsv"),
        shiny::tags$h4("Conservative likelihood ratio"),
        shiny::tags$p(class = "help-block", "The LR over the parameters' posterior, its 5 % quantile and the",
                      "integrated LR (bayesianLR(), 4 chains of 2000 iterations per hypothesis)."),
        jobControls(ns, "bayes", "Sample the conservative LR"),
        shiny::tableOutput(ns("bayesTable")), csvLink(ns, "bayesCsv"),
        shiny::tags$h4("Non-contributor test"),
        shiny::tags$p(class = "help-block", "Random profiles from the frequency table in the place of the",
                      "person of interest (nonContributorTest())."),
        limitedInput(ns, "nonContributorsN", 1000, 100),
        jobControls(ns, "nonContributors", "Run the non-contributor test"),
        shiny::uiOutput(ns("nonContributorsProblem")),
        shiny::tags$p(id = ns("nonContributorsText"), shiny::textOutput(ns("nonContributorsSummary"))),
        csvLink(ns, "nonContributorsCsv"),
        shiny::plotOutput(ns("tippett"), height = "420px"))
    )
  )
}

# The likelihood ratio as the page states it: log10 LR to three decimals,
# as print.pellorinLR() gives it.
formatLR <- function(lr) {
  if (!finiteLR(lr)) return("log10 LR: not a finite number")
  sprintf("log10 LR = %.3f  (LR = %.3g)", lr$log10LR, 10^lr$log10LR)
}

resultsServer <- function(id, hypotheses, data = NULL, job = NULL) {
  shiny::moduleServer(id, function(input, output, session) {
    if (is.null(job)) job <- appJob(session)
    more <- list(contributors = appJob(session), bayes = appJob(session), nonContributors = appJob(session))
    shiny::observeEvent(input$fit, {
      h <- hypotheses$hypotheses()
      if (is.null(h)) {
        shiny::showNotification("Set up both hypotheses first (Data and Hypotheses pages).", type = "error")
        return()
      }
      job$start(fitCaseJob, list(hp = h$Hp, hd = h$Hd))
    })
    shiny::observeEvent(input$fitCancel, job$cancel())
    output$fitProgress <- jobProgressOutput(job, session, fitProgressText)
    result <- shiny::reactive({
      if (identical(job$state$status, "done")) job$state$result
    })
    output$lrSummary <- shiny::renderUI({
      r <- result()
      if (is.null(r)) return(shiny::tags$div(class = "lr-summary lr-none", "No likelihood ratio yet."))
      lr <- r$lr
      shiny::tags$div(class = "lr-summary",
                      shiny::tags$div(class = "lr-value", id = session$ns("lrValue"), formatLR(lr)),
                      if (!finiteLR(lr)) shiny::tags$div(class = "app-error", role = "alert", notFiniteText),
                      shiny::tags$div(sprintf("Hp: %s; Hd: %s; at fitted parameters",
                                              describeHypothesis(lr$hp$hypothesis),
                                              describeHypothesis(lr$hd$hypothesis))))
    })
    markerRows <- shiny::reactive({
      r <- result(); shiny::req(r)
      r$lr$markers[, c("marker", "log10LR", "logLikHp", "logLikHd")]
    })
    output$markerTable <- shiny::renderTable(roundedTable(markerRows()))
    output$markerCsv <- csvDownload("log10LR-per-marker", markerRows)
    output$lrPlot <- shiny::renderPlot({ r <- result(); shiny::req(r); plotLR(r$lr) }, res = 96)
    estimateRows <- shiny::reactive({
      r <- result(); shiny::req(r)
      rows <- lapply(c("Hp", "Hd"), function(which) {
        fit <- r$lr[[tolower(which)]]
        s <- summary(fit)$coefficients
        data.frame(hypothesis = which, parameter = rownames(s), estimate = s$estimate, se = s$se,
                   status = s$status, logLik = c(fit$logLik, rep(NA, nrow(s) - 1)))
      })
      do.call(rbind, rows)
    })
    output$estimates <- shiny::renderTable(roundedTable(estimateRows(), 4), na = "")
    output$estimatesCsv <- csvDownload("estimates", estimateRows)
    output$heights <- shiny::renderPlot({ r <- result(); shiny::req(r); plotHeights(r$lr) }, res = 96)
    deconvolutionRows <- shiny::reactive({
      r <- result(); shiny::req(r)
      tops <- lapply(c("Hp", "Hd"), function(which) {
        top <- r$deconvolution[[which]]$top
        if (nrow(top)) cbind(hypothesis = which, top)
      })
      tops <- do.call(rbind, tops)
      if (!is.null(tops) && is.logical(tops$determined)) tops$determined <- ifelse(tops$determined, "yes", "no (undetermined)")
      names(tops)[names(tops) == "determined"] <- "proportion above its bound"
      tops
    })
    output$deconvolutionCsv <- csvDownload("deconvolution", deconvolutionRows)
    output$deconvolution <- shiny::renderTable({
      tops <- deconvolutionRows()
      shiny::validate(shiny::need(!is.null(tops), "Neither hypothesis has an unknown contributor."))
      tops$probability <- formatC(tops$probability, digits = 4, format = "g")
      tops$ratio <- formatC(tops$ratio, digits = 3, format = "g")
      tops
    })
    for (which in c("Hp", "Hd")) local({
      w <- which
      output[[paste0("pp", w)]] <- shiny::renderPlot({
        r <- result(); shiny::req(r); plotPP(r$validation[[w]])
      }, res = 96)
      output[[paste0("verdict", w)]] <- shiny::renderText({
        r <- result(); shiny::req(r)
        paste0(w, ": ", validationVerdict(r$validation[[w]]))
      })
    })
    # The optional analyses, on the fits of the Results page (the
    # conservative LR and the non-contributor test) or on the case's data.
    fitsOrNotice <- function() {
      r <- shiny::isolate(result())
      if (is.null(r)) shiny::showNotification("Fit both hypotheses first.", type = "error")
      r
    }
    shiny::observeEvent(input$contributors, {
      h <- hypotheses$hypotheses()
      if (is.null(h)) {
        shiny::showNotification("Set up both hypotheses first (Data and Hypotheses pages).", type = "error")
        return()
      }
      more$contributors$start(contributorsJob, list(hd = h$Hd))
    })
    shiny::observeEvent(input$bayes, {
      r <- fitsOrNotice()
      if (!is.null(r)) more$bayes$start(bayesJob, list(fp = r$lr$hp, fd = r$lr$hd))
    })
    problem <- shiny::reactiveVal(NULL)
    output$nonContributorsProblem <- shiny::renderUI({
      if (!is.null(problem())) shiny::tags$div(class = "app-error", role = "alert", problem())
    })
    shiny::observeEvent(input$nonContributors, {
      r <- fitsOrNotice()
      if (is.null(r)) return()
      n <- input$nonContributorsN
      problem(c(pageNumberProblem("nonContributorsN", n),
                if (is.numeric(n) && !is.na(n)) nonContributorMemoryProblem(n, length(r$lr$hd$hypothesis$markers)))[1])
      if (!is.null(problem())) return()
      # The test takes the case (files, people, settings) from the fits.
      more$nonContributors$start(nonContributorsJob, list(fp = r$lr$hp, fd = r$lr$hd, n = input$nonContributorsN))
    })
    for (name in names(more)) local({
      n <- name
      shiny::observeEvent(input[[paste0(n, "Cancel")]], more[[n]]$cancel())
      output[[paste0(n, "Progress")]] <- jobProgressOutput(more[[n]], session)
    })
    # A new fit makes the earlier optional results stale: they go.
    shiny::observeEvent(input$fit, {
      for (j in more) j$clear()
      problem(NULL)
    }, priority = 1)
    done <- function(j) if (identical(j$state$status, "done")) j$state$result
    extras <- shiny::reactive(list(contributors = done(more$contributors), bayes = done(more$bayes),
                                   nonContributors = done(more$nonContributors)))
    contributorRows <- shiny::reactive({ x <- done(more$contributors); shiny::req(x); contributorsShown(x) })
    output$contributorsTable <- shiny::renderTable(contributorRows(), na = "")
    output$contributorsCsv <- csvDownload("number-of-contributors", contributorRows)
    bayesRows <- shiny::reactive({ x <- done(more$bayes); shiny::req(x); bayesTable(x) })
    output$bayesTable <- shiny::renderTable(bayesRows())
    output$bayesCsv <- csvDownload("conservative-LR", bayesRows)
    nonContributorRows <- shiny::reactive({ x <- done(more$nonContributors); shiny::req(x); nonContributorTable(x) })
    output$nonContributorsCsv <- csvDownload("non-contributor-test", nonContributorRows)
    output$nonContributorsSummary <- shiny::renderText({
      x <- done(more$nonContributors); shiny::req(x); nonContributorSummary(x)
    })
    output$tippett <- shiny::renderPlot({ x <- done(more$nonContributors); shiny::req(x); plotTippett(x) },
                                        res = 96)
    # The fits and results of an opened case record.
    restore <- function(opened) {
      job$restore(opened$result)
      for (name in names(more)) more[[name]]$restore(opened[[name]])
      problem(NULL)
      if (!is.null(opened$nonContributors)) {
        shiny::updateNumericInput(session, "nonContributorsN", value = opened$nonContributors$n)
      }
    }
    list(result = result, job = job, more = more, extras = extras, restore = restore)
  })
}

# ---- Database -------------------------------------------------------------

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

# ---- Report ---------------------------------------------------------------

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
  read <- list(evidence = f$evidence, references = f$references, "frequency table" = data$frequencyRead(),
               kit = f$kit)
  names <- vapply(read, function(x) if (is.null(x) || !is.null(x$error)) NA_character_ else x$name, "")
  names[!is.na(names)]
}

# ---- Case records -----------------------------------------------------------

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
        stageInputs(list(f$evidence, f$references, shiny::isolate(data$frequencyRead()), f$kit, db), staging)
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
    list(job = job, parts = parts)
  })
}

# ---- Help -----------------------------------------------------------------

helpUI <- function(maxUpload = appUploadLimit) {
  shiny::fluidRow(shiny::column(8,
    shiny::tags$h3("Working through a case"),
    shiny::tags$ol(
      shiny::tags$li("Data: upload the evidence (a peak table export with Sample Name, Marker, Allele n, Height n ",
                     "and optionally Size n), the reference profiles in the same layout, a frequency table ",
                     "or the shipped Norwegian one, and optionally the kit's bin set for fragment sizes. Every ",
                     "file is read by the package's readers; an error shows next to its upload."),
      shiny::tags$li("Hypotheses: choose the known contributors and the number of unknowns of Hp and Hd, a ",
                     "relative, fst, the detection threshold and drop-in. The table shows the settings as the ",
                     "fits will use them."),
      shiny::tags$li("Results: fit both hypotheses. The likelihood ratio, the estimates, the deconvolution and ",
                     "the validation appear when the fits end; More has the number of contributors, the ",
                     "conservative LR and the non-contributor test."),
      shiny::tags$li("Database: search a database of reference profiles for the unknown contributor of Hd."),
      shiny::tags$li("Save and report: save the case as one case record (its files, hypotheses, fits and ",
                     "results), and write and download the case report, with the optional analyses that ran. ",
                     "Every results table also downloads as CSV, from the link under it.")),
    shiny::tags$h3("Going on with a saved case"),
    shiny::tags$p("Open a case record at the top of the Data page. Its checksums are verified first; a record ",
                  "that was changed or is damaged is refused, with the reason. The pages then show the ",
                  "record's files, its hypotheses' settings, its fits and results, as when it was saved: ",
                  "change a setting and fit again, run more analyses, or save the case anew."),
    shiny::tags$h3("Where the work runs"),
    shiny::tags$p("Fits, searches and the report run in a background R process, so the page stays usable; ",
                  "Cancel stops them. They run under the future plan of the R session that started the ",
                  "application. Every browser tab is a case of its own."),
    shiny::tags$h3("Exposing the application"),
    shiny::tags$p("pellorinApp() listens on 127.0.0.1, this computer only. Started with another host ",
                  "(host = \"0.0.0.0\"), anyone who can reach the port can upload files and run computations ",
                  "under your user account: the application has no login, no encryption and no limit on ",
                  "the number of sessions. Put it behind an authenticating, encrypting proxy before you do."),
    shiny::tags$p(sprintf("Uploads are limited to %s (a limit set when the application is started), ", formatBytes(maxUpload)),
                  "read only by the package's readers and kept in a temporary directory of the session, ",
                  "removed when the session ends.")
  ))
}
