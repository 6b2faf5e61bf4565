/*
 * Works out which host file and block devices a disk's bytes come from, and what the host itself
 * does with a block device, using stat, sysfs and procfs. IdentityOfImage and IdentityOfDevice
 * build a HostIdentity that overlaps compares between disks. The device walk follows loop devices
 * through their sysfs backing_file entries and adds a partition's whole disk. HostUseOf checks a
 * device and its partitions against mounts, holders and swap. LoopUseOfImage applies HostUseOf to
 * each loop device whose chain ends at an image, and HoldBlockDevice refuses partitions and used
 * devices before taking an exclusive open.
 */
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

// Returns the file's first line with trailing newlines and blanks dropped, cut to 4096 characters;
// a file that cannot be opened reads as empty text.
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
  // Sorted so callers see a fixed order: HostUseOf names the alphabetically first holder, and
  // LoopUseOfImage looks at loop devices in name order ("loop10" before "loop2").
  std::sort(names.begin(), names.end());
  return names;
}

std::string sysfs(const std::string& name) { return "/sys/class/block/" + name; }

// "8:17" of a block device's sysfs folder, as /proc/self/mountinfo names it.
std::string numbers_of(const std::string& name) { return first_line(sysfs(name) + "/dev"); }

// The device and its partitions (sysfs lists a disk's partitions as folders
// holding a "partition" file).
std::vector<std::string> device_and_partitions(const std::string& name) {
  // The device comes first, then each subfolder holding a "partition" file, e.g. "sdb" gives
  // {"sdb", "sdb1", "sdb2"}.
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
    // Only a backslash followed by three digits is decoded, as octal: "my\040disk" becomes "my
    // disk", since octal 040 is 32, a blank; any other backslash is copied unchanged.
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

// One shared (st_dev, st_ino) pair or one shared device number is enough for a true result.
bool HostIdentity::overlaps(const HostIdentity& other) const {
  for (auto& f : files)
    if (std::find(other.files.begin(), other.files.end(), f) != other.files.end()) return true;
  for (auto b : blocks)
    if (std::find(other.blocks.begin(), other.blocks.end(), b) != other.blocks.end()) return true;
  return false;
}

// stat follows symbolic links, so a link and its target, and hard links to one file, all give the
// same (st_dev, st_ino) pair.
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
  // Example: a node with device numbers 8:16 leads to /sys/dev/block/8:16, whose resolved path
  // ends in "sdb".
  if (::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
    const std::string numbers =
        "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    if (char* real = realpath(numbers.c_str(), nullptr)) {
      std::string r = real;
      std::free(real);
      return r.substr(r.rfind('/') + 1);
    }
  }
  // Fallback when the path is no block device or sysfs has no entry: the last component of the
  // resolved path, or of the path as given when it cannot be resolved.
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
  // A loop device reads a file or another device, which may be a loop device
  // in turn: every link of the chain down to the file at its end is the disk
  // too. The walk is capped and never visits a device twice.
  std::string link = path;
  // Each hop records the current device's number, the backing file the kernel reports for a loop
  // device, and a partition's whole disk, then moves on to the device's sysfs backing_file.
  for (int hop = 0; hop < kMaxLoopChain; ++hop) {
    struct stat node {};
    if (::stat(link.c_str(), &node) != 0) break;
    if (!S_ISBLK(node.st_mode)) {
      id.files.emplace_back(static_cast<uint64_t>(node.st_dev), static_cast<uint64_t>(node.st_ino));
      break;
    }
    const uint64_t number = static_cast<uint64_t>(node.st_rdev);
    // A device already recorded ends the walk, so a cycle of loop devices stops here rather than
    // at the cap.
    if (std::find(id.blocks.begin(), id.blocks.end(), number) != id.blocks.end()) break;
    id.blocks.push_back(number);
    const std::string name = BlockDeviceName(link);
    int fd = ::open(link.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      loop_info64 info {};
      // LOOP_GET_STATUS64 fails on a device that is no loop device, so only loop devices add their
      // backing file's device and inode.
      if (ioctl(fd, LOOP_GET_STATUS64, &info) == 0)
        id.files.emplace_back(static_cast<uint64_t>(info.lo_device), static_cast<uint64_t>(info.lo_inode));
      ::close(fd);
    }
    // A partition is the disk it lies on as far as sharing bytes goes.
    std::string parent = PartitionParentOf(name);
    // The whole disk is recorded by its number (sysfs "8:16" becomes makedev(8, 16)), so a
    // partition overlaps a disk naming its whole disk; a parent of "?" yields no number.
    if (!parent.empty()) {
      unsigned major_number = 0, minor_number = 0;
      if (std::sscanf(numbers_of(parent).c_str(), "%u:%u", &major_number, &minor_number) == 2)
        id.blocks.push_back(static_cast<uint64_t>(makedev(major_number, minor_number)));
    }
    link = first_line(sysfs(name) + "/loop/backing_file");
    if (link.empty()) break;
  }
  return id;
}

std::string LoopChainEndFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
  // Devices are tracked by kernel name, so one device reached through different node paths is
  // still caught as a repeat.
  std::vector<std::string> seen = {BlockDeviceName(path)};
  std::string link = first_line(sysfs(seen.back()) + "/loop/backing_file");
  for (int hop = 0; hop < kMaxLoopChain && !link.empty(); ++hop) {
    struct stat behind {};
    if (::stat(link.c_str(), &behind) != 0) return {};  // gone, or "(deleted)"
    // Only a regular file at the end is returned; any other kind of node gives empty.
    if (S_ISREG(behind.st_mode)) return link;
    if (!S_ISBLK(behind.st_mode)) return {};
    const std::string next = BlockDeviceName(link);
    if (std::find(seen.begin(), seen.end(), next) != seen.end()) return {};
    seen.push_back(next);
    link = first_line(sysfs(next) + "/loop/backing_file");
  }
  return {};
}

