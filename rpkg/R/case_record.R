# A case record: one zip archive that a laboratory can archive, mail and
# open on another machine. It holds every input file of a case byte for
# byte (inputs/), case.json (each input's name, role, size and SHA-256, the
# settings and seeds, the versions, and every figure of the results) and
# objects.rds (the fits and results, to go on from). readCase() checks
# every checksum before it trusts anything; replayCase() recomputes every
# figure from the archived files.

# The version of the record's layout that this package writes and reads.
caseFormat <- 1L

# The roles of a case's inputs, and the readers that read them back.
inputRoles <- c("evidence", "references", "frequencies", "kit", "candidates")

# --- Inputs -------------------------------------------------------------------

# What a reader gives, without what depends on where the file lay (the
# path, line numbers): two inputs with the same content read the same.
inputContent <- function(x, role) {
  bare <- function(v) {
    if (is.list(v) && !is.data.frame(v)) {
      out <- lapply(v, bare)
      attributes(out) <- if (!is.null(names(v))) list(names = names(v))
      return(out)
    }
    attributes(v) <- if (!is.null(names(v))) list(names = names(v))
    v
  }
  profiles <- function(p) lapply(bare(p), function(g) lapply(g, function(a) {
    a <- as.character(a)
    a[is.na(a)] <- ""
    a
  }))
  switch(role,
    evidence = {
      listed <- attr(x, "markers")
      sample <- as.character(x$sample)
      marker <- as.character(x$marker)
      allSamples <- c(as.character(listed$sample), sample)
      allMarkers <- c(as.character(listed$marker), marker)
      rows <- list(sample = sample, marker = marker, allele = as.character(x$allele), height = as.double(x$height))
      if ("size" %in% names(x) && !all(is.na(x$size))) rows$size <- as.double(x$size)
      o <- order(rows$sample, rows$marker, rows$allele)
      list(samples = unique(allSamples), markers = unique(allMarkers),
           pairs = sort(unique(paste(allSamples, allMarkers, sep = "\r"))), rows = lapply(rows, `[`, o))
    },
    references = , candidates = profiles(x),
    frequencies = lapply(bare(x), as.double),
    kit = c(list(marker = as.character(x$marker), allele = as.character(x$allele), size = as.double(x$size),
                 name = attr(x, "name", exact = TRUE)), calibrationContent(x)))
}

# A number as text that reads back as the same double.
exactNumber <- function(x) {
  vapply(as.double(x), function(v) {
    if (is.na(v)) return("")
    for (digits in 15:17) {
      text <- sprintf("%.*g", digits, v)
      if (as.numeric(text) == v) return(text)
    }
    text
  }, "")
}

# An input object written as the readers read it.
writeInput <- function(x, role, path) {
  table <- function(d) utils::write.table(d, path, sep = "\t", quote = TRUE, qmethod = "double",
                                           row.names = FALSE, na = "", fileEncoding = "UTF-8")
  switch(role,
    evidence = {
      content <- inputContent(x, "evidence")
      pairs <- do.call(rbind, strsplit(content$pairs, "\r", fixed = TRUE))
      pairs <- pairs[order(match(pairs[, 2], content$markers), match(pairs[, 1], content$samples)), , drop = FALSE]
      keys <- paste(pairs[, 1], pairs[, 2], sep = "\r")
      key <- paste(x$sample, x$marker, sep = "\r")
      width <- max(1L, tabulate(match(key, keys), length(keys)))
      sized <- !is.null(content$rows$size)
      cells <- lapply(keys, function(k) {
        r <- x[key == k, , drop = FALSE]
        pad <- function(v) c(v, rep("", width - length(v)))
        c(strsplit(k, "\r", fixed = TRUE)[[1]], pad(as.character(r$allele)), pad(exactNumber(r$height)),
          if (sized) pad(exactNumber(r$size)))
      })
      d <- as.data.frame(do.call(rbind, cells), stringsAsFactors = FALSE)
      names(d) <- c("Sample Name", "Marker", paste("Allele", seq_len(width)), paste("Height", seq_len(width)),
                    if (sized) paste("Size", seq_len(width)))
      table(d)
    },
    references = , candidates = {
      rows <- lapply(names(x), function(person) {
        p <- x[[person]]
        if (!length(p)) return(NULL)
        g <- vapply(p, function(a) c(as.character(a), "", "")[1:2], character(2))
        data.frame(`Sample Name` = person, Marker = names(p), `Allele 1` = g[1, ], `Allele 2` = g[2, ],
                   check.names = FALSE, stringsAsFactors = FALSE)
      })
      table(do.call(rbind, rows))
    },
    frequencies = {
      lines <- unlist(lapply(names(x), function(m) c(m, paste(names(x[[m]]), exactNumber(x[[m]]), sep = "\t"), "")))
      writeLines(lines, path, useBytes = TRUE)
    },
    kit = table(cbind(data.frame(Marker = x$marker, Allele = x$allele, Size = exactNumber(x$size),
                                 stringsAsFactors = FALSE), calibrationTable(x))))
  invisible(path)
}

