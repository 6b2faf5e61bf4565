/*
 * Starts the platform on a machine folder and then mounts its volumes, for a helper program
 * working beside a test.
 */
#include "tests/support/helper_program.h"

#include <cstdio>
#include <string>

#include "platform/startup/startup.h"
#include "platform/storage/mount_manager.h"

namespace test_support {

bool StartHelperOnMachine(const char* folder) {
  platform::startup::StartOptions options;
  options.machine_dir = folder;
  std::string error;
  if (!platform::startup::Start(options, &error)) {
    // The reason goes to standard error, and nothing is mounted.
    std::fprintf(stderr, "start: %s\n", error.c_str());
    return false;
  }
  platform::storage::EnsureMounted();
  return true;
}

}  // namespace test_support
