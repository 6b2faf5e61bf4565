// The restore passes without their pages: disk and partition items written
// back sector by sector onto a physical disk of the simulated PC, and file
// and folder items written through the file API, with their attributes and
// times. Failures are counted and described in the report, never taken for
// success: a destination too small, a write that fails, a damaged block, a
// stored path that would leave the destination folder.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "program_support/disk_numbers.h"
#include "restore/archive_session.h"

class JobReport;

namespace restore {

// What the passes tell their watcher (a nullable JobReport: without one
// nothing is shown, nothing is cancelled and every question gets its
// unattended answer):
// - ShowItem before each item: the destination file's path, or the disk
//   written ("\\.\PhysicalDrive1");
// - before every block: ShowCopied (the 512-byte sectors done so far), Serve,
//   then IsCancelled, which stops the run there;
// - Ask with JobAsk::YesAllNoCancel, the existing file's path as its text
//   (unattended: Yes), before a file is written over; Yes to All holds for
//   the rest of the pass;
// - Ask with JobAsk::YesNo and text 747 (unattended: Yes) before a restored
//   partition takes the active mark from another entry of its table;
// - the stage "boot.ini hand-off" after a system partition was restored into
//   a primary slot: the RunOnce command for the next logon, Done when it was
//   registered.

// Where a disk or partition item goes. A target that was never chosen
// names no disk and is never written.
struct DiskTarget {
  PhysicalDiskNumber TargetDisk = kNoPhysicalDisk;  // 0..9 can be opened; none: not chosen
  int64_t TargetStart = 0;  // first 512-byte sector of the extent on that disk
  int64_t size_sectors = 0;  // room there; 0: up to the end of the disk
  char16_t volume_letter = 0;  // the partition's drive letter, locked while written; 0 = none
  // The partition-table entry rewritten for kinds 5 and 6 (size and type);
  // slot -1 = none.
  int64_t table_sector = 0;
  int32_t slot = -1;
};

struct RestoreReport {
  int64_t DoneSectors = 0;
  int items_restored = 0;
  int items_failed = 0;
  bool cancelled = false;
  bool RestoreStopped = false;  // Cancel at the overwrite prompt
  int32_t BootSlot = -1;
  bool made_active = false;  // the last system partition restored was made the active one
  std::vector<std::string> errors;
  // A failure the program tells in its own texts instead of in `errors`:
  // the text's id (739: the partition restored to cannot be found, 731: it
  // is used by another program, 522: the disk cannot be opened), and what
  // goes before it ("E:\" for 731). 0 when there is none. Such a failure
  // ends the run: no later item is written.
  int message_text = 0;
  std::u16string message_prefix;
  bool succeeded() const { return items_failed == 0 && !cancelled && !RestoreStopped; }
};

// Everything about disk item `item` that can be known before its target is
// touched: the target is chosen, opens and has room; a whole disk's
// partition table counts sectors of the target's size; every unit the
// archive holds lies whole, block by block, in its member's files (volumes
// asked for now, not halfway through the writing). False, with the reason in
// the report and nothing written, when one of them fails.
bool CheckDiskItem(ArchiveSession& session, int item, const DiskTarget& target, RestoreReport& report);

// The native sector size of the disk a whole-disk image was taken from as
// its contents prove it: 512 or 4096, 0 when they do not tell (or tell
// both). `first` holds the image's first sectors (the GPT header of a disk of
// 4096-byte sectors lies at byte 4096), `extent` the image's length in
// 512-byte units; `read_sector` reads one 512-byte sector of the image, for
// the boot sectors and superblocks of the partitions the table names.
int64_t ProvenSectorSize(std::span<const uint8_t> first, int64_t extent,
                         const std::function<bool(int64_t sector, uint8_t* out)>& read_sector);

// Writes disk item `item` of the open session (member count set by the
// caller) onto `target`, after CheckDiskItem. A cancel leaves the blocks
// written before it on the disk.
bool RestoreDiskItem(ArchiveSession& session, int item, const DiskTarget& target, JobReport* job,
                     RestoreReport& report);

// The file pass: every selected file item, into `folder` (by its leaf name)
// or, when `folder` is empty, to its stored path.
void RestoreFiles(ArchiveSession& session, const std::u16string& folder, JobReport* job, RestoreReport& report);
// The folder pass: every selected folder item's files, the stored tree's
// root replaced by `folder` when it is not empty.
void RestoreBasicPartition(ArchiveSession& session, const std::u16string& folder, JobReport* job,
                           RestoreReport& report);

// A stored path's parts that may be written below a destination: false for
// ".", "..", empty inner parts and names with characters that a path may
// not hold.
bool IsSafeRelativePath(std::u16string_view path);

// What MakePartitionActive did.
enum class ActivateResult {
  Activated,   // the entry is the only active one (also when it already was)
  Declined,    // another entry was active and the user kept it so: nothing written
  NoTable,     // sector 0 holds no MBR
  NotPrimary,  // no primary entry starts there: nothing written
  Failed,      // the disk could not be opened, read or written
};
// Makes the primary MBR entry of physical disk `disk` that starts at `start`
// (512-byte units; the table's native sectors are converted) the only
// active one. When another entry is active, `job` is asked first (text
// 747). `slot` gets the entry's 1-based number, -1 when there is none.
ActivateResult MakePartitionActive(PhysicalDiskNumber disk, int64_t start, JobReport* job, int32_t& slot);

}  // namespace restore
