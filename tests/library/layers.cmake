# The library's layers include one way: a source of a layer includes
# headers of its own layer and of the layers below it, never above.
# From the bottom: base, genotype, likelihood, parallel, allele_count,
# interface. Fails naming every include that runs back up.
#
#   cmake -DSOURCE_DIR=<src> -P layers.cmake
set(layers base genotype likelihood parallel allele_count interface)
set(wrong "")
foreach(layer IN LISTS layers)
  list(FIND layers ${layer} rank)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${layer}/*.h ${SOURCE_DIR}/${layer}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^#include \"[a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" target "${line}")
      list(FIND layers ${target} targetRank)
      if(targetRank GREATER rank)
        file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
        string(APPEND wrong "  ${name}: ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(wrong)
  message(FATAL_ERROR "includes that run up the layers (${layers}):\n${wrong}")
endif()
