// Benchmarks of the entry points against the literal reference:
// loglikGamma_allcomb1 on every workload and loglikGamma_cumprob on the
// casework shapes with unknowns, the reference on one thread against the
// library on one, eight and all available processors. After the runs a table
// gives the time per call, the ratios and the nanoseconds per evaluated
// combination, and checks that the library's result agrees with the
// reference's. Library runs are repeated three times and the table takes
// the fastest. Then the allele-count path on and forced off (allcomb1 on
// one and eight threads, with the time of the term tables alone; cumprob on
// eight), in two more tables.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "interface/allcomb.h"
#include "interface/cumulative.h"
#include "interface/gradient.h"
#include "likelihood/gamma_constants.h"
#include "likelihood/marker_tables.h"
#include "likelihood/marker_work_set.h"
#include "allele_count/allele_count_sum.h"
#include "parallel/sweep.h"
#include "parallel/worker_count.h"
#include "reference/reference.h"
#include "support/generator.h"
#include "support/host_model.h"
#include "support/model_view.h"

namespace {

using pellorin::test::HostModel;

// A generated workload by name; "NAME@bound" is NAME at the corner of the
// fit's box where its first steps land, cv 0.01 and mean 10^5 (where the
// allele-count path's plain run underflows on every marker).
HostModel& workload(const std::string& name) {
  static std::map<std::string, HostModel> models;
  auto it = models.find(name);
  if (it == models.end()) {
    const std::size_t at = name.find('@');
    HostModel h = pellorin::test::benchmarkWorkload(name.substr(0, at));
    if (at != std::string::npos) {
      for (double& cv : h.peakCv) cv = 0.01;
      for (double& mean : h.peakMean) mean = 1e5;
    }
    it = models.emplace(name, std::move(h)).first;
  }
  return it->second;
}

// What a benchmark calls: "allcomb1" or "cumprob" on a workload.
struct Case {
  std::string entry, workload;
  std::string key() const { return entry + "/" + workload; }
};

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const std::string& name : pellorin::test::benchmarkWorkloadNames()) all.push_back({"allcomb1", name});
  for (const char* name : {"unknown1", "unknown2", "unknown3"}) all.push_back({"cumprob", name});
  return all;
}

// Evaluated combinations per call: cumprob sweeps a marker once per observed cell.
long long evaluations(const Case& c) {
  const HostModel& h = workload(c.workload);
  if (c.entry == "allcomb1") return pellorin::test::totalCombinations(h);
  long long total = 0;
  for (int m = 0; m < h.markerCount; ++m)
    for (int r = 0; r < h.replicateCount[m]; ++r)
      for (int p = 0; p < h.alleleCount[m]; ++p) {
        const double threshold = h.detectionThreshold[h.replicateOffset[m] + r];
        if (!(threshold > h.peakHeights[h.cellOffset[m] + p * h.replicateCount[m] + r]))
          total += h.combinationCount[m];
      }
  return total;
}

// The result of a call as one number: the log-likelihood, or the sum of
// cumprob's written cells.
double reference(const Case& c) {
  const HostModel& h = workload(c.workload);
  if (c.entry == "allcomb1") return pellorin::reference::allcomb1(h);
  std::vector<double> out(pellorin::test::cellSlotCount(h), 0.0);
  pellorin::reference::cumprob(h, out, 0.0);
  double total = 0.0;
  for (double x : out) total += x;
  return total;
}

double library(const Case& c, int threads, std::vector<double>& out) {
  HostModel& h = workload(c.workload);
  if (c.entry == "allcomb1") return pellorin::test::allcomb1(h, threads);
  pellorin::test::callCumprob(h, out, 0.0, threads);
  double total = 0.0;
  for (double x : out) total += x;
  return total;
}

// Last result of every benchmark, by benchmark name.
std::map<std::string, double>& results() {
  static std::map<std::string, double> r;
  return r;
}

void runReference(benchmark::State& state, Case c) {
  // A volatile store keeps the call: benchmark::DoNotOptimize on a double
  // lets GCC 12 at -O3 report a register that never held the result.
  volatile double result = 0.0;
  for (auto _ : state) result = reference(c);
  results()["reference/" + c.key()] = result;
}

