// The folders of the build that made the test program: the source tree and
// the build tree (with the staged install folders in stage/). A test finds
// what the build gave it from here, wherever it is started from.
// DRUM_SOURCE_DIR in the environment names another source tree.
#pragma once

#include <string>

namespace test_support {

std::string SourceFolder();
std::string BuildFolder();

}  // namespace test_support
