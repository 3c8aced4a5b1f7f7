# KELVORO_SANITIZE=ON builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report (a memory error, undefined
# behaviour, or a leak found at exit) ends the program with an error, so the
# test that ran it fails. scripts/run-tests builds such a tree in build-asan/.
option(KELVORO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

# The environment of every test (tests/CMakeLists.txt).
set(KELVORO_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

if(KELVORO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  list(APPEND KELVORO_TEST_ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()
