# kelvoro_build_paths: a small library that tells the test programs and the
# benchmarks where the source tree, the build tree and the programs built
# beside them are (tests/support/build_paths.h). The paths live in one
# generated source file only, never on a compile line, so that a clone in
# another folder hits the compiler cache for every other file.
# Call once, after every program target is defined.
function(kelvoro_build_paths_library)
  set(KELVORO_BP_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
  set(KELVORO_BP_BINARY_DIR "${PROJECT_BINARY_DIR}")
  set(KELVORO_BP_PROGRAM_DIR "${KELVORO_PROGRAM_DIR}")
  set(KELVORO_BP_PROGRAMS "")
  foreach(t Kelvoro Kelvoro_guard ui_crash_child kelvoro_update_peer kelvoro_watchdog_peer)
    if(TARGET ${t})
      string(APPEND KELVORO_BP_PROGRAMS "        {\"${t}\", \"$<TARGET_FILE:${t}>\"},\n")
    endif()
  endforeach()
  string(APPEND KELVORO_BP_PROGRAMS "        {\"\", \"\"},")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/build_paths.cpp.in
    ${PROJECT_BINARY_DIR}/generated/build_paths.cpp.in @ONLY)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/generated/build_paths.cpp
    INPUT ${PROJECT_BINARY_DIR}/generated/build_paths.cpp.in)
  add_library(kelvoro_build_paths STATIC ${PROJECT_BINARY_DIR}/generated/build_paths.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/build_paths.h)
  target_include_directories(kelvoro_build_paths PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(kelvoro_build_paths PUBLIC Qt6::Core)
endfunction()