std::string LoopUseOfImage(const std::string& path) {
  struct stat image {};
  if (::stat(path.c_str(), &image) != 0 || !S_ISREG(image.st_mode)) return {};
  const std::pair<uint64_t, uint64_t> file{static_cast<uint64_t>(image.st_dev), static_cast<uint64_t>(image.st_ino)};
  // Every loop device of the host whose chain ends at the image, and what the
  // host does with it.
  int looked = 0;
  for (const std::string& name : entries("/sys/class/block")) {
    // Only names starting with "loop" count toward kMaxLoopDevicesLooked; once the count passes
    // it, every later entry is skipped.
    if (name.rfind("loop", 0) != 0 || ++looked > kMaxLoopDevicesLooked) continue;
    std::string link = first_line(sysfs(name) + "/loop/backing_file");
    bool ends_here = false;
    std::vector<std::string> seen = {name};
    for (int hop = 0; hop < kMaxLoopChain && !link.empty(); ++hop) {
      struct stat behind {};
      if (::stat(link.c_str(), &behind) != 0) break;  // gone, or "(deleted)"
      if (!S_ISBLK(behind.st_mode)) {
        // Compared by device and inode, so a chain ending at any link to the image matches.
        ends_here = std::pair<uint64_t, uint64_t>{behind.st_dev, behind.st_ino} == file;
        break;
      }
      const std::string next = BlockDeviceName(link);
      if (std::find(seen.begin(), seen.end(), next) != seen.end()) break;
      seen.push_back(next);
      link = first_line(sysfs(next) + "/loop/backing_file");
    }
    if (!ends_here) continue;
    const std::string node = "/dev/" + name;
    // The first loop device in name order that the host uses decides the answer; an unused loop
    // device over the image is passed by.
    if (std::string use = HostUseOf(node); !use.empty()) return path + " backs " + node + ", and " + use;
  }
  return {};
}

std::string PartitionParentOf(const std::string& name) {
  struct stat st {};
  if (name.empty() || ::stat((sysfs(name) + "/partition").c_str(), &st) != 0) return {};
  // /sys/class/block/sdb1 -> .../block/sdb/sdb1: the parent folder is the disk.
  char* real = realpath(sysfs(name).c_str(), nullptr);
  // When the sysfs path cannot be resolved the answer is "?", which is not empty, so callers still
  // treat the name as a partition.
  if (!real) return "?";
  std::string r = real;
  std::free(real);
  // Example: .../block/sdb/sdb1 loses its last component to become .../block/sdb, and "sdb" is
  // returned.
  r = r.substr(0, r.rfind('/'));
  return r.substr(r.rfind('/') + 1);
}

std::string HostUseOf(const std::string& path) {
  const std::string name = BlockDeviceName(path);
  const std::vector<std::string> parts = device_and_partitions(name);
  std::vector<std::string> numbers;
  // Numbers are kept as "major:minor" text, the form of mountinfo's third field, for the device
  // and each partition.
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
    // Optional fields run up to the lone "-"; the word after it is the file system type, left
    // empty if the line ends first.
    while (in >> field && field != "-") {
    }
    in >> type;
    return path + " is mounted at " + unescape(point) + (type.empty() ? "" : " (" + type + ")");
  }
  // Claimed by another block device (an array, a volume group, a mapping).
  for (auto& p : parts) {
    auto holders = entries(sysfs(p) + "/holders");
    // A non-empty holders folder on the device or any partition means another block device is
    // built on it; the first holder in sorted order is named.
    if (!holders.empty()) return path + " is in use by the host's " + holders.front();
  }
  // Swap.
  std::ifstream swaps("/proc/swaps");
  std::getline(swaps, line);  // the heading
  while (std::getline(swaps, line)) {
    struct stat st {};
    // Each swap line's path ends at the first blank or tab; swap files are not block devices and
    // are skipped, and a swap device matches by major:minor.
    if (::stat(line.substr(0, line.find_first_of(" \t")).c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
    const std::string number = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    if (std::find(numbers.begin(), numbers.end(), number) != numbers.end()) return path + " is in use by the host as swap";
  }
  return {};
}

}  // namespace platform::machine

namespace platform::machine {

// Checks run in this order: a partition is refused, then any host use seen, then the kernel's own
// EBUSY from an exclusive open.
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
  // The exclusive open is tried at most twice, with one probe of the node after each busy answer.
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
    // On busy, a plain read-only descriptor is returned when both byte-lock calls on
    // kExclusiveOpenByte succeed; otherwise it is closed and the exclusive open is tried again.
    if (probe >= 0 && OthersLockHostBytes(probe, kExclusiveOpenByte, 1, F_WRLCK) &&
        LockHostBytes(probe, kExclusiveOpenByte, 1, F_RDLCK))
      return probe;
    if (probe >= 0) ::close(probe);
  }
  // After two busy tries the host's uses are looked up again; if none are found, the kernel's busy
  // answer is reported.
  std::string use = HostUseOf(path);
  *error = !use.empty() ? use
                        : path + " is in use: the kernel says it is busy (mounted, or opened exclusively by "
                                 "another program)";
  return -1;
}

}  // namespace platform::machine
