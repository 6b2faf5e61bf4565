// Reads the ISO image named by SourceIsoPath straight from the file: the
// volume descriptor walk (volume size, label, root directory, Joliet), the El
// Torito default boot entry and boot image with the Windows loader names, the
// copy of the whole directory tree onto a mounted drive, and the short
// description the confirmation page shows. Shared by Pellimor and Fennick:
// this library needs nothing of the stick writer; the writer plugs its boot
// area writer in through IsoBootAreaWriter.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/cstring.h"
#include "platform/core/types.h"
#include "program_support/job_report.h"
#include "usbwriter/iso/iso_records.h"

inline constexpr uint8_t kMediaNoEmulation = 0;
inline constexpr uint8_t kMediaHardDisk = 4;
// Set by the write sequence for Windows boot images.
inline constexpr uint8_t kMediaWindowsImage = 0xFF;

struct IsoImageInfoRecord {
  HANDLE imageHandle = nullptr;           // of the latest walk
  uint8_t primaryDescriptor[kIsoBlockSize] = {};  // the last primary descriptor
  char volumeIdentifier[33] = {};         // bytes 40-71 of it
  IsoVolumeDescriptor volume;             // of the last primary or Joliet descriptor
  bool joliet = false;
  bool elTorito = false;                  // cleared by every walk
  uint8_t mediaType = 0;
  uint32_t bootSectorCount = 0;           // 512-byte sectors of the boot image
  uint8_t bootCountByte = 0;              // the catalog's count, 1 for diskette emulation
  uint16_t loadSegment = 0;
  uint32_t bootImageBytes = 0;
  uint32_t bootLoadBlock = 0;             // where the boot image lies in the image (2,048-byte blocks)
  bool bootmgr = false;
  bool cdboot = false;
};
extern IsoImageInfoRecord IsoImageInfo;

// Set by the start-up page: the chosen image, and whether boot sectors are
// written at all (when clear, the walk does nothing).
extern CString SourceIsoPath;
extern bool WriteBootLoader;
// Failed writes (and image reads) of the current run; the write sequence sets
// it to 0 at its start, the copy loops stop once it is not 0.
extern int32_t CopyErrorCount;
// The key of the first failure of the current run that was shown to the
// user with its cause (null when none was: a failed sector write shows only
// its own message). The page adds the general write-failure text only then.
extern LPCWSTR ShownCopyErrorKey;
// Counts a failure of the current run and tells the user `key`'s text
// through `report` (an OK message without owner), its "%s" replaced by
// `file` (a path in the image, such as "\\A\\B.TXT").
void CountCopyError(JobReport* report, LPCWSTR key, const CString& file = CString());
// The same with the whole text given.
void CountCopyErrorText(JobReport* report, LPCWSTR key, const CString& text);
// Set when the user confirmed Cancel during a run, and read by the page
// after it; the write sequence's page clears it when it opens and answers
// its report's IsCancelled from it.
extern bool CopyCancelRequested;
// Whether the run's watcher has asked it to stop (`report`'s IsCancelled);
// the copy loops and the formatters stop at their next look. A run without
// a watcher never stops.
bool CopyCancelled(JobReport* report);
// The position of the current run's progress (512-byte sectors), as last
// shown; the tree copy and the formatters go on from it.
extern int64_t CopyProgressPosition;
// Keeps `position` and shows it on the report's bar (whose units are 32-bit).
void UpdateCopyProgress(JobReport* report, int64_t position);
// Sets the report's bar range to 0..`maximum` (in the bar's 32-bit units).
void SetCopyProgressRange(JobReport* report, int64_t maximum);
// `key`'s text with its first "%s" replaced by `first` and the next by
// `second` (names shown as PrintableIsoName gives them).
CString IsoMessageText(LPCWSTR key, const CString& first, const CString& second = CString());
// The volume identifier (for the stick's label) and the image's size in
// 512-byte sectors, set by DescribeIso.
extern CString VolumeLabelText;
extern uint64_t VolumeSectorCount;
// Raised by CopyIsoTree on entry, lowered on every return.
extern int32_t CopyNestingDepth;

// Builds the stick's loader sectors and, when `write` is set, writes its boot
// area (the write sequence installs it). Called by the walk for a disk other
// than 0 with the boot image read from the image.
using BootAreaWriterFn = void (*)(int disk, bool write, const std::vector<uint8_t>& bootImage);
extern BootAreaWriterFn IsoBootAreaWriter;

