// Every case of a test program starts from the state a program starts with:
// before each case the listener makes every program-wide record fresh (the
// programs' globals and the platform's per-process tables, each registered
// beside its definition; platform/core/fresh_state.h). So a case passes alone,
// in any order and in its whole program. The test programs' main installs it.
#pragma once

#include <gtest/gtest.h>

namespace test_support {

class FreshStateListener : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& test) override;
};

}  // namespace test_support
