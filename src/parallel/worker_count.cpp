#include "parallel/worker_count.h"

#include <omp.h>

#include <algorithm>

namespace pellorin {

void applyWorkerCount(int threadCount) {
  // The runtime counts the processors available to the process once, when
  // it starts: asking it costs nothing, where the standard library's query
  // reads the system's processor list on every call.
  omp_set_num_threads(workerCount(threadCount, std::max(omp_get_num_procs(), 0)));
}

}  // namespace pellorin
