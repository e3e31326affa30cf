# Included by tests/CMakeLists.txt: when clang++ can build libFuzzer targets,
# the fuzz targets are built beside the tests (a project of their own, with
# clang) and each runs for a few seconds over its seed corpus as one test,
# so that a regression on the examples or close to them shows.
option(WORDINDEX_FUZZ "Build the fuzz targets and run each briefly in the test suite" ON)
set(WORDINDEX_FUZZ_SECONDS 3 CACHE STRING "Seconds each fuzz target runs in the test suite")

if(WORDINDEX_FUZZ)
  find_program(WORDINDEX_CLANGXX NAMES clang++)
  set(fuzzable FALSE)
  if(WORDINDEX_CLANGXX)
    set(probe ${CMAKE_CURRENT_BINARY_DIR}/fuzzprobe)
    file(WRITE ${probe}.cpp "#include <cstddef>\n#include <cstdint>\n"
                            "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
    execute_process(COMMAND ${WORDINDEX_CLANGXX} -fsanitize=fuzzer,address,undefined ${probe}.cpp -o ${probe}
                    RESULT_VARIABLE probeStatus OUTPUT_QUIET ERROR_QUIET)
    if(probeStatus EQUAL 0)
      set(fuzzable TRUE)
    endif()
  endif()

  if(fuzzable)
    include(ExternalProject)
    set(fuzzBuild ${CMAKE_BINARY_DIR}/fuzz)
    ExternalProject_Add(fuzzers
      SOURCE_DIR ${CMAKE_SOURCE_DIR}/fuzz
      BINARY_DIR ${fuzzBuild}
      CMAKE_ARGS -DCMAKE_CXX_COMPILER=${WORDINDEX_CLANGXX}
      BUILD_ALWAYS ON
      INSTALL_COMMAND "")
    foreach(name page getword parms shell database names decompress)
      add_test(NAME fuzz.${name}
               COMMAND ${CMAKE_COMMAND} -E env FRESH=1
                       ${CMAKE_SOURCE_DIR}/fuzz/run.sh ${fuzzBuild} ${WORDINDEX_FUZZ_SECONDS} 1 ${name})
      set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 120)
    endforeach()
  else()
    message(STATUS "clang++ with libFuzzer not found: the fuzz targets are not built or run")
  endif()
endif()
