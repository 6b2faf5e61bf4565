/*
 * Reads an ISO 9660 image and copies its file tree onto a mounted volume. WalkIsoDescriptors opens
 * SourceIsoPath into IsoImageInfo and records the primary or Joliet volume and the El Torito boot
 * data. That handle and the Joliet flag must be set before ReadIsoDirectory can turn a directory
 * extent into entries, with multi-extent files joined. FindIsoTreeProblem walks the whole tree to
 * find the first name, size or damage problem. CopyIsoTree recurses through CopyDirectory and
 * ExtractIsoFile, and any nonzero CopyErrorCount, raised through CountCopyError, ends the copy.
 * CopyProgressPosition counts progress in 512-byte sectors.
 */
#include "usbwriter/iso/iso_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <map>
#include <set>

#include "platform/core/error.h"
#include "platform/core/fresh_state.h"
#include "platform/core/kobject.h"
#include "platform/core/system_time.h"
#include "platform/fs/file_api.h"
#include "program_support/language_table.h"
#include "program_support/message_pump.h"

IsoImageInfoRecord IsoImageInfo;
CString SourceIsoPath;
// When false, ScanIsoDescriptors returns true without reading the image.
bool WriteBootLoader = true;
// Any nonzero value makes the copy loops stop.
int32_t CopyErrorCount = 0;
// Holds the first error's key only; later errors leave it as it is.
LPCWSTR ShownCopyErrorKey = nullptr;
CString VolumeLabelText;
uint64_t VolumeSectorCount = 0;
// Raised on entering CopyDirectory and lowered on leaving it, so it is nonzero only while a tree
// copy is running.
int32_t CopyNestingDepth = 0;
BootAreaWriterFn IsoBootAreaWriter = nullptr;
bool CopyCancelRequested = false;
int64_t CopyProgressPosition = 0;
DRUM_FRESH_STATE(IsoImageInfo, SourceIsoPath, WriteBootLoader, CopyErrorCount, ShownCopyErrorKey, VolumeLabelText,
                 VolumeSectorCount, CopyNestingDepth, IsoBootAreaWriter, CopyCancelRequested, CopyProgressPosition);

namespace {

// Progress moves in steps of 32 KiB of a file; the data itself moves in
// pieces of up to 1 MiB, so that the stick's file system updates the file's
// directory entry (and the image's driver checks its file) once per MiB.
constexpr DWORD kCopyChunk = 32768;
constexpr DWORD kCopyPiece = 1u << 20;
// A directory bigger than this is not read (no real image comes near it).
constexpr uint32_t kMaxDirectoryBytes = 64u << 20;
// The image's longest path that still fits the platform's path buffers.
constexpr int kMaxDestinationPath = 259;

// Reads exactly `size` bytes at `offset`; false on a failed or short read.
bool ReadImageAt(HANDLE image, uint64_t offset, void* buffer, DWORD size) {
  // Moves the handle's file pointer and reads from there, so each call reads from its own offset
  // whatever came before.
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(image, at, nullptr, FILE_BEGIN)) return false;
  DWORD done = 0;
  // A short read counts as failure, as happens for an extent that reaches past the end of the
  // file.
  return ReadFile(image, buffer, size, &done, nullptr) && done == size;
}

struct TreeCopy {
  JobReport* report;
  CString root;
  std::set<uint32_t> visited;  // directory extents already entered
};

// An error counted anywhere ends the whole tree copy, not just the current folder.
bool ShouldStop(const TreeCopy& copy) { return CopyErrorCount != 0 || CopyCancelled(copy.report); }

// "." and ".." are the one-byte identifiers 0 and 1.
bool IsSelfOrParent(const IsoDirectoryRecord& record) {
  return record.identifierLength == 1 && record.identifier[0] <= 1;
}

// The path a folder is shown by: the root is "\".
CString FolderShown(const CString& relativeFolder) {
  return relativeFolder.IsEmpty() ? CString(u"\\") : relativeFolder;
}

