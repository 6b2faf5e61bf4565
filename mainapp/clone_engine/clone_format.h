// Formatting for the clone: every new partition of a whole-disk clone gets a
// drive letter and an empty file system before its files are copied in, and
// one volume is formatted on request (the single-partition clone). Under
// Windows the format runs on the volume formatter's worker thread while the
// clone page is polled; under WinPE a one-line format script runs.
//
// A format reports success only when the formatter says so. Cancel during a
// format is cooperative: the worker finishes its format undisturbed and the
// poll returns once it has ended, with the run's abort flag set.
#pragma once

#include <cstdint>

#include "mainapp/clone_engine/clone_run_inputs.h"
#include "platform/core/cstring.h"
#include "program_support/disk_numbers.h"

class JobReport;
struct FormatRequestRecord;
struct LayoutEntry;

// The file system a clone gives a copied partition whose source type is
// `type` (an MBR type byte or FileSystemCode) at `lengthBytes`, and the MBR
// type byte that names it. One rule serves the new table's type bytes, the
// formats of a whole-disk clone and the format of a single-partition clone,
// so that a partition's type byte always names the file system written:
//   NTFS (7, 0x17, 0x27)               NTFS, type 7;
//   FAT (4, 6, 14) below 4096 MiB      FAT, its own type;
//   FAT (4, 6, 14) from 4096 MiB on    FAT32, type 0x0C (FAT holds 4 GiB at most);
//   FAT32 (11, 12, 0x1C, 0x2C)         FAT32, type 11 or 12;
//   any FAT from 32768 MiB on          NTFS, type 7 (FAT32 holds 32 GiB at most).
// A hidden or recovery type is copied under its visible type (the system
// mounts it for the copy) and gets its own back afterwards. Any other type
// is nothing a formatter makes (code 0) and keeps its byte.
struct CopyFileSystem {
  int32_t code = 0;       // FS_NTFS, FS_FAT32, or the FAT code (4, 6, 14); 0: not formatted
  uint8_t fat32Flag = 0;  // the formatter's FAT32 flag for a FAT code
  uint8_t mbrType = 0;    // the type byte of the partition
  bool fits = true;       // the file system can hold the length (FAT32 needs its 65,525 clusters)
};
// `sectorBytes`: the native sector size of the disk the copy is made on.
CopyFileSystem PlannedCopyFileSystem(int32_t type, uint64_t lengthBytes, uint32_t sectorBytes = 512);

// The type a single-partition clone copies its source as: the source
// partition's own (CloneSettings.copySourceType; exFAT when its volume holds
// exFAT), or, where that names no file system the clone knows, the NTFS or
// FAT32 code the source page took (copySourceFsCode).
int32_t SingleCopySourceType();

// The refusal of a copied partition whose planned file system cannot hold
// it (`fs` from PlannedCopyFileSystem of `lengthBytes` on `sectorBytes`
// sectors): FAT32 needs its 65,525 clusters, which with 4096-byte sectors
// take 257 MB. It names the length, the sector size and the length needed,
// not the destination's size, which may be ample. Empty when `fs` fits.
CString FileSystemTooSmallText(const CopyFileSystem& fs, uint64_t lengthBytes, uint32_t sectorBytes);

// Whether every partition the whole-disk plan formats (entries 0 .. count - 1
// of the layout table) gets a file system that can hold its planned length.
// Checked before anything is written: a format that cannot succeed would
// fail after the destination's table was replaced.
bool PlannedFileSystemsFit(int32_t count);
// The same check with its reason: the message that names the first planned
// partition whose file system cannot hold it; empty when every one fits.
CString PlannedFileSystemsRefusal(int32_t count);

// Start sector (512-byte units) of the partition being formatted, all bits
// set when none; the clone page's destination bar labels it.
extern uint64_t FormattingMarker;

// Non-zero when the volume was formatted, or the run was aborted while it
// was; 0 when the format could not be started or failed.
int32_t FormatVolumeForClone(JobReport* report, FormatRequestRecord* request);

// Gives every planned partition of the layout table that needs one a letter
// and a format. True when every started format succeeded (also when the run
// was aborted); false after "IDS_cannotformat" was shown.
bool FormatNewPartitions(JobReport* report, ListedDiskIndex sourceListed, ListedDiskIndex destinationListed);

// The format command of the WinPE script: "format X: /FS:NTFS /q" and its
// kin for file-system code `code`.
void WinPEFormatCommand(char16_t letter, int32_t code, char* out, int size);

// A format keeps its scratch image in the host's scratch folder: before
// anything is written, the run's formats must find the room there. False,
// after a message naming the folder, its free room and the room needed,
// when they would not.
bool FormatScratchRoomSuffices(JobReport* report, const CloneRunInputs& inputs);
