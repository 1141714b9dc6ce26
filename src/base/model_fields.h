// The flat model's fields: the one list of them, in the order of the
// cumulative entry point's positions 3 .. 44 (the allcomb entry points take
// the same arguments at positions 2 .. 42, without dropinLogCumulative).
//
// PELLORIN_MODEL_FIELDS(X) calls X(name, type, shape, use, index) once per
// field, where
//   type   int or double: the element type of the host's array;
//   shape  scalar (element 0 alone is read) or array;
//   use    model    an argument of every entry point and a field of the
//                   R package's model;
//          call     an argument of every entry point that the host gives
//                   per call (threadCount), no field of the model;
//          cumprob  an argument of the cumulative entry point alone, the
//                   last field of the R package's model;
//   index  the index formula of an element (m marker, c contributor,
//          s parameter set, r replicate, p allele position, g genotype).
//
// Everything else is generated from it: the library's view of the arrays
// (base/model.h), the entry points' parameter lists and their unpacking
// (interface/model_arguments.h), the R package's name and type table
// (rpkg/src/registration.cpp) and its R vectors modelArguments,
// doubleArguments and modelFields (scripts/model-fields.R writes them from
// this file), the test support's host model. A test holds the public
// header's hand-written prototypes to this list.
//
// combinationOffset is an argument of every entry point and read by
// loglikGamma_allcomb2 alone.
#pragma once

// clang-format off
#define PELLORIN_MODEL_FIELDS(X)                                                              \
  X(combinationCount,      int,    array,  model,   "[m]")                                    \
  X(contributorCount,      int,    scalar, model,   "[0]")                                    \
  X(knownCount,            int,    array,  model,   "[m]")                                    \
  X(mixtureProportions,    double, array,  model,   "[c + contributorCount * s]")             \
  X(peakMean,              double, array,  model,   "[s]")                                    \
  X(peakCv,                double, array,  model,   "[s]")                                    \
  X(degradationBase,       double, array,  model,   "[s]")                                    \
  X(stutterProportions,    double, array,  model,   "[2s + type]")                            \
  X(detectionThreshold,    double, array,  model,   "[replicateOffset[m] + r]")               \
  X(fst,                   double, array,  model,   "[m]")                                    \
  X(dropinProbability,     double, array,  model,   "[replicateOffset[m] + r]")               \
  X(dropinLogDensity,      double, array,  model,   "[cellOffset[m] + p * replicateCount[m] + r]") \
  X(dropinLogCumulative,   double, array,  cumprob, "[cellOffset[m] + p * replicateCount[m] + r]") \
  X(parameterSetCount,     int,    scalar, model,   "[0]")                                    \
  X(markerCount,           int,    scalar, model,   "[0]")                                    \
  X(replicateCount,        int,    array,  model,   "[m]")                                    \
  X(alleleCount,           int,    array,  model,   "[m]")                                    \
  X(positionCount,         int,    array,  model,   "[m]")                                    \
  X(alleleOffset,          int,    array,  model,   "[m]")                                    \
  X(cellOffset,            int,    array,  model,   "[m]")                                    \
  X(peakHeights,           double, array,  model,   "[cellOffset[m] + p * replicateCount[m] + r]") \
  X(alleleFrequencies,     double, array,  model,   "[alleleOffset[m] + p]")                  \
  X(typedAlleleTotal,      double, array,  model,   "[m]")                                    \
  X(typedAlleleCounts,     double, array,  model,   "[alleleOffset[m] + p]")                  \
  X(fragmentSize,          double, array,  model,   "[cellOffset[m] + p * replicateCount[m] + r]") \
  X(replicateParameterSet, int,    array,  model,   "[replicateOffset[m] + r]")               \
  X(replicateOffset,       int,    array,  model,   "[m]")                                    \
  X(genotypeCount,         int,    array,  model,   "[m]")                                    \
  X(genotypeAlleles,       int,    array,  model,   "[genotypeOffset[m] + 2g + j]")           \
  X(genotypeAlleleCounts,  int,    array,  model,   "[genotypeCountOffset[m] + g * alleleCount[m] + p]") \
  X(genotypeOffset,        int,    array,  model,   "[m]")                                    \
  X(genotypeCountOffset,   int,    array,  model,   "[m]")                                    \
  X(combinationOffset,     int,    array,  model,   "[m]")                                    \
  X(stutterRelationCount,  int,    array,  model,   "[m]")                                    \
  X(stutterFrom,           int,    array,  model,   "[stutterOffset[m] + j]")                 \
  X(stutterTo,             int,    array,  model,   "[stutterOffset[m] + j]")                 \
  X(stutterType,           int,    array,  model,   "[stutterOffset[m] + j]")                 \
  X(stutterOffset,         int,    array,  model,   "[m]")                                    \
  X(knownGenotype,         int,    array,  model,   "[m * contributorCount + c]")             \
  X(threadCount,           int,    scalar, call,    "[0]")                                    \
  X(relativeGenotype,      int,    array,  model,   "[m * contributorCount + c]")             \
  X(ibdProbabilities,      double, array,  model,   "[3c + k]")
