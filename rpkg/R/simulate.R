# Cases simulated from the model, with known truth, for validation
# studies: contributors' genotypes drawn from a frequency table (some of
# them relatives of others), their mixture, the expected heights of the
# gamma model (mixture, peak mean, degradation over the kit's fragment
# lengths, back and forward stutter), heights drawn around them, peaks
# below the replicate's threshold not seen, drop-in peaks added; and the
# departures from the model that a validation must try. writeCase()
# writes a simulated case as the readers' files.
#
# The simulation is the model's own, written here independently of the
# analysis code: nothing in it is read from a hypothesis or a fit.

# The kits of the replicates: NULL (no kit: no fragment lengths), one kit
# for every replicate, or a list with one kit per replicate.
simulationKits <- function(kit, replicates) {
  isKit <- function(k) is.data.frame(k) && all(c("marker", "allele", "size") %in% names(k))
  if (is.null(kit)) return(rep(list(NULL), replicates))
  if (isKit(kit)) return(rep(list(kit), replicates))
  if (!is.list(kit) || !length(kit) || !all(vapply(kit, isKit, NA))) {
    stop("kit must be a kit (readKit(), or a data frame with marker, allele and size) or a list of kits, ",
         "one per replicate", call. = FALSE)
  }
  if (length(kit) != replicates) {
    stop("kit: ", length(kit), " kits for ", replicates, " replicates (give one kit per replicate)", call. = FALSE)
  }
  unname(kit)
}

# A kit's per-marker value of a calibration column (Threshold,
# BackStutter, ForwardStutter, matched as the readers match headers), or
# NA where the kit has no such column or no value at that marker.
kitColumn <- function(kit, marker, names) {
  if (is.null(kit)) return(NA_real_)
  j <- match(columnKey(names), columnKey(names(kit)))
  j <- j[!is.na(j)]
  if (!length(j)) return(NA_real_)
  v <- suppressWarnings(as.numeric(kit[[j[1]]][matchMarker(kit$marker, marker) %in% 1]))
  v <- v[!is.na(v)]
  if (length(v)) v[1] else NA_real_
}

# A per-marker setting given as one value (or, for stutter, one pair) for
# every marker, or per marker: a vector (or, for stutter, a two-column
# matrix or a data frame with marker, back and forward) named by marker.
markerSetting <- function(x, marker, name, width = 1) {
  if (is.data.frame(x)) {
    i <- matchMarker(marker, x$marker)
    if (is.na(i)) stop(name, ": no row for marker '", marker, "'", call. = FALSE)
    return(as.numeric(unlist(x[i, setdiff(names(x), "marker")]))[seq_len(width)])
  }
  if (is.matrix(x)) {
    i <- matchMarker(marker, rownames(x))
    if (is.na(i)) stop(name, ": no row for marker '", marker, "'", call. = FALSE)
    return(as.numeric(x[i, seq_len(width)]))
  }
  if (!is.null(names(x)) && length(x) != width) {
    i <- matchMarker(marker, names(x))
    if (is.na(i)) stop(name, ": no value for marker '", marker, "'", call. = FALSE)
    return(as.numeric(x[i]))
  }
  as.numeric(x)
}

# The calibration of every marker and replicate: detection threshold and
# back and forward stutter (the kit's columns where the replicate's kit
# has them, else the arguments), amplification efficiency (log-normal of
# mean 1 and log-scale spread `amplification`, one per marker and
# replicate) and the factor of the marker's stutter (log-normal of mean 1
# and spread `stutterSpread`, one per marker, as a kit's markers differ).
markerCalibration <- function(markers, kits, threshold, stutter, amplification, stutterSpread) {
  R <- length(kits)
  lognormal <- function(n, sd) stats::rlnorm(n, -sd^2 / 2, sd)
  cells <- function() matrix(NA_real_, length(markers), R, dimnames = list(markers, NULL))
  out <- list(threshold = cells(), back = cells(), forward = cells(),
              amplification = matrix(lognormal(length(markers) * R, amplification), length(markers), R,
                                     dimnames = list(markers, NULL)),
              stutterFactor = setNames(lognormal(length(markers), stutterSpread), markers))
  for (mk in markers) {
    given <- markerSetting(stutter, mk, "stutter", 2)
    for (r in seq_len(R)) {
      k <- kits[[r]]
      value <- function(column, default) {
        v <- kitColumn(k, mk, column)
        if (is.na(v)) default else v
      }
      out$threshold[mk, r] <- value(c("Threshold", "Detection Threshold"), markerSetting(threshold, mk, "threshold"))
      out$back[mk, r] <- value(c("BackStutter", "Back Stutter"), given[1]) * out$stutterFactor[[mk]]
      out$forward[mk, r] <- value(c("ForwardStutter", "Forward Stutter"), given[2]) * out$stutterFactor[[mk]]
    }
  }
  if (any(!is.finite(out$threshold)) || any(out$threshold <= 0)) stop("threshold must be positive", call. = FALSE)
  if (any(!is.finite(c(out$back, out$forward))) || any(out$back < 0 | out$forward < 0) ||
      any(out$back + out$forward >= 1)) {
    stop("stutter proportions must be 0 or more, back and forward together below 1", call. = FALSE)
  }
  out
}

