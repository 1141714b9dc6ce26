# Writes the R package's field vectors from the library's field list
# (src/base/model_fields.h): modelArguments (positions 2 to 42 of the allcomb
# entry points), cumprobArguments (positions 3 to 44 of the cumulative
# one), modelFields (the fields of a pellorinModel, in the order
# the registered routines read them) and doubleArguments (the fields of
# element type double). Run by scripts/build-rpkg into the package's R/ and
# by CMake for the R host tests; model_fields_test compares what it writes
# with the list as the compiler sees it.
#
# Usage: Rscript scripts/model-fields.R <model_fields.h> <output .R file>
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2) stop("usage: Rscript model-fields.R <model_fields.h> <output .R file>")
lines <- readLines(args[1])
row <- "^ *X\\(([A-Za-z]+), *(int|double), *(scalar|array), *(model|call|cumprob), *\"([^\"]*)\"\\) *\\\\?$"
rows <- grep("^ *X\\(", lines, value = TRUE)
bad <- rows[!grepl(row, rows)]
if (length(bad)) stop("model-fields.R: a field row it cannot read: ", bad[1])
field <- function(i) sub(row, paste0("\\", i), rows)
name <- field(1)
type <- field(2)
use <- field(4)
if (!length(name) || anyDuplicated(name)) stop("model-fields.R: no fields, or a name twice")
vector <- function(variable, values, comment) {
  quoted <- paste0("\"", values, "\"")
  # Wrapped at about 100 characters.
  out <- character()
  line <- "  "
  for (i in seq_along(quoted)) {
    item <- paste0(quoted[i], if (i < length(quoted)) ",")
    if (nchar(line) + nchar(item) > 98 && line != "  ") {
      out <- c(out, sub(" $", "", line))
      line <- "  "
    }
    line <- paste0(line, item, " ")
  }
  c(comment, paste0(variable, " <- c("), out, sub(" $", "", line), ")", "")
}
allcomb <- name[use != "cumprob"]
fields <- c(name[use == "model"], name[use == "cumprob"])
text <- c(
  "# Written by scripts/model-fields.R from the library's field list",
  "# (src/base/model_fields.h); not to be edited by hand.",
  "",
  vector("modelArguments", allcomb, "# Positions 2 to 42 of loglikGamma_allcomb1 and loglikGamma_allcomb2, in order."),
  vector("cumprobArguments", name, "# Positions 3 to 44 of loglikGamma_cumprob, in order."),
  vector("modelFields", fields,
         c("# The fields of a pellorinModel, in this order (registration.cpp reads them",
           "# by position and checks their names): the model arguments without",
           "# threadCount, then dropinLogCumulative.")),
  vector("doubleArguments", name[type == "double"], "# The fields whose elements are doubles; every other one holds integers.")
)
writeLines(text[-length(text)], args[2])