void runLibrary(benchmark::State& state, Case c, int threads, std::string label) {
  std::vector<double> out(pellorin::test::cellSlotCount(workload(c.workload)), 0.0);
  volatile double result = 0.0;
  for (auto _ : state) result = library(c, threads, out);
  results()["library/" + c.key() + "/" + label] = result;
}

// The workloads with many unknowns, and large and related, with the path on
// and off; many5 also at the fit's bound.
const std::vector<std::string> pathWorkloads = {"large", "related", "many4", "many5", "many6", "many5@bound"};
std::string pathRun(const std::string& name, int threads, bool path) {
  return "path/" + name + "/threads:" + std::to_string(threads) + (path ? "/on" : "/off");
}

pellorin::AlleleCountSumUse pathUse(bool path) {
  return path ? pellorin::AlleleCountSumUse::automatic : pellorin::AlleleCountSumUse::never;
}

// The library with the allele-count path on (as the entry point chooses it)
// or forced off (every marker enumerated).
void libraryPath(benchmark::State& state, std::string name, int threads, bool path) {
  HostModel& h = workload(name);
  volatile double logLik = 0.0;
  for (auto _ : state) {
    int count = threads;
    const pellorin::ModelView model = pellorin::test::viewOf(h, count);
    double total = 0.0;
    pellorin::addTotalLogLikelihood(model, &total, pathUse(path), pellorin::applyWorkerCount(model.threadCount[0]));
    logLik = total;
  }
  results()[pathRun(name, threads, path)] = logLik;
}

// The gradient entry (the fit's exact gradient) with the path as the entry
// point chooses it or forced off: at the box's corner ("@bound") a marker whose plain run
// underflows takes its slopes from differences of the wide run.
const std::vector<std::string> gradientWorkloads = {"many5", "many5@bound", "many6@bound"};
std::string gradientRun(const std::string& name, int threads, bool path) {
  return "gradient/" + name + "/threads:" + std::to_string(threads) + (path ? "/on" : "/off");
}
void libraryGradient(benchmark::State& state, std::string name, int threads, bool path) {
  HostModel& h = workload(name);
  std::vector<double> gradient(static_cast<std::size_t>(h.parameterSetCount) * (h.contributorCount + 5));
  volatile double logLik = 0.0;
  for (auto _ : state) {
    int count = threads;
    const pellorin::ModelView model = pellorin::test::viewOf(h, count);
    double total = 0.0;
    std::fill(gradient.begin(), gradient.end(), 0.0);
    pellorin::addLogLikelihoodGradient(model, &total, gradient.data(), pathUse(path),
                                       pellorin::applyWorkerCount(model.threadCount[0]));
    logLik = total;
  }
  results()[gradientRun(name, threads, path)] = logLik;
}

// The part of the path's time that every exact method needs: the term
// tables it reads (each pattern's gamma density or drop-out), built and
// filled for every marker under the path's limits.
void tableFill(benchmark::State& state, std::string name) {
  HostModel& h = workload(name);
  pellorin::MarkerWorkSet work;
  pellorin::MarkerTables tables;
  for (auto _ : state) {
    int count = 1;
    const pellorin::ModelView model = pellorin::test::viewOf(h, count);
    const pellorin::GammaConstants constants =
        pellorin::buildGammaConstants(model.peakMean, model.peakCv, model.degradationBase, model.parameterSetCount[0]);
    for (int m = 0; m < h.markerCount; ++m) {
      pellorin::buildMarkerWorkSet(work, m, model, constants);
      const pellorin::AlleleCountSumPlan plan =
          pellorin::planAlleleCountSum(work, model, pellorin::AlleleCountSumUse::automatic);
      pellorin::prepareMarkerTables(tables, work, model, constants, plan.tableLimits);
      pellorin::fillMarkerTables(tables, 1);
      benchmark::DoNotOptimize(tables.terms.data());
    }
  }
}
std::string fillRun(const std::string& name) { return "fill/" + name + "/threads:1"; }

// loglikGamma_cumprob with the path on or forced off.
void cumprobPath(benchmark::State& state, std::string name, int threads, bool path) {
  HostModel& h = workload(name);
  std::vector<double> out(pellorin::test::cellSlotCount(h));
  for (auto _ : state) {
    int count = threads;
    const pellorin::ModelView model = pellorin::test::viewOf(h, count);
    pellorin::cumulativeLikelihoods(model, 0.0, h.dropinLogCumulative.data(), out.data(), pathUse(path),
                                    pellorin::applyWorkerCount(model.threadCount[0]));
    benchmark::DoNotOptimize(out.data());
  }
}
const std::vector<std::string> cumprobWorkloads = {"large", "many4"};
std::string cumprobRun(const std::string& name, bool path) {
  return "cumprob/" + name + "/threads:8" + (path ? "/on" : "/off");
}

