// Volumes of one disk image shared by several processes, whatever machine
// folder each of them runs on.
//
// Every process mounts its own driver on a volume and keeps what it read
// (allocation tables, folders) in memory. Two of them writing one volume
// would each trust their own stale copy and cross-link the file system. So a
// file call that touches a volume holds the volume lock of the volume's image
// (a POSIX record lock on the image's record file: per process, not passed to
// children) for the whole call, writes its changes back before letting go,
// and counts each change of a volume in that file. A process that finds a
// volume's count moved since it last looked drops its driver unwritten and
// mounts afresh.
//
// The record file belongs to the image, not to a machine folder: it is
// "DEV-INO.volumes" in the host's folder of image records
// (image_coordination.h), so two machine folders that list one image lock and
// count in the same file.
//
// A volume taken away from a process that wrote it (another process locked
// it, or held its whole disk to rewrite it) is gone for that process: it must
// not write on into what replaced it. Those takings are counted too.
//
// The record file holds fixed records, one per volume that was ever changed:
//   +0x00 u64 device of the image (st_dev)
//   +0x08 u64 inode of the image (st_ino)
//   +0x10 u64 byte offset of the volume in the image; with the top bit set
//             (offset | 2^63) the record counts the volume's lockings by a
//             process, and 2^64 - 1 counts the holds of the whole disk
//   +0x18 u64 count
// (32 bytes each, little-endian as the host writes them; the file never
// leaves the host). A record of another image is never read as this one's.
// The first record is the image's birth stamp: device, inode, 2^64 - 2, stamp
// (ImageBirthStamp). A file whose first record is not the stamp of the image
// now at that device and inode was kept for an earlier file that has since
// gone (its inode given to this one), or by an older build: whoever next
// takes the lock empties it and starts with the stamp, so no count of the
// earlier file is read as this one's. (No process can still be using the
// earlier file: while one holds it open, its inode goes to no other.)
#pragma once

#include <chrono>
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
  // Opens the record file of the image `image` names (its offset does not
  // count; its stamp is the image's), creating it. Null when it cannot be used (a folder, a link or a
  // FIFO in its place, no write access), with *why naming the file: the
  // image's volumes are then not written at all, since writers that cannot
  // see each other would cross-link them.
  static std::unique_ptr<VolumeShareLock> open(const SharedVolumeKey& image, std::string* why = nullptr);
  ~VolumeShareLock();
  VolumeShareLock(const VolumeShareLock&) = delete;
  VolumeShareLock& operator=(const VolumeShareLock&) = delete;

  // Waits for the lock, at most VolumeLockWait(); false when the system
  // refuses it or the wait ran out (then *why, when given, says which).
  bool lock(std::string* why = nullptr);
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

  const std::string& path() const { return path_; }
  uint64_t stamp() const { return stamp_; }

 private:
  VolumeShareLock(int fd, std::string path, const SharedVolumeKey& image)
      : fd_(fd), path_(std::move(path)), device_(image.device), inode_(image.inode), stamp_(image.stamp) {}
  // Under the lock: empties a file kept for an earlier file of this device
  // and inode (see the header). False when the file cannot be read or written.
  bool start_afresh_when_stale();
  // The record's byte offset in the file, or -1 when absent (then *end is
  // where a new one goes).
  int64_t find(const SharedVolumeKey& key, uint64_t* count, uint64_t* end);
  int fd_;
  std::string path_;
  uint64_t device_ = 0, inode_ = 0, stamp_ = 0;
  bool held_ = false;
};

// Whether the record file of the image at `path` (an image file or a block
// device) can be opened (it is made when missing) and locked; false with *why
// naming the file.
bool CheckVolumeShareLock(const std::string& path, std::string* why);

// How long a file call waits for another process to let go of an image's
// volume lock before it fails (ERROR_LOCK_VIOLATION): another program's file
// call is short, so a longer wait means it hangs or two calls wait on each
// other. Changed by tests.
std::chrono::milliseconds VolumeLockWait();
void SetVolumeLockWait(std::chrono::milliseconds wait);

}  // namespace platform::fs