void CopyDirectory(TreeCopy& copy, const CString& relativeFolder, uint32_t extentBlock, int depth) {
  // Counted before any early return; the destructor of `leave` undoes it on every exit.
  ++CopyNestingDepth;
  struct Leave {
    ~Leave() { --CopyNestingDepth; }
  } leave;
  // A folder that is too deep or already entered is skipped without an error here; CheckDirectory
  // reports both cases.
  if (depth > kIsoMaxDepth || !copy.visited.insert(extentBlock).second) return;

  // The handle opened by WalkIsoDescriptors.
  HANDLE image = IsoImageInfo.imageHandle;
  std::vector<IsoDirectoryEntry> entries;
  // A folder that cannot be read whole (the image changed since it was
  // checked) fails the copy: the stick would miss its files.
  bool whole = false;
  if (!ReadIsoDirectory(image, extentBlock, &entries, &whole) || !whole) {
    CountCopyError(copy.report, u"IDS_ISOFOLDERDAMAGED", FolderShown(relativeFolder));
    return;
  }
  for (const IsoDirectoryEntry& entry : entries) {
    // The root's relative folder is empty, so names start with a backslash: "BOOT" in the root
    // gives "\BOOT", which is then appended to copy.root.
    const CString relativeName = relativeFolder + u"\\" + entry.name;
    const CString destination = copy.root + relativeName;
    if (entry.IsDirectory()) {
      // A folder at extent 0 would be the image's system area, which is no
      // folder: nothing to create from a damaged record.
      if (entry.record.extentBlock == 0) continue;
      // A bad name or a folder that cannot be created counts an error and skips its whole subtree;
      // an existing folder is reused.
      if (!entry.nameSafe) {
        CountCopyError(copy.report, u"IDS_BADNAME", relativeName);
      } else if (destination.GetLength() > kMaxDestinationPath ||
                 (!CreateDirectoryW(destination, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)) {
        CountCopyError(copy.report, u"IDS_FILEWRITEERROR", relativeName);
      } else {
        // Only the hidden flag carries over to the folder's attributes.
        SetFileAttributesW(destination,
                           (entry.record.flags & kIsoFlagHidden) ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL);
        CopyDirectory(copy, relativeName, entry.record.extentBlock, depth + 1);
      }
    } else if (entry.IsCopiedFile()) {
      if (!entry.nameSafe) {
        CountCopyError(copy.report, u"IDS_BADNAME", relativeName);
      } else if (entry.broken) {
        CountCopyError(copy.report, u"IDS_ISOFILEDAMAGED", relativeName);
      } else {
        // After the file, progress is set to the start plus the file's size in sectors, which also
        // counts the tail ExtractIsoFile skips. For a 100,000-byte file, ExtractIsoFile adds 192
        // and this line sets q + 195.
        int64_t q = CopyProgressPosition;
        if (copy.report) copy.report->ShowItem(relativeName);
        ExtractIsoFile(copy.report, image, entry.extents, entry.record, relativeName, copy.root);
        UpdateCopyProgress(copy.report, q + static_cast<int64_t>(entry.size / 512));
        // Cancel is looked at right after each file, before the error check below.
        if (CopyCancelled(copy.report)) return;
      }
    }
    // Each level of the recursion checks this, so one error unwinds the whole copy.
    if (ShouldStop(copy)) return;
  }
}

bool EndsInDotOrBlank(const CString& name) {
  // An empty name is never counted as ending in a dot or blank.
  return !name.IsEmpty() && (name[name.GetLength() - 1] == u'.' || name[name.GetLength() - 1] == u' ');
}

// The characters no name of a FAT or NTFS volume may hold.
bool HoldsForbiddenCharacter(const CString& name) {
  // Only control characters and the listed characters are rejected; others, such as '+', pass.
  for (int i = 0; i < name.GetLength(); ++i) {
    const char16_t c = name[i];
    if (c < 0x20 || c == u'"' || c == u'*' || c == u'/' || c == u':' || c == u'<' || c == u'>' || c == u'?' ||
        c == u'\\' || c == u'|')
      return true;
  }
  return false;
}

constexpr int kMaxNameLength = 255;

struct TreeCheck {
  HANDLE image;
  uint64_t maxFileSize;
  uint64_t imageBytes;  // the image file's size: no extent may end past it
  std::set<uint32_t> visited;
  IsoTreeProblem problem;
  // Stores the first problem and returns true, so a caller can return the call's result directly.
  bool Found(IsoTreeProblem::Kind kind, const CString& path, uint64_t size = 0) {
    problem.kind = kind;
    problem.path = path;
    problem.size = size;
    return true;
  }
  bool InImage(uint32_t block, uint64_t bytes) const {
    // Block B is in the image when B x kIsoBlockSize + bytes does not exceed the image's size.
    return static_cast<uint64_t>(block) * kIsoBlockSize + bytes <= imageBytes;
  }
};

// True once a problem was found (in check.problem).
bool CheckDirectory(TreeCheck& check, const CString& relativeFolder, uint32_t extentBlock, int depth) {
  using Kind = IsoTreeProblem::Kind;
  // A folder met twice (a record that leads back up the tree, or two names
  // for one folder) is not copied the second time: its files would be lost.
  if (!check.visited.insert(extentBlock).second) return check.Found(Kind::kFolderDamaged, FolderShown(relativeFolder));
  // Nesting past kIsoMaxDepth is reported as a path that is too long.
  if (depth > kIsoMaxDepth) return check.Found(Kind::kPathTooLong, FolderShown(relativeFolder));
  std::vector<IsoDirectoryEntry> entries;
  // A folder that cannot be read whole would reach the stick empty or cut;
  // block 0 is the image's system area, never a folder.
  bool whole = false;
  // Only the first block is bounds-checked here; ReadIsoDirectory fails on any later block that
  // cannot be read.
  if (extentBlock == 0 || !check.InImage(extentBlock, kIsoBlockSize) ||
      !ReadIsoDirectory(check.image, extentBlock, &entries, &whole) || !whole) {
    return check.Found(Kind::kFolderDamaged, FolderShown(relativeFolder));
  }
  // Names as the volume compares them (without regard to case).
  std::map<std::u16string, CString> seen;
  for (const IsoDirectoryEntry& entry : entries) {
    const bool folder = entry.IsDirectory();
    // Entries that are neither folders nor copied files are skipped, just as CopyDirectory skips
    // them.
    if (!folder && !entry.IsCopiedFile()) continue;
    const CString relativeName = relativeFolder + u"\\" + entry.name;
    if (!folder) {
      bool inside = !entry.broken;
      // Every extent of a file must lie inside the image, and a broken chain fails at once.
      for (const IsoExtent& extent : entry.extents) inside = inside && check.InImage(extent.block, extent.length);
      if (!inside) return check.Found(Kind::kDamaged, relativeName);
    }
    if (!entry.nameSafe || HoldsForbiddenCharacter(entry.name) || EndsInDotOrBlank(entry.name) ||
        entry.name.GetLength() > kMaxNameLength) {
      return check.Found(Kind::kBadName, relativeName);
    }
    CString upper = entry.name;
    upper.MakeUpper();
    // The key is the upper-cased name and the value is the first spelling seen, so the twin can be
    // reported under its own name.
    auto [at, added] = seen.emplace(upper.str(), entry.name);
    if (!added) {
      check.problem.other = relativeFolder + u"\\" + at->second;
      return check.Found(Kind::kNameTwins, relativeName);
    }
    // "X:" and the path.
    if (2 + relativeName.GetLength() > kMaxDestinationPath) {
      return check.Found(Kind::kPathTooLong, relativeName);
    }
    // Only files are checked against the size limit; folders carry no size here.
    if (!folder && entry.size > check.maxFileSize) {
      return check.Found(Kind::kFileTooLarge, relativeName, entry.size);
    }
    // Depth-first, with one visited set for the whole tree: the first problem anywhere below ends
    // the walk.
    if (folder && CheckDirectory(check, relativeName, entry.record.extentBlock, depth + 1)) return true;
  }
  return false;
}

}  // namespace

