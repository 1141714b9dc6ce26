# The Data page: the uploads of the evidence, references, frequency table and kit, read in the
# background, with what was read and a view of the evidence.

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