// Collects the real time per iteration of every run, in nanoseconds.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double ns = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
      // The fastest repetition: the one least disturbed by other load.
      auto [it, inserted] = times.emplace(run.run_name.function_name, ns);
      if (!inserted) it->second = std::min(it->second, ns);
    }
  }
  std::map<std::string, double> times;
};

std::string formatTime(double ns) {
  char buf[32];
  if (ns <= 0.0) return "-";
  if (ns >= 1e9) std::snprintf(buf, sizeof buf, "%.2f s", ns / 1e9);
  else if (ns >= 1e6) std::snprintf(buf, sizeof buf, "%.2f ms", ns / 1e6);
  else std::snprintf(buf, sizeof buf, "%.1f us", ns / 1e3);
  return buf;
}

std::string formatRatio(double a, double b) {
  char buf[32];
  if (a <= 0.0 || b <= 0.0) return "-";
  std::snprintf(buf, sizeof buf, "%.1fx", a / b);
  return buf;
}

std::string formatPerCombination(double ns, long long combinations) {
  char buf[32];
  if (ns <= 0.0) return "-";
  std::snprintf(buf, sizeof buf, "%.1f", ns / static_cast<double>(combinations));
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  // The processors threadCount 0 gives the library (those of the affinity mask).
  const int hardware = omp_get_num_procs();
  const std::string allLabel = "threads:all";
  for (const Case& c : cases()) {
    auto* ref = benchmark::RegisterBenchmark(("reference/" + c.key()).c_str(), runReference, c);
    ref->Unit(benchmark::kMillisecond)->UseRealTime();
    // The reference takes seconds per call on the largest workloads.
    if (evaluations(c) > 2000000) ref->Iterations(1);
    else ref->MinTime(1.0);
    for (int threads : {1, 8, 0}) {
      if (threads == 8 && hardware < 8) continue;
      const std::string label = threads == 0 ? allLabel : "threads:" + std::to_string(threads);
      benchmark::RegisterBenchmark(("library/" + c.key() + "/" + label).c_str(), runLibrary, c, threads, label)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MinTime(1.0)
          ->Repetitions(3);
    }
  }
  for (const std::string& name : pathWorkloads)
    for (int threads : {1, 8})
      for (bool path : {true, false}) {
        // Enumerating many6 on one thread takes one and a half minutes a call.
        if (name == "many6" && threads == 1 && !path) continue;
        if (threads == 8 && hardware < 8) continue;
        benchmark::RegisterBenchmark(pathRun(name, threads, path).c_str(), libraryPath, name, threads, path)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.5)
            ->Repetitions(3);
      }
  for (const std::string& name : pathWorkloads)
    benchmark::RegisterBenchmark(fillRun(name).c_str(), tableFill, name)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.5)
        ->Repetitions(3);
  if (hardware >= 8)
    for (const std::string& name : gradientWorkloads)
      for (bool path : {true, false}) {
        // Enumerating many6's gradient takes minutes a call.
        if (name == "many6@bound" && !path) continue;
        benchmark::RegisterBenchmark(gradientRun(name, 8, path).c_str(), libraryGradient, name, 8, path)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.5)
            ->Repetitions(2);
      }
  if (hardware >= 8)
    for (const std::string& name : cumprobWorkloads)
      for (bool path : {true, false})
        benchmark::RegisterBenchmark(cumprobRun(name, path).c_str(), cumprobPath, name, 8, path)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.5)
            ->Repetitions(2);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%d processors available (all = threadCount 0); cumprob's result is the sum of its written cells\n\n",
              hardware);
  std::printf("| entry / workload | combinations per call | reference 1 thread | library 1 thread | library 8 threads | "
              "library all threads | ref / lib1 | lib1 / lib8 | lib1 / libAll | ns per combination ref | lib1 | libAll "
              "| result / lib - ref |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  auto time = [&](const std::string& key) {
    auto it = reporter.times.find(key);
    return it == reporter.times.end() ? 0.0 : it->second;
  };
  for (const Case& c : cases()) {
    const std::string key = c.key();
    if (time("library/" + key + "/threads:1") <= 0.0 && time("reference/" + key) <= 0.0) continue;
    const long long combinations = evaluations(c);
    const double ref = time("reference/" + key), lib1 = time("library/" + key + "/threads:1");
    const double lib8 = time("library/" + key + "/threads:8"), libAll = time("library/" + key + "/" + allLabel);
    std::string difference = "-";
    auto r = results().find("reference/" + key);
    auto l = results().find("library/" + key + "/threads:1");
    if (r != results().end() && l != results().end()) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "%.6g / %.1e", r->second, std::fabs(l->second - r->second));
      difference = buf;
    }
    std::printf("| %s | %lld | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", key.c_str(), combinations,
                formatTime(ref).c_str(), formatTime(lib1).c_str(), formatTime(lib8).c_str(),
                formatTime(libAll).c_str(), formatRatio(ref, lib1).c_str(), formatRatio(lib1, lib8).c_str(),
                formatRatio(lib1, libAll).c_str(), formatPerCombination(ref, combinations).c_str(),
                formatPerCombination(lib1, combinations).c_str(), formatPerCombination(libAll, combinations).c_str(),
                difference.c_str());
  }

  std::printf("\nloglikGamma_allcomb1 with the allele-count path on and forced off (fastest of three)\n\n");
  std::printf("| workload | combinations per call | off 1 thread | on 1 thread | off / on | term fill 1 thread | fill / on "
              "| off 8 threads | on 8 threads | off / on | on 1 / on 8 | log-likelihood on / on - off |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const std::string& name : pathWorkloads) {
    const double off1 = time(pathRun(name, 1, false)), on1 = time(pathRun(name, 1, true));
    const double off8 = time(pathRun(name, 8, false)), on8 = time(pathRun(name, 8, true));
    const double fill = time(fillRun(name));
    if (on1 <= 0.0 && on8 <= 0.0 && fill <= 0.0) continue;
    char share[16] = "-";
    if (fill > 0.0 && on1 > 0.0) std::snprintf(share, sizeof share, "%.0f %%", 100.0 * fill / on1);
    std::string difference = "-";
    auto on = results().find(pathRun(name, 8, true));
    auto off = results().find(pathRun(name, 8, false));
    if (on != results().end() && off != results().end()) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "%.6f / %.1e", on->second, std::fabs(on->second - off->second));
      difference = buf;
    }
    std::printf("| %s | %lld | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", name.c_str(),
                pellorin::test::totalCombinations(workload(name)), formatTime(off1).c_str(), formatTime(on1).c_str(),
                formatRatio(off1, on1).c_str(), formatTime(fill).c_str(), share, formatTime(off8).c_str(),
                formatTime(on8).c_str(), formatRatio(off8, on8).c_str(), formatRatio(on1, on8).c_str(),
                difference.c_str());
  }

  std::printf("\nloglikGamma_cumprob on 8 threads with the path on and forced off\n\n");
  std::printf("| workload | off | on | off / on |\n|---|---:|---:|---:|\n");
  for (const std::string& name : cumprobWorkloads) {
    const double off = time(cumprobRun(name, false)), on = time(cumprobRun(name, true));
    if (off <= 0.0 && on <= 0.0) continue;
    std::printf("| %s | %s | %s | %s |\n", name.c_str(), formatTime(off).c_str(), formatTime(on).c_str(),
                formatRatio(off, on).c_str());
  }

  std::printf("\nThe gradient entry on 8 threads with the path on (as the entry point chooses it) and forced off\n\n");
  std::printf("| workload | off | on | off / on | log-likelihood on |\n|---|---:|---:|---:|---:|\n");
  for (const std::string& name : gradientWorkloads) {
    const double off = time(gradientRun(name, 8, false)), on = time(gradientRun(name, 8, true));
    if (off <= 0.0 && on <= 0.0) continue;
    std::printf("| %s | %s | %s | %s | %.10g |\n", name.c_str(), formatTime(off).c_str(), formatTime(on).c_str(),
                formatRatio(off, on).c_str(), results()[gradientRun(name, 8, true)]);
  }
  return 0;
}