void CountCopyError(JobReport* report, LPCWSTR key, const CString& file) {
  // With no file name the plain string is shown; otherwise the name is filled into it.
  CountCopyErrorText(report, key, file.IsEmpty() ? LookupString(key) : IsoMessageText(key, file));
}

void CountCopyErrorText(JobReport* report, LPCWSTR key, const CString& text) {
  ++CopyErrorCount;
  if (!ShownCopyErrorKey) ShownCopyErrorKey = key;
  // Each counted error is also shown to the user as a note.
  AskUser(report, JobQuestion{.text = text, .kind = JobAsk::Note, .owner = JobOwner::None});
}

// A null report is never cancelled.
bool CopyCancelled(JobReport* report) { return report && report->IsCancelled(); }

void UpdateCopyProgress(JobReport* report, int64_t position) {
  CopyProgressPosition = position;
  // The control gets a value clamped to the int32 range, while CopyProgressPosition keeps the full
  // value.
  if (report) report->SetProgressPos(static_cast<int32_t>(std::clamp<int64_t>(position, 0, INT32_MAX)));
}

void SetCopyProgressRange(JobReport* report, int64_t maximum) {
  if (report) report->SetProgressRange(static_cast<int32_t>(std::clamp<int64_t>(maximum, 0, INT32_MAX)));
}

