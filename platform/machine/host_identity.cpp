#include "platform/machine/host_identity.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/core/host_lock_space.h"

namespace platform::machine {

namespace {

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line.substr(0, 4096);
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string sysfs(const std::string& name) { return "/sys/class/block/" + name; }

// "8:17" of a block device's sysfs folder, as /proc/self/mountinfo names it.
std::string numbers_of(const std::string& name) { return first_line(sysfs(name) + "/dev"); }

// The device and its partitions (sysfs lists a disk's partitions as folders
// holding a "partition" file).
std::vector<std::string> device_and_partitions(const std::string& name) {
  std::vector<std::string> all = {name};
  for (const std::string& e : entries(sysfs(name))) {
    struct stat st {};
    if (::stat((sysfs(name) + "/" + e + "/partition").c_str(), &st) == 0) all.push_back(e);
  }
  return all;
}

// mountinfo escapes blanks and a few others as \ooo.
std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isdigit(static_cast<unsigned char>(text[i + 2])) && std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

bool HostIdentity::overlaps(const HostIdentity& other) const {
  for (auto& f : files)
    if (std::find(other.files.begin(), other.files.end(), f) != other.files.end()) return true;
  for (auto b : blocks)
    if (std::find(other.blocks.begin(), other.blocks.end(), b) != other.blocks.end()) return true;
  return false;
}

HostIdentity IdentityOfImage(const std::string& path) {
  HostIdentity id;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return id;
  if (S_ISBLK(st.st_mode)) return IdentityOfDevice(path);
  id.files.emplace_back(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
  return id;
}

std::string BlockDeviceName(const std::string& path) {
  // By the device's numbers, whatever the node is called: /sys/dev/block/M:m
  // links to the device's own folder.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
    const std::string numbers =
        "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    if (char* real = realpath(numbers.c_str(), nullptr)) {
      std::string r = real;
      std::free(real);
      return r.substr(r.rfind('/') + 1);
    }
  }
  std::string name = path.substr(path.rfind('/') + 1);
  if (char* real = realpath(path.c_str(), nullptr)) {
    std::string r = real;
    std::free(real);
    name = r.substr(r.rfind('/') + 1);
  }
  return name;
}

HostIdentity IdentityOfDevice(const std::string& path) {
  HostIdentity id;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return id;
  id.blocks.push_back(static_cast<uint64_t>(st.st_rdev));
  // A loop device reads a file (or another device): that file is the disk too.
  const std::string name = BlockDeviceName(path);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    loop_info64 info {};
    if (ioctl(fd, LOOP_GET_STATUS64, &info) == 0)
      id.files.emplace_back(static_cast<uint64_t>(info.lo_device), static_cast<uint64_t>(info.lo_inode));
    ::close(fd);
  }
  std::string backing = first_line(sysfs(name) + "/loop/backing_file");
  struct stat behind {};
  if (!backing.empty() && ::stat(backing.c_str(), &behind) == 0 && S_ISBLK(behind.st_mode))
    id.blocks.push_back(static_cast<uint64_t>(behind.st_rdev));
  // A partition is the disk it lies on as far as sharing bytes goes.
  std::string parent = PartitionParentOf(name);
  if (!parent.empty()) {
    unsigned major_number = 0, minor_number = 0;
    if (std::sscanf(numbers_of(parent).c_str(), "%u:%u", &major_number, &minor_number) == 2)
      id.blocks.push_back(static_cast<uint64_t>(makedev(major_number, minor_number)));
  }
  return id;
}

std::string PartitionParentOf(const std::string& name) {
  struct stat st {};
  if (name.empty() || ::stat((sysfs(name) + "/partition").c_str(), &st) != 0) return {};
  // /sys/class/block/sdb1 -> .../block/sdb/sdb1: the parent folder is the disk.
  char* real = realpath(sysfs(name).c_str(), nullptr);
  if (!real) return "?";
  std::string r = real;
  std::free(real);
  r = r.substr(0, r.rfind('/'));
  return r.substr(r.rfind('/') + 1);
}

std::string HostUseOf(const std::string& path) {
  const std::string name = BlockDeviceName(path);
  const std::vector<std::string> parts = device_and_partitions(name);
  std::vector<std::string> numbers;
  for (auto& p : parts) numbers.push_back(numbers_of(p));
  // Mounted, the device itself or a partition of it.
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream in(line);
    std::string id, parent, number, root, point;
    in >> id >> parent >> number >> root >> point;
    if (std::find(numbers.begin(), numbers.end(), number) == numbers.end()) continue;
    std::string field, type;
    while (in >> field && field != "-") {
    }
    in >> type;
    return path + " is mounted at " + unescape(point) + (type.empty() ? "" : " (" + type + ")");
  }
  // Claimed by another block device (an array, a volume group, a mapping).
  for (auto& p : parts) {
    auto holders = entries(sysfs(p) + "/holders");
    if (!holders.empty()) return path + " is in use by the host's " + holders.front();
  }
  // Swap.
  std::ifstream swaps("/proc/swaps");
  std::getline(swaps, line);  // the heading
  while (std::getline(swaps, line)) {
    struct stat st {};
    if (::stat(line.substr(0, line.find_first_of(" \t")).c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
    const std::string number = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    if (std::find(numbers.begin(), numbers.end(), number) != numbers.end()) return path + " is in use by the host as swap";
  }
  return {};
}

}  // namespace platform::machine

namespace platform::machine {

int HoldBlockDevice(const std::string& path, std::string* error) {
  const std::string name = BlockDeviceName(path);
  const std::string parent = PartitionParentOf(name);
  if (!parent.empty()) {
    *error = path + " is a partition (of /dev/" + parent + "), not a whole disk";
    return -1;
  }
  if (std::string use = HostUseOf(path); !use.empty()) {
    *error = use;
    return -1;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    if (fd >= 0) {
      LockHostBytes(fd, kExclusiveOpenByte, 1, F_RDLCK);
      return fd;
    }
    if (errno != EBUSY) {
      *error = "cannot open " + path + " (" + std::strerror(errno) + ")";
      return -1;
    }
    // Busy: another process of the suite holding it says so on the node.
    int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe >= 0 && OthersLockHostBytes(probe, kExclusiveOpenByte, 1, F_WRLCK) &&
        LockHostBytes(probe, kExclusiveOpenByte, 1, F_RDLCK))
      return probe;
    if (probe >= 0) ::close(probe);
  }
  std::string use = HostUseOf(path);
  *error = !use.empty() ? use
                        : path + " is in use: the kernel says it is busy (mounted, or opened exclusively by "
                                 "another program)";
  return -1;
}

}  // namespace platform::machine
