/* The public header used from C: the entry points on the one-contributor
 * worked example (total log-likelihood about -15.03457). */
#include <math.h>
#include <stdio.h>

#include "pellorin.h"

/* Every argument goes by address, scalars and counts included, so each one needs a variable here.
   The exit status carries the verdict: 0 on a match, 1 otherwise. */
int main(void) {
  /* Must start at zero, because the call adds to this value and never resets it. */
  double logLik = 0.0;
  int combinationCount = 3, contributorCount = 1, knownCount = 0, parameterSetCount = 1;
  int markerCount = 1, replicateCount = 1, alleleCount = 2, positionCount = 2, zero = 0;
  int replicateParameterSet = 0, genotypeCount = 3, threadCount = 1;
  /* Both arrays hold one pair per genotype, in the same order: (0,0), (0,1), (1,1) have allele
     counts (2,0), (1,1), (0,2). They must stay in step with genotypeCount. */
  int genotypeAlleles[] = {0, 0, 0, 1, 1, 1}, genotypeAlleleCounts[] = {2, 0, 1, 1, 0, 2};
  int knownGenotype = -1, relativeGenotype = -1, none = 0;
  double mixture = 1.0, peakMean = 1000.0, peakCv = 0.5, degradation = 1.0;
  double stutter[] = {0.0, 0.0}, threshold = 50.0, fst = 0.0, dropin = 0.05;
  double dropinLogDensity[] = {-7.0, -7.0}, heights[] = {1000.0, 1000.0};
  double freq[] = {0.5, 0.5}, typedTotal = 0.0, typed[] = {0.0, 0.0}, fragment[] = {0.0, 0.0};
  double ibd[] = {1.0, 0.0, 0.0};
  loglikGamma_allcomb1(&logLik, &combinationCount, &contributorCount, &knownCount, &mixture,
                       &peakMean, &peakCv, &degradation, stutter, &threshold, &fst, &dropin,
                       dropinLogDensity, &parameterSetCount, &markerCount, &replicateCount,
                       &alleleCount, &positionCount, &zero, &zero, heights, freq, &typedTotal,
                       typed, fragment, &replicateParameterSet, &zero, &genotypeCount,
                       genotypeAlleles, genotypeAlleleCounts, &zero, &zero, &zero, &none,
                       &none, &none, &none, &zero, &knownGenotype, &threadCount,
                       &relativeGenotype, ibd);
  /* With priors 0.25, 0.5, 0.25 the combinations contribute logs of -19.72459, -15.05312 and
     -19.72459, whose exponentials sum to exp(-15.03457). The tolerance leaves room for that
     five-decimal rounding. */
  if (fabs(logLik - (-15.03457)) > 1e-5) {
    printf("logLik %.10f\n", logLik);
    return 1;
  }
  return 0;
}