CString IsoMessageText(LPCWSTR key, const CString& first, const CString& second) {
  CString text = LookupString(key);
  // A language file without the key shows the key: the names still follow.
  if (text == key) text += second.IsEmpty() ? CString(u" %s") : CString(u" %s %s");
  int at = 0;
  for (const CString* name : {&first, &second}) {
    // Each name replaces the next %s after the previous substitution, so a %s inside a name is
    // never replaced again.
    at = text.Find(u"%s", at);
    if (at < 0) break;
    const CString shown = PrintableIsoName(*name);
    text = text.Left(at) + shown + text.Mid(at + 2);
    at += shown.GetLength();
  }
  return text;
}

CString PrintableIsoName(const CString& name) {
  CString shown = name;
  for (int i = 0; i < shown.GetLength(); ++i) {
    // Control characters are shown as '?'.
    if (shown[i] < 0x20) shown.SetAt(i, u'?');
  }
  return shown;
}

bool IsoDirectoryEntry::IsCopiedFile() const {
  // A file is copied only when no flag bit other than hidden and multi-extent is set.
  return !IsDirectory() && (record.flags & ~(kIsoFlagHidden | kIsoFlagMultiExtent)) == 0;
}

bool ReadIsoDirectory(HANDLE image, uint32_t extentBlock, std::vector<IsoDirectoryEntry>* entries, bool* whole) {
  entries->clear();
  // Cleared first, so a failed read always leaves *whole false and no entries.
  if (whole) *whole = false;
  const uint64_t offset = static_cast<uint64_t>(extentBlock) * kIsoBlockSize;
  std::vector<uint8_t> first(kIsoBlockSize);
  if (!ReadImageAt(image, offset, first.data(), kIsoBlockSize)) return false;
  IsoDirectoryRecord self;
  if (!ParseDirectoryRecord(first.data(), first.size(), 0, &self)) return false;
  // The size comes from the first record's data length, at least one block, then rounded up to
  // whole blocks.
  uint32_t size = std::max<uint32_t>(self.dataLength, kIsoBlockSize);
  // An oversized directory fails before anything more is read.
  if (size > kMaxDirectoryBytes) return false;
  size = (size + kIsoBlockSize - 1) / kIsoBlockSize * kIsoBlockSize;
  std::vector<uint8_t> directory(size, 0);
  // Read again from the first block, so the buffer holds the whole extent.
  if (!ReadImageAt(image, offset, directory.data(), size)) return false;

  // The entry whose chain of extents is still open (the last record had the
  // multi-extent flag), -1 when none.
  long open = -1;
  bool cut = false;
  size_t p = 0;
  while (p < size) {
    IsoDirectoryRecord record;
    // A record that reaches past the directory's bytes ends it (damaged image).
    if (!ParseDirectoryRecord(directory.data(), size, p, &record)) {
      cut = true;
      break;
    }
    if (record.recordLength == 0) {
      // Padding: records never cross a block, so the rest of this block is empty.
      p = (p / kIsoBlockSize + 1) * kIsoBlockSize;
      continue;
    }
    // Records are packed one after another within a block.
    p += record.recordLength;
    // Skips the "." and ".." records.
    if (IsSelfOrParent(record)) continue;
    const bool folder = (record.flags & kIsoFlagDirectory) != 0;
    // Names are decoded as Joliet or plain according to the flag set by the last descriptor scan.
    const CString name = DecodeIsoNameUnchecked(record.identifier, record.identifierLength, IsoImageInfo.joliet);
    if (open >= 0 && (folder || (*entries)[open].name != name)) {
      // Another name before the chain's last piece.
      (*entries)[open].broken = true;
      open = -1;
    }
    const bool continues = !folder && (record.flags & kIsoFlagMultiExtent);
    if (open < 0) {
      IsoDirectoryEntry entry;
      entry.name = name;
      // A name is safe only when it is non-empty and the checked decoding gives the same text as
      // the unchecked one.
      entry.nameSafe = !name.IsEmpty() &&
                       DecodeIsoName(record.identifier, record.identifierLength, IsoImageInfo.joliet) == name;
      entries->push_back(std::move(entry));
      // Remembers the entry whose chain is still open.
      if (continues) open = static_cast<long>(entries->size()) - 1;
    } else if (!continues) {
      // The chain's last piece closes it.
      open = -1;
    }
    // A chain's pieces all go to its entry, the last one pushed.
    IsoDirectoryEntry& entry = entries->back();
    // The last piece's record (flags, date) is the one the entry keeps.
    entry.record = record;
    if (!folder) {
      // Pieces of 1,000 and 500 bytes give two extents and a size of 1,500.
      entry.extents.push_back(IsoExtent{record.extentBlock, record.dataLength});
      entry.size += record.dataLength;
    }
  }
  // A chain still open at the end of the directory lost its last piece.
  if (open >= 0) (*entries)[open].broken = true;
  // A record cut short still returns true with the entries read so far, but with *whole false.
  if (whole) *whole = !cut;
  return true;
}

