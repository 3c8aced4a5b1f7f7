# kelvoro_add_library(<target> [LIBS ...]): one static library of the project.
# Its sources are listed explicitly, folder by folder: each subfolder's
# CMakeLists.txt adds its own files with target_sources().
function(kelvoro_add_library target)
  add_library(${target} STATIC)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  kelvoro_target_warnings(${target})
endfunction()

# Warnings of the project's own targets; errors when KELVORO_WERROR is on (CI).
function(kelvoro_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(KELVORO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# kelvoro_sources(<target> files...): adds the files of the current folder.
function(kelvoro_sources target)
  target_sources(${target} PRIVATE ${ARGN})
endfunction()
