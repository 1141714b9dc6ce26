// The model arrays of the entry points as parameters, and the library's
// view of them, generated from the field list (base/model_fields.h).
#pragma once

#include "base/model.h"
#include "base/model_fields.h"

// The parameters of the allcomb entry points after their first ones:
// PELLORIN_ALLCOMB_PARAMETERS_AFTER(double* logLik) is the parameter list
// of loglikGamma_allcomb1 as the public header declares it.
#define PELLORIN_ALLCOMB_PARAMETER(name, type, shape, use, index) PELLORIN_WHEN(allcomb, use)(, type* name)
#define PELLORIN_ALLCOMB_PARAMETERS_AFTER(...) __VA_ARGS__ PELLORIN_MODEL_FIELDS(PELLORIN_ALLCOMB_PARAMETER)

// The same for the cumulative entry point, which takes dropinLogCumulative
// too (and never reads its combinationOffset).
#define PELLORIN_CUMPROB_PARAMETER(name, type, shape, use, index) PELLORIN_WHEN(cumprob, use)(, type* name)
#define PELLORIN_CUMPROB_PARAMETERS_AFTER(...) __VA_ARGS__ PELLORIN_MODEL_FIELDS(PELLORIN_CUMPROB_PARAMETER)

// The allcomb arguments by their parameter names, after the first ones.
#define PELLORIN_ALLCOMB_ARGUMENT(name, type, shape, use, index) PELLORIN_WHEN(allcomb, use)(, name)
#define PELLORIN_ALLCOMB_ARGUMENTS_AFTER(...) __VA_ARGS__ PELLORIN_MODEL_FIELDS(PELLORIN_ALLCOMB_ARGUMENT)

// Inside a function with the parameters above: the view of its arrays.
#define PELLORIN_VIEW_ASSIGNMENT(name, type, shape, use, index) PELLORIN_WHEN(allcomb, use)(v.name = name;)
#define PELLORIN_VIEW_OF_PARAMETERS                   \
  ([&] {                                              \
    ::pellorin::ModelView v;                          \
    PELLORIN_MODEL_FIELDS(PELLORIN_VIEW_ASSIGNMENT)   \
    return v;                                         \
  }())
