#include "parallel/preparation.h"

#include <algorithm>
#include <cmath>

namespace pellorin {

int preparationTeam(const ModelView& model, int first, int count, const Workers& workers) {
  if (workers.widest <= 1 || count <= 1) return 1;
  // Estimated work, as runMarkerJobs counts a sweep (a lookup per cell a
  // combination adds), plus the preparation and fill: per cell a fixed
  // part, a part per genotype where there are unknowns (its local states),
  // and a fill pattern for each of its patterns, at most six local states
  // per unknown contributor. The counts are not validated yet: a negative
  // one counts as none, and the estimate is formed in doubles, which no
  // count can overflow. A team
  // takes the full workPerThread of this estimate per thread, not the
  // markers' regions' shorter one: a marker's structure kept from the call
  // before makes its preparation cheaper than counted here, and a marker
  // prepared by another thread reaches the sweep from another core's cache.
  double work = 0.0;
  for (int m = first; m < first + count; ++m) {
    const double combinations = std::max(model.combinationCount[m], 0);
    const double cells = double(std::max(model.replicateCount[m], 0)) * std::max(model.positionCount[m], 0);
    const int genotypes = std::max(model.genotypeCount[m], 0);
    const int unknowns =
        static_cast<int>(std::clamp<long long>(static_cast<long long>(model.contributorCount[0]) - model.knownCount[m], 0, 8));
    const double patterns = std::pow(double(std::min(genotypes, 6)), unknowns);
    const double perCell = unitCost::preparedCell + (unknowns > 0 ? unitCost::preparedGenotype * genotypes : 0.0) +
                           unitCost::fillPattern * patterns;
    work += sweepWork(combinations, cells) + cells * perCell;
  }
  return std::min(teamFor(work, workers), count);
}

bool isInterrupt(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const Interrupted&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace pellorin
