# KELVORO_SANITIZE=ON builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report (a memory error, undefined
# behaviour, or a leak found at exit) ends the program with an error, so the
# test that ran it fails. scripts/run-tests builds such a tree in build-asan/.
option(KELVORO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

# The environment of every test (tests/CMakeLists.txt): windows on Qt's
# offscreen platform, and a broken invariant aborts (platform/os/invariant.h).
set(KELVORO_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KELVORO_FATAL_INVARIANTS=1")

if(KELVORO_SANITIZE)
  # Line tables are all a sanitizer report needs, and -O1 is the level the
  # sanitizers are made for: -g1 instead of full debug information and -O1
  # instead of -O2 keep this tree's objects small and its build quicker.
  foreach(lang C CXX)
    string(REPLACE "-g" "-g1" CMAKE_${lang}_FLAGS_RELWITHDEBINFO "${CMAKE_${lang}_FLAGS_RELWITHDEBINFO}")
    string(REPLACE "-O2" "-O1" CMAKE_${lang}_FLAGS_RELWITHDEBINFO "${CMAKE_${lang}_FLAGS_RELWITHDEBINFO}")
  endforeach()
  # GCC's "undefined" leaves out float-cast-overflow (a float too large for
  # the integer it is converted to); it is named on its own.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all)
  # The program's own crash handlers take the fatal signals (their tests
  # send them on purpose); memory errors are still caught by the
  # instrumentation. libdbus keeps a buffer for the life of the process,
  # which the leak check would otherwise report at exit.
  list(APPEND KELVORO_TEST_ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()
