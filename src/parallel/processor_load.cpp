/*
 * Turns kernel text files into the two numbers a call's regions need: a default team and the
 * widest team worth starting. sampleProcessorLoad reads the files, passes their text to the small
 * parsers and keeps the result per thread, so no lock is needed; workersFor is plain arithmetic on
 * that result. Busy and waiting figures come from differences between two samples of the same
 * thread, so the previous values must be used before they are overwritten. A source that can't be
 * read yields a neutral value instead of an error.
 */
#include "parallel/processor_load.h"

#include <omp.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "parallel/worker_count.h"

namespace pellorin {

Workers workersFor(int q, const ProcessorLoad& load) {
  const int threads = std::max(workerCount(q, std::max(load.processors, 0)), 1);  // the runtime stores n < 1 as 1
  double usable = load.processors;
  if (load.quota > 0) usable = std::min(usable, double(load.quota));
  // A busy figure that is NaN, infinite or negative counts as 0, so it can't narrow the team or
  // widen it past the usable processors.
  const double free = usable - (std::isfinite(load.busy) ? std::max(load.busy, 0.0) : 0.0);
  if (load.waiting >= waitingLimit) return {threads, 1};
  // With 8 processors, a quota of 4 and 1.4 busy, free is 2.6: a default team of 4 is narrowed to
  // 3, while one of 2 stays at 2.
  const int widest = free >= threads ? threads : std::clamp(static_cast<int>(std::lround(free)), 1, threads);
  return {threads, widest};
}

// wallSeconds must be above zero; the sampler passes at least loadSampleInterval. For example, 150
// ticks at 100 per second are 1.5 s; less 0.5 s of our own, over 0.5 s of wall time, 2 processors
// are busy.
double busyProcessors(double busyTicks, long ticksPerSecond, double ownSeconds, double wallSeconds, int processors) {
  const double perTick = 1.0 / double(std::max(ticksPerSecond, 1L));
  return std::clamp((busyTicks * perTick - ownSeconds) / wallSeconds, 0.0, double(processors));
}

int quotaProcessors(long long quotaMicroseconds, long long periodMicroseconds) {
  if (quotaMicroseconds <= 0 || periodMicroseconds <= 0) return 0;
  // 150000 of 100000 gives 2, not 1. The cap keeps the result within int.
  return static_cast<int>(std::min<long long>((quotaMicroseconds + periodMicroseconds - 1) / periodMicroseconds, 1 << 20));
}

int quotaProcessors(std::string_view cpuMax) {
  long long quota = 0, period = 0;
  // sscanf needs a terminated string, which a string_view doesn't promise.
  const std::string text(cpuMax);
  if (std::sscanf(text.c_str(), "%lld %lld", &quota, &period) != 2) return 0;  // "max ...": no quota
  return quotaProcessors(quota, period);
}

int runningTasks(std::string_view loadavg) {
  const std::string text(loadavg);
  double a, b, c;
  int running = -1, tasks;
  if (std::sscanf(text.c_str(), "%lf %lf %lf %d/%d", &a, &b, &c, &running, &tasks) != 5) return -1;
  return running;
}

// Both outputs are left untouched when it returns false.
bool cpuPressure(std::string_view pressure, double& average, double& totalMicroseconds) {
  const std::size_t at = pressure.find("some ");
  if (at == std::string_view::npos) return false;
  const std::string line(pressure.substr(at, pressure.find('\n', at) - at));
  double avg10, avg60, avg300, total;
  if (std::sscanf(line.c_str(), "some avg10=%lf avg60=%lf avg300=%lf total=%lf", &avg10, &avg60, &avg300, &total) != 4)
    return false;
  average = avg10 / 100.0;
  totalMicroseconds = total;
  return true;
}

namespace {

using Clock = std::chrono::steady_clock;

// A quota changes seldom, and reading it takes several files.
constexpr std::chrono::seconds quotaSampleInterval{5};

// An empty file counts as unreadable, so callers can move on to their fallback. The file is read
// until fread returns nothing, since files under /proc don't report a usable size.
bool readFile(const std::string& path, std::string& text) {
  text.clear();
  std::FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return false;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return !text.empty();
}

// The quota of the process's control group, in processors; 0 for none.
int groupQuota() {
  std::string groups, text;
  if (!readFile("/proc/self/cgroup", groups)) return 0;
  std::string unified, v1;  // the group's paths: v2 ("0::/path"), v1 cpu controller
  std::size_t start = 0;
  while (start < groups.size()) {
    std::size_t end = groups.find('\n', start);
    if (end == std::string::npos) end = groups.size();
    const std::string line = groups.substr(start, end - start);
    start = end + 1;
    // In "4:cpu,cpuacct:/a" the two colons enclose the controllers, and the path is all that
    // follows the second, even if it has colons itself.
    const std::size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
    // The commas added around the list below make the match a whole name, so cpuset isn't taken
    // for cpu.
    if (controllers.empty()) unified = path;
    else if (("," + controllers + ",").find(",cpu,") != std::string::npos) v1 = path;
  }
  int quota = 0;
  // Keeps the smallest positive quota; 0 means none and must not win the minimum.
  auto take = [&](int q) { if (q > 0) quota = quota > 0 ? std::min(quota, q) : q; };
  if (!unified.empty()) {
    if (readFile("/sys/fs/cgroup" + unified + "/cpu.max", text) || readFile("/sys/fs/cgroup/cpu.max", text))
      take(quotaProcessors(text));
  }
  if (!v1.empty()) {
    for (const char* root : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
      std::string q, p;
      const std::string dir = std::string(root) + (v1 == "/" ? "" : v1);
      if (readFile(dir + "/cpu.cfs_quota_us", q) && readFile(dir + "/cpu.cfs_period_us", p)) {
        // A v1 quota of -1 means unlimited and becomes 0 here.
        take(quotaProcessors(std::atoll(q.c_str()), std::atoll(p.c_str())));
        break;
      }
    }
  }
  return quota;
}

double processSeconds() {
  timespec t{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0.0;
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// A thread's last sample of the machine.
struct KeptSample {
  bool taken = false;
  Clock::time_point at;
  double ticks = -1.0;  // busy ticks of the mask's processors
  double own = 0.0;     // this process's processor seconds
  double busy = 0.0;
  double stalled = -1.0;  // microseconds with some task waiting, or -1
  double waiting = 0.0;
  int quota = 0;
  Clock::time_point quotaAt;
  std::string text;     // the read buffer, kept with the sample
};

}  // namespace

ProcessorLoad sampleProcessorLoad() {
  thread_local KeptSample kept;
  ProcessorLoad load;
  load.processors = std::max(omp_get_num_procs(), 1);
  const Clock::time_point now = Clock::now();
  if (!kept.taken || now - kept.at >= loadSampleInterval) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    // If the mask can't be read, every processor's ticks are counted.
    const bool masked = sched_getaffinity(0, sizeof mask, &mask) == 0;
    const double ticks = readFile("/proc/stat", kept.text)
                             ? busyTicks(kept.text, [&](int cpu) {
                                 return !masked || (cpu < CPU_SETSIZE && CPU_ISSET(cpu, &mask));
                               })
                             : -1.0;
    const double own = processSeconds();
    double average = 0.0, stalled = -1.0;
    if (!readFile("/proc/pressure/cpu", kept.text) || !cpuPressure(kept.text, average, stalled)) stalled = -1.0;
    const bool interval = kept.taken;
    const double wall = std::chrono::duration<double>(now - kept.at).count();
    double busy = 0.0, waiting = 0.0;
    if (interval && ticks >= 0.0 && kept.ticks >= 0.0) {
      busy = busyProcessors(ticks - kept.ticks, sysconf(_SC_CLK_TCK), own - kept.own, wall, load.processors);
    } else if (readFile("/proc/loadavg", kept.text)) {
      // A failed read gives -2 here, which the clamp below turns into 0.
      busy = runningTasks(kept.text) - 1.0;  // all but the calling thread
    }
    // A total that grew by 30000 microseconds over 0.2 s gives 0.15, past waitingLimit, so
    // workersFor allows one thread.
    if (interval && stalled >= 0.0 && kept.stalled >= 0.0)
      waiting = (stalled - kept.stalled) * 1e-6 / wall;
    else if (stalled >= 0.0)
      waiting = average;
    kept.stalled = stalled;
    kept.waiting = std::isfinite(waiting) ? std::clamp(waiting, 0.0, 1.0) : 0.0;
    kept.taken = true;
    kept.at = now;
    // A stored -1 makes the next sample fall back to the running tasks too, as no difference can
    // be formed from it.
    kept.ticks = ticks;
    kept.own = own;
    kept.busy = std::clamp(busy, 0.0, double(load.processors));
    // The second test forces the first read even when the clock itself is still below the
    // interval, as it may be soon after boot.
    if (now - kept.quotaAt >= quotaSampleInterval || kept.quotaAt == Clock::time_point{}) {
      kept.quota = groupQuota();
      kept.quotaAt = now;
    }
  }
  load.quota = kept.quota;
  load.busy = kept.busy;
  load.waiting = kept.waiting;
  return load;
}

}  // namespace pellorin
