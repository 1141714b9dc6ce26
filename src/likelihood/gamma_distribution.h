// The gamma distribution function of R's mathematics library, the one
// special function of the model that libm lacks. It is wrapped here so that
// one file decides how the math library is reached: the standalone libRmath
// for the shared library, the R runtime's own Rf_pgamma inside the R package.
#pragma once

namespace pellorin {

// log P(X <= x) for X ~ Gamma(shape, scale): pgamma(x, shape, scale, 1, 1).
double gammaLogCdf(double x, double shape, double scale);

// P(X <= x) for X ~ Gamma(shape, scale): pgamma(x, shape, scale, 1, 0).
double gammaCdf(double x, double shape, double scale);

// For the slopes of the fit (likelihood/cell_slopes.h): log f(x) for
// X ~ Gamma(shape, scale), dgamma(x, shape, scale, 1), and digamma(k).
double gammaLogDensity(double x, double shape, double scale);
double digammaOf(double k);

}  // namespace pellorin