# An archived input read back with the package's readers.
readInput <- function(path, role, reader = list()) {
  switch(role,
    evidence = readPeaks(path),
    references = readReferences(path),
    frequencies = readFrequencies(path, minFrequency = reader$minFrequency),
    kit = readKit(path, name = reader$name),
    candidates = path)
}

# The candidates of a search as readReferences() gives profiles: from a
# file, a data frame in the reference layout or a list of profiles.
candidateProfiles <- function(candidates) {
  if (is.character(candidates) && length(candidates) == 1) {
    candidates <- utils::read.table(candidates, header = TRUE, sep = if (grepl("\t", readLines(candidates, 1L)))
      "\t" else ",", colClasses = "character", check.names = FALSE, quote = "\"", na.strings = character(),
      comment.char = "", strip.white = TRUE, blank.lines.skip = TRUE)
  }
  if (is.data.frame(candidates)) {
    header <- names(candidates)
    id <- as.character(candidates[[findColumn(header, c("Sample Name", "Sample", "SampleName", "Id"), "candidates")]])
    marker <- as.character(candidates[[findColumn(header, c("Marker", "Locus"), "candidates")]])
    alleles <- numberedColumns(header, "Allele")
    column <- function(j) {
      a <- as.character(candidates[[j]])
      a[is.na(a)] <- ""
      a
    }
    a1 <- column(alleles[1])
    a2 <- column(alleles[2])
    out <- lapply(split(seq_along(id), factor(id, unique(id))), function(i) {
      setNames(lapply(i, function(k) c(a1[k], a2[k])), marker[i])
    })
    return(out)
  }
  candidates
}

# One input of the record: the file as it is on disk where the package's
# reader gives back the object from it, else the object written in the
# readers' format (a data frame made in R, a subset of a file's rows, a
# file changed since it was read).
recordInput <- function(x, role, dir, taken) {
  reader <- switch(role, frequencies = list(minFrequency = attr(x, "minFrequency")),
                   kit = list(name = attr(x, "name", exact = TRUE)), structure(list(), names = character()))
  source <- if (role == "candidates" && is.character(x) && length(x) == 1) x else attr(x, "file", exact = TRUE)
  content <- inputContent(if (role == "candidates") candidateProfiles(x) else x, role)
  fromFile <- FALSE
  if (!is.null(source) && file.exists(source)) {
    again <- tryCatch(suppressWarnings(readInput(source, role, reader)), error = function(e) NULL)
    if (role == "candidates" && !is.null(again)) again <- candidateProfiles(again)
    fromFile <- !is.null(again) && identical(inputContent(again, role), content)
  }
  base <- if (fromFile) basename(source) else paste0(role, if (role == "frequencies") ".txt" else ".tsv")
  name <- file.path("inputs", base)
  k <- 1
  while (name %in% taken) {
    k <- k + 1
    name <- file.path("inputs", sub("(\\.[^.]*)?$", sprintf("-%d\\1", k), base))
  }
  path <- file.path(dir, name)
  dir.create(dirname(path), showWarnings = FALSE, recursive = TRUE)
  if (fromFile) {
    if (!file.copy(source, path)) stop(sprintf("could not copy the %s file '%s' into the record", role, source),
                                       call. = FALSE)
  } else {
    writeInput(if (role == "candidates") candidateProfiles(x) else x, role, path)
    again <- suppressWarnings(readInput(path, role, reader))
    if (role == "candidates") again <- candidateProfiles(again)
    if (!identical(inputContent(again, role), content)) {
      stop(sprintf("the %s cannot be written so that the package's reader gives them back unchanged", role),
           call. = FALSE)
    }
  }
  list(name = name, role = role, bytes = file.size(path), sha256 = digest::digest(file = path, algo = "sha256"),
       origin = if (fromFile) "file" else "written",
       file = if (!is.null(source)) normalizePath(source, mustWork = FALSE),
       note = if (fromFile) "the file as it is on disk" else if (is.null(source))
         "no file: written from the R object in the readers' format" else
           sprintf("written from the R object in the readers' format: the file '%s' %s", source,
                   if (file.exists(source)) "does not hold what the object holds (a subset, or changed since)" else
                     "no longer exists"),
       reader = reader, content = content)
}