# One person's genotype at a marker: two alleles drawn from the
# frequencies, or, for a relative of a person with genotype `of`, the
# alleles shared by descent (none, one or two, with the probabilities
# `ibd`) and the rest drawn.
drawGenotype <- function(f, of = NULL, ibd = c(1, 0, 0)) {
  shared <- if (is.null(of)) 0L else sample(0:2, 1, prob = ibd)
  kept <- if (shared == 2) of else if (shared == 1) of[sample.int(2, 1)] else character()
  drawn <- if (shared < 2) sample(names(f), 2 - shared, replace = TRUE, prob = f) else character()
  alleleOrder(c(kept, drawn))
}

# The people of the simulation: the contributors, the relatives that are
# not contributors and `nonDonors` unrelated people, each with a profile
# at every marker; a relative's genotypes are drawn after those of the
# person it is related to.
simulationPeople <- function(frequencies, markers, contributors, relatives, nonDonors) {
  extra <- setdiff(names(relatives), contributors)
  strangers <- if (nonDonors > 0) paste0("N", seq_len(nonDonors)) else character()
  people <- c(contributors, extra, strangers)
  if (anyDuplicated(people)) stop("the simulation's people must have different names", call. = FALSE)
  ibd <- list()
  for (who in names(relatives)) {
    r <- relatives[[who]]
    if (is.null(r$of) || !r$of %in% people || identical(r$of, who)) {
      stop("relatives: '", who, "' needs `of`, another person of the simulation", call. = FALSE)
    }
    ibd[[who]] <- if (is.character(r$ibd)) relationshipIbd[[r$ibd]] else r$ibd
    if (length(ibd[[who]]) != 3 || abs(sum(ibd[[who]]) - 1) > 1e-8) {
      stop("relatives: the ibd of '", who, "' must be three probabilities or one of ",
           paste(names(relationshipIbd), collapse = ", "), call. = FALSE)
    }
  }
  # Everyone after the person they are related to.
  order <- character()
  while (length(order) < length(people)) {
    ready <- setdiff(people, order)
    ready <- ready[vapply(ready, function(p) is.null(relatives[[p]]) || relatives[[p]]$of %in% order, NA)]
    if (!length(ready)) stop("relatives: the relationships form a circle", call. = FALSE)
    order <- c(order, ready)
  }
  profiles <- list()
  for (p in order) {
    profiles[[p]] <- lapply(setNames(markers, markers), function(mk) {
      of <- if (!is.null(relatives[[p]])) profiles[[relatives[[p]]$of]][[mk]]
      drawGenotype(tableMarker(frequencies, mk), of, if (!is.null(of)) ibd[[p]])
    })
  }
  list(profiles = profiles[people], extra = extra, strangers = strangers, ibd = ibd)
}

# The expected heights of one marker and replicate, at every allele and
# stutter position: each contributor's allele copies times its mixture
# proportion and the peak mean, times the amplification efficiency and
# degradation^((size - 125) / 100) at the allele's fragment length; then
# back and forward stutter move their shares of each parent's signal one
# repeat down and up (the stutter relations of the model).
expectedSignal <- function(genotypes, mixture, mean, degradation, sizes, amplification, stutter) {
  alleles <- alleleOrder(unique(unlist(genotypes)))
  signal <- setNames(numeric(length(alleles)), alleles)
  for (c in names(genotypes)) {
    for (a in genotypes[[c]]) signal[[a]] <- signal[[a]] + mixture[[c]] * mean
  }
  if (!is.null(sizes)) signal <- signal * degradation^sizeExponent(sizes[alleles])
  signal <- signal * amplification
  rel <- stutterRelations(alleles)
  expected <- setNames(c(signal, numeric(length(rel$positions) - length(alleles))), rel$positions)
  for (j in seq_along(rel$from)) {
    moved <- stutter[rel$type[j] + 1] * signal[[rel$from[j] + 1]]
    expected[rel$to[j] + 1] <- expected[rel$to[j] + 1] + moved
    expected[rel$from[j] + 1] <- expected[rel$from[j] + 1] - moved
  }
  expected[expected > 0]
}

