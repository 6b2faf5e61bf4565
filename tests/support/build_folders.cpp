/*
 * Gives the build's folders, fixed at build time; a non-empty DRUM_SOURCE_DIR replaces the source
 * one.
 */
#include "tests/support/build_folders.h"

#include <cstdlib>

namespace test_support {

std::string SourceFolder() {
  const char* named = std::getenv("DRUM_SOURCE_DIR");
  return named && *named ? named : DRUM_TEST_SOURCE_FOLDER;
}

std::string BuildFolder() { return DRUM_TEST_BUILD_FOLDER; }

}  // namespace test_support
