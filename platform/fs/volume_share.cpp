#include "platform/fs/volume_share.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/core/image_coordination.h"

namespace platform::fs {

namespace {

constexpr size_t kRecordSize = 32;
constexpr size_t kCountAt = 0x18;
// Records past this many are not looked at: the file is ours, but a damaged
// one must not make every call read megabytes.
constexpr uint64_t kMaxRecords = 4096;
// find()'s end when the file could not be read.
constexpr uint64_t kUnread = ~0ull;
// The records that count takings (see the header).
constexpr uint64_t kLockings = 1ull << 63;
constexpr uint64_t kDiskHolds = ~0ull;
// The first record's offset: it holds the image's birth stamp.
constexpr uint64_t kBirthStamp = ~0ull - 1;

SharedVolumeKey lockings_of(const SharedVolumeKey& key) { return {key.device, key.inode, key.offset | kLockings}; }
SharedVolumeKey holds_of(const SharedVolumeKey& key) { return {key.device, key.inode, kDiskHolds}; }

std::atomic<int64_t> lock_wait_ms{60000};

// Sets (F_WRLCK) or lets go of (F_UNLCK) the whole-file record lock. A lock
// held by another process is waited for in short steps until `wait` has
// passed: a blocking wait could hang for good on a process that hangs, or on
// two calls that each hold one image and wait for the other's. False with
// errno set (EAGAIN when the wait ran out).
bool whole_lock(int fd, short type, std::chrono::milliseconds wait = {}) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  const auto until = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::microseconds(50);
  while (fcntl(fd, F_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) return false;
    if (std::chrono::steady_clock::now() >= until) {
      errno = EAGAIN;
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

std::chrono::milliseconds VolumeLockWait() { return std::chrono::milliseconds(lock_wait_ms.load()); }
void SetVolumeLockWait(std::chrono::milliseconds wait) { lock_wait_ms = wait.count(); }

std::unique_ptr<VolumeShareLock> VolumeShareLock::open(const SharedVolumeKey& image, std::string* why) {
  std::string reason;
  const std::string name = ImageCoordinationName(image.device, image.inode, "volumes");
  int fd = OpenImageCoordinationFile(name, &reason);
  if (fd < 0) {
    if (why) *why = reason;
    return nullptr;
  }
  return std::unique_ptr<VolumeShareLock>(new VolumeShareLock(fd, ImageCoordinationFolder() + "/" + name, image));
}

bool CheckVolumeShareLock(const std::string& path, std::string* why) {
  SharedVolumeKey image;
  // A path that cannot be looked at is no disk the machine can use; opening
  // the machine says so.
  if (!SharedVolumeKeyOf(path, 0, &image)) return true;
  auto share = VolumeShareLock::open(image, why);
  if (!share) return false;
  std::string reason;
  if (!share->lock(&reason)) {
    *why = reason;
    return false;
  }
  share->unlock();
  return true;
}

VolumeShareLock::~VolumeShareLock() {
  if (held_) unlock();
  ::close(fd_);
}

bool VolumeShareLock::lock(std::string* why) {
  if (held_) return true;
  held_ = whole_lock(fd_, F_WRLCK, VolumeLockWait());
  if (!held_ && why) {
    *why = errno == EAGAIN ? "the volume lock " + path_ + " was not let go within " +
                                 std::to_string(VolumeLockWait().count()) + " ms: another program holds it"
                           : path_ + " cannot be locked (" + std::strerror(errno) + ")";
  }
  if (held_ && !start_afresh_when_stale()) {
    // Counts that may be an earlier file's are no counts to go by.
    if (why) *why = path_ + " cannot be read or emptied (" + std::strerror(errno) + ")";
    unlock();
    return false;
  }
  return held_;
}

bool VolumeShareLock::start_afresh_when_stale() {
  if (stamp_ == 0) return true;  // the host cannot tell one file from another
  const uint64_t first[4] = {device_, inode_, kBirthStamp, stamp_};
  uint64_t found[4] = {};
  const ssize_t got = pread(fd_, found, sizeof found, 0);
  if (got == static_cast<ssize_t>(sizeof found) && std::memcmp(found, first, sizeof first) == 0) return true;
  if (got < 0) return false;
  return ftruncate(fd_, 0) == 0 && pwrite(fd_, first, sizeof first, 0) == static_cast<ssize_t>(sizeof first);
}

void VolumeShareLock::unlock() {
  if (!held_) return;
  whole_lock(fd_, F_UNLCK);
  held_ = false;
}

int64_t VolumeShareLock::find(const SharedVolumeKey& key, uint64_t* count, uint64_t* end) {
  // Read in pieces until a short read ends the file: asked twice a file call,
  // so no look at the file's size first. A trailing part record is not one.
  uint8_t bytes[64 * kRecordSize];
  *count = 0;
  *end = 0;
  while (*end < kMaxRecords * kRecordSize) {
    ssize_t got = pread(fd_, bytes, std::min<uint64_t>(sizeof bytes, kMaxRecords * kRecordSize - *end),
                        static_cast<off_t>(*end));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *end = kUnread;
      return -1;
    }
    const uint64_t records = static_cast<uint64_t>(got) / kRecordSize;
    for (uint64_t i = 0; i < records; ++i) {
      uint64_t f[4];
      std::memcpy(f, &bytes[i * kRecordSize], sizeof f);
      if (f[0] == key.device && f[1] == key.inode && f[2] == key.offset) {
        *count = f[3];
        return static_cast<int64_t>(*end + i * kRecordSize);
      }
    }
    *end += records * kRecordSize;
    if (static_cast<uint64_t>(got) < sizeof bytes) break;
  }
  return -1;
}

uint64_t VolumeShareLock::generation(const SharedVolumeKey& key) {
  uint64_t count = 0, end = 0;
  find(key, &count, &end);
  return count;
}

uint64_t VolumeShareLock::bump(const SharedVolumeKey& key) {
  uint64_t count = 0, end = 0;
  int64_t at = find(key, &count, &end);
  // Unreadable: appending blind could land on another volume's record.
  if (end == kUnread) return 0;
  ++count;
  if (at >= 0) {
    if (pwrite(fd_, &count, sizeof count, at + static_cast<int64_t>(kCountAt)) != sizeof count) return 0;
  } else {
    uint64_t record[4] = {key.device, key.inode, key.offset, count};
    if (pwrite(fd_, record, sizeof record, static_cast<off_t>(end)) != sizeof record) return 0;
  }
  return count;
}

}  // namespace platform::fs

namespace platform::fs {

uint64_t VolumeShareLock::takings(const SharedVolumeKey& key) {
  return generation(lockings_of(key)) + generation(holds_of(key));
}

void VolumeShareLock::count_taking(const SharedVolumeKey& key, bool whole_disk) {
  bump(whole_disk ? holds_of(key) : lockings_of(key));
}

}  // namespace platform::fs