# Heights around expected heights e: gamma of shape e / (cv^2 mean) and
# scale cv^2 mean (the model), or log-normal of the same mean and
# variance, whose heavier upper tail makes heterozygote imbalance
# larger than the model allows.
drawHeights <- function(e, mean, cv, heights) {
  scale <- cv^2 * mean
  if (heights == "gamma") return(stats::rgamma(length(e), shape = e / scale, scale = scale))
  sdlog <- sqrt(log1p(scale / e))
  stats::rlnorm(length(e), log(e) - sdlog^2 / 2, sdlog)
}

# Drop-in peaks of one marker and replicate: one with probability
# `dropin`, each further one with that probability again; the allele
# drawn from the frequencies, the height exponential with rate
# `dropinRate` above threshold - 1 (the model's drop-in).
drawDropin <- function(f, dropin, dropinRate, threshold) {
  n <- 0L
  while (stats::runif(1) < dropin) n <- n + 1L
  if (!n) return(setNames(numeric(), character()))
  setNames(threshold - 1 + stats::rexp(n, dropinRate), sample(names(f), n, replace = TRUE, prob = f))
}

# The peaks of one marker in one replicate as rows of the peak table;
# heights rounded to whole RFU, those below the threshold not seen.
markerPeaks <- function(genotypes, s, mk, r, cal, kit, frequencies) {
  f <- tableMarker(frequencies, mk)
  kitRows <- if (!is.null(kit)) kit[matchMarker(kit$marker, mk) %in% 1, , drop = FALSE]
  all <- alleleOrder(unique(c(names(f), unlist(genotypes))))
  sizes <- if (!is.null(kitRows) && nrow(kitRows)) markerSizes(all, kitRows[, c("allele", "size")])
  e <- expectedSignal(genotypes, s$mixture, s$mean, s$degradation, sizes, cal$amplification[mk, r],
                      c(cal$back[mk, r], cal$forward[mk, r]))
  h <- drawHeights(e, s$mean, s$cv, s$heights)
  names(h) <- names(e)
  d <- drawDropin(f, s$dropin, s$dropinRate, cal$threshold[mk, r])
  for (a in names(d)) h[a] <- sum(h[a], d[[a]], na.rm = TRUE)
  h <- round(h)
  h <- h[h >= cal$threshold[mk, r]]
  h <- h[alleleOrder(names(h))]
  rows <- data.frame(sample = rep(s$samples[r], length(h)), marker = rep(mk, length(h)), allele = names(h),
                     height = unname(as.double(h)), stringsAsFactors = FALSE)
  if (!is.null(kit)) {
    at <- if (!is.null(sizes)) markerSizes(unique(c(all, names(h))), kitRows[, c("allele", "size")])
    rows$size <- if (is.null(at)) rep(NA_real_, nrow(rows)) else round(unname(at[rows$allele]), 2)
  }
  list(rows = rows, dropin = length(d))
}

# Checks of simulateCase()'s scalar settings.
checkSimulation <- function(frequencies, mixture, mean, cv, degradation, dropin, dropinRate, replicates,
                            amplification, stutterSpread, nonDonors) {
  if (!is.list(frequencies) || !length(frequencies) || is.null(names(frequencies))) {
    stop("frequencies must be a frequency table (readFrequencies())", call. = FALSE)
  }
  one <- function(x, name, low, high = Inf, whole = FALSE) {
    if (length(x) != 1 || !is.numeric(x) || is.na(x) || x < low || x > high || (whole && x != round(x))) {
      stop(name, " must be one ", if (whole) "whole " else "", "number from ", low,
           if (is.finite(high)) paste(" to", high), call. = FALSE)
    }
  }
  one(mean, "mean", 1e-9); one(cv, "cv", 1e-9); one(degradation, "degradation", 1e-9, 1)
  one(dropin, "dropin", 0, 0.999); one(dropinRate, "dropinRate", 1e-9)
  one(replicates, "replicates", 1, whole = TRUE); one(amplification, "amplification", 0)
  one(stutterSpread, "stutterSpread", 0); one(nonDonors, "nonDonors", 0, whole = TRUE)
  if (!is.numeric(mixture) || anyNA(mixture) || any(mixture <= 0)) {
    stop("mixture must be positive proportions, one per contributor", call. = FALSE)
  }
  invisible(TRUE)
}

