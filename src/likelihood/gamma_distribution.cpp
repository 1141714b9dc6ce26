// Bridge to R's gamma distribution function. Built into the shared library
// with the standalone math library (MATHLIB_STANDALONE, symbol pgamma); the
// R package build defines PELLORIN_R_PACKAGE and reaches the runtime's
// Rf_pgamma through the same header.
//
// Silence. The math library reports numerical trouble through
// MATHLIB_WARNING, which is printf on standard output in the standalone
// build and R's warning() inside R (never allowed on a worker thread). The
// domain warnings (scale <= 0, negative shape) are compiled out in both
// builds (ML_WARNING prints only codes above ME_DOMAIN). Of the printing
// paths, the only one pgamma can reach is the non-convergence of its
// continued fraction for the upper tail (pd_lower_cf, after 200000
// iterations); gammafn's range and precision warnings and lgammacor's
// underflow need arguments that pgamma never passes (negative or below
// 2.2e-308, resp. above 3.7e306 where lgammafn no longer calls it). The
// continued fraction is entered only with a shape below 1 or the fractional
// part of shape - 1, and x/scale >= 1 (so its d = x/scale + 1 - y > 1); there
// it converges in at most a few hundred iterations (220 over a dense scan of
// the slowest corner, x/scale near 1 with a tiny shape, and 196 over 11
// million random arguments of R 4.2.2). So no argument the library can pass
// (any x, any shape above 1e-30 including +inf, any scale) prints, and the
// values are used exactly as the math library returns them.
#include "likelihood/gamma_distribution.h"

#include <Rmath.h>

namespace pellorin {

double gammaLogCdf(double x, double shape, double scale) {
  return pgamma(x, shape, scale, 1, 1);
}

double gammaCdf(double x, double shape, double scale) {
  return pgamma(x, shape, scale, 1, 0);
}

// Neither prints: digamma's one error path returns NaN without a warning,
// and dgamma's only warnings are the domain ones compiled out above; both
// depend on their arguments alone, like pgamma.
double gammaLogDensity(double x, double shape, double scale) {
  return dgamma(x, shape, scale, 1);
}

double digammaOf(double k) { return digamma(k); }

}  // namespace pellorin
