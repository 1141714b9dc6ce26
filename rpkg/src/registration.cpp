// Registration of the library's three entry points with the R runtime, for
// .C(). Each registered routine is a thin wrapper around the entry point
// that catches every C++ exception and turns it into an R error with the
// same message: an exception that crossed into the runtime's C frames would
// end the whole session. The wrapper calls the R API (Rf_error) only on the
// calling thread, after the entry point has returned and every parallel
// region of the call has ended.
#define R_NO_REMAP
#include <R.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

#include <cstring>
#include <exception>
#include <type_traits>

#include "pellorin.h"

namespace {

// R's type code of each pointer argument, so that .C checks every argument
// before the call: an integer vector passed where doubles are expected is
// an R error, not a misread array.
template <class T>
constexpr R_NativePrimitiveArgType nativeType();
template <>
constexpr R_NativePrimitiveArgType nativeType<double*>() { return REALSXP; }
template <>
constexpr R_NativePrimitiveArgType nativeType<int*>() { return INTSXP; }

template <class Signature>
struct Guarded;

template <class... Args>
struct Guarded<void(Args...)> {
  static constexpr int argumentCount = sizeof...(Args);
  static inline R_NativePrimitiveArgType types[] = {nativeType<Args>()...};

  template <void (*entry)(Args...)>
  static void call(Args... args) {
    char message[1024];
    bool failed = false;
    try {
      entry(args...);
    } catch (const std::exception& e) {
      failed = true;
      std::strncpy(message, e.what(), sizeof message - 1);
      message[sizeof message - 1] = '\0';
    } catch (...) {
      failed = true;
      std::strcpy(message, "unknown C++ exception in pellorin");
    }
    // Rf_error does not return (it jumps back into R): raise it outside the
    // handler, once the exception object has been destroyed.
    if (failed) Rf_error("%s", message);
  }
};

template <auto entry>
R_CMethodDef method(const char* name) {
  using G = Guarded<std::remove_pointer_t<decltype(entry)>>;
  return {name, reinterpret_cast<DL_FUNC>(&G::template call<entry>), G::argumentCount, G::types};
}

}  // namespace

extern "C" attribute_visible void R_init_pellorin(DllInfo* dll) {
  static const R_CMethodDef methods[] = {
      method<&loglikGamma_allcomb1>("loglikGamma_allcomb1"),
      method<&loglikGamma_allcomb2>("loglikGamma_allcomb2"),
      method<&loglikGamma_cumprob>("loglikGamma_cumprob"),
      {nullptr, nullptr, 0, nullptr},
  };
  R_registerRoutines(dll, methods, nullptr, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}
