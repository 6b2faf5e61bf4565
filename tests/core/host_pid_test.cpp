#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/core/host_pid.h"

namespace {

// A forked child must not take its parent's id for its own: the code that
// keeps descriptors and locks per process relies on noticing the fork.
TEST(HostPid, IsTheChildsOwnAfterAFork) {
  EXPECT_EQ(platform::HostPid(), getpid());
  const pid_t parent = platform::HostPid();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(platform::HostPid() == getpid() && platform::HostPid() != parent ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(platform::HostPid(), parent);
}

}  // namespace
