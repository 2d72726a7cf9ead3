# The sanitizer builds (VELQUOR_SANITIZE) and the fuzz targets (VELQUOR_FUZZ), each in a build
# folder of its own, compiled with clang-16. scripts/test uses two of them:
#
#   build-asan: AddressSanitizer and UndefinedBehaviorSanitizer, with the fuzz targets
#     CC=clang-16 CXX=clang++-16 cmake -S . -B build-asan -G Ninja \
#       -DVELQUOR_SANITIZE=ON -DVELQUOR_FUZZ=ON -DVELQUOR_WEB_DIST=$PWD/build/web-dist
#   build-tsan: ThreadSanitizer, for the tests labelled "tsan" (the concurrency tests)
#     CC=clang-16 CXX=clang++-16 cmake -S . -B build-tsan -G Ninja \
#       -DVELQUOR_SANITIZE=thread -DVELQUOR_WEB_DIST=$PWD/build/web-dist
#
# The sanitizers stop the program at the first fault they see (no recovery), so a test that
# reads a byte out of bounds or overflows a signed integer fails instead of passing quietly.
# ThreadSanitizer goes on after a race and ends the process with status 66, so a test with a
# race fails after showing every race it ran into.
set(VELQUOR_SANITIZE_THREAD OFF)
if(VELQUOR_SANITIZE STREQUAL "thread")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELQUOR_SANITIZE=thread needs clang: configure with CXX=clang++-16 CC=clang-16")
  endif()
  if(VELQUOR_FUZZ)
    message(FATAL_ERROR "The fuzz targets build with AddressSanitizer: use VELQUOR_SANITIZE=ON with VELQUOR_FUZZ")
  endif()
  set(VELQUOR_SANITIZE_THREAD ON)
  set(sanitizers -fsanitize=thread)
  add_compile_options(${sanitizers} -fno-omit-frame-pointer)
  add_link_options(${sanitizers})
elseif(VELQUOR_SANITIZE)
  set(sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all)
  add_compile_options(${sanitizers} -fno-omit-frame-pointer)
  add_link_options(${sanitizers})
endif()

if(VELQUOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELQUOR_FUZZ needs clang (libFuzzer): configure with CXX=clang++-16 CC=clang-16")
  endif()
  # Coverage feedback from every module; only the fuzz targets link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang-16 reports a __cpp_concepts value that hides std::expected in libstdc++ 12's
  # <expected>; the value the header asks for is the one clang-16 fully supports.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts> $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
endif()
