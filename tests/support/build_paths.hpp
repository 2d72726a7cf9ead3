#pragma once
// The checkout's and the build's folders, for tests that read fixtures or start the built
// programs. They are compiled into one generated file (build_paths.cpp in the build folder),
// so no other object holds a path of the checkout and the compiler cache serves them to a
// checkout in any folder.
namespace velquor::test {
const char* source_dir();
const char* bin_dir();
}  // namespace velquor::test

#define VELQUOR_SOURCE_DIR (::velquor::test::source_dir())
#define VELQUOR_BIN_DIR (::velquor::test::bin_dir())
