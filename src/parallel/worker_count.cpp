#include "parallel/worker_count.h"

#include <omp.h>

#include <algorithm>

namespace pellorin {

Workers applyWorkerCount(int threadCount) {
  // The runtime counts the processors available to the process once, when
  // it starts: asking it costs nothing, where the standard library's query
  // reads the system's processor list on every call.
  const int n = workerCount(threadCount, std::max(omp_get_num_procs(), 0));
  omp_set_num_threads(n);
  const int threads = std::max(n, 1);  // as the runtime stores it
  return {threads, threads};
}

}  // namespace pellorin