# --- Settings that rebuild the fits and results ------------------------------

# The arguments of fitHypothesis() that reproduce a fit: its fixed
# parameters, bounds, seed and threads, and the starts (the fit keeps the
# runs it made, not the number asked for: the smallest number that gives
# every fit of its chain the runs it made).
fitArguments <- function(fit) {
  p <- fit$parameters
  h <- fit$hypothesis
  fixed <- list()
  mixture <- paste0("mixture.", h$contributors)
  if (length(mixture) > 1 && all(mixture %in% fit$fixed)) fixed$mixture <- p$mixture
  for (name in c("mean", "cv", "degradation")) if (name %in% fit$fixed) fixed[[name]] <- p[[name]]
  if (all(c("backStutter", "forwardStutter") %in% fit$fixed)) fixed$stutter <- p$stutter
  runs <- function(f) {
    deterministic <- if (any(startsWith(f$submodels$model, "without "))) 2L else 1L
    n <- nrow(f$starts)
    if (n > deterministic) n else 1L
  }
  starts <- max(runs(fit), if (!is.null(fit$smaller)) runs(fit$smaller), 1L)
  derivatives <- fit$derivatives
  list(fixed = fixed, lower = fit$lower, upper = fit$upper, starts = as.integer(starts), seed = fit$seed,
       threads = fit$threads, derivatives = derivatives)
}

# The settings of a record: how each hypothesis was built (its inputs by
# archive name, the arguments of hypothesis()), how each fit was run, and
# the arguments of each result.
resultSettings <- function(results, fits, arguments) {
  out <- list()
  if (!is.null(x <- results$lr)) {
    out$lr <- list(parameters = x$parameters, threads = x$hp$threads,
                   fixed = if (x$parameters == "fixed") list(Hp = x$hp$parameters, Hd = x$hd$parameters))
  }
  if (!is.null(x <- results$contributors)) {
    out$contributors <- c(list(unknowns = as.integer(x$unknowns), criterion = attr(x, "criterion"),
                               seed = attr(x, "seed"), fitSeeds = attr(x, "fitSeeds")),
                          modifyList(list(starts = 3L, threads = NULL), as.list(arguments$contributors)))
  }
  if (!is.null(x <- results$bayes)) {
    sampler <- function(s) list(iterations = s$iterations, chains = s$chains, warmup = s$warmup, seed = s$seed)
    out$bayes <- c(list(quantile = x$quantile, importance = x$importance, seed = x$seed, hp = sampler(x$hp),
                        hd = sampler(x$hd)), modifyList(list(threads = NULL), as.list(arguments$bayes)))
  }
  if (!is.null(x <- results$nonContributors)) {
    out$nonContributors <- c(list(n = x$n, seed = x$seed, person = x$person),
                             modifyList(list(threads = NULL), as.list(arguments$nonContributors)))
  }
  if (!is.null(x <- results$search)) {
    given <- !identical(attr(x, "parameters"), fits$hd$parameters)
    out$search <- c(list(parameters = if (given) attr(x, "parameters"), parametersSource = attr(x, "parametersSource"),
                         candidates = nrow(x), typed = attr(x, "conditioned")$typed),
                    modifyList(list(dropMarkers = isTRUE(fits$hd$hypothesis$inputs$arguments$dropMarkers),
                                    threads = NULL), as.list(arguments$search)))
  }
  out
}

# --- Figures ------------------------------------------------------------------

# Every number that a report of the results shows, by name: those of the
# fits hp and hd and of each result, each figure named after its part.
caseFigures <- function(fits, results) {
  parts <- c(Map(partFigures, names(fits), fits), Map(partFigures, names(results), results))
  do.call(rbind, c(list(data.frame(figure = character(), value = numeric(), stringsAsFactors = FALSE)),
                   unname(parts)))
}

