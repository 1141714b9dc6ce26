#include "parallel/worker_count.h"

#include "parallel/processor_load.h"

#include <omp.h>

#include <algorithm>

namespace pellorin {

namespace {
#ifndef PELLORIN_MEASURE_LOAD
#define PELLORIN_MEASURE_LOAD 1
#endif
constexpr bool measuresLoad = PELLORIN_MEASURE_LOAD;
}  // namespace

Workers applyWorkerCount(int threadCount, const ProcessorLoad* load) {
  // The runtime counts the processors available to the process once, when
  // it starts: asking it costs nothing, where the standard library's query
  // reads the system's processor list on every call.
  const int processors = std::max(omp_get_num_procs(), 0);
  const int n = workerCount(threadCount, processors);
  omp_set_num_threads(n);
  if (load) return workersFor(threadCount, *load);
  // A call on one thread needs no sample of the machine.
  if (!measuresLoad || n <= 1) return workersFor(threadCount, {processors, 0, 0.0, 0.0});
  return workersFor(threadCount, sampleProcessorLoad());
}

}  // namespace pellorin
