#include "tests/support/host_mounts.h"

#include <unistd.h>

#include "tests/support/shell.h"

namespace test_support {

LoopDevice::LoopDevice(const std::string& image, bool partitions) {
  if (geteuid() != 0) return;
  std::string out;
  if (Shell("losetup --find --show " + std::string(partitions ? "--partscan " : "") + Quote(image), &out) != 0) return;
  path_ = out.substr(0, out.find('\n'));
  // The partition devices appear once udev and the kernel are done.
  if (partitions) Shell("udevadm settle 2>/dev/null; partprobe " + Quote(path_) + " 2>/dev/null; true");
}

LoopDevice::~LoopDevice() {
  // A mount some process still holds a file of goes lazily, and the loop
  // device with the last of them.
  if (!mounted_.empty() && Shell("umount " + Quote(mounted_)) != 0) Shell("umount -l " + Quote(mounted_));
  if (!path_.empty()) Shell("losetup -d " + Quote(path_));
}

bool LoopDevice::Mount(const std::string& device, const std::string& folder) {
  if (Shell("mkdir -p " + Quote(folder) + " && mount " + Quote(device) + " " + Quote(folder)) != 0) return false;
  mounted_ = folder;
  return true;
}

SmallTmpfs::SmallTmpfs(const std::string& folder, int mib) : folder_(folder) {
  if (geteuid() != 0) return;
  ok_ = Shell("mkdir -p " + Quote(folder) + " && mount -t tmpfs -o size=" + std::to_string(mib) + "m tmpfs " +
              Quote(folder)) == 0;
}

SmallTmpfs::~SmallTmpfs() {
  if (ok_ && Shell("umount " + Quote(folder_)) != 0) Shell("umount -l " + Quote(folder_));
}

}  // namespace test_support
