// Malformed host models through the three entry points.
//
// One valid three-marker model; every row breaks one precondition at one
// marker and names the exception and the exact message the entry points
// must raise. A row also fixes what the error leaves behind: logLik[0] holds
// its initial value plus the contributions of the markers before the broken
// one, and the per-combination and per-cell outputs of those markers are
// written while the broken marker's and the later markers' slots keep the
// host's values.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support/host_model.h"

namespace pellorin::test {
namespace {

// Each test copies one valid three-marker model, lets a row alter the copy, runs it through an
// entry point and records the exception with whatever output exists by then in an Outcome. The
// expected outputs come from further runs of the unbroken model, not from stored numbers, so a row
// must leave alone all data that markers before its failing one read. This constant is the sum's
// non-zero start, so a call that resets it instead of adding to it is noticed.
constexpr double initialLogLik = 0.5;
// Fills the output slots before a call, so a slot that still compares equal to it counts as not
// written. The comparison can be exact because 12345 has an exact double representation.
constexpr double untouched = 12345.0;
// The text libstdc++ gives the std::length_error of a vector constructed with an impossible size.
// The comparison is exact, so these expectations are tied to that standard library's wording.
const char* const lengthMessage = "cannot create std::vector larger than max_size()";

// Genotypes of a marker with `alleles` alleles, (0,0), (0,1), .., in order.
void addGenotypes(HostModel& h, int alleles) {
  // Both offsets are taken before anything is appended, so they are the start of this marker's
  // slice, and calls must follow marker order. They count array entries, not genotypes: after
  // marker 0 with its 3 genotypes of 2 alleles, marker 1 starts at 6 in both arrays.
  h.genotypeOffset.push_back(static_cast<int>(h.genotypeAlleles.size()));
  h.genotypeCountOffset.push_back(static_cast<int>(h.genotypeAlleleCounts.size()));
  int genotypes = 0;
  // Starting b at a lists each unordered pair once, giving n(n+1)/2 genotypes: 3 for two alleles,
  // 6 for three. Genotype indices elsewhere in the model rely on this order; with three alleles,
  // index 4 is (1,2).
  for (int a = 0; a < alleles; ++a)
    for (int b = a; b < alleles; ++b, ++genotypes) {
      h.genotypeAlleles.insert(h.genotypeAlleles.end(), {a, b});
      // One row per genotype with a count for each allele, adding up to 2. With three alleles,
      // (1,1) gives 0, 2, 0 and (0,2) gives 1, 0, 1.
      for (int p = 0; p < alleles; ++p) h.genotypeAlleleCounts.push_back((p == a) + (p == b));
    }
  h.genotypeCount.push_back(genotypes);
}

// Marker 0: one replicate, two alleles, contributor 0 known, no stutter.
// Marker 1: two replicates on different parameter sets, three alleles and a
//   stutter-only position, two unknown contributors (one with a typed
//   relative), two stutter relations.
// Marker 2: like marker 1 with contributor 0 known; its slices lie at
//   alleleOffset 5, cellOffset 8, replicateOffset 3, genotypeOffset 18,
//   genotypeCountOffset 24, stutterOffset 2 and combinationOffset 39.
HostModel baseModel() {
  HostModel h;
  h.contributorCount = 2;
  h.parameterSetCount = 2;
  h.markerCount = 3;
  // Grouped by parameter set, contributors within a set: 0.7 and 0.3 belong to set 0, 0.55 and
  // 0.45 to set 1. Index 3 is therefore first needed by marker 1, the first marker with a
  // replicate on set 1.
  h.mixtureProportions = {0.7, 0.3, 0.55, 0.45};
  h.peakMean = {1000.0, 700.0};
  h.peakCv = {0.5, 0.45};
  h.degradationBase = {1.0, 0.95};
  // Also grouped by set, with the two stutter types inside. Index 1 belongs to set 0, so a bad
  // value there is expected to be refused at marker 0 even though that marker has no stutter
  // relations.
  h.stutterProportions = {0.06, 0.02, 0.08, 0.03};
  // Three values per contributor, each triple adding up to 1.
  h.ibdProbabilities = {1.0, 0.0, 0.0, 0.25, 0.5, 0.25};

  h.replicateCount = {1, 2, 2};
  h.alleleCount = {2, 3, 3};
  h.positionCount = {2, 4, 4};
  // Fills genotypeCount, both genotype offsets and both genotype arrays, one marker per step in
  // marker order.
  for (int alleles : h.alleleCount) addGenotypes(h, alleles);
  h.knownCount = {1, 0, 1};
  // The full enumeration, genotypeCount to the power of the unknowns: 3^1, 6^2 and 6^1. One more
  // at marker 2 already breaks the precondition, while fewer are accepted.
  h.combinationCount = {3, 36, 6};
  h.combinationOffset = {0, 3, 39};
  // Indexed by marker * contributorCount + contributor, with -1 for an unknown. Entry 4 is
  // contributor 0 of marker 2, and the non-negative entries of each marker must match its
  // knownCount.
  h.knownGenotype = {1, -1, -1, -1, 4, -1};
  h.relativeGenotype = {-1, -1, -1, 2, -1, -1};
  h.fst = {0.0, 0.02, 0.01};
  h.typedAlleleTotal = {0.0, 2.0, 0.0};

  h.alleleOffset = {0, 2, 5};
  h.alleleFrequencies = {0.4, 0.6, 0.2, 0.3, 0.5, 0.25, 0.25, 0.5};
  h.typedAlleleCounts = {0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0};

  h.replicateOffset = {0, 1, 3};
  // Marker 2 uses the sets in the opposite order to marker 1, so its entries 3 and 4 name sets 1
  // and 0.
  h.replicateParameterSet = {0, 0, 1, 1, 0};
  h.detectionThreshold = {50.0, 50.0, 40.0, 45.0, 50.0};
  h.dropinProbability = {0.05, 0.05, 0.02, 0.03, 0.05};

  // Cells cover alleles times replicates and leave out the stutter-only position: 2, 6 and 6
  // cells, 14 in all. The per-cell arrays below need the same length.
  h.cellOffset = {0, 2, 8};
  h.peakHeights = {900.0, 1100.0,                                   // marker 0
                   400.0, 30.0, 800.0, 700.0, 20.0, 60.0,           // marker 1
                   650.0, 500.0, 70.0, 45.0, 1200.0, 900.0};        // marker 2
  h.dropinLogDensity.assign(h.peakHeights.size(), -7.0);
  h.dropinLogCumulative.assign(h.peakHeights.size(), -1.0);
  h.fragmentSize = {0.0, 0.0, 0.1, 0.1, 0.2, 0.2, 0.3, 0.3, 0.1, 0.1, 0.2, 0.2, 0.3, 0.3};

  h.stutterRelationCount = {0, 2, 2};
  h.stutterOffset = {0, 0, 2};
  // Positions, not only alleles, are indexed here. Position 3 of markers 1 and 2 lies past their
  // three alleles, so a relation ending there feeds the stutter-only position.
  h.stutterFrom = {1, 2, 2, 1};
  h.stutterTo = {0, 3, 1, 3};
  h.stutterType = {0, 1, 0, 1};
  return h;
}

enum class Entry { allcomb1, allcomb2, cumprob };
// What a call did: returned normally, threw std::invalid_argument, or threw std::length_error.
// Neither exception type derives from the other, so the order of the catch clauses in run does not
// matter.
enum class Kind { computes, invalid, length };

const char* entryName(Entry e) {
  switch (e) {
    case Entry::allcomb1: return "allcomb1";
    case Entry::allcomb2: return "allcomb2";
    case Entry::cumprob: return "cumprob";
  }
  return "";
}

// The defaults describe a call that returned without throwing; run changes kind and message only
// in its catch clauses.
struct Outcome {
  Kind kind = Kind::computes;
  std::string message;
  double logLik = initialLogLik;
  std::vector<double> out;
};

// The model is taken by value, so callers can pass temporaries and reuse their own model
// afterwards. An exception of another type is not caught here and fails the test through the
// framework.
Outcome run(Entry e, HostModel h) {
  Outcome r;
  // The 45 slots are the base model's 3 + 36 + 6 combinations, and peakHeights gives its 14 cells.
  // The size follows the base layout even when a row changes counts or offsets, so slots can be
  // compared by index. For allcomb1 the vector is filled but not used.
  r.out.assign(e == Entry::allcomb2 ? 45 : h.peakHeights.size(), untouched);
  try {
    switch (e) {
      case Entry::allcomb1: callAllcomb1(h, r.logLik, 1); break;
      case Entry::allcomb2: callAllcomb2(h, r.out, 1); break;
      case Entry::cumprob: callCumprob(h, r.out, 0.0, 1); break;
    }
  } catch (const std::invalid_argument& x) {
    r.kind = Kind::invalid;
    r.message = x.what();
  } catch (const std::length_error& x) {
    r.kind = Kind::length;
    r.message = x.what();
  }
  return r;
}

// The outputs of markers 0 .. failing-1 as a valid call writes them; the
// slots of the others untouched.
void expectEarlierMarkersOnly(Entry e, int failing, const Outcome& r) {
  const HostModel base = baseModel();
  if (e == Entry::allcomb1) {
    HostModel prefix = base;
    // Cutting the marker count leaves the arrays whole and yields the sum over the markers before
    // the broken one; with failing 0 no marker is included. The comparison is exact, so both runs
    // must add the contributions in the same order.
    prefix.markerCount = failing;
    EXPECT_EQ(r.logLik, run(e, prefix).logLik);
    return;
  }
  // The reference is the complete unbroken model; reading slots of earlier markers from it is
  // valid because the row did not touch their data.
  const Outcome valid = run(e, base);
  for (int m = 0; m < base.markerCount; ++m) {
    std::vector<int> slots;
    if (e == Entry::allcomb2) {
      for (int i = 0; i < base.combinationCount[m]; ++i) slots.push_back(base.combinationOffset[m] + i);
    } else {
      // Replicates vary fastest within an allele. For marker 1, allele 2, replicate 1 this gives 2
      // + 2 * 2 + 1 = 7, the last slot before marker 2 begins at 8. Across the markers the slots
      // cover the whole output without gaps.
      for (int p = 0; p < base.alleleCount[m]; ++p)
        for (int rep = 0; rep < base.replicateCount[m]; ++rep)
          slots.push_back(base.cellOffset[m] + p * base.replicateCount[m] + rep);
    }
    for (int s : slots) {
      // The broken marker falls on the untouched side, so a partly written marker fails the check
      // as well as a later one that was still processed.
      if (m < failing)
        EXPECT_EQ(r.out[s], valid.out[s]) << "slot " << s << " of marker " << m;
      else
        EXPECT_EQ(r.out[s], untouched) << "slot " << s << " of marker " << m;
    }
  }
}

// One way of breaking or altering the base model and what must follow. The name becomes part of
// the test's name, so it must be unique and fit an identifier.
struct Row {
  const char* name;
  std::function<void(HostModel&)> breakModel;
  Kind kind;
  std::string message;  // for Kind::invalid
  // Defaults to the last marker, so that two valid markers precede it and their results can be
  // checked. For a shared parameter set it is the first marker that uses the set, not the one with
  // the same index.
  int failing = 2;      // marker whose preparation refuses the model
  bool onlyAllcomb2 = false;  // the other entry points never read the value
};

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      // The preparation's length errors come first, also when the marker
      // breaks other preconditions as well.
      {"negativeKnownCount", [](HostModel& h) { h.knownCount[2] = -1; }, Kind::length, ""},
      {"negativeKnownCountWithBadAllele",
       [](HostModel& h) { h.knownCount[2] = -1; h.genotypeAlleles[25] = 9; }, Kind::length, ""},
      {"negativeAlleleCount", [](HostModel& h) { h.alleleCount[2] = -1; }, Kind::length, ""},
      {"negativeCellCount", [](HostModel& h) { h.replicateCount[2] = -1; }, Kind::length, ""},
      {"cellCountBeyondInt",
       [](HostModel& h) { h.replicateCount[2] = 65536; h.positionCount[2] = 65536; }, Kind::length, ""},

