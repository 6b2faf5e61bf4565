// Volumes shared by several processes on one machine folder.
//
// Every process mounts its own driver on a volume and keeps what it read
// (allocation tables, folders) in memory. Two of them writing one volume
// would each trust their own stale copy and cross-link the file system. So a
// file call that touches a volume of the machine's disks holds the machine's
// volume lock (DIR/volumes.lock, a POSIX record lock: per process, not passed
// to children) for the whole call, writes its changes back before letting go,
// and counts each change of a volume in the lock file. A process that finds a
// volume's count moved since it last looked drops its driver unwritten and
// mounts afresh.
//
// A volume taken away from a process that wrote it (another process locked
// it, or held its whole disk to rewrite it) is gone for that process: it must
// not write on into what replaced it. Those takings are counted too.
//
// The lock file holds fixed records, one per volume that was ever changed:
//   +0x00 u64 device of the image (st_dev)
//   +0x08 u64 inode of the image (st_ino)
//   +0x10 u64 byte offset of the volume in the image; with the top bit set
//             (offset | 2^63) the record counts the volume's lockings by a
//             process, and 2^64 - 1 counts the holds of the whole disk
//   +0x18 u64 count
// (32 bytes each, little-endian as the host writes them; the file never
// leaves the host).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/storage/volume_claims.h"

namespace platform::fs {

// Which volume, across processes (volume_claims.h).
using storage::SharedVolumeKey;
using storage::SharedVolumeKeyOf;

class VolumeShareLock {
 public:
  // Opens DIR/volumes.lock, creating it. Null when it cannot be used (a
  // folder, a link or a FIFO in its place, no write access), with *why
  // naming the file: the volumes are then not written at all, since writers
  // that cannot see each other would cross-link them.
  static std::unique_ptr<VolumeShareLock> open(const std::string& machine_folder, std::string* why = nullptr);
  ~VolumeShareLock();
  VolumeShareLock(const VolumeShareLock&) = delete;
  VolumeShareLock& operator=(const VolumeShareLock&) = delete;

  // Waits for the lock; false only when the system refuses it.
  bool lock();
  void unlock();
  bool held() const { return held_; }

  // A volume's change count (0 when never changed). Only under the lock.
  uint64_t generation(const SharedVolumeKey& key);
  // Counts one change of the volume and returns the new count. Only under the lock.
  uint64_t bump(const SharedVolumeKey& key);
  // How often the volume was locked, plus how often its whole disk was held,
  // by any process. Only under the lock.
  uint64_t takings(const SharedVolumeKey& key);
  // Counts one locking of the volume, or (whole_disk) one hold of the disk
  // that `key` lies on. Only under the lock.
  void count_taking(const SharedVolumeKey& key, bool whole_disk);

  const std::string& folder() const { return folder_; }

 private:
  VolumeShareLock(int fd, std::string folder) : fd_(fd), folder_(std::move(folder)) {}
  // The record's byte offset in the file, or -1 when absent (then *end is
  // where a new one goes).
  int64_t find(const SharedVolumeKey& key, uint64_t* count, uint64_t* end);
  int fd_;
  std::string folder_;
  bool held_ = false;
};

// Whether DIR/volumes.lock can be opened (it is made when missing) and
// locked; false with *why naming the file.
bool CheckVolumeShareLock(const std::string& machine_folder, std::string* why);

}  // namespace platform::fs