partFigures <- function(name, x, top = 10L) {
  out <- list()
  add <- function(label, v) {
    if (is.null(v) || !length(v)) return()
    v <- unlist(v)
    label <- paste0(name, ".", label)
    names(v) <- if (is.null(names(v))) label else paste0(label, ".", names(v))
    out[[length(out) + 1]] <<- v
  }
  if (inherits(x, "pellorinFit")) {
    add("logLik", x$logLik)
    add("df", x$df)
    add("convergence", x$convergence)
    add("estimate", x$coefficients)
    add("se", unclass(x$se)[names(x$coefficients)])
    add("markerLogLik", x$markerLogLik)
    add("start", setNames(x$starts$logLik, x$starts$start))
    add("submodel", setNames(x$submodels$logLik, x$submodels$model))
    if (!is.null(x$smaller)) add("smaller.start", setNames(x$smaller$starts$logLik, x$smaller$starts$start))
  } else if (name == "lr") {
    add("log10LR", x$log10LR)
    add("logLikHp", x$hp$logLik)
    add("logLikHd", x$hd$logLik)
    add("marker", setNames(x$markers$log10LR, x$markers$marker))
  } else if (name == "contributors") {
    for (column in c("logLik", "df", "AIC", "BIC", "minMixture")) {
      add(column, setNames(as.double(x[[column]]), x$contributors))
    }
    add("chosen", attr(x, "chosen"))
  } else if (name == "bayes") {
    add("mle", x$mle)
    add("median", x$median)
    add("conservative", x$conservative)
    add("conservativeError", x$conservativeError)
    add("quantile", setNames(stats::quantile(x$log10LR, c(0.025, 0.975), names = FALSE), c("2.5%", "97.5%")))
    add("draws", length(x$log10LR))
    if (!is.null(x$integrated)) add("integrated", x$integrated)
    for (side in c("hp", "hd")) {
      d <- x[[side]]$diagnostics
      add(paste0(side, ".largestRhat"), max(d$Rhat))
      add(paste0(side, ".smallestESS"), min(d$ESS))
      add(paste0(side, ".acceptance"), setNames(x[[side]]$acceptance, seq_along(x[[side]]$acceptance)))
      add(paste0(side, ".mean"), setNames(d$mean, d$parameter))
    }
  } else if (name == "nonContributors") {
    q <- stats::quantile(x$log10LR, c(0.5, 0.99), names = FALSE)
    add("personLog10LR", x$personLog10LR)
    add("exceed", x$exceed)
    add("proportion", x$proportion)
    add("p.value", x$p.value)
    add("quantile", setNames(q, c("50%", "99%")))
    add("max", x$max)
    add("rank", x$rank)
    add("singleSource", sum(x$singleSource$log10LR))
  } else if (name == "search") {
    shown <- utils::head(as.data.frame(unclass(x)[c("rank", "id", "log10LR")], stringsAsFactors = FALSE), top)
    add("candidates", nrow(x))
    add("log10LR", setNames(shown$log10LR, sprintf("rank%d[%s]", shown$rank, shown$id)))
  }
  values <- unlist(out)
  data.frame(figure = names(values), value = unname(as.double(values)), stringsAsFactors = FALSE)
}

# --- Versions -----------------------------------------------------------------

# The build of the native library: the package has no build id of its
# own, so it is the SHA-256 of the installed shared object.
libraryBuild <- function() {
  so <- system.file("libs", paste0("pellorin", .Platform$dynlib.ext), package = "pellorin")
  if (!nzchar(so)) {
    so <- system.file("libs", .Platform$r_arch, paste0("pellorin", .Platform$dynlib.ext), package = "pellorin")
  }
  if (!nzchar(so)) return(list(id = NA_character_, source = "the installed shared object was not found"))
  list(id = digest::digest(file = so, algo = "sha256"),
       source = sprintf("SHA-256 of the installed shared object libs/%s", basename(so)))
}

recordVersions <- function() {
  list(package = as.character(utils::packageVersion("pellorin")), build = libraryBuild(),
       R = R.version$version.string, platform = R.version$platform)
}

# --- saveCase() ---------------------------------------------------------------

# The parts of a record checked: fits of Hp and Hd that carry their inputs,
# results that belong to them, the database a search searched, and the
# results' further arguments.
checkRecordParts <- function(fits, results, candidates, arguments) {
  for (name in c("hp", "hd")) {
    f <- fits[[name]]
    if (!inherits(f, "pellorinFit")) stop(name, " must be a fitHypothesis() result", call. = FALSE)
    inputsOf(f, name)
  }
  checkResults(fits, results)
  search <- results$search
  if (!is.null(search) && is.null(candidates)) {
    stop("search: give the database it searched (candidates = the file, data frame or profiles)", call. = FALSE)
  }
  if (!is.null(candidates) && !is.null(search)) {
    found <- names(candidateProfiles(candidates))
    if (!setequal(found, search$id)) {
      stop("candidates are not the database that search searched (other people)", call. = FALSE)
    }
  }
  if (!is.list(arguments) || (length(arguments) && is.null(names(arguments))) ||
      length(setdiff(names(arguments), c("contributors", "bayes", "nonContributors", "search")))) {
    stop("arguments must be a list named by result (contributors, bayes, nonContributors, search)", call. = FALSE)
  }
  invisible(TRUE)
}