IsoTreeProblem FindIsoTreeProblem(uint64_t maxFileSize) {
  LARGE_INTEGER size{};
  // When the size is unknown it is taken as 0, so every InImage check fails and the root is
  // reported as damaged.
  if (!GetFileSizeEx(IsoImageInfo.imageHandle, &size) || size.QuadPart < 0) size.QuadPart = 0;
  TreeCheck check{IsoImageInfo.imageHandle, maxFileSize, static_cast<uint64_t>(size.QuadPart), {}, {}};
  CheckDirectory(check, CString(), IsoImageInfo.volume.root.extentBlock, 0);
  return check.problem;
}

bool ReadElToritoBoot(int disk, const uint8_t descriptor[kIsoBlockSize], bool write) {
  HANDLE image = IsoImageInfo.imageHandle;
  std::vector<uint8_t> catalog(kIsoBlockSize);
  // The catalog's block comes from the boot record, and only the entry parsed from the catalog's
  // first block is used.
  if (!ReadImageAt(image, static_cast<uint64_t>(BootCatalogBlock(descriptor)) * kIsoBlockSize, catalog.data(),
                   kIsoBlockSize)) {
    return false;
  }
  ElToritoBootEntry entry;
  ParseBootEntry(catalog.data(), &entry);
  IsoImageInfoRecord& info = IsoImageInfo;
  info.bootSectorCount = entry.sectorCount;
  info.bootCountByte = static_cast<uint8_t>(entry.sectorCount);
  info.mediaType = entry.mediaType;
  static constexpr uint32_t kDisketteSectors[] = {0, 2400, 2880, 5760};
  // Media types 1-3 (the diskette emulations DescribeIso names) take their sector count from the
  // table, and the count byte becomes 1.
  if (info.mediaType >= 1 && info.mediaType <= 3) {
    info.bootSectorCount = kDisketteSectors[info.mediaType];
    info.bootCountByte = 1;
  }
  // Counted in 512-byte sectors: media type 2 gives 2,880 x 512 = 1,474,560 bytes.
  info.bootImageBytes = info.bootSectorCount * 512;
  info.bootLoadBlock = entry.loadBlock;
  // A zero load segment falls back to 0x07C0.
  info.loadSegment = entry.loadSegment ? entry.loadSegment : 0x07C0;

  // A sector count of 0 leaves the buffer empty and skips the read.
  std::vector<uint8_t> bootImage(info.bootImageBytes);
  if (!bootImage.empty() &&
      !ReadImageAt(image, static_cast<uint64_t>(entry.loadBlock) * kIsoBlockSize, bootImage.data(),
                   info.bootImageBytes)) {
    return false;
  }
  WindowsLoaderNames names = FindWindowsLoaderNames(bootImage.data(), bootImage.size());
  info.bootmgr = names.bootmgr;
  info.cdboot = names.cdboot;
  // With disk 0 only the image's facts are recorded, and the boot area writer is not called.
  if (disk == 0) return true;
  // The boot area's writer sees the image as one with a boot record.
  info.elTorito = true;
  if (IsoBootAreaWriter) IsoBootAreaWriter(disk, write, bootImage);
  return true;
}

bool ScanIsoDescriptors(int disk, bool write) {
  if (!WriteBootLoader) return true;
  return WalkIsoDescriptors(disk, write);
}

