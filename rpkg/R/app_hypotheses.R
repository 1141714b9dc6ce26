# The Hypotheses page: Hp and Hd with their settings, as hypothesis() makes them.

# The settings' starting values are hypothesis()'s own defaults (the
# threshold's: the one of a marker that no kit sets).
hypothesisDefaults <- function() {
  d <- as.list(formals(hypothesis)[c("fst", "threshold", "dropin", "dropinRate")])
  d["threshold"] <- list(defaultThreshold)
  d
}

# The page's threshold as hypothesis() takes it: left at the default, the
# kit's per-marker thresholds apply where it has them (NULL).
pageThreshold <- function(x) if (identical(as.double(x), defaultThreshold)) NULL else x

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
      c(list(fst = input$fst, threshold = pageThreshold(input$threshold), dropin = input$dropin,
             dropinRate = input$dropinRate),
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
    # (after the Data page has its files).
    restore <- function(arguments) restoreHypotheses(session, data, pending, arguments)
    list(hypotheses = hypotheses, settings = settings, relatives = relatives, restore = restore,
         known = shiny::reactive(list(Hp = input$hpKnown, Hd = input$hdKnown)),
         unknowns = shiny::reactive(list(Hp = input$hpUnknowns, Hd = input$hdUnknowns)))
  })
}

# The Hypotheses page's controls set to the arguments of an opened
# record's hypotheses; gives, in words, what of them the page cannot show.
restoreHypotheses <- function(session, data, pending, arguments) {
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
    value <- if (is.null(hd[[name]])) hypothesisDefaults()[[name]] else hd[[name]][1]
    shiny::updateNumericInput(session, name, value = value)
  }
  shiny::updateCheckboxInput(session, "dropMarkers", value = isTRUE(hd$dropMarkers))
  shiny::updateRadioButtons(session, "missingRows", selected = hd$missingRows)
  restoreNotes(hp, hd, relative, people)
}

# What of a record's hypotheses the Hypotheses page cannot show.
restoreNotes <- function(hp, hd, relative, people) {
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
