# What every fuzzer's own project (tests/<area>/fuzz) shares: C++20, the repository root it is built
# from, the libraries the sources read JSON and format text with, and the sanitizers.
#
#   include(${CORVELLA_SOURCE_DIR}/tests/support/fuzzer-project.cmake)
#   corvella_fuzzer_executable(fuzz_x fuzz_x.cpp ${LIBRARY_SOURCES})
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS ON)

if(NOT CORVELLA_SOURCE_DIR)
  message(FATAL_ERROR "CORVELLA_SOURCE_DIR must name the repository root")
endif()

find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)

# A libFuzzer executable with the address and undefined-behaviour sanitizers, seeing libs/ like the
# main build; the caller links what its sources need beyond the JSON reader and fmt.
function(corvella_fuzzer_executable name)
  set(sanitizers -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${CORVELLA_SOURCE_DIR}/libs)
  target_compile_options(${name} PRIVATE -O1 -g ${sanitizers})
  target_link_options(${name} PRIVATE ${sanitizers})
  target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json fmt::fmt)
endfunction()
