// The random models of the differential tests: every one meets the host
// interface's preconditions, and together they reach every feature of the
// model. Without this a generator regression would silently shrink what the
// differential tests compare.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/generator.h"

namespace pellorin::test {
namespace {

// The seeds of the differential shards.
std::vector<std::uint64_t> differentialSeeds() {
  std::vector<std::uint64_t> seeds;
  // Yields 3000 seeds: shard 0 gives 1 to 250, shard 1 gives 1000004 to 1000253. The formula and
  // both limits repeat seedOf, shardCount and modelsPerShard of differential_test.cpp; if they
  // drift apart, this file checks other models than the ones compared there.
  for (int shard = 0; shard < 12; ++shard)
    for (int k = 0; k < 250; ++k) seeds.push_back(1000003ULL * static_cast<std::uint64_t>(shard) + k + 1);
  return seeds;
}

// Exact integer power by repeated multiplication, so the result can be compared with ==, which a
// rounded std::pow would not guarantee. An exponent of 0 gives 1, the expected combination count
// when all contributors are known.
long long ipow(long long b, int e) {
  long long r = 1;
  while (e-- > 0) r *= b;
  return r;
}

// Returns the first violated precondition, or an empty string.
std::string violatedPrecondition(const HostModel& h) {
  const int nC = h.contributorCount, M = h.markerCount, sets = h.parameterSetCount;
  // Takes an exclusive end, so an array exactly as long as needed passes. The size is cast to
  // signed because a mixed comparison would turn a negative end into a huge unsigned number.
  auto within = [](long long end, std::size_t size) { return end <= static_cast<long long>(size); };
  // Comes first because the products and loops below rely on counts that are not negative. Zero
  // contributors or zero markers are accepted, zero parameter sets are not.
  if (nC < 0 || sets < 1 || M < 0) return "negative call counts";
  // With 3 contributors and 2 parameter sets this asks for 6 mixture proportions, 9 IBD
  // probabilities and 4 stutter proportions.
  if (!within(static_cast<long long>(nC) * sets, h.mixtureProportions.size()) ||
      !within(3LL * nC, h.ibdProbabilities.size()) || !within(sets, h.peakMean.size()) ||
      !within(sets, h.peakCv.size()) || !within(sets, h.degradationBase.size()) ||
      !within(2LL * sets, h.stutterProportions.size()))
    return "per-call array too short";
  // Must run before the marker loop, which indexes these vectors by m without a bounds check. The
  // braced list deduces a single pointer type, so a vector of another element type needs its own
  // test.
  for (const auto* v : {&h.combinationCount, &h.knownCount, &h.replicateCount, &h.alleleCount, &h.positionCount,
                        &h.genotypeCount, &h.stutterRelationCount, &h.alleleOffset, &h.cellOffset,
                        &h.replicateOffset, &h.genotypeOffset, &h.genotypeCountOffset, &h.stutterOffset,
                        &h.combinationOffset})
    if (!within(M, v->size())) return "per-marker array too short";
  if (!within(M, h.fst.size()) || !within(M, h.typedAlleleTotal.size())) return "per-marker array too short";
  if (!within(static_cast<long long>(M) * nC, h.knownGenotype.size()) ||
      !within(static_cast<long long>(M) * nC, h.relativeGenotype.size()))
    return "contributor array too short";
  for (int m = 0; m < M; ++m) {
    const std::string at = " at marker " + std::to_string(m);
    const int R = h.replicateCount[m], A = h.alleleCount[m], P = h.positionCount[m], G = h.genotypeCount[m];
    const int S = h.stutterRelationCount[m];
    if (R < 0 || A < 0 || P < 0 || G < 0 || S < 0 || h.knownCount[m] < 0) return "negative count" + at;
    // Alleles occupy positions 0 to A - 1; positions from A to P - 1 are stutter-only.
    if (A > P) return "alleleCount above positionCount" + at;
    // Keeps R * P within a 32-bit int: 1LL << 31 is one past its largest value. R is widened first
    // so that the product cannot overflow before it is compared.
    if (static_cast<long long>(R) * P >= (1LL << 31)) return "R*P overflows" + at;
    int known = 0;
    for (int c = 0; c < nC; ++c) {
      // Both tables are laid out marker by marker, nC entries each. A negative known genotype
      // marks an unknown contributor, and a relative of -1 means no typed relative.
      const int q = h.knownGenotype[m * nC + c], rel = h.relativeGenotype[m * nC + c];
      if (q >= 0) {
        ++known;
        if (q >= G) return "known genotype out of range" + at;
      }
      if (rel < -1 || rel >= G) return "relative genotype out of range" + at;
    }
    if (known != h.knownCount[m]) return "knownCount disagrees" + at;
    // Each unknown ranges over all G genotypes: with G = 6, three contributors and one known, 6^2
    // = 36 combinations. Uses the recounted number of knowns, which the line above has matched to
    // knownCount.
    if (h.combinationCount[m] != ipow(G, nC - known)) return "combinationCount disagrees" + at;
    // Slices are checked by their end alone, so unused elements between the slices of two markers
    // are allowed; ModelsReachEveryFeature even requires them.
    if (!within(h.alleleOffset[m] + static_cast<long long>(A), h.alleleFrequencies.size()) ||
        !within(h.alleleOffset[m] + static_cast<long long>(A), h.typedAlleleCounts.size()))
      return "allele arrays too short" + at;
    // Cells cover the A alleles times R replicates; stutter-only positions have none.
    const long long cellEnd = h.cellOffset[m] + static_cast<long long>(A) * R;
    for (const auto* v : {&h.peakHeights, &h.dropinLogDensity, &h.dropinLogCumulative, &h.fragmentSize})
      if (!within(cellEnd, v->size())) return "cell arrays too short" + at;
    const long long repEnd = h.replicateOffset[m] + static_cast<long long>(R);
    if (!within(repEnd, h.detectionThreshold.size()) || !within(repEnd, h.dropinProbability.size()) ||
        !within(repEnd, h.replicateParameterSet.size()))
      return "replicate arrays too short" + at;
    for (int r = 0; r < R; ++r) {
      const int s = h.replicateParameterSet[h.replicateOffset[m] + r];
      if (s < 0 || s >= sets) return "parameter set out of range" + at;
    }
    if (!within(h.genotypeOffset[m] + 2LL * G, h.genotypeAlleles.size()) ||
        !within(h.genotypeCountOffset[m] + static_cast<long long>(G) * A, h.genotypeAlleleCounts.size()))
      return "genotype arrays too short" + at;
    for (int g = 0; g < G; ++g) {
      // Rebuilds the genotype's row of the count matrix from its two alleles. With A = 3, genotype
      // (1,2) gives 0, 1, 1 and (1,1) gives 0, 2, 0. The range test has to precede the increment,
      // which would otherwise write outside copies.
      std::vector<int> copies(A, 0);
      for (int i = 0; i < 2; ++i) {
        const int a = h.genotypeAlleles[h.genotypeOffset[m] + 2 * g + i];
        if (a < 0 || a >= A) return "genotype allele out of range" + at;
        ++copies[a];
      }
      for (int p = 0; p < A; ++p)
        if (h.genotypeAlleleCounts[h.genotypeCountOffset[m] + g * A + p] != copies[p])
          return "allele-count matrix disagrees with the table" + at;
    }
    // A marker without relations may carry any stutter offset, since nothing is read through it.
    // Otherwise the offset must not be negative, because the loop below starts from it.
    if (S > 0) {
      const long long end = h.stutterOffset[m] + static_cast<long long>(S);
      if (h.stutterOffset[m] < 0 || !within(end, h.stutterFrom.size()) || !within(end, h.stutterTo.size()) ||
          !within(end, h.stutterType.size()))
        return "stutter arrays too short" + at;
      // Both ends of a relation are bounded by P rather than A, so a parent or a target may be a
      // stutter-only position.
      for (int j = h.stutterOffset[m]; j < end; ++j) {
        if (h.stutterFrom[j] < 0 || h.stutterFrom[j] >= P || h.stutterTo[j] < 0 || h.stutterTo[j] >= P)
          return "stutter position out of range" + at;
        if (h.stutterType[j] != 0 && h.stutterType[j] != 1) return "stutter type out of range" + at;
      }
    }
  }
  return "";
}

TEST(DifferentialGenerator, EveryModelMeetsThePreconditions) {
  for (std::uint64_t seed : differentialSeeds()) {
    const HostModel h = generateModel(seed);
    // Comparing with the empty string makes a failure print the violated rule, and EXPECT lets the
    // remaining seeds run.
    EXPECT_EQ(violatedPrecondition(h), "") << "seed " << seed;
  }
  GeneratorOptions fractional;
  fractional.fractionalTypedCounts = true;
  // The same 300 seeds and option as DifferentialFractional uses, 777000 to 777299; the two ranges
  // have to change together.
  for (std::uint64_t seed = 777000; seed < 777300; ++seed)
    EXPECT_EQ(violatedPrecondition(generateModel(seed, fractional)), "") << "fractional seed " << seed;
  for (const std::string& name : benchmarkWorkloadNames())
    EXPECT_EQ(violatedPrecondition(benchmarkWorkload(name)), "") << name;
  EXPECT_EQ(violatedPrecondition(workedExampleModel()), "");
}

// Slices of one family leave gaps when the array is longer than the slices.
template <class Size>
bool hasGap(std::size_t arrayLength, int markers, Size sliceLength) {
  // Slices of 3 and 4 in an array of 9 leave 2 elements unused, hence a gap. Overlapping slices
  // only raise the total, so they can hide a gap but not invent one. A single marker has no
  // neighbour to leave a gap to.
  long long total = 0;
  for (int m = 0; m < markers; ++m) total += sliceLength(m);
  return markers > 1 && static_cast<long long>(arrayLength) > total;
}

TEST(DifferentialGenerator, ModelsReachEveryFeature) {
  // Pooled over all seeds, so one model reaching a feature is enough. The names are matched as
  // text against the list at the end and must be spelled the same in both places.
  std::set<std::string> seen;
  for (std::uint64_t seed : differentialSeeds()) {
    const HostModel h = generateModel(seed);
    const int nC = h.contributorCount, M = h.markerCount;
    auto see = [&](bool condition, const char* feature) {
      if (condition) seen.insert(feature);
    };
    see(hasGap(h.alleleFrequencies.size(), M, [&](int m) { return h.alleleCount[m]; }), "gaps in allele arrays");
    see(hasGap(h.peakHeights.size(), M, [&](int m) { return h.alleleCount[m] * h.replicateCount[m]; }),
        "gaps in cell arrays");
    see(hasGap(h.detectionThreshold.size(), M, [&](int m) { return h.replicateCount[m]; }),
        "gaps in replicate arrays");
    see(hasGap(h.genotypeAlleles.size(), M, [&](int m) { return 2 * h.genotypeCount[m]; }),
        "gaps in genotype table");
    see(hasGap(h.genotypeAlleleCounts.size(), M, [&](int m) { return h.genotypeCount[m] * h.alleleCount[m]; }),
        "gaps in allele-count matrix");
    see(hasGap(h.stutterFrom.size(), M, [&](int m) { return h.stutterRelationCount[m]; }), "gaps in stutter arrays");
    bool anyReplicates = false, noReplicates = false;
    for (int m = 0; m < M; ++m) {
      const int R = h.replicateCount[m], A = h.alleleCount[m];
      const int K = h.knownCount[m], U = nC - K;
      seen.insert("unknowns " + std::to_string(U));
      seen.insert("knowns " + std::to_string(K));
      seen.insert("replicates " + std::to_string(R));
      (R == 0 ? noReplicates : anyReplicates) = true;
      std::set<int> sets;
      for (int r = 0; r < R; ++r) {
        const int ro = h.replicateOffset[m] + r;
        sets.insert(h.replicateParameterSet[ro]);
        see(h.dropinProbability[ro] > 0.0, "drop-in probability");
        const double T = h.detectionThreshold[ro];
        for (int p = 0; p < A; ++p) {
          // Replicates vary fastest: with R = 2, position 1 of replicate 0 lies 2 cells after the
          // marker's offset.
          const int host = h.cellOffset[m] + p * R + r;
          const double y = h.peakHeights[host];
          see(y < T, "peak below threshold");
          // Exact equality, so the generator has to place a peak on the threshold itself. A NaN
          // height fails all three comparisons and counts under its own name alone.
          see(y == T, "peak at threshold");
          see(y > T, "peak above threshold");
          see(std::isnan(y), "NaN peak");
          const double base = h.degradationBase[h.replicateParameterSet[ro]];
          see(base != 1.0 && h.fragmentSize[host] > 0.0, "degradation");
        }
      }
      see(sets.size() > 1, "parameter sets per replicate");
      std::set<int> parents;
      for (int s = 0; s < h.stutterRelationCount[m]; ++s) {
        const int j = h.stutterOffset[m] + s;
        const int f = h.stutterFrom[j], t = h.stutterTo[j], type = h.stutterType[j];
        // Without replicates the marker has no cells, so its relations would exercise nothing and
        // are not counted.
        if (R == 0) continue;
        seen.insert(std::string("stutter type ") + std::to_string(type) + (t < A ? " into allele" : " into stutter-only"));
        see(f >= A, "stutter-only parent");
        // insert reports false when the parent is already in the set, which happens at its second
        // relation within this marker.
        see(!parents.insert(f).second && f < A, "parent with two relations");
      }
      bool typed = false;
      for (int p = 0; p < A; ++p) typed = typed || h.typedAlleleCounts[h.alleleOffset[m] + p] > 0.0;
      see(h.fst[m] > 0.0 && typed && U > 0, "theta with typed counts");
      for (int c = 0; c < nC; ++c) {
        const bool unknown = h.knownGenotype[m * nC + c] < 0;
        // A relative counts only if its second or third IBD probability is positive; with (1, 0,
        // 0) the priors are the same as without a relative.
        see(unknown && h.relativeGenotype[m * nC + c] >= 0 &&
                (h.ibdProbabilities[3 * c + 1] > 0.0 || h.ibdProbabilities[3 * c + 2] > 0.0),
            "typed relative");
      }
    }
    see(anyReplicates && noReplicates, "markers with and without replicates");
    for (int m = 1; m < M; ++m)
      for (int n = 0; n < m; ++n) {
        const long long a0 = h.combinationOffset[m], a1 = a0 + h.combinationCount[m];
        const long long b0 = h.combinationOffset[n], b1 = b0 + h.combinationCount[n];
        // Half-open blocks overlap when each starts before the other ends: [0, 9) and [6, 15) do,
        // [0, 9) and [9, 18) merely touch.
        see(a0 < b1 && b0 < a1, "overlapping combination blocks");
      }
    // Because 2 is subtracted, up to two slots beyond the blocks' total do not count: for blocks
    // totalling 18, 20 slots show no gap and 21 do.
    see(hasGap(combinationSlotCount(h) - 2, M, [&](int m) { return h.combinationCount[m]; }),
        "gaps between combination blocks");
  }
  const char* features[] = {
      "gaps in allele arrays", "gaps in cell arrays", "gaps in replicate arrays", "gaps in genotype table",
      "gaps in allele-count matrix", "gaps in stutter arrays", "unknowns 0", "unknowns 1", "unknowns 2",
      "unknowns 3", "unknowns 4", "knowns 0", "knowns 1", "knowns 2", "replicates 0", "replicates 1",
      "replicates 2", "replicates 3", "markers with and without replicates", "parameter sets per replicate",
      "drop-in probability", "peak below threshold", "peak at threshold", "peak above threshold", "NaN peak",
      "degradation", "stutter type 0 into allele", "stutter type 1 into allele", "stutter type 0 into stutter-only",
      "stutter type 1 into stutter-only", "stutter-only parent", "parent with two relations",
      "theta with typed counts", "typed relative", "overlapping combination blocks",
      "gaps between combination blocks"};
  // Reports each missing feature by name. Names collected but not listed are ignored, so a new
  // feature needs an entry in the list to be enforced.
  for (const char* feature : features) EXPECT_TRUE(seen.count(feature)) << "never reached: " << feature;
}

}  // namespace
}  // namespace pellorin::test
