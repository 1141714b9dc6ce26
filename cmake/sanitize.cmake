# Sanitizer builds, selected with PELLORIN_SANITIZE:
#   ''        none;
#   'address' AddressSanitizer with UndefinedBehaviorSanitizer (gcc or clang),
#             every undefined-behaviour report fatal;
#   'thread'  ThreadSanitizer (clang, with LLVM's OpenMP runtime; see
#             scripts/sanitize for how the parallel regions are checked).
#
# The flags travel through pellorin_flags, which every library object and
# test links, and through the shared library's link interface, so that an
# executable that links only `pellorin` is built with the same runtime.
# Include this file after the targets pellorin_flags and pellorin (and
# pellorin_eager and pellorin_collide, when tests are built) exist.
set(PELLORIN_SANITIZE "" CACHE STRING "Sanitizer build: '', 'address' or 'thread'")
set_property(CACHE PELLORIN_SANITIZE PROPERTY STRINGS "" address thread)

if(PELLORIN_SANITIZE STREQUAL "")
  return()
elseif(PELLORIN_SANITIZE STREQUAL "address")
  set(pellorin_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(PELLORIN_SANITIZE STREQUAL "thread")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # GNU libgomp is not built with ThreadSanitizer: its barriers are
    # invisible to it, and every region would report races.
    message(FATAL_ERROR "PELLORIN_SANITIZE=thread needs clang with LLVM's OpenMP runtime (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  set(pellorin_sanitize_flags -fsanitize=thread)
else()
  message(FATAL_ERROR "PELLORIN_SANITIZE must be '', 'address' or 'thread', not '${PELLORIN_SANITIZE}'")
endif()

target_compile_options(pellorin_flags INTERFACE ${pellorin_sanitize_flags} -fno-omit-frame-pointer)
target_link_options(pellorin_flags INTERFACE ${pellorin_sanitize_flags})
set(pellorin_shared_libraries pellorin)
foreach(variant IN ITEMS pellorin_eager pellorin_collide)
  if(TARGET ${variant})
    list(APPEND pellorin_shared_libraries ${variant})
  endif()
endforeach()
foreach(library IN LISTS pellorin_shared_libraries)
  target_link_libraries(${library} INTERFACE pellorin_flags)
endforeach()

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang links its sanitizer runtimes statically into executables and not
  # at all into shared libraries: the library's references to the runtime
  # are resolved by the executable that loads it, so the shared library
  # must be allowed undefined symbols (-z undefs overrides the earlier
  # --no-undefined). clang 14's shared ThreadSanitizer runtime
  # (-shared-libsan) crashes at start-up on this platform, hence not that.
  foreach(library IN LISTS pellorin_shared_libraries)
    target_link_options(${library} PRIVATE "LINKER:-z,undefs")
  endforeach()
endif()