# case.json's content: the format, the versions, every input with its
# size and SHA-256, the objects file's, the settings, the seeds and the
# figures (each also as text that reads back as the same double).
recordManifest <- function(fits, inputs, objects, settings, figures, versions) {
  r <- settings$results
  list(
    format = caseFormat, created = format(Sys.time(), "%Y-%m-%dT%H:%M:%S%z"),
    package = versions$package, build = versions$build, R = versions$R, platform = versions$platform,
    inputs = lapply(inputs, function(i) i[c("name", "role", "bytes", "sha256", "origin", "file", "note", "reader")]),
    objects = list(name = "objects.rds", bytes = file.size(objects),
                   sha256 = digest::digest(file = objects, algo = "sha256")),
    settings = settings,
    seeds = list(hp = fits$hp$seed, hd = fits$hd$seed, contributors = r$contributors$seed,
                 contributorFits = r$contributors$fitSeeds, samplerHp = r$bayes$hp$seed, samplerHd = r$bayes$hd$seed,
                 importance = r$bayes$seed, nonContributors = r$nonContributors$seed),
    figures = data.frame(figure = figures$figure, value = figures$value, exact = exactNumber(figures$value),
                         stringsAsFactors = FALSE))
}

saveCase <- function(file, hp, hd, lr = NULL, contributors = NULL, bayes = NULL, nonContributors = NULL,
                     search = NULL, candidates = NULL, arguments = list()) {
  if (!is.character(file) || length(file) != 1 || is.na(file) || !nzchar(file)) {
    stop("file must be the path of the record to write", call. = FALSE)
  }
  if (!dir.exists(dirname(file))) stop(sprintf("the folder '%s' of the record does not exist", dirname(file)), call. = FALSE)
  folder <- normalizePath(dirname(file))
  if (missing(hp) || missing(hd)) stop("a record needs the fits of Hp and Hd (hp, hd)", call. = FALSE)
  fits <- list(hp = hp, hd = hd)
  results <- Filter(Negate(is.null), list(lr = lr, contributors = contributors, bayes = bayes,
                                          nonContributors = nonContributors, search = search))
  checkRecordParts(fits, results, candidates, arguments)

  staging <- tempfile("pellorin-record-")
  dir.create(staging, mode = "0700")
  on.exit(unlink(staging, recursive = TRUE), add = TRUE)

  # The inputs, each archived once however many hypotheses share it.
  inputs <- list()
  inputOf <- function(x, role) {
    if (is.null(x)) return(NULL)
    content <- inputContent(if (role == "candidates") candidateProfiles(x) else x, role)
    for (i in inputs) if (i$role == role && identical(i$content, content)) return(i$name)
    i <- recordInput(x, role, staging, vapply(inputs, `[[`, "", "name"))
    inputs[[length(inputs) + 1]] <<- i
    i$name
  }
  hypotheses <- lapply(fits, function(f) {
    inp <- f$hypothesis$inputs
    list(inputs = list(evidence = inputOf(inp$evidence, "evidence"),
                       frequencies = inputOf(inp$frequencies, "frequencies"),
                       references = if (length(inp$references)) inputOf(inp$references, "references"),
                       kit = if (is.list(inp$kit) && !is.data.frame(inp$kit)) lapply(inp$kit, inputOf, "kit") else
                         inputOf(inp$kit, "kit")),
         contributors = f$hypothesis$contributors, arguments = inp$arguments)
  })
  candidateInput <- if (!is.null(search)) inputOf(candidates, "candidates")
  settings <- list(hypotheses = hypotheses, fits = lapply(fits, fitArguments),
                   results = resultSettings(results, fits, arguments), candidates = candidateInput)
  figures <- caseFigures(fits, results)
  versions <- recordVersions()

  saveRDS(list(format = caseFormat, fits = fits, results = results, settings = settings, figures = figures,
               versions = versions), file.path(staging, "objects.rds"))
  record <- recordManifest(fits, inputs, file.path(staging, "objects.rds"), settings, figures, versions)
  writeLines(jsonlite::toJSON(jsonReady(record), auto_unbox = TRUE, pretty = TRUE, digits = NA, na = "null", null = "null"),
             file.path(staging, "case.json"), useBytes = TRUE)

  # Written beside the destination and renamed once complete and checked:
  # a crash leaves no half record under the final name, and an existing
  # record is replaced only by a complete one.
  temporary <- tempfile(".pellorin-record-", tmpdir = folder, fileext = ".part")
  on.exit(unlink(temporary), add = TRUE)
  zipRecord(staging, c("case.json", "objects.rds", vapply(inputs, `[[`, "", "name")), temporary)
  unlink(openRecord(temporary, file)$dir, recursive = TRUE)
  if (!file.rename(temporary, file)) stop(sprintf("could not write the record '%s'", file), call. = FALSE)
  invisible(normalizePath(file))
}

