// The byte-range locks the suite's processes take on a disk's host file (the
// image, or the block device node), so that whoever uses a disk, from any
// machine folder, sees the others: open-file-description locks (F_OFD_*),
// which the kernel drops when the process ends, however it ends. The locked
// bytes are never read or written; a lock may lie past the end of the file.
//
//   [V, V + 8)            the volume at byte offset V of the disk (volume_claims.h)
//   [0, kDiskLockSpaceEnd) all of them at once: the whole disk held exclusively,
//                          every volume on it, those there now and those a new
//                          layout will make
//   kClaimGuardByte        guards a check of the sharing bytes and their taking
//   kExclusiveOpenByte     shared by each process that has the block device open
//                          while one of them holds it with O_EXCL
#pragma once

#include <sys/types.h>

namespace platform {

constexpr off_t kDiskLockSpaceEnd = off_t{1} << 62;
constexpr off_t kClaimGuardByte = kDiskLockSpaceEnd;
constexpr off_t kExclusiveOpenByte = kDiskLockSpaceEnd + 1;

// Sets an open-file-description lock of `type` (F_RDLCK, F_WRLCK, F_UNLCK) on
// [start, start + length) of `fd`, waiting for it when `wait`; false when it
// is refused.
bool LockHostBytes(int fd, off_t start, off_t length, short type, bool wait = false);
// True when another open file description holds a lock on the range that
// conflicts with `type`.
bool OthersLockHostBytes(int fd, off_t start, off_t length, short type);

}  // namespace platform
