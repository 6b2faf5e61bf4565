#include "platform/core/image_coordination.h"

#include <fcntl.h>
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
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *why = "cannot make " + folder + " (" + std::strerror(errno) + ")";
    return false;
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    *why = "cannot look at " + folder + " (" + std::strerror(errno) + ")";
    return false;
  }
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
    *why = folder + (S_ISLNK(st.st_mode) ? " is a symbolic link" : " is not a folder") +
           ", not the folder of the disk images' shared records";
    return false;
  }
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
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    *why = path + " belongs to another user";
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string ImageCoordinationName(uint64_t device, uint64_t inode, const char* kind) {
  char text[64];
  std::snprintf(text, sizeof text, "%" PRIx64 "-%" PRIx64 ".", device, inode);
  return text + std::string(kind);
}

}  // namespace platform
