// Validation of a host model, one marker at a time (see validate.h).
//
// What each check protects:
// - knownCount against the contributor entries: the contributor split fills
//   lists sized by knownCount and contributorCount - knownCount.
// - knownGenotype, relativeGenotype and the combination digits: rows of the
//   genotype table and of the allele-count matrix.
// - genotypeAlleles: the working typed counts and the frequencies of the
//   marker's alleles.
// - stutterFrom, stutterTo: cells of the marker's per-cell vectors;
//   stutterType: the two stutter proportions of a parameter set.
// - replicateParameterSet: the per-parameter-set constants and arrays.
// - the parameters a replicate's set gives its cells (mixture proportions,
//   peak mean, cv, degradation base, stutter proportions) and its drop-in
//   probability must be finite: a NaN or infinite one would make every
//   expected shape of the replicate NaN, a NaN shape counts as no expected
//   signal, and the marker would come out as a finite, wrong likelihood of
//   drop-ins. Finite values are not checked further: a cv of 0 or a
//   negative mean still flows on as the model says.
// - negative counts the preparation does not refuse itself (replicateCount,
//   positionCount, genotypeCount, stutterRelationCount), alleleCount above
//   positionCount (cells of alleles beyond the per-cell vectors) and
//   negative offsets (elements before the start of a host array).
// - combinationCount: with unknown contributors and no genotypes a
//   combination number would be divided by zero. A count above
//   genotypeCount^unknowns would decode its excess numbers like their
//   remainder, evaluating combinations twice: never a meaningful
//   likelihood, so it is refused too. A smaller count, zero or negative
//   included, only leaves combinations out (a count of 0 or less evaluates
//   none and the marker adds minus infinity) and is accepted.
#include "interface/validate.h"

#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