// Walks the volume descriptors of SourceIsoPath. Disk 0 means analysis only
// (write is then taken as false). True when the walk completed: the
// descriptors were read up to the terminator and a primary descriptor was
// among them; false for an image that cannot be opened or read, or that is
// no ISO 9660 image.
bool ScanIsoDescriptors(int disk, bool write);
// The same walk whatever WriteBootLoader says: the write sequence needs the
// image's root directory to copy its files even when it writes no boot area.
bool WalkIsoDescriptors(int disk, bool write);
// Reads the boot catalog named by a boot record descriptor and the default
// entry's boot image; false only when a read of the image fails.
bool ReadElToritoBoot(int disk, const uint8_t descriptor[kIsoBlockSize], bool write);

// One name of a directory as the image records it: a folder, or a file
// with the extents that hold its data, in order (one, or several for a file
// stored in pieces).
struct IsoExtent {
  uint32_t block = 0;
  uint32_t length = 0;  // bytes
};
struct IsoDirectoryEntry {
  IsoDirectoryRecord record;  // the name's last record: flags and time
  CString name;               // as decoded; it may hold what no folder can
  bool nameSafe = false;      // DecodeIsoName would give the same name
  std::vector<IsoExtent> extents;
  uint64_t size = 0;          // the sum of the extents' lengths
  // A chain of extents that another name (or the directory's end) cut off
  // before its last piece: a damaged image.
  bool broken = false;
  bool IsDirectory() const { return (record.flags & kIsoFlagDirectory) != 0; }
  // Plain files (hidden or not, in one piece or several); associated files
  // and records with format or protection bits are not copied.
  bool IsCopiedFile() const;
};
// The names of the directory at `extentBlock` of `image` ("." and ".."
// left out); false when the directory cannot be read. A record that would
// reach past the directory's bytes ends the list (a damaged image); `whole`,
// when given, tells whether the list reached the directory's end.
bool ReadIsoDirectory(HANDLE image, uint32_t extentBlock, std::vector<IsoDirectoryEntry>* entries,
                      bool* whole = nullptr);

// What keeps the latest walk's tree from being copied file by file onto a
// volume whose files hold at most `maxFileSize` bytes, under the root "X:".
// Every folder of the tree is read and every file's data checked to lie
// inside the image file. The first problem found, with the image path of the
// file (or folder) it is about; none for a tree that can be copied whole.
struct IsoTreeProblem {
  enum class Kind {
    kNone,
    kFileTooLarge,  // more bytes than the volume's files hold
    kBadName,       // a character no volume's names may hold, or a trailing dot or blank
    kNameTwins,     // two names of one folder that differ only in case
    kPathTooLong,   // the destination path would pass the paths' limit (or the tree is too deep)
    kDamaged,       // a file whose pieces do not end, or whose data lies past the image's end
    // A folder that cannot be read whole: past the image's end, its records
    // cut, or one that leads back into a folder already met (the root is
    // named "\").
    kFolderDamaged,
  } kind = Kind::kNone;
  CString path;
  CString other;  // kNameTwins: the first of the two names
  uint64_t size = 0;
};
IsoTreeProblem FindIsoTreeProblem(uint64_t maxFileSize);
// A name as the user may be shown it: characters below blank as '?'.
CString PrintableIsoName(const CString& name);

// Copies the directory at `extentBlock` with everything below it to
// root + relativeFolder ("" or "\A\B"). Stops when CopyErrorCount is not 0
// or the run is cancelled (CopyCancelled). Directories that lead back into one already
// copied, and trees deeper than kIsoMaxDepth, are not followed.
inline constexpr int kIsoMaxDepth = 64;
void CopyIsoTree(JobReport* report, const CString& relativeFolder, const CString& root, uint32_t extentBlock);
// Copies the whole tree of the latest walk (its root directory) to `root`.
void CopyIsoImageTree(JobReport* report, const CString& root);
// Copies one file's data from the image to root + relativeName; read-only
// (and hidden as the record says) with the record's time. A file stored in
// pieces arrives whole: its extents one after the other.
void ExtractIsoFile(JobReport* report, HANDLE image, uint32_t extentBlock, const IsoDirectoryRecord& record,
                    uint32_t dataLength, const CString& relativeName, const CString& root);
void ExtractIsoFile(JobReport* report, HANDLE image, const std::vector<IsoExtent>& extents,
                    const IsoDirectoryRecord& record, const CString& relativeName, const CString& root);
void SetFileTimesFromRecord(const IsoDirectoryRecord& record, HANDLE file);

// "ISO Type: ...\r\nEmulation: ...\r\nVolumeId: ...\r\nVolume Size:..." of
// an analysis walk; empty when the walk fails. Sets VolumeLabelText and
// VolumeSectorCount.
CString DescribeIso();

// Size text of a 512-byte sector count: "%d GB"/"%4.2f GB" from 1 GiB on,
// "%d KB" below 1 MiB, else "%d MB".
CString FormatDiskSizeText(uint64_t sectors);
