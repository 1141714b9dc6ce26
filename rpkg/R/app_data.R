# The Data page: the uploads of the evidence, references, frequency table and kits, read in the
# background, with what was read and a view of the evidence. With two kits
# read, each replicate (sample) of the evidence takes the kit chosen for
# it; with one, every replicate takes it, as hypothesis(..., kit = kit).

# The slots of the kit uploads, in the page's order: the first is the
# kit of every replicate that no other is chosen for.
kitSlots <- c("kit", "kit2")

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
      uploadInput(ns, "kit", "Kit: fragment sizes (bin set export), optional"),
      uploadInput(ns, "kit2", "Second kit, for replicates typed with another kit (optional)"),
      shiny::uiOutput(ns("kitChoices"))
    ),
    shiny::mainPanel(
      shiny::tabsetPanel(
        id = ns("view"),
        shiny::tabPanel("Electropherogram", value = "epg", shiny::plotOutput(ns("epg"), height = "720px")),
        shiny::tabPanel("Evidence", value = "evidence", shiny::tableOutput(ns("evidenceTable"))),
        shiny::tabPanel("References", value = "references", shiny::tableOutput(ns("referencesTable"))),
        shiny::tabPanel("Frequencies", value = "frequencies", shiny::tableOutput(ns("frequenciesTable"))),
        shiny::tabPanel("Kits", value = "kits",
                        shiny::tags$p(class = "help-block",
                                      "Each kit's markers with the laboratory's calibration that the kit file gives:",
                                      "the detection threshold (RFU) and the expected back and forward stutter",
                                      "proportions, which the model uses at that marker, and the dye."),
                        shiny::tableOutput(ns("kitsTable")))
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

# Each kit's markers as the Kits tab shows them: the alleles with sizes,
# their size range, and the calibration columns that the kit gives
# (detection threshold, back and forward stutter, dye); a column that no
# kit gives is left out.
kitMarkerRows <- function(kits) {
  rows <- lapply(kits, function(k) {
    markers <- unique(k$marker)
    at <- match(k$marker, markers)
    span <- vapply(seq_along(markers), function(i) {
      sizes <- k$size[at == i & !is.na(k$size)]
      if (length(sizes)) sprintf("%.1f to %.1f", min(sizes), max(sizes)) else ""
    }, "")
    cal <- kitCalibration(k)
    given <- function(v) if (is.null(cal)) rep(NA, length(markers)) else cal[[v]]
    data.frame(kit = kitName(k), marker = markers, alleles = tabulate(at, length(markers)), "sizes (bp)" = span,
               "threshold (RFU)" = as.double(given("threshold")), "back stutter" = as.double(given("backStutter")),
               "forward stutter" = as.double(given("forwardStutter")), dye = as.character(given("dye")),
               check.names = FALSE, stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, unname(rows))
  calibration <- c("threshold (RFU)", "back stutter", "forward stutter", "dye")
  out[, setdiff(names(out), calibration[vapply(out[calibration], function(v) all(is.na(v)), NA)]), drop = FALSE]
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
    files <- shiny::reactiveValues(evidence = NULL, references = NULL, frequencies = NULL, kit = NULL, kit2 = NULL)
    shipped <- system.file("extdata", "norSTR_NorskDB_v2023.txt", package = "pellorin")
    kinds <- c(evidence = "peaks", references = "references", frequencies = "frequencies",
               setNames(rep("kit", length(kitSlots)), kitSlots))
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
    kits <- shiny::reactive(Filter(Negate(is.null), lapply(setNames(kitSlots, kitSlots), function(s) valueOf(files[[s]]))))
    choice <- kitChoice(input, output, session, evidence, kits)
    kit <- choice$kit
    kitOf <- choice$assignment

    output$evidenceStatus <- shiny::renderUI(uploadStatus(files$evidence, describePeaks))
    output$referencesStatus <- shiny::renderUI(uploadStatus(files$references, describeReferences))
    output$frequenciesStatus <- shiny::renderUI(uploadStatus(frequencyRead(), describeFrequencies))
    output$kitStatus <- shiny::renderUI({
      if (is.null(files$kit)) {
        shiny::tags$div(class = "upload-status", if (is.null(files$kit2)) "no kit: sizes from the peak table, if any"
                        else "no first kit: every replicate takes the second")
      } else {
        uploadStatus(files$kit, describeKit)
      }
    })
    output$kit2Status <- shiny::renderUI(if (!is.null(files$kit2)) uploadStatus(files$kit2, describeKit))
    output$kitsTable <- shiny::renderTable({
      shiny::validate(shiny::need(length(kits()), "No kit read."))
      roundedTable(kitMarkerRows(kits()), 3)
    }, na = "")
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
      for (slot in c("evidence", "references", kitSlots)) files[[slot]] <- opened$data[[slot]]
      choice$restore(opened$data$kitOf)
      shipped <- isTRUE(opened$shippedFrequencies)
      files$frequencies <- if (!shipped) opened$data$frequencies
      shiny::updateRadioButtons(session, "frequencySource", selected = if (shipped) "shipped" else "upload")
    }
    list(evidence = evidence, references = references, frequencies = frequencies, kit = kit, files = files,
         kits = kits, kitOf = kitOf, frequencyRead = frequencyRead, readers = readers, restore = restore)
  })
}

# The kit of each replicate: with two kits read, a choice per sample of
# the evidence (the first kit unless another is chosen). `kit` is what
# hypothesis() takes: the one kit when every replicate has the same
# (as with one kit read), else a list of kits named by sample. An opened
# record's choices stand until the page's controls show them or a new
# file is uploaded.
kitChoice <- function(input, output, session, evidence, kits) {
  pending <- shiny::reactiveVal(NULL)
  samples <- shiny::reactive(if (!is.null(evidence())) unique(c(attr(evidence(), "markers")$sample, evidence()$sample)))
  assignment <- shiny::reactive({
    k <- kits()
    s <- samples()
    if (length(k) < 2 || !length(s)) return(NULL)
    p <- pending()
    setNames(vapply(seq_along(s), function(i) {
      v <- if (!is.null(p) && s[i] %in% names(p)) p[[s[i]]] else input[[paste0("kitOf", i)]]
      if (length(v) == 1 && v %in% names(k)) v else names(k)[1]
    }, ""), s)
  })
  kit <- shiny::reactive({
    k <- kits()
    a <- assignment()
    if (!length(k)) return(NULL)
    if (is.null(a) || length(unique(a)) == 1) return(k[[if (is.null(a)) 1 else a[[1]]]])
    lapply(a, function(slot) k[[slot]])
  })
  # A choice the page sends replaces the record's for its sample.
  watched <- 0L
  shiny::observe({
    while (watched < length(samples())) {
      watched <<- watched + 1L
      local({
        i <- watched
        shiny::observeEvent(input[[paste0("kitOf", i)]], {
          p <- pending()
          s <- shiny::isolate(samples())
          if (!is.null(p) && i <= length(s)) pending(if (length(p) > 1) p[names(p) != s[i]])
        }, ignoreInit = TRUE)
      })
    }
  })
  shiny::observeEvent(list(input$evidence, input$kit, input$kit2), pending(NULL), ignoreInit = TRUE)
  output$kitChoices <- shiny::renderUI({
    k <- kits()
    s <- samples()
    if (length(k) < 2) return(NULL)
    if (!length(s)) return(shiny::tags$div(class = "help-block", "Read the evidence to choose each replicate's kit."))
    a <- shiny::isolate(assignment())
    labels <- setNames(names(k), sprintf("%s (%s)", vapply(k, kitName, ""), ifelse(names(k) == kitSlots[1], "first kit",
                                                                                   "second kit")))
    shiny::tags$div(class = "kit-choices", shiny::tags$h5("Kit of each replicate"),
                    lapply(seq_along(s), function(i) {
                      shiny::selectInput(session$ns(paste0("kitOf", i)), s[i], labels, selected = a[[i]], selectize = FALSE)
                    }))
  })
  restore <- function(kitOf) {
    pending(kitOf)
    for (i in seq_along(kitOf)) shiny::updateSelectInput(session, paste0("kitOf", i), selected = kitOf[[i]])
  }
  list(kit = kit, assignment = assignment, restore = restore)
}
