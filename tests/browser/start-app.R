# Starts pellorinApp() for the browser test on a free port of the loopback
# interface; Shiny prints "Listening on http://127.0.0.1:<port>" when it
# is ready. The log (this process's output) is checked for R errors.
# Usage: Rscript start-app.R
suppressPackageStartupMessages(library(pellorin))
options(shiny.fullstacktrace = TRUE, warn = 1)
port <- httpuv::randomPort(host = "127.0.0.1")
pellorinApp(host = "127.0.0.1", port = port, launch.browser = FALSE)
