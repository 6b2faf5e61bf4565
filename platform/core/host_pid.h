// This process's id on the host, as getpid() gives it, without a system call
// each time: code that keeps descriptors or locks per process asks it on
// every file call, to notice that it runs in a child forked since.
#pragma once

#include <sys/types.h>

namespace platform {

// getpid(), remembered; a forked child learns its own at once.
pid_t HostPid();

}  // namespace platform