      // Precondition 1.
      {"knownCountAboveEntries", [](HostModel& h) { h.knownCount[2] = 2; }, Kind::invalid,
       "knownCount[2] = 2 at marker 2 does not equal the number of non-negative knownGenotype "
       "entries of the marker, 1"},
      {"knownCountBelowEntries", [](HostModel& h) { h.knownCount[2] = 0; }, Kind::invalid,
       "knownCount[2] = 0 at marker 2 does not equal the number of non-negative knownGenotype "
       "entries of the marker, 1"},
      // Precondition 2: more numbers than genotype combinations.
      {"combinationsAboveGenotypePower", [](HostModel& h) { h.combinationCount[2] = 7; },
       Kind::invalid, "combinationCount[2] = 7 at marker 2 is above genotypeCount^unknowns = 6^1 = 6"},
      {"noGenotypesForUnknowns",
       [](HostModel& h) {
         // Contributor 0 must become unknown too: its genotype 4 would be out of range with no
         // genotypes, and knownCount has to follow to stay consistent. What remains is 6
         // combinations against 0^2 = 0.
         h.genotypeCount[2] = 0;
         h.knownGenotype[4] = -1;
         h.knownCount[2] = 0;
       },
       Kind::invalid,
       "combinationCount[2] = 6 at marker 2 is positive although genotypeCount is 0 and the "
       "marker has 2 unknown contributors"},
      // Precondition 3: negative counts the preparation does not refuse.
      {"negativeReplicatesAndPositions",
       [](HostModel& h) { h.replicateCount[2] = -2; h.positionCount[2] = -4; }, Kind::invalid,
       "replicateCount[2] = -2 at marker 2 is negative"},
      {"negativePositionsWithoutReplicates",
       [](HostModel& h) { h.replicateCount[2] = 0; h.positionCount[2] = -1; }, Kind::invalid,
       "positionCount[2] = -1 at marker 2 is negative"},
      {"allelesAbovePositions", [](HostModel& h) { h.alleleCount[2] = 5; }, Kind::invalid,
       "alleleCount[2] = 5 at marker 2 is above positionCount 4"},
      {"negativeGenotypeCount", [](HostModel& h) { h.genotypeCount[2] = -6; }, Kind::invalid,
       "genotypeCount[2] = -6 at marker 2 is negative"},
      {"negativeStutterRelationCount", [](HostModel& h) { h.stutterRelationCount[2] = -1; },
       Kind::invalid, "stutterRelationCount[2] = -1 at marker 2 is negative"},
      // Precondition 4.
      {"knownGenotypeOutOfRange", [](HostModel& h) { h.knownGenotype[4] = 6; }, Kind::invalid,
       "knownGenotype[4] = 6 at marker 2 is not below genotypeCount 6"},
      {"relativeGenotypeOutOfRange", [](HostModel& h) { h.relativeGenotype[5] = 6; },
       Kind::invalid, "relativeGenotype[5] = 6 at marker 2 is not below genotypeCount 6"},
      {"relativeGenotypeBelowMinusOne", [](HostModel& h) { h.relativeGenotype[5] = -2; },
       Kind::invalid, "relativeGenotype[5] = -2 at marker 2 is below -1"},
      // Precondition 5.
      {"genotypeAlleleOutOfRange", [](HostModel& h) { h.genotypeAlleles[25] = 3; }, Kind::invalid,
       "genotypeAlleles[25] = 3 at marker 2 is not below alleleCount 3"},
      {"genotypeAlleleNegative", [](HostModel& h) { h.genotypeAlleles[18] = -1; }, Kind::invalid,
       "genotypeAlleles[18] = -1 at marker 2 is negative"},
      {"stutterFromOutOfRange", [](HostModel& h) { h.stutterFrom[2] = 4; }, Kind::invalid,
       "stutterFrom[2] = 4 at marker 2 is not below positionCount 4"},
      {"stutterToNegative", [](HostModel& h) { h.stutterTo[3] = -1; }, Kind::invalid,
       "stutterTo[3] = -1 at marker 2 is negative"},
      {"stutterTypeTwo", [](HostModel& h) { h.stutterType[3] = 2; }, Kind::invalid,
       "stutterType[3] = 2 at marker 2 is neither 0 nor 1"},
      {"parameterSetOutOfRange", [](HostModel& h) { h.replicateParameterSet[4] = 2; },
       Kind::invalid, "replicateParameterSet[4] = 2 at marker 2 is not below parameterSetCount 2"},
      {"parameterSetNegative", [](HostModel& h) { h.replicateParameterSet[3] = -1; },
       Kind::invalid, "replicateParameterSet[3] = -1 at marker 2 is negative"},
      // Non-finite parameters of a set that a replicate of marker 2 uses
      // (set 1 for its replicate 0, set 0 for replicate 1).
      {"nanPeakCv", [](HostModel& h) { h.peakCv[1] = NAN; }, Kind::invalid,
       "peakCv[1] = NaN at marker 1 is not a finite number", 1},
      {"infinitePeakMean", [](HostModel& h) { h.peakMean[0] = INFINITY; }, Kind::invalid,
       "peakMean[0] = Inf at marker 0 is not a finite number", 0},
      {"nanMixtureProportion", [](HostModel& h) { h.mixtureProportions[3] = NAN; }, Kind::invalid,
       "mixtureProportions[3] = NaN at marker 1 is not a finite number", 1},
      {"negativeInfiniteDegradation", [](HostModel& h) { h.degradationBase[1] = -INFINITY; },
       Kind::invalid, "degradationBase[1] = -Inf at marker 1 is not a finite number", 1},
      {"nanStutterProportion", [](HostModel& h) { h.stutterProportions[1] = NAN; }, Kind::invalid,
       "stutterProportions[1] = NaN at marker 0 is not a finite number", 0},
      {"nanDropinProbability", [](HostModel& h) { h.dropinProbability[4] = NAN; }, Kind::invalid,
       "dropinProbability[4] = NaN at marker 2 is not a finite number"},
      // Offsets that reach before the start of a host array or past the
      // int range.
      {"negativeAlleleOffset", [](HostModel& h) { h.alleleOffset[2] = -5; }, Kind::invalid,
       "alleleOffset[2] = -5 at marker 2 is negative"},
      {"negativeCellOffset", [](HostModel& h) { h.cellOffset[2] = -1; }, Kind::invalid,
       "cellOffset[2] = -1 at marker 2 is negative"},
      {"cellOffsetAtIntLimit", [](HostModel& h) { h.cellOffset[2] = INT_MAX - 2; }, Kind::invalid,
       "cellOffset[2] = 2147483645 at marker 2 leaves no room below 2^31 for the marker's 6 "
       "allele cells"},
      {"negativeReplicateOffset", [](HostModel& h) { h.replicateOffset[2] = -1; }, Kind::invalid,
       "replicateOffset[2] = -1 at marker 2 is negative"},
      {"negativeGenotypeOffset", [](HostModel& h) { h.genotypeOffset[2] = -2; }, Kind::invalid,
       "genotypeOffset[2] = -2 at marker 2 is negative"},
      {"negativeGenotypeCountOffset", [](HostModel& h) { h.genotypeCountOffset[2] = -1; },
       Kind::invalid, "genotypeCountOffset[2] = -1 at marker 2 is negative"},
      {"negativeStutterOffset", [](HostModel& h) { h.stutterOffset[2] = -1; }, Kind::invalid,
       "stutterOffset[2] = -1 at marker 2 is negative"},
      {"negativeCombinationOffset", [](HostModel& h) { h.combinationOffset[2] = -1; },
       Kind::invalid, "combinationOffset[2] = -1 at marker 2 is negative", 2, true},
      // The first marker broken: nothing is written at all.
      {"firstMarkerGenotypeAllele", [](HostModel& h) { h.genotypeAlleles[3] = 2; }, Kind::invalid,
       "genotypeAlleles[3] = 2 at marker 0 is not below alleleCount 2", 0},

