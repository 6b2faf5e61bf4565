// The volumes a job holds locked while it reads or writes the disk under
// them (the bad-sector scan holds its disk's, or its partition's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/core/types.h"
#include "program_support/disk_numbers.h"

// Each volume is opened, locked (LockVolume's attempts) and kept; the
// destructor unlocks and closes every one, whatever way the job ends.
class VolumeLocks {
 public:
  VolumeLocks() = default;
  VolumeLocks(const VolumeLocks&) = delete;
  VolumeLocks& operator=(const VolumeLocks&) = delete;
  ~VolumeLocks();
  // The volume of `letter`; a letter without a volume is passed over.
  void Lock(WCHAR letter);
  // Every lettered volume that DiskContext maps to physical disk `disk`.
  void LockDiskVolumes(PhysicalDiskNumber disk);
  // The volumes held.
  size_t count() const { return volumes_.size(); }

 private:
  std::vector<HANDLE> volumes_;
};