namespace pellorin {
namespace {

using Wide = long long;

// "name[index] = value at marker m"
std::string entry(const char* name, Index index, Wide value, int m) {
  return std::string(name) + "[" + std::to_string(index) + "] = " + std::to_string(value) +
         " at marker " + std::to_string(m);
}

[[noreturn]] void refuse(const std::string& message) { throw std::invalid_argument(message); }

// Each check below is a comparison on the way through; the message is built
// out of line, only for a value that fails.
[[gnu::cold, gnu::noinline]] void refuseNegative(const char* name, Index index, Wide value, int m) {
  refuse(entry(name, index, value, m) + " is negative");
}

inline void requireNonNegative(const char* name, Index index, Wide value, int m) {
  if (value < 0) [[unlikely]] refuseNegative(name, index, value, m);
}

// A double as the host wrote it, NaN and infinities by their R names.
std::string number(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  return std::to_string(x);
}

[[gnu::cold, gnu::noinline]] void refuseNotFinite(const char* name, Index index, double value, int m) {
  refuse(std::string(name) + "[" + std::to_string(index) + "] = " + number(value) + " at marker " +
         std::to_string(m) + " is not a finite number");
}

inline void requireFinite(const char* name, Index index, double value, int m) {
  if (!std::isfinite(value)) [[unlikely]] refuseNotFinite(name, index, value, m);
}

// The parameters of set s that the cells of a replicate read.
void requireFiniteParameterSet(const ModelView& model, int s, int m) {
  requireFinite("peakMean", s, model.peakMean[s], m);
  requireFinite("peakCv", s, model.peakCv[s], m);
  requireFinite("degradationBase", s, model.degradationBase[s], m);
  for (int type = 0; type < 2; ++type)
    requireFinite("stutterProportions", 2 * Index(s) + type, model.stutterProportion(s, type), m);
  const Index contributors = model.contributors();
  for (Index c = 0; c < contributors; ++c)
    requireFinite("mixtureProportions", c + contributors * s,
                  model.mixtureProportion(static_cast<int>(c), s), m);
}

[[gnu::cold, gnu::noinline]] void refuseNotBelow(const char* name, Index index, Wide value, int m,
                                                 const char* boundName, Wide bound) {
  requireNonNegative(name, index, value, m);
  refuse(entry(name, index, value, m) + " is not below " + boundName + " " + std::to_string(bound));
}

// 0 <= value < bound.
inline void requireBelow(const char* name, Index index, Wide value, int m, const char* boundName,
                         Wide bound) {
  if (value < 0 || value >= bound) [[unlikely]] refuseNotBelow(name, index, value, m, boundName, bound);
}

// An offset through which marker m reaches `extent` elements of a host
// array: they must lie at 0 .. 2^31 - 1, the indices a host array can have.
void requireOffset(const char* name, int m, int offset, Wide extent, const char* elements) {
  if (extent <= 0) return;
  requireNonNegative(name, m, offset, m);
  if (Wide(offset) + extent > Wide(INT_MAX) + 1)
    refuse(entry(name, m, offset, m) + " leaves no room below 2^31 for the marker's " +
           std::to_string(extent) + " " + elements);
}

// True when building the marker's work set raises the length error: a
// negative knownCount, unknown count, contributorCount or alleleCount, or a
// cell count R * P outside 0 .. INT_MAX. That error comes first.
bool preparationRefuses(const ModelView& model, int m) {
  const Wide known = model.knownCount[m];
  const Wide contributors = model.contributors();
  const Wide cells = Wide(model.replicateCount[m]) * model.positionCount[m];
  return known < 0 || contributors - known < 0 || contributors < 0 || model.alleleCount[m] < 0 ||
         cells < 0 || cells > INT_MAX;
}

// genotypeCount^unknowns, or INT_MAX + 1 when that is larger.
Wide combinationsOf(Wide genotypes, Wide unknowns) {
  const Wide cap = Wide(INT_MAX) + 1;
  Wide power = 1;
  for (Wide k = 0; k < unknowns && power != 0; ++k) {
    power *= genotypes;
    if (power > cap) return cap;
  }
  return power;
}

}  // namespace

void validateMarker(const ModelView& model, int m) {
  if (preparationRefuses(model, m)) return;

  const int contributors = model.contributors();
  const int known = model.knownCount[m];
  const int replicates = model.replicateCount[m];
  const int alleles = model.alleleCount[m];
  const int positions = model.positionCount[m];
  const int genotypes = model.genotypeCount[m];
  const int relations = model.stutterRelationCount[m];
  const int combinations = model.combinationCount[m];
  const int parameterSets = model.parameterSetCount[0];

  // Counts.
  requireNonNegative("replicateCount", m, replicates, m);
  requireNonNegative("positionCount", m, positions, m);
  if (alleles > positions)
    refuse(entry("alleleCount", m, alleles, m) + " is above positionCount " +
           std::to_string(positions));
  requireNonNegative("genotypeCount", m, genotypes, m);
  requireNonNegative("stutterRelationCount", m, relations, m);

  // Offsets of the slices the marker reads.
  requireOffset("alleleOffset", m, model.alleleOffset[m], alleles, "alleles");
  requireOffset("cellOffset", m, model.cellOffset[m], Wide(alleles) * replicates, "allele cells");
  requireOffset("replicateOffset", m, model.replicateOffset[m], replicates, "replicates");
  requireOffset("genotypeOffset", m, model.genotypeOffset[m], 2 * Wide(genotypes),
                "genotype table entries");
  requireOffset("genotypeCountOffset", m, model.genotypeCountOffset[m],
                Wide(genotypes) * alleles, "allele-count entries");
  requireOffset("stutterOffset", m, model.stutterOffset[m], relations, "stutter relations");

  // Contributors.
  int knownFound = 0;
  for (int c = 0; c < contributors; ++c)
    if (model.knownGenotype[model.contributorEntry(m, c)] >= 0) ++knownFound;
  if (knownFound != known)
    refuse(entry("knownCount", m, known, m) +
           " does not equal the number of non-negative knownGenotype entries of the marker, " +
           std::to_string(knownFound));
  for (int c = 0; c < contributors; ++c) {
    const Index e = model.contributorEntry(m, c);
    const int genotype = model.knownGenotype[e];
    if (genotype >= 0 && genotype >= genotypes)
      refuse(entry("knownGenotype", e, genotype, m) + " is not below genotypeCount " +
             std::to_string(genotypes));
    const int relative = model.relativeGenotype[e];
    if (relative < -1) refuse(entry("relativeGenotype", e, relative, m) + " is below -1");
    if (relative >= genotypes)
      refuse(entry("relativeGenotype", e, relative, m) + " is not below genotypeCount " +
             std::to_string(genotypes));
  }

  // Genotype table: every entry at once (alleles is not negative here, so a
  // negative entry compares as a large unsigned one), then, only if one is
  // out of range, entry by entry to name the first.
  const Index tableStart = model.genotypeAlleleEntry(m, 0, 0);
  bool tableInRange = true;
  for (Index i = 0; i < 2 * Index(genotypes); ++i)
    tableInRange &= static_cast<unsigned>(model.genotypeAlleles[tableStart + i]) < static_cast<unsigned>(alleles);
  for (int g = 0; g < genotypes && !tableInRange; ++g)
    for (int j = 0; j < 2; ++j) {
      const Index e = model.genotypeAlleleEntry(m, g, j);
      requireBelow("genotypeAlleles", e, model.genotypeAlleles[e], m, "alleleCount", alleles);
    }

  // Replicates.
  for (int r = 0; r < replicates; ++r) {
    const Index e = model.replicateEntry(m, r);
    requireBelow("replicateParameterSet", e, model.replicateParameterSet[e], m,
                 "parameterSetCount", parameterSets);
    requireFiniteParameterSet(model, model.replicateParameterSet[e], m);
    requireFinite("dropinProbability", e, model.dropinProbability[e], m);
  }

  // Stutter relations.
  for (int j = 0; j < relations; ++j) {
    const Index e = model.stutterEntry(m, j);
    requireBelow("stutterFrom", e, model.stutterFrom[e], m, "positionCount", positions);
    requireBelow("stutterTo", e, model.stutterTo[e], m, "positionCount", positions);
    const int type = model.stutterType[e];
    if (type != 0 && type != 1) refuse(entry("stutterType", e, type, m) + " is neither 0 nor 1");
  }

  // Combinations.
  const int unknowns = contributors - known;
  if (unknowns > 0 && genotypes == 0 && combinations > 0)
    refuse(entry("combinationCount", m, combinations, m) +
           " is positive although genotypeCount is 0 and the marker has " +
           std::to_string(unknowns) + " unknown contributors");
  const Wide possible = combinationsOf(genotypes, unknowns);
  if (combinations > possible)
    refuse(entry("combinationCount", m, combinations, m) + " is above genotypeCount^unknowns = " +
           std::to_string(genotypes) + "^" + std::to_string(unknowns) + " = " +
           std::to_string(possible));
}

void validateCombinationBlock(const ModelView& model, int m) {
  if (preparationRefuses(model, m)) return;
  requireOffset("combinationOffset", m, model.combinationOffset[m], model.combinationCount[m],
                "combinations");
}

}  // namespace pellorin