bool WalkIsoDescriptors(int disk, bool write) {
  // Disk 0 never writes.
  if (disk == 0) write = false;
  IsoImageInfoRecord& info = IsoImageInfo;
  // The earlier handle is closed and the file opened again for each scan. A failed open fails the
  // first read below, so the scan returns false.
  if (info.imageHandle && info.imageHandle != INVALID_HANDLE_VALUE) CloseHandle(info.imageHandle);
  info.imageHandle = CreateFileW(SourceIsoPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  info.elTorito = false;
  bool primarySeen = false;
  std::vector<uint8_t> descriptor(kIsoBlockSize);
  // Reads one descriptor per block from the fixed first offset until a block ends the sequence.
  for (uint64_t position = kIsoFirstDescriptorOffset;; position += kIsoBlockSize) {
    // Messages are let through before each block is read.
    PumpMessages(nullptr);
    if (!ReadImageAt(info.imageHandle, position, descriptor.data(), kIsoBlockSize)) return false;
    // A block that is no descriptor ends the sequence like the terminator.
    if (memcmp(descriptor.data() + 1, kIsoStandardId, 5) != 0) break;
    uint8_t type = descriptor[0];
    if (type == kIsoBootRecord) {
      if (!ReadElToritoBoot(disk, descriptor.data(), write)) return false;
      info.elTorito = true;
    } else if (type == kIsoPrimaryDescriptor) {
      // A primary descriptor met after a Joliet one clears the flag and replaces the volume, so
      // the last qualifying descriptor wins.
      info.joliet = false;
      memcpy(info.primaryDescriptor, descriptor.data(), kIsoBlockSize);
      memcpy(info.volumeIdentifier, descriptor.data() + 40, 32);
      info.volumeIdentifier[32] = 0;
      ParseVolumeDescriptor(descriptor.data(), &info.volume);
      primarySeen = true;
    } else if (type == kIsoSupplementaryDescriptor) {
      // A supplementary descriptor counts only when it is Joliet, and then its volume replaces the
      // primary's.
      if (IsJolietDescriptor(descriptor.data())) {
        info.joliet = true;
        ParseVolumeDescriptor(descriptor.data(), &info.volume);
      }
    } else if (type != kIsoPartitionDescriptor) {
      // Any other type, the terminator among them, ends the walk; partition descriptors are
      // skipped.
      break;
    }
  }
  // A boot record alone is not enough: success needs a primary descriptor.
  return primarySeen;
}

void CopyIsoTree(JobReport* report, const CString& relativeFolder, const CString& root, uint32_t extentBlock) {
  // Each call starts with an empty visited set.
  TreeCopy copy{report, root, {}};
  CopyDirectory(copy, relativeFolder, extentBlock, 0);
}

void CopyIsoImageTree(JobReport* report, const CString& root) {
  CopyIsoTree(report, CString(), root, IsoImageInfo.volume.root.extentBlock);
}

void ExtractIsoFile(JobReport* report, HANDLE image, uint32_t extentBlock, const IsoDirectoryRecord& record,
                    uint32_t dataLength, const CString& relativeName, const CString& root) {
  // A one-extent file goes through the multi-extent path.
  ExtractIsoFile(report, image, {IsoExtent{extentBlock, dataLength}}, record, relativeName, root);
}

void ExtractIsoFile(JobReport* report, HANDLE image, const std::vector<IsoExtent>& extents,
                    const IsoDirectoryRecord& record, const CString& relativeName, const CString& root) {
  // Progress continues from the current position.
  int64_t q = CopyProgressPosition;
  CString destination = root + relativeName;
  // A path longer than the limit is treated like a failed create.
  HANDLE file = destination.GetLength() > kMaxDestinationPath
                    ? INVALID_HANDLE_VALUE
                    : CreateFileW(destination, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // A file the stick cannot take is a failed copy, not a skipped one.
    CountCopyError(report, u"IDS_FILEWRITEERROR", relativeName);
    return;
  }
  // The buffer is sized to the largest extent, capped at 1 MiB, and is at least 1 byte even when
  // every extent is empty.
  uint32_t largest = 1;
  for (const IsoExtent& extent : extents) largest = std::max(largest, extent.length);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[std::min<uint32_t>(largest, kCopyPiece)]);
  bool stop = false;
  for (const IsoExtent& extent : extents) {
    uint64_t offset = static_cast<uint64_t>(extent.block) * kIsoBlockSize;
    uint32_t remaining = extent.length;
    while (remaining > 0 && !stop) {
      DWORD piece = std::min<uint32_t>(remaining, kCopyPiece);
      if (!ReadImageAt(image, offset, buffer.get(), piece)) {
        CountCopyError(report, u"IDS_ISOREADERROR");
        break;
      }
      DWORD written = 0;
      if (!WriteFile(file, buffer.get(), piece, &written, nullptr) || written != piece) {
        CountCopyError(report, u"IDS_FILEWRITEERROR", relativeName);
        break;
      }
      offset += piece;
      remaining -= piece;
      // Whole 32 KiB steps only: a piece's tail shorter than that adds nothing.
      if (piece >= kCopyChunk) {
        // A full 1 MiB piece adds 32 x 64 = 2,048 sectors.
        q += piece / kCopyChunk * (kCopyChunk / 512);
        UpdateCopyProgress(report, q);
      }
      // Any counted error, even one from an earlier file, ends the copy after this piece.
      stop = CopyErrorCount != 0 || CopyCancelled(report);
    }
    if (stop || CopyErrorCount != 0) break;
  }
  // This also runs after a failed or cancelled copy, on whatever part was written.
  SetFileTimesFromRecord(record, file);
  CloseHandle(file);
  DWORD attributes = GetFileAttributesW(destination);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    // Every copied file becomes read-only; hidden is added only from the record's flag.
    attributes &= ~FILE_ATTRIBUTE_NORMAL;
    attributes |= FILE_ATTRIBUTE_READONLY;
    if (record.flags & kIsoFlagHidden) attributes |= FILE_ATTRIBUTE_HIDDEN;
    SetFileAttributesW(destination, attributes);
  }
}

