// The markers' preparation (validation, work set, tables' layout, sweep
// plan) on the threads of one region, when the call is worth sharing.
//
// Each marker is prepared by one thread into its own storage; the first
// failure in marker order is kept (region.h), so the caller can take the
// markers in order and stop at the failing one exactly as a preparation one
// marker after another would: the markers before it are the same, and its
// error is the one that reaches the host. Nothing thrown leaves the region.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <vector>

#include "base/model.h"
#include "parallel/interrupt.h"
#include "parallel/region.h"
#include "parallel/team.h"

namespace pellorin {

// The threads worth preparing markers first .. first+count-1 on, by the
// least work per thread (team.h) of the call's estimated work (its sweeps
// and preparation), read from the markers' counts alone: 1 for a call that
// one thread does best, at most the call's widest team.
int preparationTeam(const ModelView& model, int first, int count, const Workers& workers);

// Whether the exception is the host's interrupt (interrupt.h).
bool isInterrupt(const std::exception_ptr& e);

// Calls prepare(m) for m = first .. first+count-1 on `team` threads (in
// order on the calling thread when team is 1), marker m item m - first of
// errors, a fresh RegionErrors(team) (region.h): after the first failure,
// a marker past it is not prepared, and every marker before it is.
template <class Prepare>
void prepareMarkers(int first, int count, int team, const Workers& workers, RegionErrors& errors, Prepare&& prepare) {
  if (count <= 0) return;
  auto body = [&](long long i) { prepare(first + static_cast<int>(i)); };
  if (team <= 1) {
    reportTeam(workers, RegionKind::preparation, 1);
    for (int i = 0; i < count && !errors.failed(); ++i) runItem(i, errors, 0, body);
    return;
  }
#pragma omp parallel num_threads(team)
  {
    reportRegionTeam(workers, RegionKind::preparation);
    shareIterations(count, errors, body);
  }
}

}  // namespace pellorin
