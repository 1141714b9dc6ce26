// Slopes of the peak-height model: the partial derivatives of a cell's term
// of the log-likelihood in the fit's parameters, for one genotype pattern
// of the cell, next to the value that cell_model.h forms.
//
// A cell's term is a function of its expected shape k and its replicate's
// gamma scale s = cv^2 * mean. The term's slopes in k and s:
// - gamma log density at y: d/dk = log y - log s - digamma(k),
//   d/ds = (y / s - k) / s, in closed form;
// - drop-out log F(T; k, s): d/ds = -(T / s) f(T; k, s) / F(T; k, s), in
//   closed form from the density f; d/dk by a central difference of
//   log F in k with the step 2^-16 * min(k, sqrt(k)) (the two ends k - h
//   and k + h, divided by their exact distance). The regularised
//   incomplete gamma function has no closed-form derivative in its shape,
//   and its series converge slowly or cancel where F is near 1; the
//   difference of R's own pgamma is accurate wherever pgamma is, so no
//   regime needs its own code. Against a long-double series, over shapes
//   1e-3 to 3e4 and thresholds 1e-3 to 3e4 scale units with log F between
//   -700 and -1e-3, its relative error is below 5e-10 (4.3e-10 at most on
//   that grid); where F is near 1 the slope is tiny and its error is
//   absolute, about 1e-12 times |log F| / h;
// - a drop-in peak, or an absent shape without a peak, adds a term that
//   depends on none of the fit's parameters: slope 0.
//
// The expected shape is linear in the pre-stutter shapes of the cell's
// positions, pre_i = (sum over contributors of mixture * copies) *
// base^fragment / cv^2, each with the coefficient that its stutter steps
// give it (a step moves nothing from an absent parent, as in the value), so
// its slopes in each contributor's mixture proportion, the degradation base,
// cv and the two stutter proportions follow from the copies and the
// pre-stutter shapes. The peak mean enters through the scale alone.
//
// The slopes are those of the function the value computes at the value's
// own presence decisions (shapeFloor tests); at a parameter where a shape
// crosses the floor the log-likelihood is not differentiable and the slope
// is the one-sided slope of the side the value is on.
#pragma once

#include <vector>

#include "base/model.h"
#include "likelihood/cell_model.h"
#include "likelihood/gamma_constants.h"
#include "likelihood/marker_work_set.h"