      // Accepted: values no formula reads, and counts that only leave
      // combinations out.
      {"stutterOffsetWithoutRelations",
       [](HostModel& h) { h.stutterRelationCount[2] = 0; h.stutterOffset[2] = -7; }, Kind::computes, ""},
      {"noCombinations", [](HostModel& h) { h.combinationCount[2] = 0; }, Kind::computes, ""},
      {"negativeCombinationCount", [](HostModel& h) { h.combinationCount[2] = -3; }, Kind::computes, ""},
      {"fewerCombinations", [](HostModel& h) { h.combinationCount[2] = 4; }, Kind::computes, ""},
      {"noGenotypesNoCombinations",
       [](HostModel& h) {
         // The same changes as in noGenotypesForUnknowns, but with no combinations requested, so
         // zero genotypes no longer contradict anything.
         h.genotypeCount[2] = 0;
         h.knownGenotype[4] = -1;
         h.knownCount[2] = 0;
         h.combinationCount[2] = 0;
       },
       Kind::computes, ""},
      {"offsetsOfEmptySlices",
       [](HostModel& h) {
         // Without replicates the marker has neither replicate entries nor cells, so its two
         // negative offsets address nothing and must be accepted.
         h.replicateCount[2] = 0;
         h.replicateOffset[2] = -1;
         h.cellOffset[2] = -1;
       },
       Kind::computes, ""},
  };
  return table;
}

