#include "parallel/preparation.h"

#include <omp.h>

#include <algorithm>

#include "parallel/sweep.h"

namespace pellorin {

int preparationTeam(const ModelView& model, int first, int count) {
  const int threads = omp_get_max_threads();
  if (threads <= 1 || count <= 1) return 1;
  // Estimated nanoseconds of one thread, as runMarkerJobs counts a sweep
  // (about two per cell a combination adds), plus the preparation (about
  // 100 per cell and genotype: the local states, the patterns to fill).
  // The counts are not validated yet: a negative one counts as none, and
  // the estimate is formed in doubles, which no count can overflow.
  double work = 0.0;
  for (int m = first; m < first + count; ++m) {
    const double combinations = std::max(model.combinationCount[m], 0);
    const double cells = double(std::max(model.replicateCount[m], 0)) * std::max(model.positionCount[m], 0);
    const double genotypes = std::max(model.genotypeCount[m], 1);
    work += combinations * (2.0 * cells + 10.0) + 100.0 * cells * genotypes;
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