void SetFileTimesFromRecord(const IsoDirectoryRecord& record, HANDLE file) {
  const uint8_t* d = record.recordingDate;
  SYSTEMTIME time{};
  // The first date byte counts years from 1900.
  time.wYear = static_cast<WORD>(1900 + d[0]);
  time.wMonth = d[1];
  time.wDay = d[2];
  time.wHour = d[3];
  time.wMinute = d[4];
  time.wSecond = d[5];
  FILETIME stamp{};
  // A damaged date leaves the file's own times.
  if (!SystemTimeToFileTime(&time, &stamp)) return;
  // Creation, access and write times all get the same stamp.
  SetFileTime(file, &stamp, &stamp, &stamp);
}

CString DescribeIso() {
  // A scan with disk 0 only reads the image.
  if (!ScanIsoDescriptors(0, false)) return CString();
  const IsoImageInfoRecord& info = IsoImageInfo;
  CString label(info.volumeIdentifier);
  CString lower = label;
  lower.MakeLower();
  CString text = u"ISO Type: ";
  if (info.bootmgr) {
    text += u"WinPE";
  } else if (info.cdboot) {
    text += u"Windows CD";
  } else if (lower.Find(u"linux") >= 0) {
    text += u"Linux";
  } else {
    text += u"Unknown";
  }
  text += u"\r\nEmulation: ";
  switch (info.mediaType) {
    case 1: text += u"1.2 meg diskette Emulation"; break;
    case 2: text += u"1.44 meg diskette Emulation"; break;
    case 3: text += u"2.88 meg diskette Emulation"; break;
    case 4: text += u"Hard Disk Emulation"; break;
    default: text += u"No Emulation"; break;
  }
  text += u"\r\nVolumeId: ";
  text += label;
  // Also sets the text PrepareVolumeLabel later reads.
  VolumeLabelText = label;
  // Multiplying by 4 converts the ISO blocks to 512-byte sectors.
  VolumeSectorCount = static_cast<uint64_t>(info.volume.volumeSpaceSize) * 4;
  text += u"\r\nVolume Size:";
  text += FormatDiskSizeText(VolumeSectorCount);
  return text;
}

CString FormatDiskSizeText(uint64_t sectors) {
  // 2,048 sectors make 1 MB. For example, 4,194,304 sectors gives "2 GB", 3,145,728 gives "1.50
  // GB" and 1,000 gives "500 KB".
  uint64_t megabytes = sectors / 2048;
  double gigabytes = static_cast<double>(megabytes) / 1024.0;
  CString text;
  if (gigabytes >= 1.0) {
    if (megabytes % 1024 == 0) {
      text.Format(u"%d GB", static_cast<int>(megabytes / 1024));
    } else {
      text.Format(u"%4.2f GB", gigabytes);
    }
  } else if (megabytes == 0) {
    text.Format(u"%d KB", static_cast<int>(sectors / 2));
  } else {
    text.Format(u"%d MB", static_cast<int>(megabytes));
  }
  return text;
}
