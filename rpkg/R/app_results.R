# The Results page: the fits of both hypotheses, what they give, and the optional analyses.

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

# The Results page: the fits of both hypotheses and what they give (the
# LR overall and per marker, estimates, heights, deconvolution, PP-plots),
# and the optional analyses on them.
resultsServer <- function(id, hypotheses, data = NULL, job = NULL) {
  shiny::moduleServer(id, function(input, output, session) {
    if (is.null(job)) job <- appJob(session)
    result <- fitControls(input, output, session, hypotheses, job)
    fitOutputs(output, session, result)
    optional <- optionalAnalyses(input, output, session, hypotheses, result)
    more <- optional$more
    # The fits and results of an opened case record.
    restore <- function(opened) {
      job$restore(opened$result)
      for (name in names(more)) more[[name]]$restore(opened[[name]])
      optional$problem(NULL)
      if (!is.null(opened$nonContributors)) {
        shiny::updateNumericInput(session, "nonContributorsN", value = opened$nonContributors$n)
      }
    }
    list(result = result, job = job, more = more, extras = optional$extras, restore = restore)
  })
}

# The fit of both hypotheses in the background, its progress and Cancel;
# the result (LR, deconvolution, validation) once it is done.
fitControls <- function(input, output, session, hypotheses, job) {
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
  shiny::reactive({
    if (identical(job$state$status, "done")) job$state$result
  })
}

# What the fits give, each table with its CSV download.
fitOutputs <- function(output, session, result) {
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
  deconvolutionOutputs(output, result)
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
  invisible()
}

# The unknown contributors' most probable genotypes under both hypotheses.
deconvolutionOutputs <- function(output, result) {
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
  invisible()
}

# The optional analyses, on the fits of the Results page (the conservative
# LR and the non-contributor test) or on the case's data (the number of
# contributors), each a background job; a new fit makes the earlier ones
# stale, and they go.
optionalAnalyses <- function(input, output, session, hypotheses, result) {
  more <- list(contributors = appJob(session), bayes = appJob(session), nonContributors = appJob(session))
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
  list(more = more, problem = problem, extras = extras)
}
