// Several file calls of one thread made as one call (volume_set.h).
//
// Every file call that reaches a volume of the machine's disks takes the
// machine's volume lock, looks whether another process changed the volume,
// and at its end writes the volume's changes back and counts them for the
// other processes. A caller that makes many small calls on the same volumes
// in a row (a file created, written, given its times, security and
// attributes) makes them inside a group instead: the lock is taken once, the
// changes of all the calls are written back together at the group's end, and
// every change is still made under the lock.
//
// While a group is open, this process's other threads wait for their file
// calls, and the other processes for the machine's volumes: a group is kept
// around a short piece of work, and ended (end()) before anything that waits
// for the user.
#pragma once

#include "platform/fs/volume_set.h"

namespace platform::fs {

class FileCallGroup {
 public:
  FileCallGroup() { FsLock().lock(); }
  ~FileCallGroup() { end(); }
  FileCallGroup(const FileCallGroup&) = delete;
  FileCallGroup& operator=(const FileCallGroup&) = delete;

  // Ends the group early (its calls' changes are written back); begin()
  // opens it again.
  void end() {
    if (!open_) return;
    open_ = false;
    FsLock().unlock();
  }
  void begin() {
    if (open_) return;
    FsLock().lock();
    open_ = true;
  }

 private:
  bool open_ = true;
};

}  // namespace platform::fs
