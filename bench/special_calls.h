// The record of the special-function calls made while recording is on
// (special_calls.cpp): one thread only.
#pragma once

#include <vector>

namespace pellorin::bench {

struct SpecialCall {
  enum Function { log, exp, lgamma, pgamma } function;
  double a, b, c;  // the arguments: x; for pgamma x, shape, scale
  int flags;       // pgamma: lower tail * 2 + log
};

struct SpecialCallLog {
  bool recording = false;
  std::vector<SpecialCall> calls;
};

SpecialCallLog& specialCallLog();

// Calls f with the recorded arguments through the real functions (not the
// recording ones), returning its value.
double callReal(const SpecialCall& f);

}  // namespace pellorin::bench
