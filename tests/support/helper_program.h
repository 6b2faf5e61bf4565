// The start of a test's helper program: another program of the simulated PC,
// started by a test to work on the same machine folder at the same time.
#pragma once

namespace test_support {

// Starts the platform on machine folder `folder` (virtual time) and mounts
// its volumes. False, with the reason printed, when it cannot.
bool StartHelperOnMachine(const char* folder);

}  // namespace test_support