class MalformedModel : public ::testing::TestWithParam<std::tuple<Row, Entry>> {};

TEST_P(MalformedModel, RaisesItsErrorAndKeepsEarlierMarkers) {
  const auto& [row, entry] = GetParam();
  HostModel h = baseModel();
  row.breakModel(h);
  const Outcome r = run(entry, h);

  // A row that only allcomb2 can notice must compute through the other two entry points, so its
  // expected kind depends on the entry.
  const Kind expected = row.onlyAllcomb2 && entry != Entry::allcomb2 ? Kind::computes : row.kind;
  switch (expected) {
    case Kind::computes:
      // For accepted models only the absence of an exception is checked, not the values; the
      // message is printed to show what was raised instead.
      EXPECT_EQ(r.kind, Kind::computes) << r.message;
      break;
    case Kind::length:
      // Stops here on the wrong kind, since the message and slot checks would then only add
      // misleading failures.
      ASSERT_EQ(r.kind, Kind::length) << r.message;
      EXPECT_EQ(r.message, lengthMessage);
      expectEarlierMarkersOnly(entry, row.failing, r);
      break;
    case Kind::invalid:
      ASSERT_EQ(r.kind, Kind::invalid) << r.message;
      EXPECT_EQ(r.message, row.message);
      expectEarlierMarkersOnly(entry, row.failing, r);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MalformedModel,
    ::testing::Combine(::testing::ValuesIn(rows()),
                       ::testing::Values(Entry::allcomb1, Entry::allcomb2, Entry::cumprob)),
    [](const ::testing::TestParamInfo<MalformedModel::ParamType>& info) {
      // Gives names such as noCombinations_cumprob. GoogleTest requires the generated names to be
      // unique within the suite.
      return std::string(std::get<0>(info.param).name) + "_" + entryName(std::get<1>(info.param));
    });

// The valid model computes through every entry point, and a value that
// allcomb1 and cumprob never read does not disturb them.
TEST(ValidModel, ComputesThroughEveryEntryPoint) {
  for (Entry e : {Entry::allcomb1, Entry::allcomb2, Entry::cumprob}) {
    SCOPED_TRACE(entryName(e));
    const Outcome r = run(e, baseModel());
    EXPECT_EQ(r.kind, Kind::computes) << r.message;
    if (e == Entry::allcomb1) {
      EXPECT_TRUE(std::isfinite(r.logLik));
      // Shows that something was added to the starting value; for the other two entry points this
      // loop checks only that nothing was thrown.
      EXPECT_NE(r.logLik, initialLogLik);
    }
  }
  HostModel h = baseModel();
  h.combinationOffset[2] = -1;
  // Comparing results also catches a refusal: an exception at marker 2 would leave its
  // contribution out of the sum here, and its slots 8 to 13 at the fill value in the cumprob
  // comparison.
  EXPECT_EQ(run(Entry::allcomb1, h).logLik, run(Entry::allcomb1, baseModel()).logLik);
  EXPECT_EQ(run(Entry::cumprob, h).out, run(Entry::cumprob, baseModel()).out);
}

}  // namespace
}  // namespace pellorin::test
