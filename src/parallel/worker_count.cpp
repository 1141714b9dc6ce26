#include "parallel/worker_count.h"

#include <omp.h>

#include <climits>
#include <thread>

namespace pellorin {

void applyWorkerCount(int threadCount) {
  const unsigned hardware = std::thread::hardware_concurrency();
  const int h = hardware > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(hardware);
  omp_set_num_threads(workerCount(threadCount, h));
}

}  // namespace pellorin
