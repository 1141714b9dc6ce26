// Bridge to R's gamma distribution function. Built into the shared library
// with the standalone math library (MATHLIB_STANDALONE, symbol pgamma); the
// R package build defines PELLORIN_R_PACKAGE and reaches the runtime's
// Rf_pgamma through the same header.
#include "likelihood/gamma_distribution.h"

#include <Rmath.h>

namespace pellorin {

double gammaLogCdf(double x, double shape, double scale) {
  return pgamma(x, shape, scale, 1, 1);
}

double gammaCdf(double x, double shape, double scale) {
  return pgamma(x, shape, scale, 1, 0);
}

}  // namespace pellorin
