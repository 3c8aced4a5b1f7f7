# KELVORO_SANITIZE=ON builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report (a memory error, undefined
# behaviour, or a leak found at exit) ends the program with an error, so the
# test that ran it fails. scripts/run-tests builds such a tree in build-asan/.
option(KELVORO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
# KELVORO_SANITIZE_THREAD=ON builds everything with ThreadSanitizer: a data
# race or a lock-order inversion makes the test that ran into it fail. It
# cannot share a tree with the other sanitizers; scripts/run-tsan-tests
# builds such a tree in build-tsan/ (CI does not).
option(KELVORO_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
if(KELVORO_SANITIZE AND KELVORO_SANITIZE_THREAD)
  message(FATAL_ERROR "KELVORO_SANITIZE and KELVORO_SANITIZE_THREAD need trees of their own")
endif()

# The environment of every test (tests/CMakeLists.txt): windows on Qt's
# offscreen platform, and a broken invariant aborts (platform/os/invariant.h).
set(KELVORO_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KELVORO_FATAL_INVARIANTS=1")

if(KELVORO_SANITIZE OR KELVORO_SANITIZE_THREAD)
  # Line tables are all a sanitizer report needs, and -O1 is the level the
  # sanitizers are made for: -g1 instead of full debug information and -O1
  # instead of -O2 keep this tree's objects small and its build quicker.
  foreach(lang C CXX)
    string(REPLACE "-g" "-g1" CMAKE_${lang}_FLAGS_RELWITHDEBINFO "${CMAKE_${lang}_FLAGS_RELWITHDEBINFO}")
    string(REPLACE "-O2" "-O1" CMAKE_${lang}_FLAGS_RELWITHDEBINFO "${CMAKE_${lang}_FLAGS_RELWITHDEBINFO}")
  endforeach()
endif()

if(KELVORO_SANITIZE)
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

if(KELVORO_SANITIZE_THREAD)
  # GCC 12 misjudges some of the standard library's inlined vector copies in
  # this tree (a memmove "into a region of size 0" on a vector that has just
  # grown); the normal tree keeps the warning.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-stringop-overflow)
  add_link_options(-fsanitize=thread)
  # Every report of a test program is printed (not only the first), and any
  # makes the program end with status 66, so its test fails. The system
  # libraries are not built with the sanitizer; tsan.supp names, with the
  # reason, what it cannot judge in them. (ignore_noninstrumented_modules
  # would hide those reports wholesale, but ends the program when libjack
  # cancels its client thread inside a call the sanitizer watches.) A thread
  # still unjoined at exit is no race: the program leaves some to end on
  # their own (a background terminator, a stream reader a test leaves to the
  # next one), so those are not reported.
  list(APPEND KELVORO_TEST_ENVIRONMENT
    "TSAN_OPTIONS=halt_on_error=0:exitcode=66:second_deadlock_stack=1:history_size=4:report_thread_leaks=0:suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan.supp")
endif()
