// A C++ caller that declares the two exported prior functions itself, with
// exactly their signatures, links the shared library and calls them.
#include <cmath>
#include <cstdio>
#include <vector>

double prob_a(double, double, double, double);
double prob_relUnknown(int*, double*, int, int, double*, double, std::vector<double>, double);

int main() {
  int table[] = {0, 0, 0, 1, 1, 1};
  double freq[] = {0.1, 0.2};
  double ibd[] = {1.0, 0.0, 0.0};
  const double het = prob_relUnknown(table, freq, 1, -1, ibd, 0.0, {0.0, 0.0}, 0.0);
  const double draw = prob_a(0.1, 3, 3, 0.1);
  if (std::fabs(het - 0.04) > 1e-15 || std::fabs(draw - 0.325) > 1e-15) {
    std::printf("unexpected values %.17g %.17g\n", het, draw);
    return 1;
  }
  return 0;
}
