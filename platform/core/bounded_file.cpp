/*
 * Reads small files that someone else may have placed, and opens working files, so that a FIFO, a
 * device node, a symbolic link or a hard link can neither stall nor misdirect the caller. Each
 * function checks the opened descriptor with fstat rather than the path, so the file checked is
 * the file then used.
 */
#include "platform/core/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

bool ReadBoundedFile(const std::string& path, size_t limit, std::string* text, std::string* error) {
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = "cannot read " + path + " (" + std::strerror(errno) + ")";
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    *error = "cannot read " + path + " (" + std::strerror(errno) + ")";
  } else if (!S_ISREG(st.st_mode)) {
    *error = path + " is not a regular file";
    ok = false;
  } else if (static_cast<uint64_t>(st.st_size) > limit) {
    *error = path + " is " + std::to_string(st.st_size) + " bytes, more than the " + std::to_string(limit) +
             " such a file may hold";
    ok = false;
  }
  text->clear();
  char buffer[65536];
  // The fstat size is only a first check. The loop checks again as bytes arrive because the file
  // may grow: with limit 100 and st_size 90, the read that would bring the total past 100 ends
  // with an error.
  while (ok) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + path + " (" + std::strerror(errno) + ")";
      ok = false;
    } else if (n == 0) {
      break;
    } else if (text->size() + static_cast<size_t>(n) > limit) {
      *error = path + " holds more than the " + std::to_string(limit) + " bytes such a file may hold";
      ok = false;
    } else {
      text->append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  // On any failure *text is left empty, never partial.
  if (!ok) text->clear();
  return ok;
}

int OpenWorkingFile(const std::string& path, int flags, std::string* error) {
  // O_NOFOLLOW makes a final symbolic link fail with ELOOP, and O_NONBLOCK makes a write-only open
  // of a FIFO with no reader fail with ENXIO instead of waiting.
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = errno == ELOOP ? path + " is a symbolic link, not a file of the folder"
             : errno == ENXIO ? path + " is not a regular file"  // a FIFO nobody reads
                              : "cannot open " + path + " (" + std::strerror(errno) + ")";
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = path + " is not a regular file";
    ::close(fd);
    return -1;
  }
  if (st.st_nlink > 1) {
    *error = path + " has another name (a hard link), so writing it could change a file outside the folder";
    ::close(fd);
    return -1;
  }
  // Clearing O_NONBLOCK lets later reads and writes block as usual.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace platform
