/*
 * Pellorin: likelihood engine for the gamma peak-height model of forensic
 * DNA mixture profiles.
 *
 * Concepts. A host statistics runtime flattens a mixture model into plain
 * arrays of 32-bit ints and IEEE doubles and calls one of three entry points
 * with pointers to them (every argument is an array; a scalar is element 0).
 * Per marker the library sums, over every genotype combination of the
 * unknown contributors, the genotype prior (sub-population correction,
 * optional typed relative) times the likelihood of the observed peak heights
 * (gamma densities, drop-out, drop-in, stutter, degradation).
 *
 *   loglikGamma_allcomb1  adds the total log-likelihood to logLik[0];
 *   loglikGamma_allcomb2  writes log(prior) + log-likelihood of every
 *                         combination into its own slot;
 *   loglikGamma_cumprob   writes, per observed allele peak, the marker
 *                         likelihood with that peak's density replaced by the
 *                         probability of a height interval.
 *
 * loglikGamma_cumprob accepts combinationOffset at its position 35 and never
 * reads it. The argument lists (42, 42 and 44 arrays) and the index formulas of the
 * flat model are described in docs/model-arrays.md. No lengths travel with the arrays.
 *
 * prob_a and prob_relUnknown are the single-allele draw and the genotype
 * prior, exported as C++ functions with exactly these signatures.
 *
 * Errors. The three entry points report an error by a C++ exception that
 * leaves the call (a host calling them from C, or through R's .C(), which
 * catches nothing, has its process ended by std::terminate):
 *   std::length_error       "cannot create std::vector larger than
 *                           max_size()": a negative count, or a marker's
 *                           cell count beyond the int range;
 *   std::invalid_argument   a model that names an index out of range or
 *                           contradicts its own counts, or a replicate with a
 *                           NaN or infinite parameter; the message names the
 *                           argument, its index, the marker and the bound;
 *   std::bad_alloc          exhausted memory.
 * No exception leaves a parallel region: a failure on a worker thread is
 * carried to the calling thread and raised there. When a marker's
 * preparation fails (its validation, a length error), the markers before it
 * have their results written (allcomb1 has added theirs to logLik[0];
 * allcomb2's slots and cumprob's cells of those markers are written) and
 * nothing of it or a later marker is; a failure while markers are summed
 * together (exhausted memory) can leave the slots or cells of those markers
 * partly written. Everything the call allocated is released. An array that
 * is too short cannot be detected (no lengths travel with the arrays).
 *
 * For hosts that cannot catch a C++ exception: when the environment holds
 * PELLORIN_ON_ERROR=report at the moment the library is loaded (read once,
 * then never again), an entry point catches its error instead, writes the
 * message as "pellorin: <entry point>: <message>" and a newline to standard
 * error and returns with NaN in logLik[0] (allcomb1), or in every slot
 * (allcomb2) or every allele cell (cumprob) of each marker up to and
 * including the first one that validation refuses, where that marker's
 * block of slots or cells lies at a non-negative offset within the int
 * range. Any other value, or none, keeps the exceptions, and so does the
 * library built into the R package, whose routines turn every exception
 * into an R error.
 */
#ifndef PELLORIN_H
#define PELLORIN_H

#ifdef __cplusplus
#include <vector>
#endif

#if defined(PELLORIN_BUILDING)
#define PELLORIN_EXPORT __attribute__((visibility("default")))
#else
#define PELLORIN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

PELLORIN_EXPORT void loglikGamma_allcomb1(
    double* logLik, int* combinationCount, int* contributorCount, int* knownCount,
    double* mixtureProportions, double* peakMean, double* peakCv, double* degradationBase,
    double* stutterProportions, double* detectionThreshold, double* fst,
    double* dropinProbability, double* dropinLogDensity, int* parameterSetCount,
    int* markerCount, int* replicateCount, int* alleleCount, int* positionCount,
    int* alleleOffset, int* cellOffset, double* peakHeights, double* alleleFrequencies,
    double* typedAlleleTotal, double* typedAlleleCounts, double* fragmentSize,
    int* replicateParameterSet, int* replicateOffset, int* genotypeCount,
    int* genotypeAlleles, int* genotypeAlleleCounts, int* genotypeOffset,
    int* genotypeCountOffset, int* combinationOffset, int* stutterRelationCount,
    int* stutterFrom, int* stutterTo, int* stutterType, int* stutterOffset,
    int* knownGenotype, int* threadCount, int* relativeGenotype, double* ibdProbabilities);

PELLORIN_EXPORT void loglikGamma_allcomb2(
    double* combinationLogLik, int* combinationCount, int* contributorCount, int* knownCount,
    double* mixtureProportions, double* peakMean, double* peakCv, double* degradationBase,
    double* stutterProportions, double* detectionThreshold, double* fst,
    double* dropinProbability, double* dropinLogDensity, int* parameterSetCount,
    int* markerCount, int* replicateCount, int* alleleCount, int* positionCount,
    int* alleleOffset, int* cellOffset, double* peakHeights, double* alleleFrequencies,
    double* typedAlleleTotal, double* typedAlleleCounts, double* fragmentSize,
    int* replicateParameterSet, int* replicateOffset, int* genotypeCount,
    int* genotypeAlleles, int* genotypeAlleleCounts, int* genotypeOffset,
    int* genotypeCountOffset, int* combinationOffset, int* stutterRelationCount,
    int* stutterFrom, int* stutterTo, int* stutterType, int* stutterOffset,
    int* knownGenotype, int* threadCount, int* relativeGenotype, double* ibdProbabilities);

PELLORIN_EXPORT void loglikGamma_cumprob(
    double* cumulativeLik, double* heightUpperBound, int* combinationCount,
    int* contributorCount, int* knownCount, double* mixtureProportions, double* peakMean,
    double* peakCv, double* degradationBase, double* stutterProportions,
    double* detectionThreshold, double* fst, double* dropinProbability,
    double* dropinLogDensity, double* dropinLogCumulative, int* parameterSetCount,
    int* markerCount, int* replicateCount, int* alleleCount, int* positionCount,
    int* alleleOffset, int* cellOffset, double* peakHeights, double* alleleFrequencies,
    double* typedAlleleTotal, double* typedAlleleCounts, double* fragmentSize,
    int* replicateParameterSet, int* replicateOffset, int* genotypeCount,
    int* genotypeAlleles, int* genotypeAlleleCounts, int* genotypeOffset,
    int* genotypeCountOffset, int* combinationOffset, int* stutterRelationCount,
    int* stutterFrom, int* stutterTo, int* stutterType, int* stutterOffset,
    int* knownGenotype, int* threadCount, int* relativeGenotype, double* ibdProbabilities);

#ifdef __cplusplus
}

/* Probability that the next allele drawn is an allele of frequency p when x
 * copies of it are among the n alleles drawn before, at co-ancestry theta:
 * ((1 - theta) p + x theta) / ((n - 1) theta + 1). */
PELLORIN_EXPORT double prob_a(double p, double x, double n, double theta);

/* Genotype prior of genotype g of one marker: Balding-Nichols sampling given
 * the typed counts and total n, mixed with the IBD probabilities k0, k1, k2
 * of a typed relative with genotype index relative (-1: no relative). */
PELLORIN_EXPORT double prob_relUnknown(int* genotypeTable, double* frequencies, int g,
                                       int relative, double* ibd, double theta,
                                       std::vector<double> typedCounts, double n);
#endif

#endif
