/*
 * Locates and guards the per-user folder of shared image records. The folder's name comes from the
 * effective user id, EnsureImageCoordinationFolder makes and checks it, and
 * OpenImageCoordinationFile relies on that check before opening a record. The name and birth-stamp
 * helpers give each image's records a file name and a way to tell apart files that reuse an inode.
 */
#include "platform/core/image_coordination.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/core/bounded_file.h"

namespace platform {

std::string ImageCoordinationFolder() { return "/tmp/drumsuite-images-" + std::to_string(geteuid()); }

bool EnsureImageCoordinationFolder(std::string* why) {
  const std::string folder = ImageCoordinationFolder();
  // EEXIST passes because the checks below run whoever made the folder.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *why = "cannot make " + folder + " (" + std::strerror(errno) + ")";
    return false;
  }
  struct stat st {};
  // lstat rather than stat, so a symbolic link in the folder's place is seen as a link, not
  // followed.
  if (::lstat(folder.c_str(), &st) != 0) {
    *why = "cannot look at " + folder + " (" + std::strerror(errno) + ")";
    return false;
  }
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
    *why = folder + (S_ISLNK(st.st_mode) ? " is a symbolic link" : " is not a folder") +
           ", not the folder of the disk images' shared records";
    return false;
  }
  // The 077 bits are group and other access; any one of them set refuses the folder.
  if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    *why = folder + " belongs to another user or may be entered by others, so its records cannot be trusted";
    return false;
  }
  return true;
}

int OpenImageCoordinationFile(const std::string& name, std::string* why) {
  if (!EnsureImageCoordinationFolder(why)) return -1;
  const std::string path = ImageCoordinationFolder() + "/" + name;
  int fd = OpenWorkingFile(path, O_RDWR | O_CREAT, why);
  if (fd < 0) return -1;
  struct stat st {};
  // Checked on the opened descriptor, so the owner tested is that of the file actually opened.
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    *why = path + " belongs to another user";
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string ImageCoordinationName(uint64_t device, uint64_t inode, const char* kind) {
  char text[64];
  // Example: device 0x803 and inode 0x1a2b give "803-1a2b." before the kind is appended.
  std::snprintf(text, sizeof text, "%" PRIx64 "-%" PRIx64 ".", device, inode);
  return text + std::string(kind);
}

uint64_t ImageBirthStamp(const std::string& path) {
  uint64_t stamp = 0;
  struct statx stx {};
  // Birth time in nanoseconds; the stamp stays 0 when the file system reports none.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &stx) == 0 && (stx.stx_mask & STATX_BTIME))
    stamp = static_cast<uint64_t>(stx.stx_btime.tv_sec) * 1000000000u + stx.stx_btime.tv_nsec;
  // Birth times are kept to the kernel's clock tick, and a deleted file's
  // inode is given to the next file at once: the inode's generation number,
  // new for each file where the file system keeps one, tells those apart.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // A path that cannot be opened keeps only the birth-time part.
  if (fd >= 0) {
    long generation = 0;
    // One is added so that a generation of 0 still changes the stamp; the product is XORed into
    // the birth time.
    if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0)
      stamp ^= (static_cast<uint64_t>(static_cast<uint32_t>(generation)) + 1) * 0x9e3779b97f4a7c15ull;
    ::close(fd);
  }
  return stamp;
}

}  // namespace platform
