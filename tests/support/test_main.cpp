// The main of every test program: GoogleTest, with each case started from
// fresh program-wide state, and DRUM_SOURCE_DIR set for the tests that read it
// when the program was started without it (as a whole program, not by ctest).
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/build_folders.h"
#include "tests/support/fresh_state_listener.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("DRUM_SOURCE_DIR")) setenv("DRUM_SOURCE_DIR", test_support::SourceFolder().c_str(), 1);
  ::testing::UnitTest::GetInstance()->listeners().Append(new test_support::FreshStateListener);
  return RUN_ALL_TESTS();
}
