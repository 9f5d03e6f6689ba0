# Values built into the programs. Each is a cache variable so that a packager can override it; the
# defaults are the shipped production values. Tests never rely on them: they build their environment
# explicitly and point it at fake servers on 127.0.0.1.
set(CORVELLA_VERSION "${PROJECT_VERSION}")
if(CORVELLA_RELEASE)
  set(CORVELLA_RELEASE_BOOL true)
else()
  set(CORVELLA_RELEASE_BOOL false)
endif()

# Generated header with the build flavour and the built-in values. Issues that need more values add
# them here (and to build_settings.hpp.in).
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/corvella/build_settings.hpp @ONLY)
add_library(corvella_build_settings INTERFACE)
target_include_directories(corvella_build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
