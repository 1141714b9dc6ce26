// What the machine can give a call's threads: the processors this process
// may run on, and how many of them other work keeps busy.
//
// The processors are those of the affinity mask (as the OpenMP runtime
// counts them), fewer under a CPU quota of the process's control group
// (cgroup v2 cpu.max or v1 cpu.cfs_quota_us, rounded up). The busy ones are
// measured from the kernel's time accounting (/proc/stat): the time the
// mask's processors spent busy since the calling thread's previous sample,
// less this process's own processor time in the same interval, per second
// of wall time; steal time counts as busy. A thread resamples at most every
// loadSampleInterval and keeps the figure in between, so that a call costs
// a sample only now and then (0.1 to 0.2 ms, the quota's files every few
// seconds); its first sample, with no interval yet, counts the running
// tasks of /proc/loadavg other than the calling thread. Where the files are
// missing, nothing counts as busy. CPU pressure is the whole machine's (or
// the control group's): tasks waiting on processors outside the mask
// narrow the team too.
//
// Busy time alone misses work that waits: threads of this process that
// spin while they wait hold processors that other work then waits for, and
// that work's time shows as this process's. So the kernel's CPU pressure
// (/proc/pressure/cpu, "some": the share of time in which some task waited
// for a processor, over the same interval; its 10-second average at a
// thread's first sample) is read too: a machine on which tasks wait for
// processors has none free, and a team wider than one would wait for
// threads that lose their processor.
#pragma once

#include <chrono>
#include <string_view>

#include "parallel/team.h"

namespace pellorin {

struct ProcessorLoad {
  int processors = 1;  // of the affinity mask: the worker-count rule's count
  int quota = 0;       // processors the control group's quota allows; 0: no quota
  double busy = 0.0;   // processors busy with other work
  double waiting = 0.0;  // share of the time in which some task waited for a processor
};

// From this share of time with tasks waiting for a processor on, a call's
// regions run on the calling thread alone.
inline constexpr double waitingLimit = 0.1;

// The call's workers: the worker-count rule's default team for threadCount
// q, and the widest team a region may start, one thread per processor that
// the quota leaves and other work does not keep busy (at least one, at most
// the default team); one when tasks wait for processors (waitingLimit).
Workers workersFor(int q, const ProcessorLoad& load);

// The machine's figures, the busy processors from the calling thread's
// kept sample (see above).
ProcessorLoad sampleProcessorLoad();

inline constexpr std::chrono::milliseconds loadSampleInterval{200};

// The processors busy with other work over an interval of wallSeconds: the
// busy clock ticks of the mask's processors in it (busyTicks, at
// ticksPerSecond; a rate below 1 counts as 1), less this process's own
// processor seconds in it (ownSeconds), per second of wall time; at least 0,
// at most `processors`.
double busyProcessors(double busyTicks, long ticksPerSecond, double ownSeconds, double wallSeconds, int processors);

// The busy time of /proc/stat's lines cpuN for the processors with
// inMask(N), in clock ticks; -1 when the text has no such line.
template <class InMask>
double busyTicks(std::string_view stat, InMask&& inMask);

// The quota in processors (rounded up) of a cgroup v2 cpu.max text ("max
// 100000", "150000 100000"), or of v1's quota and period in microseconds; 0
// for none.
int quotaProcessors(std::string_view cpuMax);
int quotaProcessors(long long quotaMicroseconds, long long periodMicroseconds);

// The running tasks of a /proc/loadavg text ("0.5 0.4 0.3 3/289 1234"),
// or -1.
int runningTasks(std::string_view loadavg);

// The "some" line of a /proc/pressure/cpu text: its 10-second average as a
// share (0.1372 for avg10=13.72) and its total in microseconds; false
// without one.
bool cpuPressure(std::string_view pressure, double& average, double& totalMicroseconds);

template <class InMask>
double busyTicks(std::string_view stat, InMask&& inMask) {
  double total = 0.0;
  bool any = false;
  while (!stat.empty()) {
    const std::size_t end = stat.find('\n');
    std::string_view line = stat.substr(0, end);
    stat = end == std::string_view::npos ? std::string_view{} : stat.substr(end + 1);
    if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9') continue;
    line.remove_prefix(3);
    int cpu = 0;
    while (!line.empty() && line[0] >= '0' && line[0] <= '9') cpu = cpu * 10 + (line[0] - '0'), line.remove_prefix(1);
    if (!inMask(cpu)) continue;
    // user nice system idle iowait irq softirq steal (guest time is in user)
    double field[8] = {};
    for (int f = 0; f < 8; ++f) {
      while (!line.empty() && line[0] == ' ') line.remove_prefix(1);
      double v = 0.0;
      while (!line.empty() && line[0] >= '0' && line[0] <= '9') v = v * 10.0 + (line[0] - '0'), line.remove_prefix(1);
      field[f] = v;
    }
    total += field[0] + field[1] + field[2] + field[5] + field[6] + field[7];
    any = true;
  }
  return any ? total : -1.0;
}

}  // namespace pellorin