// clang-format on

// PELLORIN_WHEN(selection, use)(tokens...): the tokens where a field of
// that use belongs to the selection, nothing otherwise.
//   allcomb   the arguments of the allcomb entry points (and the library's
//             view of the model);
//   cumprob   the arguments of the cumulative entry point;
//   shared    the model fields that every entry point takes;
//   last      the model fields after the shared ones (dropinLogCumulative);
//   fields    every field of the model, in the list's order.
// The R package's model is the shared fields, then the last ones.
#define PELLORIN_WHEN(selection, use) PELLORIN_WHEN_I(selection, use)
#define PELLORIN_WHEN_I(selection, use) PELLORIN_WHEN_##selection##_##use
#define PELLORIN_KEEP(...) __VA_ARGS__
#define PELLORIN_DROP(...)
#define PELLORIN_WHEN_allcomb_model PELLORIN_KEEP
#define PELLORIN_WHEN_allcomb_call PELLORIN_KEEP
#define PELLORIN_WHEN_allcomb_cumprob PELLORIN_DROP
#define PELLORIN_WHEN_cumprob_model PELLORIN_KEEP
#define PELLORIN_WHEN_cumprob_call PELLORIN_KEEP
#define PELLORIN_WHEN_cumprob_cumprob PELLORIN_KEEP
#define PELLORIN_WHEN_shared_model PELLORIN_KEEP
#define PELLORIN_WHEN_shared_call PELLORIN_DROP
#define PELLORIN_WHEN_shared_cumprob PELLORIN_DROP
#define PELLORIN_WHEN_last_model PELLORIN_DROP
#define PELLORIN_WHEN_last_call PELLORIN_DROP
#define PELLORIN_WHEN_last_cumprob PELLORIN_KEEP
#define PELLORIN_WHEN_fields_model PELLORIN_KEEP
#define PELLORIN_WHEN_fields_call PELLORIN_DROP
#define PELLORIN_WHEN_fields_cumprob PELLORIN_KEEP

// Per shape: PELLORIN_SHAPE(shape, scalarTokens, arrayTokens).
#define PELLORIN_SHAPE(shape, ifScalar, ifArray) PELLORIN_SHAPE_I(shape, ifScalar, ifArray)
#define PELLORIN_SHAPE_I(shape, ifScalar, ifArray) PELLORIN_SHAPE_##shape(ifScalar, ifArray)
#define PELLORIN_SHAPE_scalar(ifScalar, ifArray) ifScalar
#define PELLORIN_SHAPE_array(ifScalar, ifArray) ifArray

namespace pellorin {

// The fields of the R package's model by position (0-based): the shared
// fields in order, then the last ones.
enum ModelField : int {
#define PELLORIN_FIELD_ENUM(name, type, shape, use, index) PELLORIN_WHEN(shared, use)(name##Field,)
  PELLORIN_MODEL_FIELDS(PELLORIN_FIELD_ENUM)
#undef PELLORIN_FIELD_ENUM
#define PELLORIN_FIELD_ENUM(name, type, shape, use, index) PELLORIN_WHEN(last, use)(name##Field,)
  PELLORIN_MODEL_FIELDS(PELLORIN_FIELD_ENUM)
#undef PELLORIN_FIELD_ENUM
  modelFieldCount
};

}  // namespace pellorin
