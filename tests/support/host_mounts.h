// Host devices and mounts a test makes for itself: a loop device over an
// image file (with a file system of it mounted when asked), a small tmpfs.
// Each is removed when its object goes, also when the test fails on the way.
// Only root can make them; ok() is false otherwise (and when the host has no
// free loop device), and the test skips.
#pragma once

#include <string>

namespace test_support {

class LoopDevice {
 public:
  // `partitions`: the kernel also makes the devices of the image's partitions
  // (/dev/loopNp1 ...).
  explicit LoopDevice(const std::string& image, bool partitions = false);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }  // "/dev/loop3"
  // Mounts `device` (this one or one of its partitions) at `folder` (made
  // when missing); false when mount refuses.
  bool Mount(const std::string& device, const std::string& folder);

 private:
  std::string path_;
  std::string mounted_;
};

// A tmpfs of `mib` MiB mounted at `folder` (made when missing).
class SmallTmpfs {
 public:
  SmallTmpfs(const std::string& folder, int mib);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool ok() const { return ok_; }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  bool ok_ = false;
};

}  // namespace test_support
