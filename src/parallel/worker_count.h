// The worker-count rule: how many threads a call's parallel regions use by
// default. 0 asks for one thread per hardware thread; a request at or above
// the hardware count is cut to it; a negative request gives one thread (the
// runtime stores any count below 1 as 1), and so does an unknown hardware
// count (0).
#pragma once

#include "parallel/team.h"

namespace pellorin {

// The count handed to the parallel runtime for threadCount q and h
// hardware threads.
inline int workerCount(int q, int h) { return (q == 0 || h <= q) ? h : q; }

struct ProcessorLoad;

// Applies the rule with the processors available to the process, as the
// OpenMP runtime counts them (omp_get_num_procs: the processors of the
// process's affinity mask); the setting stays in the runtime after the
// call, as the default of the calling thread's later regions. Returns the
// call's workers (processor_load.h): their widest team from the machine's
// load as the calling thread last sampled it, or from `load` where given.
// The test builds (PELLORIN_MEASURE_LOAD 0) take every processor as free,
// so that their regions run the threaded paths whatever else runs.
Workers applyWorkerCount(int threadCount, const ProcessorLoad* load = nullptr);

}  // namespace pellorin
