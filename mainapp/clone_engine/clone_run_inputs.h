// What a clone run works from: the wizard's choices as they stand when Start
// is pressed, read from the records once, at the run's start, and handed to
// the run's steps. The run's results still go to CloneRunState, which the
// pages read after it.
#pragma once

#include <cstdint>

#include "platform/core/cstring.h"
#include "program_support/disk_numbers.h"

// The three kinds of run.
enum class CloneRunKind {
  SectorBySector,   // the whole disk copied raw
  SinglePartition,  // one partition onto another
  BasicWholeDisk,   // new table, formats, each partition copied by files, boot repair
};

struct CloneRunInputs {
  CloneRunKind kind = CloneRunKind::SectorBySector;
  bool basicDuplication = false;
  // The two listed disks and the physical disks the listed-disk table gives
  // for them when the run starts.
  ListedDiskIndex source = kNoListedDisk;
  ListedDiskIndex destination = kNoListedDisk;
  PhysicalDiskNumber sourcePhysical = kNoPhysicalDisk;
  PhysicalDiskNumber destinationPhysical = kNoPhysicalDisk;
  bool badSectorScan = false;
  bool verify = false;
  // The destination becomes a GPT disk, or the source is one.
  bool convertToGpt = false;
  bool sourceIsGpt = false;
  bool winPE = false;
  // A single partition: the drive texts ("C:") of the two partitions, empty
  // where a partition has no letter, and the destination partition's disk,
  // start and length (512-byte units), the length the destination page
  // planned for it and the disk's native sector size in bytes.
  CString sourceDrive;
  CString destinationDrive;
  PhysicalDiskNumber partitionDisk = kNoPhysicalDisk;
  uint64_t partitionStart = 0;
  uint64_t partitionUnits = 0;
  uint64_t plannedUnits = 0;
  uint32_t partitionSectorBytes = 512;

  bool gpt() const { return convertToGpt || sourceIsGpt; }
};

// The inputs from CloneSettings, DestinationSelection, ShellState and the
// listed-disk table as they are now.
CloneRunInputs ReadCloneRunInputs();
