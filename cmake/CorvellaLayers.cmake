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
  set_target_properties(${target} PROPERTIES CORVELLA_LAYER_VIEW ${view} CORVELLA_LAYER_DIR ${L_DIR})
  corvella_warnings(${target})
endfunction()

# Writes the layers the build declares to <file>, one line each, for the check of the README's layer
# tables (tests/layout): every static library and module created under libs/, src/ or connector/,
#
#   <target> TAB <type> TAB <folder or -> TAB <sources> TAB <include folders> TAB <link libraries>
#
# the lists ";"-separated, paths absolute. The folder is the DIR of a corvella_layer, "-" for a library
# declared with add_library. Call it once all targets exist, at the end of the top folder's processing:
#
#   cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL corvella_write_layer_list <file>)
function(corvella_write_layer_list file)
  set(lines "")
  set(folders ${CMAKE_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(children DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${children})
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${folder})
    if(NOT relative MATCHES "^(libs|src|connector)(/|$)")
      continue()
    endif()
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(STATIC|MODULE)_LIBRARY$")
        continue()
      endif()
      get_target_property(dir ${target} CORVELLA_LAYER_DIR)
      if(NOT dir)
        set(dir "-")
      endif()
      set(sources "")
      get_target_property(listed ${target} SOURCES)
      foreach(source ${listed})
        get_filename_component(source ${source} ABSOLUTE BASE_DIR ${folder})
        list(APPEND sources ${source})
      endforeach()
      get_target_property(includes ${target} INCLUDE_DIRECTORIES)
      get_target_property(links ${target} LINK_LIBRARIES)
      foreach(value includes links)
        if(NOT ${value})
          set(${value} "")
        endif()
      endforeach()
      string(APPEND lines "${target}\t${type}\t${dir}\t${sources}\t${includes}\t${links}\n")
    endforeach()
  endwhile()
  file(WRITE ${file} "${lines}")
endfunction()