namespace pellorin {

// The partial derivatives of a cell's term in its expected shape and its
// gamma scale.
struct TermSlope {
  double shape = 0.0, scale = 0.0;
};

TermSlope densitySlope(double k, double height, double logHeight, double scale, double logScale);
// The same with digamma(k) given (cells of one shape share it).
inline TermSlope densitySlopeAt(double k, double digammaK, double height, double logHeight, double scale,
                                double logScale) {
  return {logHeight - logScale - digammaK, (height / scale - k) / scale};
}
// logDropout: log F(T; k, s) as the value has it.
TermSlope dropoutSlope(double threshold, double k, double scale, double logDropout);
// The step of the drop-out's central difference in the shape at k.
double dropoutShapeStep(double k);

// Where a parameter's slope goes: parameter set s's block of
// width() entries, [s * width() + i].
struct SlopeLayout {
  int contributors = 0;
  int width() const { return contributors + 5; }
  int mixture(int c) const { return c; }
  int mean() const { return contributors; }
  int cv() const { return contributors + 1; }
  int degradation() const { return contributors + 2; }
  int stutter(int type) const { return contributors + 3 + type; }
};

// What the slopes of one cell read besides its genotype pattern: per
// position of the recipe its known signal, shape factor and fragment size,
// and the known contributors' copies there; the replicate's parameters.
struct CellSlopeModel {
  std::vector<double> known, factor, fragment;  // per recipe position
  std::vector<int> knownCopies;                 // [j * positions + i], known contributor j
  std::vector<int> knownContributors, unknownContributors;
  std::vector<double> unknownMixture;           // per unknown contributor
  std::vector<int> stepType;                    // per stutter step: the relation's type
  double cv = 0.0, mean = 0.0, base = 0.0, scale = 0.0, logScale = 0.0;
};

// The slope model of recipe (of marker w) into s, whose storage is reused.
void buildCellSlopeModel(const MarkerWorkSet& w, const ModelView& model, const GammaConstants& constants,
                         const CellRecipe& recipe, CellSlopeModel& s);

// Scratch of cellSlope: per recipe position.
struct CellSlopeScratch {
  std::vector<double> pre, coefficient;
};

// The slopes of the cell's term, for the pattern in which unknown
// contributor k puts copies(k, i) on the recipe's position i, into
// slope[0 .. layout.width() - 1] (its parameter set's block, overwritten);
// termValue is the term the value adds for that pattern (read only for a
// drop-out). Returns the expected shape, formed with the value's own
// operations.
template <class Copies>
double cellSlope(const CellRecipe& recipe, const CellSlopeModel& s, const SlopeLayout& layout, Copies&& copies,
                 double termValue, CellSlopeScratch& scratch, double* slope);

// The same with the term's slopes in k and s given by termSlopeOf(k), for
// cells of one shape whose weighted slopes are summed as one: the slopes
// are linear in the term's.
template <class Copies, class TermSlopeOf>
double cellSlopeWith(const CellRecipe& recipe, const CellSlopeModel& s, const SlopeLayout& layout, Copies&& copies,
                     CellSlopeScratch& scratch, double* slope, TermSlopeOf&& termSlopeOf);

// The term's slopes in k and s for the cell's kind at shape k (0 where the
// term depends on neither).
TermSlope termSlope(const CellRecipe& recipe, const CellSlopeModel& s, double k, double termValue);

template <class Copies>
double cellSlope(const CellRecipe& recipe, const CellSlopeModel& s, const SlopeLayout& layout, Copies&& copies,
                 double termValue, CellSlopeScratch& scratch, double* slope) {
  return cellSlopeWith(recipe, s, layout, copies, scratch, slope,
                       [&](double k) { return termSlope(recipe, s, k, termValue); });
}

template <class Copies, class TermSlopeOf>
double cellSlopeWith(const CellRecipe& recipe, const CellSlopeModel& s, const SlopeLayout& layout, Copies&& copies,
                     CellSlopeScratch& scratch, double* slope, TermSlopeOf&& termSlopeOf) {
  const std::size_t d = recipe.positions.size();
  const int U = static_cast<int>(s.unknownContributors.size());
  double* pre = scratch.pre.data();
  double* coefficient = scratch.coefficient.data();
  for (std::size_t i = 0; i < d; ++i) {
    double sum = s.known[i];
    for (int k = 0; k < U; ++k) sum = withUnknownCopies(sum, s.unknownMixture[k], copies(k, i));
    pre[i] = sum * s.factor[i];
    coefficient[i] = 0.0;
  }
  const double k = expectedShape(recipe, pre);
  for (int i = 0; i < layout.width(); ++i) slope[i] = 0.0;
  // The coefficient of each pre-stutter shape in k, and k's slopes in the
  // stutter proportions.
  if (recipe.ownShape) coefficient[0] = 1.0;
  double stutterSlope[2] = {0.0, 0.0};
  for (std::size_t j = 0; j < recipe.steps.size(); ++j) {
    const StutterStep& step = recipe.steps[j];
    const int type = s.stepType[j];
    if (step.parent >= 0) {
      if (pre[step.parent] > shapeFloor) {
        coefficient[step.parent] += step.proportion;
        stutterSlope[type] += pre[step.parent];
      }
    } else if (pre[0] > shapeFloor) {
      coefficient[0] -= step.proportion;
      stutterSlope[type] -= pre[0];
    }
  }
  const TermSlope t = termSlopeOf(k);
  if (t.shape == 0.0 && t.scale == 0.0) return k;
  double linear = 0.0, degraded = 0.0;
  for (std::size_t i = 0; i < d; ++i) {
    const double c = coefficient[i];
    if (c == 0.0) continue;
    linear += c * pre[i];
    degraded += c * pre[i] * s.fragment[i];
    for (std::size_t j = 0; j < s.knownContributors.size(); ++j)
      slope[layout.mixture(s.knownContributors[j])] += t.shape * c * s.knownCopies[j * d + i] * s.factor[i];
    for (int u = 0; u < U; ++u)
      slope[layout.mixture(s.unknownContributors[u])] += t.shape * c * copies(u, i) * s.factor[i];
  }
  slope[layout.mean()] = t.scale * s.cv * s.cv;
  slope[layout.cv()] = t.shape * (-2.0 * linear / s.cv) + t.scale * 2.0 * s.cv * s.mean;
  slope[layout.degradation()] = t.shape * degraded / s.base;
  slope[layout.stutter(0)] = t.shape * stutterSlope[0];
  slope[layout.stutter(1)] = t.shape * stutterSlope[1];
  return k;
}

}  // namespace pellorin
