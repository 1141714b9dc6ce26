# The Help page.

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
