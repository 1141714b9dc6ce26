# A tiny assertion helper for the R host tests: no packages needed. Each
# test() block reports its failures; finish() exits non-zero if any failed.

failures <- 0L
current <- ""

test <- function(name, code) {
  current <<- name
  before <- failures
  result <- tryCatch({ code; NULL }, error = function(e) e)
  if (inherits(result, "error")) {
    failures <<- failures + 1L
    cat("ERROR in [", name, "]: ", conditionMessage(result), "\n", sep = "")
  }
  cat(if (failures == before) "ok    " else "FAIL  ", name, "\n", sep = "")
}

fail <- function(...) {
  failures <<- failures + 1L
  cat("  failed in [", current, "]: ", ..., "\n", sep = "")
}

# Elementwise |got - want| <= max(abs, rel * |want|); NaN matches NaN and
# infinities must match exactly.
expectNear <- function(got, want, rel = 0, abs = 0, what = "") {
  if (length(got) != length(want)) {
    return(fail(what, " length ", length(got), ", expected ", length(want)))
  }
  same <- (is.nan(got) & is.nan(want)) | (!is.na(got) & !is.na(want) & got == want)
  close <- !is.na(got) & !is.na(want) & is.finite(want) &
    abs(got - want) <= pmax(abs, rel * abs(want))
  bad <- which(!(same | close))
  if (length(bad)) {
    i <- bad[1]
    fail(what, " element ", i, " of ", length(got), ": got ", format(got[i], digits = 17),
         ", expected ", format(want[i], digits = 17), " (", length(bad), " differ)")
  }
}

expectIdentical <- function(got, want, what = "") {
  if (!identical(got, want)) {
    fail(what, " not identical: got ", paste(format(head(got), digits = 17), collapse = " "),
         ", expected ", paste(format(head(want), digits = 17), collapse = " "))
  }
}

expectTrue <- function(cond, what) if (!isTRUE(cond)) fail(what)

finish <- function() {
  cat(if (failures == 0) "all R host tests passed\n" else paste(failures, "failure(s)\n"))
  quit(save = "no", status = if (failures == 0) 0 else 1)
}
