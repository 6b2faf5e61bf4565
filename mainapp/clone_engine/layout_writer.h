// The destination layout of a whole-disk clone: the new partition table
// built from the source disk's layout and the planned starts, lengths and
// types in the layout table, written with a fresh disk signature; the wait
// until the new volumes are mounted; and the volume services of the run
// (a readable source for a partition, locking every volume of a disk).
//
// Units: the layout table and the drive layouts count bytes; disk sizes are
// 512-byte units.
//
// The single-partition FAT32 layout writer (WriteSingleEntryLayout) belongs
// to the clone's layout writing, but the clone run does not call it; only its
// tests do.
#pragma once

#include <cstdint>

#include "platform/core/cstring.h"
#include "platform/core/types.h"
#include "program_support/disk_numbers.h"

class JobReport;

constexpr int kCloneGuidSlots = 16;

struct LayoutWriterStateRecord {
  // 1 when the last BuildDestinationLayout wrote its table; cleared by the
  // clone page when it opens.
  uint8_t layoutWritten = 0;
  // Refreshed from the disks' geometry by CreateDestinationLayout.
  uint64_t sourceDiskSize = 0;
  uint64_t destinationDiskSize = 0;
  // The signature (MBR) the last ApplyDriveLayout gave the destination.
  uint32_t destinationSignature = 0;
  // New GPT partition GUIDs of the destination, by layout entry (slot 0 is
  // entry 0's), and the source volumes' GUIDs by source layout entry.
  GUID DestinationPartitionGuids[kCloneGuidSlots] = {};
  GUID SourceVolumeGuids[kCloneGuidSlots] = {};
};

extern LayoutWriterStateRecord LayoutWriterState;

// Layout entries, from the first, that the plan gives a length: the
// partitions the new table holds.
int32_t PlannedPartitionCount();
// Of those, the ones that will carry a volume (no extended container, no
// planned type of 0x80 or above, none of 0).
int32_t PlannedVolumeCount();

// True when the plan holds at least one partition, every planned partition
// lies inside the destination disk (`destinationUnits`, 512-byte units) and
// every one the run formats gets a file system that holds it: a run never
// writes a table it cannot fill, nor an empty one.
bool PlanFitsDestination(uint64_t destinationUnits);

// A random disk signature that is neither 0 nor `avoid` (the source's), so
// the copy never carries a signature Windows cannot tell from its source's.
uint32_t MakeDiskSignature(uint32_t avoid);

// Writes `layout` (a DRIVE_LAYOUT_INFORMATION_EX in a kLayoutBufferSize
// buffer) onto physical disk `disk` with a new signature (MBR) or disk GUID
// (GPT, when the layout's is zero). False when the table could not be set.
bool ApplyDriveLayout(PhysicalDiskNumber disk, void* layout);

// A layout of one FAT32 partition (type 0x0C) at layout entry 0's planned
// place: zeros over the first track of DestinationSelection's disk, then
// the caller's layout (its count cut to migrationPartitionCount with system
// migration) with entry 0 set from the plan, written onto `disk`. Not used by
// the clone run. The result of ApplyDriveLayout.
bool WriteSingleEntryLayout(PhysicalDiskNumber disk, void* layout);

// The destination plan as the layout writer writes it: the layout table's
// entries 0..count-1 (their planned starts and lengths), onto a disk of
// `diskBytes` with native sectors of `sectorBytes`, as a GPT or an MBR disk.
struct DestinationPlan {
  int32_t count = 0;
  uint64_t diskBytes = 0;
  uint32_t sectorBytes = 512;
  bool gpt = false;
  // Why the plan must not be written, empty when it may: every planned
  // partition on whole sectors and inside the disk's usable area (behind
  // the MBR sector and below 2^32 sectors; between the GPT's two tables and
  // from the first entry's start on), none overlapping another; at most
  // four primary entries and one extended container on MBR, which holds each
  // of its logical drives, in the order the chain links them; at most 128
  // entries on GPT; and no more entries than the layout buffer holds.
  CString Verify() const;
};

// Turns `layout` (the source disk's layout, `count` entries) into the
// destination's from the plan in the layout table and writes it.
bool BuildDestinationLayout(JobReport* report, PhysicalDiskNumber disk, void* layout, int32_t count);

// Verifies the plan (DestinationPlan::Verify), then clears the destination,
// writes its new partition table and waits until its new volumes have drive
// letters. A plan that fails is refused before anything is written, its
// reason the detail of the report's "layout" stage. Failures set
// CloneRunState.cloneAborted (after "Partition Error"); the layout-written
// flag tells the rest.
void CreateDestinationLayout(JobReport* report, ListedDiskIndex sourceListed, ListedDiskIndex destinationListed);

// The volume to read layout entry k of the source disk from: the shadow
// device of its letter's (or its GUID path's) volume; the live volume itself
// when no shadow copy can be made (under WinPE, or without room for one), so
// that its files are still copied one by one; empty when the entry has no
// copyable volume (it is then copied raw).
CString PrepareSourceVolume(int32_t k, PhysicalDiskNumber sourceDisk);


// 32 lowercase hexadecimal digits: bytes 3,2,1,0, 5,4, 7,6, then 8..15.
CString GuidToHexText(const GUID& guid);
