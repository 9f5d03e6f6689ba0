# Layered libraries. Each folder of code is one static library that links only the layers it may
# use, and its headers are reachable only through that link:
#
#   corvella_layer(corvella_auth DIR ${CMAKE_CURRENT_SOURCE_DIR}/auth AS auth
#                  DEPS corvella_backend corvella_config)
#
# The folder is published as "<AS>/..." through an include folder of the layer's own that holds one
# link to it, so "auth/token/jwt.hpp" is found by the layer itself and by every target that links it,
# and by no other. A lower layer that includes a higher one fails to compile ("No such file"). AS may
# be a nested name ("dictation/audio"): the link then sits in that folder of the view.
# Sources are the folder's .cpp files, subfolders included, less EXCLUDE.
function(corvella_layer target)
  cmake_parse_arguments(L "" "DIR;AS" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${L_DIR}/*.cpp)
  foreach(excluded ${L_EXCLUDE})
    list(REMOVE_ITEM sources ${L_DIR}/${excluded})
  endforeach()
  add_library(${target} STATIC ${sources} ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  set(view ${CMAKE_BINARY_DIR}/layers/${target})
  get_filename_component(parent ${view}/${L_AS} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${L_DIR} ${view}/${L_AS} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${view})
  target_link_libraries(${target} PUBLIC ${L_DEPS})
  set_target_properties(${target} PROPERTIES CORVELLA_LAYER_VIEW ${view})
  corvella_warnings(${target})
endfunction()
