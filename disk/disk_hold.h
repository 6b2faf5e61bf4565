// A whole disk held against every other program, from before a program's
// first write of it to the end of its run: a program that rewrites a disk's
// layout (the clone onto its destination, the secure deletion of a whole
// disk, the stick writer) holds it, so that no other program, of this machine
// folder or of another one listing the same image or device, writes the disk
// or a volume on it meanwhile (volumes there now and volumes its new layout
// makes), and a disk another program has in use (a file open on it, a copy
// under way, its own hold) is refused before anything of it is written.
//
// The hold is a lock of a handle of the disk opened for no data access
// (FSCTL_LOCK_VOLUME on "\\.\PhysicalDriveN"), tried as a volume lock is: 22
// times, 200 ms apart.
#pragma once

#include <cstdint>

#include "platform/core/types.h"
#include "program_support/disk_numbers.h"

class WholeDiskHold {
 public:
  WholeDiskHold() = default;
  ~WholeDiskHold() { Release(); }
  WholeDiskHold(const WholeDiskHold&) = delete;
  WholeDiskHold& operator=(const WholeDiskHold&) = delete;

  // True once disk `disk` is held (or already was by this object); false when
  // it cannot be opened or another program keeps it in use.
  bool Take(PhysicalDiskNumber disk);
  void Release();
  bool held() const { return handle_ != nullptr; }

 private:
  HANDLE handle_ = nullptr;
};
