// The literal reference as a routine R's .C() can call, for timing it the
// way the host calls the library. R passes bare pointers, so the caller
// adds one argument after logLik: the lengths of the 41 model arrays that
// follow, in their order. The arrays are copied into the reference's own
// model (a few microseconds on the demonstration's models) and evaluated.
#include <vector>

#include "interface/model_arguments.h"
#include "reference/reference.h"
#include "support/host_model.h"

namespace {

// Copies one of R's arrays into a vector of the model. T is deduced from both arguments, so the
// vector's element type must match the pointer's exactly, and assign drops whatever the vector
// held before.
template <class T>
void take(std::vector<T>& to, const T* from, int length) {
  // A zero or negative length gives the empty range from..from, so the pointer is not read and the
  // vector ends up empty.
  to.assign(from, from + (length > 0 ? length : 0));
}

// The position of each allcomb argument after logLik (0-based), which is
// its length's index in `lengths`.
enum Position : int {
#define PELLORIN_POSITION(name, type, shape, use, index) PELLORIN_WHEN(allcomb, use)(name##Position,)
  PELLORIN_MODEL_FIELDS(PELLORIN_POSITION)
#undef PELLORIN_POSITION
};

}  // namespace

// Every field of the model but dropinLogCumulative, which allcomb1 does not
// take; the thread count is the reference's own (one thread).
#define PELLORIN_TAKE_model(type, shape, name) \
  PELLORIN_SHAPE(shape, h.name = name[0];, take(h.name, name, n[name##Position]);)
#define PELLORIN_TAKE_call(type, shape, name) (void)name;
#define PELLORIN_TAKE(name, type, shape, use, index) PELLORIN_WHEN(allcomb, use)(PELLORIN_TAKE_##use(type, shape, name))

extern "C" __attribute__((visibility("default"))) void reference_allcomb1(
    PELLORIN_ALLCOMB_PARAMETERS_AFTER(double* logLik, int* lengths)) {
  pellorin::test::HostModel h;
  const int* n = lengths;
  PELLORIN_MODEL_FIELDS(PELLORIN_TAKE)
  logLik[0] = pellorin::reference::allcomb1(h, logLik[0]);
}