# A value as jsonlite writes it with its names: named vectors as objects.
jsonReady <- function(x) {
  if (is.data.frame(x)) return(x)
  if (is.list(x)) {
    out <- lapply(x, jsonReady)
    attributes(out) <- if (!is.null(names(x))) list(names = names(x))
    return(out)
  }
  if (!is.null(names(x)) && length(x)) return(as.list(x))
  x
}

# The archive of the staged files.
zipRecord <- function(staging, files, target) {
  zip::zip(target, files = files, root = staging, mode = "mirror")
}

# --- readCase() ---------------------------------------------------------------

# Opens and checks a record into a private temporary directory: the
# extracted directory and case.json. `label` names the record in messages.
openRecord <- function(file, label = file) {
  if (!file.exists(file)) stop(sprintf("the case record '%s' does not exist", label), call. = FALSE)
  entries <- tryCatch(zip::zip_list(file), error = function(e) {
    stop(sprintf("'%s' is not a case record: it is not a zip archive (%s)", label, conditionMessage(e)), call. = FALSE)
  })
  names <- entries$filename
  parts <- strsplit(gsub("\\\\", "/", names), "/", fixed = TRUE)
  outside <- grepl("^([/\\\\]|[A-Za-z]:)", names) | vapply(parts, function(p) any(p == ".."), NA)
  if (any(outside)) {
    stop(sprintf("'%s': the archive holds the file name '%s', which leads outside the record: refused, nothing extracted",
                 label, names[outside][1]), call. = FALSE)
  }
  if (!"case.json" %in% names) stop(sprintf("'%s' is not a case record: the archive holds no case.json", label), call. = FALSE)
  dir <- tempfile("pellorin-case-")
  dir.create(dir, mode = "0700")
  ok <- FALSE
  on.exit(if (!ok) unlink(dir, recursive = TRUE))
  zip::unzip(file, exdir = dir)
  record <- tryCatch(jsonlite::fromJSON(file.path(dir, "case.json"), simplifyVector = FALSE), error = function(e) {
    stop(sprintf("'%s': its case.json is not JSON (%s)", label, conditionMessage(e)), call. = FALSE)
  })
  format <- record$format
  if (!is.numeric(format) || length(format) != 1 || format != round(format)) {
    stop(sprintf("'%s': its case.json gives no record format version", label), call. = FALSE)
  }
  if (format > caseFormat) {
    stop(sprintf("'%s' is a record of format version %d, newer than this version of the package reads (%d): update the package",
                 label, as.integer(format), caseFormat), call. = FALSE)
  }
  checkFiles(dir, record, label)
  ok <- TRUE
  list(dir = dir, record = record)
}

# Every archived file that case.json lists, present with its size and
# checksum.
checkFiles <- function(dir, record, label) {
  listed <- c(lapply(record$inputs, function(i) c(i[c("name", "bytes", "sha256")], what = sprintf("input '%s' (%s)", i$name, i$role))),
              list(c(record$objects[c("name", "bytes", "sha256")], what = "the objects (objects.rds)")))
  for (i in listed) {
    path <- file.path(dir, i$name)
    if (is.null(i$name) || !file.exists(path)) {
      stop(sprintf("'%s': %s is missing from the archive", label, i$what), call. = FALSE)
    }
    sha <- digest::digest(file = path, algo = "sha256")
    if (!identical(sha, i$sha256) || !identical(as.double(file.size(path)), as.double(i$bytes))) {
      stop(sprintf("'%s': %s does not match its checksum (recorded SHA-256 %s, %s bytes; the archive's %s, %s bytes): the record was changed",
                   label, i$what, i$sha256, format(i$bytes), sha, format(file.size(path))), call. = FALSE)
    }
  }
  invisible(TRUE)
}

readCase <- function(file) {
  if (!is.character(file) || length(file) != 1 || is.na(file)) stop("file must be the path of a case record", call. = FALSE)
  opened <- openRecord(file)
  record <- opened$record
  objects <- readRDS(file.path(opened$dir, "objects.rds"))
  inputs <- data.frame(name = vapply(record$inputs, function(i) i$name, ""),
                       role = vapply(record$inputs, function(i) i$role, ""),
                       bytes = vapply(record$inputs, function(i) as.double(i$bytes), 0),
                       sha256 = vapply(record$inputs, function(i) i$sha256, ""),
                       origin = vapply(record$inputs, function(i) i$origin, ""), stringsAsFactors = FALSE)
  structure(list(file = normalizePath(file), directory = opened$dir, format = as.integer(record$format),
                 created = record$created, versions = objects$versions, inputs = inputs, results = objects$figures,
                 settings = objects$settings, fits = objects$fits, objects = objects$results, record = record),
            class = "pellorinCase")
}

