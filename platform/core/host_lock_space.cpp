/*
 * Thin wrappers over fcntl open-file-description locks: one sets or clears a byte range, the other
 * asks whether another description holds a conflicting lock.
 */
#include "platform/core/host_lock_space.h"

#include <fcntl.h>

#include <cerrno>

namespace platform {

bool LockHostBytes(int fd, off_t start, off_t length, short type, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  // A wait cut short by a signal is retried; any other refusal returns false.
  while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool OthersLockHostBytes(int fd, off_t start, off_t length, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

}  // namespace platform
