# Deconvolution: the posterior probabilities of the unknown contributors'
# genotypes under a fitted hypothesis, from the per-combination entry
# point. A marker's combination i assigns the k-th unknown contributor of
# the marker (ascending contributor order) the k-th base-G digit of i,
# least significant first; its posterior probability is its log joint
# probability normalised over the marker's combinations.

genotypeNames <- function(model, m) {
  info <- attr(model, "case")$markers[[m]]
  G <- model$genotypeCount[m]
  pairs <- matrix(model$genotypeAlleles[model$genotypeOffset[m] + seq_len(2 * G)], ncol = 2, byrow = TRUE)
  paste(info$alleles[pairs[, 1] + 1], info$alleles[pairs[, 2] + 1], sep = "/")
}

# Posterior of every combination of marker m: the unknown contributors'
# genotype numbers (0-based, one column each) and the probability.
markerPosterior <- function(model, m, threads) {
  nC <- model$contributorCount
  unknown <- which(model$knownGenotype[(m - 1) * nC + seq_len(nC)] < 0)
  if (!length(unknown)) return(NULL)
  logJoint <- loglikGamma_allcomb2(markerModel(model, m), threads)
  top <- max(logJoint)
  if (!is.finite(top)) stop("marker ", names(attr(model, "case")$markers)[m],
                            ": no genotype combination has a positive probability", call. = FALSE)
  p <- exp(logJoint - top)
  p <- p / sum(p)
  G <- model$genotypeCount[m]
  i <- seq_along(p) - 1
  digits <- vapply(seq_along(unknown), function(k) (i %/% G^(k - 1)) %% G, numeric(length(i)))
  list(unknown = unknown, digits = matrix(digits, ncol = length(unknown)), probability = p)
}

deconvolve <- function(fit, top = 10L, threads = fit$threads) {
  if (!inherits(fit, "pellorinFit")) stop("deconvolve needs a fitHypothesis() result", call. = FALSE)
  refuseAmplified(fit, "deconvolve()")
  model <- fit$model
  contributors <- fit$hypothesis$contributors
  markers <- names(attr(model, "case")$markers)
  # An unknown whose proportion sits at its lower bound leaves no trace in
  # the peaks: its posterior is its prior, and its genotypes cannot be read.
  vanished <- vanishedContributors(fit)
  marginal <- list(); joint <- list(); best <- list()
  for (m in seq_along(markers)) {
    post <- markerPosterior(model, m, threads)
    if (is.null(post)) next
    names <- genotypeNames(model, m)
    for (k in seq_along(post$unknown)) {
      pk <- tapply(post$probability, factor(post$digits[, k], levels = seq_along(names) - 1), sum)
      pk[is.na(pk)] <- 0
      o <- order(-pk)
      who <- contributors[post$unknown[k]]
      rows <- data.frame(marker = markers[m], contributor = who,
                         genotype = names[o], probability = unname(as.double(pk[o])),
                         determined = !who %in% vanished)
      marginal[[length(marginal) + 1]] <- rows
      first <- data.frame(rows[1, ], ratio = rows$probability[1] / rows$probability[2])
      if (who %in% vanished) first$genotype <- "undetermined"
      best[[length(best) + 1]] <- first
    }
    o <- order(-post$probability)[seq_len(min(top, length(post$probability)))]
    j <- data.frame(marker = rep(markers[m], length(o)), rank = seq_along(o))
    for (k in seq_along(post$unknown)) j[[contributors[post$unknown[k]]]] <- names[post$digits[o, k] + 1]
    j$probability <- post$probability[o]
    joint[[length(joint) + 1]] <- j
  }
  bind <- function(x) {
    if (!length(x)) return(data.frame())
    all <- unique(unlist(lapply(x, names)))
    x <- lapply(x, function(d) { for (n in setdiff(all, names(d))) d[[n]] <- NA_character_; d[all] })
    out <- do.call(rbind, x)
    rownames(out) <- NULL
    out
  }
  structure(list(marginal = bind(marginal), joint = bind(joint), top = bind(best), fit = fit,
                 undetermined = vanished),
            class = "pellorinDeconvolution")
}

print.pellorinDeconvolution <- function(x, ...) {
  cat("Deconvolution under ", describeHypothesis(x$fit$hypothesis), "\n", sep = "")
  if (!nrow(x$top)) {
    cat("  no unknown contributor\n")
    return(invisible(x))
  }
  cat("Most probable genotype of each unknown contributor (ratio: to the second most probable)\n")
  top <- x$top
  top$probability <- signif(top$probability, 4)
  top$ratio <- signif(top$ratio, 3)
  top$probability[!top$determined] <- NA
  top$ratio[!top$determined] <- NA
  print(top[names(top) != "determined"], row.names = FALSE)
  for (u in x$undetermined) {
    cat(sprintf("%s: undetermined, its mixture proportion (%.2g) sits at its lower bound, so the peaks do not inform its genotypes\n",
                u, x$fit$parameters$mixture[[u]]))
  }
  invisible(x)
}
