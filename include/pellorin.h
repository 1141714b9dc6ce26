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
 * flat model are described in README.md. No lengths travel with the arrays.
 *
 * prob_a and prob_relUnknown are the single-allele draw and the genotype
 * prior, exported as C++ functions with exactly these signatures.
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