print.pellorinCase <- function(x, ...) {
  v <- x$versions
  cat(sprintf("Case record '%s' (format %d, written %s)\n", basename(x$file), x$format, x$created))
  cat(sprintf("  pellorin %s, %s, %s; library build %s\n", v$package, v$R, v$platform,
              if (is.na(v$build$id)) "unknown" else substr(v$build$id, 1, 12)))
  f <- x$results
  value <- function(name) f$value[match(name, f$figure)]
  cat(sprintf("  Hp: %s, log-likelihood %.4f\n", describeHypothesis(x$fits$hp$hypothesis), value("hp.logLik")))
  cat(sprintf("  Hd: %s, log-likelihood %.4f\n", describeHypothesis(x$fits$hd$hypothesis), value("hd.logLik")))
  o <- x$objects
  if (!is.null(o$lr)) cat(sprintf("  log10 LR %.3f over %d markers (%s parameters)\n", o$lr$log10LR, nrow(o$lr$markers),
                                  o$lr$parameters))
  if (!is.null(o$contributors)) cat(sprintf("  number of contributors: the %s picks %d\n",
                                            attr(o$contributors, "criterion"), attr(o$contributors, "chosen")))
  if (!is.null(o$bayes)) cat(sprintf("  conservative log10 LR %.3f (%g %% quantile)\n", o$bayes$conservative,
                                     100 * o$bayes$quantile))
  if (!is.null(o$nonContributors)) cat(sprintf("  non-contributor test: %d random profiles, %d reach %s's LR, p-value %.3g\n",
                                               o$nonContributors$n, o$nonContributors$exceed,
                                               o$nonContributors$person, o$nonContributors$p.value))
  if (!is.null(o$search)) cat(sprintf("  search: %d candidates, first %s (log10 LR %.3f)\n", nrow(o$search),
                                      o$search$id[1], o$search$log10LR[1]))
  cat(sprintf("  %d figures; inputs (every checksum verified):\n", nrow(f)))
  shown <- x$inputs[c("name", "role", "bytes", "sha256")]
  shown$sha256 <- paste0(substr(shown$sha256, 1, 16), "...")
  shown$origin <- ifelse(x$inputs$origin == "file", "its file", "written")
  print(shown, row.names = FALSE, right = FALSE)
  invisible(x)
}

# --- replayCase() -------------------------------------------------------------

# The saved and replayed figures side by side.
compareFigures <- function(saved, replayed) {
  out <- data.frame(figure = saved$figure, saved = saved$value,
                    replayed = replayed$value[match(saved$figure, replayed$figure)], stringsAsFactors = FALSE)
  out$identical <- mapply(identical, out$saved, out$replayed, USE.NAMES = FALSE)
  out
}

relativeDifference <- function(d) {
  r <- ifelse(d$identical, 0, abs(d$saved - d$replayed) / pmax(abs(d$saved), abs(d$replayed)))
  r[is.na(r) & !d$identical] <- Inf
  r
}

replayCase <- function(x) {
  if (is.character(x) && length(x) == 1) x <- readCase(x)
  if (!inherits(x, "pellorinCase")) stop("x must be a readCase() result or the path of a case record", call. = FALSE)
  # A case read in an earlier session: its files are opened again.
  if (!dir.exists(x$directory)) x <- readCase(x$file)
  checkFiles(x$directory, x$record, x$file)
  input <- archivedInputs(x)
  # Every seeded step draws from R's default generator (withSeed()) or
  # from its own parallel streams, whatever the session has set.
  fits <- replayFits(x$settings, input)
  out <- compareFigures(x$results, caseFigures(fits, replayResults(x$settings, fits, input)))
  here <- recordVersions()
  same <- identical(here$build$id, x$versions$build$id) && identical(here$platform, x$versions$platform) &&
    identical(here$R, x$versions$R)
  verdict <- replayVerdict(out, same, x$versions, here)
  cat(verdict, "\n", sep = "")
  attr(out, "verdict") <- verdict
  attr(out, "sameBuild") <- same
  invisible(out)
}