# Simulate a case from the model (see ?simulateCase).
simulateCase <- function(frequencies, contributors = 2L, mixture = NULL, markers = NULL, mean = 1500,
                         cv = 0.2, degradation = 1, stutter = c(0.05, 0.01), threshold = 50, dropin = 0,
                         dropinRate = 0.01, replicates = 1L, kit = NULL, relatives = list(), nonDonors = 1L,
                         amplification = 0, stutterSpread = 0, heights = c("gamma", "lognormal"),
                         seed = NULL) {
  # With a seed, the same case whatever generator the session has set
  # (a parallel plan may leave L'Ecuyer's): the draw again, under the
  # seeded default generator, the session's own restored afterwards.
  if (!is.null(seed)) {
    call <- match.call()
    call$seed <- NULL
    return(withSeed(seed, eval(call, parent.frame())))
  }
  heights <- match.arg(heights)
  if (is.numeric(contributors) && length(contributors) == 1 && contributors >= 1 && contributors == round(contributors)) {
    contributors <- paste0("C", seq_len(contributors))
  }
  if (!is.character(contributors) || !length(contributors) || anyNA(contributors)) {
    stop("contributors must be a number of contributors or their names", call. = FALSE)
  }
  if (!is.null(kit) && is.list(kit) && !is.data.frame(kit) && missing(replicates)) replicates <- length(kit)
  if (is.null(mixture)) mixture <- sort(stats::rgamma(length(contributors), 1), decreasing = TRUE)
  checkSimulation(frequencies, mixture, mean, cv, degradation, dropin, dropinRate, replicates, amplification,
                  stutterSpread, nonDonors)
  if (length(mixture) != length(contributors)) stop("mixture needs one proportion per contributor", call. = FALSE)
  mixture <- setNames(mixture / sum(mixture), contributors)
  kits <- simulationKits(kit, replicates)
  if (is.null(markers)) {
    markers <- unique(unlist(lapply(kits, function(k) unique(k$marker))))
    if (!length(markers)) markers <- names(frequencies)
  }
  for (mk in markers) tableMarker(frequencies, mk)
  people <- simulationPeople(frequencies, markers, contributors, relatives, nonDonors)
  cal <- markerCalibration(markers, kits, threshold, stutter, amplification, stutterSpread)
  s <- list(mixture = mixture, mean = mean, cv = cv, degradation = degradation, dropin = dropin,
            dropinRate = dropinRate, heights = heights, samples = sprintf("rep%d", seq_len(replicates)))
  peaks <- simulatedPeaks(people$profiles[contributors], s, markers, cal, kits, frequencies)
  structure(list(evidence = peaks$evidence, references = people$profiles, frequencies = frequencies,
                 kits = if (!is.null(kit)) kits,
                 truth = simulationTruth(people, contributors, mixture, relatives, s, cal, peaks$dropin)),
            class = "pellorinSimulation")
}

# The peak table of every replicate and marker its kit types, in the
# readers' layout (the "markers" attribute lists each replicate's markers,
# those without a peak among them), and the drop-in peaks added.
simulatedPeaks <- function(profiles, s, markers, cal, kits, frequencies) {
  rows <- list()
  typed <- list()
  dropin <- 0L
  for (r in seq_along(kits)) {
    k <- kits[[r]]
    for (mk in markers) {
      if (!is.null(k) && !any(matchMarker(k$marker, mk) %in% 1)) next
      genotypes <- lapply(profiles, `[[`, mk)
      p <- markerPeaks(genotypes, s, mk, r, cal, k, frequencies)
      rows[[length(rows) + 1]] <- p$rows
      typed[[length(typed) + 1]] <- data.frame(sample = s$samples[r], marker = mk, line = NA_integer_,
                                               stringsAsFactors = FALSE)
      dropin <- dropin + p$dropin
    }
  }
  sized <- any(vapply(rows, function(x) "size" %in% names(x), NA))
  rows <- lapply(rows, function(x) if (sized && !"size" %in% names(x)) cbind(x, size = rep(NA_real_, nrow(x))) else x)
  evidence <- do.call(rbind, rows)
  rownames(evidence) <- NULL
  attr(evidence, "markers") <- do.call(rbind, typed)
  list(evidence = evidence, dropin = dropin)
}

