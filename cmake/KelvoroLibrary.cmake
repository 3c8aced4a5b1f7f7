# One static library per top folder. Sources are picked up from the folder
# (recursively, excluding subfolders that are libraries of their own), so new
# files join the build without editing the list.
function(kelvoro_library target dir)
  cmake_parse_arguments(KL "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c ${dir}/*.h)
  foreach(ex IN LISTS KL_EXCLUDE)
    list(FILTER _srcs EXCLUDE REGEX "^${dir}/${ex}/")
  endforeach()
  if(NOT _srcs)
    # A folder whose first sources have not landed yet still gives a library.
    set(_empty ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${_empty} "// no sources yet\n")
    set(_srcs ${_empty})
  endif()
  add_library(${target} STATIC ${_srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
endfunction()
