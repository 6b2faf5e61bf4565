/*
 * Before each test case starts, has the platform make program-wide state fresh.
 */
#include "tests/support/fresh_state_listener.h"

#include "platform/core/fresh_state.h"

namespace test_support {

void FreshStateListener::OnTestStart(const ::testing::TestInfo&) { platform::MakeProgramStateFresh(); }

}  // namespace test_support
