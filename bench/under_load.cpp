// The entry points on one thread against the default threads (threadCount
// 0), on the machine as it is and with one busy process per processor of
// the affinity mask, started and ended here: the casework shapes, large,
// and cumprob on the shapes with unknowns. Calls on one thread and on the
// default threads alternate, for at least a second and seven calls of each
// per shape, so that both see the same load; each figure is the median
// call. The ratios compare figures of one run only.
//
//   pellorin_under_load [shape ...]   (default: every shape below)
#include <omp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/generator.h"
#include "support/host_model.h"

namespace {

using pellorin::test::HostModel;
using Clock = std::chrono::steady_clock;

// One spinning child process per processor, ended (and reaped) when this
// goes out of scope. A child touches nothing of the parent but its own
// loop.
struct BusyProcesses {
  explicit BusyProcesses(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) children.push_back(pid);
    }
  }
  ~BusyProcesses() {
    for (pid_t pid : children) kill(pid, SIGKILL);
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
  }
  std::vector<pid_t> children;
};

struct Shape {
  std::string entry, workload;
  std::string key() const { return entry + "/" + workload; }
};

double call(const Shape& s, HostModel& h, std::vector<double>& out, int threads) {
  if (s.entry == "allcomb1") return pellorin::test::allcomb1(h, threads);
  pellorin::test::callCumprob(h, out, 0.0, threads);
  return out[0];
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string formatTime(double seconds) {
  char buf[32];
  const double us = seconds * 1e6;
  if (us >= 1e6) std::snprintf(buf, sizeof buf, "%.2f s", us / 1e6);
  else if (us >= 1e3) std::snprintf(buf, sizeof buf, "%.2f ms", us / 1e3);
  else std::snprintf(buf, sizeof buf, "%.1f us", us);
  return buf;
}

double loadAverage() {
  double load[1] = {0.0};
  return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

struct Figures {
  double one = 0.0, all = 0.0;
};

Figures measure(const Shape& s, HostModel& h) {
  std::vector<double> out(pellorin::test::cellSlotCount(h), 0.0);
  volatile double sink = call(s, h, out, 1) + call(s, h, out, 0);  // the kept structures in place
  auto seconds = [&](int threads) {
    const auto start = Clock::now();
    sink = call(s, h, out, threads);
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  std::vector<double> one, all;
  const auto start = Clock::now();
  while (one.size() < 7 || std::chrono::duration<double>(Clock::now() - start).count() < 1.0) {
    one.push_back(seconds(1));
    all.push_back(seconds(0));
  }
  (void)sink;
  return {median(one), median(all)};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Shape> shapes;
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      const std::size_t slash = a.find('/');
      shapes.push_back(slash == std::string::npos ? Shape{"allcomb1", a} : Shape{a.substr(0, slash), a.substr(slash + 1)});
    }
  } else {
    for (const char* w : {"known2", "unknown1", "unknown2", "unknown3", "large"}) shapes.push_back({"allcomb1", w});
    for (const char* w : {"unknown1", "unknown2", "unknown3"}) shapes.push_back({"cumprob", w});
  }
  std::vector<HostModel> models;
  for (const Shape& s : shapes) models.push_back(pellorin::test::benchmarkWorkload(s.workload));
  const int processors = omp_get_num_procs();

  std::vector<Figures> quiet, busy;
  const double quietLoad = loadAverage();
  for (std::size_t i = 0; i < shapes.size(); ++i) quiet.push_back(measure(shapes[i], models[i]));
  double busyLoad = 0.0;
  {
    BusyProcesses spinners(processors);
    // The load average follows in about a minute; the calls do not wait
    // for it.
    for (std::size_t i = 0; i < shapes.size(); ++i) busy.push_back(measure(shapes[i], models[i]));
    busyLoad = loadAverage();
  }

  std::printf("\nunder load: one thread against the default %d threads (threadCount 0), median of alternating calls; "
              "load average %.1f before the quiet runs, %.1f at the end of the runs with %d busy processes\n\n",
              processors, quietLoad, busyLoad, processors);
  std::printf("| entry / workload | quiet 1 thread | quiet default | 1 / default | busy 1 thread | busy default "
              "| default / 1 |\n|---|---:|---:|---:|---:|---:|---:|\n");
  for (std::size_t i = 0; i < shapes.size(); ++i)
    std::printf("| %s | %s | %s | %.2fx | %s | %s | %.2f |\n", shapes[i].key().c_str(), formatTime(quiet[i].one).c_str(),
                formatTime(quiet[i].all).c_str(), quiet[i].one / quiet[i].all, formatTime(busy[i].one).c_str(),
                formatTime(busy[i].all).c_str(), busy[i].all / busy[i].one);
  return 0;
}