# What the simulation knows and an analysis must find: every person with
# whether they contributed, their share, and their relationship; the
# settings and the per-marker calibration drawn.
simulationTruth <- function(people, contributors, mixture, relatives, s, cal, dropin) {
  names <- names(people$profiles)
  of <- vapply(names, function(p) if (is.null(relatives[[p]])) NA_character_ else relatives[[p]]$of, "")
  relation <- vapply(names, function(p) {
    r <- relatives[[p]]
    if (is.null(r)) NA_character_ else if (is.character(r$ibd)) r$ibd else paste(format(r$ibd), collapse = "/")
  }, "")
  list(people = data.frame(person = names, donor = names %in% contributors,
                           share = ifelse(names %in% contributors, unname(mixture[names]), 0),
                           relationship = unname(relation), of = unname(of), stringsAsFactors = FALSE),
       contributors = length(contributors), mixture = mixture,
       settings = s[c("mean", "cv", "degradation", "dropin", "dropinRate", "heights")],
       calibration = cal, dropinPeaks = dropin)
}

print.pellorinSimulation <- function(x, ...) {
  t <- x$truth
  cat(sprintf("Simulated case: %d contributor(s) (%s), %d replicate(s), %d marker(s), %d peaks\n",
              t$contributors, paste(sprintf("%s %.3f", names(t$mixture), t$mixture), collapse = ", "),
              length(unique(attr(x$evidence, "markers")$sample)), length(unique(attr(x$evidence, "markers")$marker)),
              nrow(x$evidence)))
  s <- t$settings
  cat(sprintf("  mean %g, cv %g, degradation %g, heights %s; drop-in %g (rate %g), %d drop-in peak(s)\n",
              s$mean, s$cv, s$degradation, s$heights, s$dropin, s$dropinRate, t$dropinPeaks))
  others <- t$people[!t$people$donor, ]
  cat("  references of non-contributors: ",
      if (nrow(others)) paste0(others$person, ifelse(is.na(others$relationship), "",
                                                   paste0(" (", others$relationship, " of ", others$of, ")")),
                               collapse = ", ") else "none", "\n", sep = "")
  invisible(x)
}

# Write a simulated case as files (see ?writeCase).
writeCase <- function(case, dir, name = "case", known = character()) {
  if (!inherits(case, "pellorinSimulation")) stop("case must be a simulateCase() result", call. = FALSE)
  if (!is.character(name) || length(name) != 1 || !grepl("^[A-Za-z0-9][A-Za-z0-9._-]*$", name)) {
    stop("name must be a plain file name stem (letters, digits, '.', '_', '-')", call. = FALSE)
  }
  if (!is.character(dir) || length(dir) != 1 || is.na(dir)) stop("dir must be a directory", call. = FALSE)
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  path <- function(suffix) file.path(dir, paste0(name, suffix))
  files <- c(evidence = path("-evidence.tsv"), references = path("-references.tsv"))
  writeInput(case$evidence, "evidence", files[["evidence"]])
  writeInput(case$references, "references", files[["references"]])
  kits <- character()
  if (!is.null(case$kits)) {
    same <- all(vapply(case$kits, identical, NA, case$kits[[1]]))
    for (r in if (same) 1L else seq_along(case$kits)) {
      kits[r] <- path(if (same) "-kit.tsv" else sprintf("-kit%d.tsv", r))
      writeSimulationKit(case$kits[[r]], kits[r])
    }
  }
  people <- case$truth$people
  if (!all(known %in% people$person[people$donor])) stop("known must name contributors of the case", call. = FALSE)
  tested <- people[!people$person %in% known, , drop = FALSE]
  truth <- data.frame(case = rep(name, nrow(tested)), evidence = files[["evidence"]],
                      references = files[["references"]], kit = if (length(kits)) paste(kits, collapse = ";") else "",
                      known = paste(known, collapse = ";"), poi = tested$person, donor = tested$donor,
                      unknowns = case$truth$contributors - length(known) - 1L,
                      contributors = case$truth$contributors, relationship = tested$relationship,
                      share = tested$share, stringsAsFactors = FALSE)
  utils::write.csv(truth, path("-truth.csv"), row.names = FALSE, na = "")
  invisible(truth)
}

# A kit as a table the kit reader reads: Marker, Allele, Size, and the
# calibration columns the kit has.
writeSimulationKit <- function(kit, file) {
  out <- data.frame(Marker = kit$marker, Allele = kit$allele, Size = exactNumber(kit$size), stringsAsFactors = FALSE)
  for (col in c("Threshold", "BackStutter", "ForwardStutter")) {
    j <- match(columnKey(col), columnKey(names(kit)))
    if (!is.na(j)) out[[col]] <- exactNumber(kit[[j]])
  }
  utils::write.table(out, file, sep = "\t", quote = FALSE, row.names = FALSE, na = "")
  invisible(file)
}
