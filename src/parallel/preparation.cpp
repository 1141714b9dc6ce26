#include "parallel/preparation.h"

#include <omp.h>

#include <algorithm>
#include <cmath>

#include "parallel/sweep.h"

namespace pellorin {

int preparationTeam(const ModelView& model, int first, int count) {
  const int threads = omp_get_max_threads();
  if (threads <= 1 || count <= 1) return 1;
  // Estimated nanoseconds of one thread, as runMarkerJobs counts a sweep
  // (about two per cell a combination adds), plus the preparation and
  // fill: per cell a fixed part, a part per genotype where there are
  // unknowns (its local states), and about a special function for each of
  // its patterns, at most six local states per unknown contributor. The
  // counts are not validated yet: a negative one counts as none, and the
  // estimate is formed in doubles, which no count can overflow. A team
  // takes the full workPerThread of this estimate per thread, not the
  // markers' regions' shorter one: a marker's structure kept from the call
  // before makes its preparation cheaper than counted here, and a marker
  // prepared by another thread reaches the sweep from another core's cache
  // (20 one-unknown markers, 331 combinations: 253 us on 8 threads against
  // 210 us on one with the shorter rule, 225 us with this one).
  double work = 0.0;
  for (int m = first; m < first + count; ++m) {
    const double combinations = std::max(model.combinationCount[m], 0);
    const double cells = double(std::max(model.replicateCount[m], 0)) * std::max(model.positionCount[m], 0);
    const int genotypes = std::max(model.genotypeCount[m], 0);
    const int unknowns =
        static_cast<int>(std::clamp<long long>(static_cast<long long>(model.contributorCount[0]) - model.knownCount[m], 0, 8));
    const double patterns = std::pow(double(std::min(genotypes, 6)), unknowns);
    const double perCell = 500.0 + (unknowns > 0 ? 20.0 * genotypes : 0.0) + 200.0 * patterns;
    work += combinations * (2.0 * cells + 10.0) + cells * perCell;
  }
  const double worthwhile = std::max(1.0, work / double(workPerThread));
  return static_cast<int>(std::min({double(threads), double(count), worthwhile}));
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