# The archived inputs by name, each read once with the package's reader.
archivedInputs <- function(x) {
  readers <- x$record$inputs
  names(readers) <- vapply(readers, `[[`, "", "name")
  read <- list()
  function(name) {
    if (is.null(name)) return(NULL)
    if (is.null(read[[name]])) {
      i <- readers[[name]]
      read[[name]] <<- quietly(readInput(file.path(x$directory, name), i$role, i$reader))
    }
    read[[name]]
  }
}

quietly <- function(expr) suppressWarnings(suppressMessages(expr))

# The hypotheses rebuilt from the archived files with the stored
# arguments, refitted with the stored seeds and starts.
replayFits <- function(s, input) {
  fits <- list()
  for (side in c("hp", "hd")) {
    h <- s$hypotheses[[side]]
    references <- input(h$inputs$references)
    hyp <- quietly(do.call(hypothesis, c(list(input(h$inputs$evidence), input(h$inputs$frequencies),
                                              references = if (is.null(references)) list() else references,
                                              kit = if (is.list(h$inputs$kit)) lapply(h$inputs$kit, input) else
                                                input(h$inputs$kit)), h$arguments)))
    a <- s$fits[[side]]
    fits[[side]] <- quietly(fitHypothesis(hyp, fixed = a$fixed, lower = a$lower, upper = a$upper, starts = a$starts,
                                          seed = a$seed, threads = a$threads, derivatives = a$derivatives))
  }
  fits
}

# Every saved result computed again from the replayed fits, with its
# stored arguments and seeds.
replayResults <- function(s, fits, input) {
  r <- s$results
  results <- list()
  if (!is.null(a <- r$lr)) {
    results$lr <- if (a$parameters == "fitted") likelihoodRatio(fits$hp, fits$hd, threads = a$threads) else
      quietly(likelihoodRatio(fits$hp$hypothesis, fits$hd$hypothesis, parameters = a$fixed, threads = a$threads))
  }
  h <- fits$hd$hypothesis
  if (!is.null(a <- r$contributors)) {
    given <- h$inputs$arguments
    options <- given[intersect(names(given), hypothesisOptions)]
    options$kit <- h$inputs$kit
    extra <- a[setdiff(names(a), c("unknowns", "criterion", "seed", "fitSeeds", "starts", "threads", "chunkSize"))]
    options[names(extra)] <- extra
    results$contributors <- quietly(do.call(compareContributors, c(list(
      h$inputs$evidence, h$inputs$frequencies, known = h$known, references = h$inputs$references,
      unknowns = a$unknowns, criterion = a$criterion, starts = a$starts, threads = a$threads, seed = a$seed),
      if (!is.null(a$chunkSize)) list(chunkSize = a$chunkSize), options)))
  }
  if (!is.null(a <- r$bayes)) {
    draws <- function(fit, d) sampleParameters(fit, iterations = d$iterations, chains = d$chains, seed = d$seed,
                                               warmup = d$warmup, threads = a$threads)
    results$bayes <- quietly(bayesianLR(draws(fits$hp, a$hp), draws(fits$hd, a$hd), quantile = a$quantile,
                                        importance = a$importance, seed = a$seed, threads = a$threads))
  }
  if (!is.null(a <- r$nonContributors)) {
    results$nonContributors <- quietly(nonContributorTest(fits$hp, fits$hd, n = a$n, seed = a$seed,
                                                          threads = a$threads, chunkSize = a$chunkSize))
  }
  if (!is.null(a <- r$search)) {
    results$search <- quietly(searchDatabase(fits$hd, input(s$candidates), typed = as.character(unlist(a$typed)),
                                             parameters = a$parameters, dropMarkers = a$dropMarkers,
                                             threads = a$threads))
  }
  results
}

# The replay's verdict in one line: identical bit for bit, or how far the
# figures are, and whether the record came from another build.
replayVerdict <- function(out, same, v, here) {
  worst <- max(c(0, relativeDifference(out)))
  if (same) {
    if (all(out$identical)) return(sprintf("Replayed: all %d figures identical, bit for bit.", nrow(out)))
    return(sprintf("Replayed: %d of %d figures differ (largest relative difference %.3g) on the same build and platform.",
                   sum(!out$identical), nrow(out), worst))
  }
  sprintf(paste("Replayed on another build or platform (record: pellorin %s, build %s, %s, %s; here: pellorin %s,",
                "build %s, %s, %s): %d of %d figures identical, largest relative difference %.3g."),
          v$package, substr(v$build$id, 1, 12), v$R, v$platform, here$package, substr(here$build$id, 1, 12),
          here$R, here$platform, sum(out$identical), nrow(out), worst)
}
