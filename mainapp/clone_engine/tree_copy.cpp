#include "mainapp/clone_engine/tree_copy.h"

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "disk/disk_access.h"
#include "disk/disk_context.h"
#include "disk/reparse_points.h"
#include "disk/shadow_copy.h"
#include "disk/volume_space.h"
#include "mainapp/clone_engine/clone_report.h"
#include "mainapp/clone_engine/partition_range_copy.h"
#include "filecopy/file_copy.h"
#include "mainapp/records/clone_run_state.h"
#include "mainapp/records/clone_settings.h"
#include "platform/core/fresh_state.h"
#include "platform/core/kobject.h"
#include "platform/core/show_window.h"
#include "platform/fs/file_call_group.h"
#include "platform/process/system_info.h"
#include "program_support/language_table.h"
#include "program_support/message_pump.h"
#include "program_support/number_text.h"
#include "program_support/path_helpers.h"
#include "program_support/process_runners.h"
#include "program_support/shell_state.h"

JobReport* CopyProgressReport = nullptr;
LinkNamingRecord LinkNaming;
DRUM_FRESH_STATE(CopyProgressReport, LinkNaming);

namespace {

constexpr int kRepairAttempts = 3;
constexpr int kLabelSize = 520;
// The command line of the "All Users" link script is written as 8-bit text
// into a buffer of this size, its zero included.
constexpr int kScriptLineSize = 256;

// A folder link met by the walk, made again after it.
struct FoundLink {
  CString source;
  CString destination;
  WIN32_FIND_DATAW entry;  // its attributes and times
};
// In order of discovery.
std::vector<FoundLink> LinkList;
// Whether LinkList was met by a verify pass.
bool LinksOfVerifyPass = false;
DRUM_FRESH_STATE(LinkList, LinksOfVerifyPass);
// The copy and read-back buffers of the file copy, kept for the whole walk.
std::vector<BYTE> CopyBuffer;
std::vector<BYTE> ReadBackBuffer;
DRUM_FRESH_STATE(CopyBuffer, ReadBackBuffer);
// Files with several names met by the walk.
HardLinkTable HardLinks;
DRUM_FRESH_STATE(HardLinks);
// The folder the walk started at: the root of the volume copied; and the
// root of the copy, as the caller named them. The walk reads and writes by
// their literal forms (see LiteralPath).
CString CopyRoot;
CString CopyDestinationRoot;
CString CopyRootLiteral;
DRUM_FRESH_STATE(CopyRoot, CopyDestinationRoot, CopyRootLiteral);
// Whether the copy's file system keeps security, short names and
// compression (NTFS); onto one that does not, the summary says so once.
bool DestinationKeepsSecurity = true;
DRUM_FRESH_STATE(DestinationKeepsSecurity);

CString LivePath(const CString& path);

// A line of the summary's list of what the copy could not keep: the source
// path as the user knows it (on the drive, not in its shadow copy), and
// after a colon what of it was left out when the item itself was copied
// (`reasonKey`, a language key).
void RecordSkipped(const CString& path, const char16_t* reasonKey = nullptr) {
  ++CloneRunState.skippedItemCount;
  if (CloneRunState.skippedItemCount <= kSkippedItemsListed) {
    CloneRunState.skippedItems += UserPath(LivePath(path));
    if (reasonKey) CloneRunState.skippedItems += u": " + LookupString(reasonKey);
    CloneRunState.skippedItems += u"\r\n";
  }
}

bool Aborted() { return CloneRunState.cloneAborted != 0; }

// Why the last CopyFileWithSecurity made no copy, when that is a name the
// destination gives another item or cannot hold (a language key); null else.
const char16_t* FileNameRefused = nullptr;

const char16_t* NameRefusalKey(FolderCopies::Result result) {
  if (result == FolderCopies::Result::NameTaken) return u"IDS_NotCopiedNameTaken";
  if (result == FolderCopies::Result::NameNotHeld) return u"IDS_NotCopiedNameNotHeld";
  return nullptr;
}

// An entry that was not copied under its name, and for a folder each item
// it holds.
void RecordNotCopied(const CString& source, bool folder, const char16_t* reasonKey) {
  RecordSkipped(source, reasonKey);
  if (folder) ForEachItemBelow(source, [](const CString& item) { RecordSkipped(item, u"IDS_NotCopiedInFolder"); });
}

// What of an item beyond its data the copy could not keep, one line each.
void RecordLostExtras(const CString& source, unsigned lost) {
  for (unsigned extra : {kExtraAttributes, kExtraObjectId, kExtraReparsePoint})
    if (lost & extra) RecordSkipped(source, ItemExtraKey(extra));
}

// The walk's file calls, one group across many files (file_call_group.h):
// each file's changes of the destination's tables are written back with
// those of the files around it, not alone. The group ends (written back)
// after kWalkGroupFiles files or kWalkGroupBytes of their data, before a
// pump lets the user or a script act (BeforePumpActs), before a question,
// during a large file's copy and at the walk's end. A write-back the disk
// refuses fails the group's files: each is named, as a file the copy could
// not write.
constexpr size_t kWalkGroupFiles = 64;
constexpr uint64_t kWalkGroupBytes = 16ull << 20;

class WalkCalls {
 public:
  WalkCalls() = default;
  // A fresh walk: a group left open is let go of, nobody named.
  WalkCalls& operator=(WalkCalls&& fresh) noexcept {
    group_.reset();
    sources_ = std::move(fresh.sources_);
    lastDestination_ = fresh.lastDestination_;
    files_ = fresh.files_;
    bytes_ = fresh.bytes_;
    levels = fresh.levels;
    return *this;
  }
  void open() {
    if (!group_) group_.emplace();
  }
  // A file copied inside the group; its source names it should the group's
  // write-back be refused. A file the verify pass read counts towards the
  // group's end too (the group holds the machine's volumes from the other
  // processes) but is named by the verify pass itself.
  void add(const CString& source, const CString& destination, uint64_t bytes, bool named) {
    if (!group_) return;
    ++files_;
    bytes_ += bytes;
    if (!named) return;
    sources_.push_back(source);
    lastDestination_ = destination;
  }
  bool full() const { return files_ >= kWalkGroupFiles || bytes_ >= kWalkGroupBytes; }
  void end() {
    if (!group_) return;
    group_.reset();
    std::vector<CString> sources = std::move(sources_);
    sources_.clear();
    files_ = 0;
    bytes_ = 0;
    // The copy made last is there unless the volume's write-back was
    // refused (then every call on it fails).
    if (sources.empty() || GetFileAttributesW(lastDestination_) != INVALID_FILE_ATTRIBUTES) return;
    ++DiskContext.ioErrorCount;
    for (const CString& source : sources) RecordSkipped(source);
  }

  // The levels of CopyTree under way: the outermost one's return ends the
  // group, so whoever called it finds everything written back.
  int levels = 0;

 private:
  std::optional<platform::fs::FileCallGroup> group_;
  std::vector<CString> sources_;
  CString lastDestination_;
  size_t files_ = 0;
  uint64_t bytes_ = 0;
};
WalkCalls Walk;
DRUM_FRESH_STATE_BY(Program, [] { Walk = {}; });

// Serves the page and the main dialog; the walk's group stays open unless
// they act.
void PumpPageAndMain() {
  BeforePumpActs endGroup([] { Walk.end(); });
  if (CopyProgressReport) CopyProgressReport->Serve();
  if (ShellState.MainDialogHandle) PumpMessages(ShellState.MainDialogHandle);
}

void ShowStatusLine(const CString& text) {
  if (CopyProgressReport) CopyProgressReport->ShowStatus(text);
}

void ShowCopiedUnits(uint64_t units) {
  if (CopyProgressReport) CopyProgressReport->ShowCopied(units);
}

// 2n + bytes / (512 x copyTotalSectors / 100), the divisor first; unchanged
// when the divisor is 0.
void ShowProgress(uint64_t bytes) {
  const uint64_t divisor = 512 * CloneRunState.copyTotalSectors / 100;
  if (!divisor || !CopyProgressReport) return;
  const uint64_t position =
      static_cast<uint64_t>(CloneProgressPassStart(CloneRunState.progressPartitionCount)) + bytes / divisor;
  CopyProgressReport->SetProgressPos(static_cast<int32_t>(position));
}

bool StartsWithNoCase(const CString& text, const CString& prefix) {
  return !prefix.IsEmpty() && text.GetLength() >= prefix.GetLength() &&
         text.Left(prefix.GetLength()).CompareNoCase(prefix) == 0;
}

// The same item on the live volume when `path` lies in the current shadow copy.
CString LivePath(const CString& path) {
  if (ShadowSourceVolume.IsEmpty() || !StartsWithNoCase(path, ShadowDevicePath)) return path;
  return ShadowSourceVolume + path.Mid(ShadowDevicePath.GetLength());
}

// A copied folder gets the source folder's attributes, access-control list,
// short name (as the live volume has it) and times.
void CopyFolderWithShortName(const CString& source, const CString& destination, const WIN32_FIND_DATAW& entry) {
  platform::fs::FileCallGroup calls;  // as for a file (CopyFileWithSecurity)
  CopyBuffer.resize(kCopyChunkBytes);
  if (!CopyStreams(source, destination, CopyBuffer)) RecordSkipped(source, u"IDS_LeftOutStreams");
  RecordLostExtras(source, CopyItemExtras(source, destination, entry));
  const bool auditKept = CopyFolderMetadata(source, destination, entry, [&](HANDLE folder) {
    if (DestinationKeepsSecurity && !CopyCompression(folder, entry)) RecordSkipped(source, u"IDS_LeftOutCompression");
    WCHAR shortPath[MAX_PATH] = {};
    if (GetShortPathNameW(LiteralPath(LivePath(source)), shortPath, MAX_PATH) > 0) {
      EnableRestorePrivilege();
      const CString leaf = GetPathLeaf(CString(shortPath));
      if (!leaf.IsEmpty() && leaf.CompareNoCase(entry.cFileName) != 0) SetFileShortNameW(folder, leaf);
    }
  });
  if (DestinationKeepsSecurity && !auditKept) RecordSkipped(source, u"IDS_LeftOutAuditList");
}

// Rewrites `count` bytes of `data` at `offset` of the destination file
// through a handle of its own that may write (clearing a read-only attribute
// for as long as it is open) and reads them back; up to three attempts.
bool RepairChunk(const CString& destinationFile, uint64_t offset, const BYTE* data, DWORD count) {
  const DWORD attributes = GetFileAttributesW(destinationFile);
  const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
  if (readOnly) SetFileAttributesW(destinationFile, attributes & ~FILE_ATTRIBUTE_READONLY);
  bool matched = false;
  HANDLE writable = OpenFileReadWrite(destinationFile);
  if (writable != INVALID_HANDLE_VALUE) {
    std::vector<BYTE> back(count);
    for (int attempt = 0; attempt < kRepairAttempts && !matched; ++attempt) {
      if (!SeekTo(writable, offset) || WriteFileBytes(writable, count, data) != count) continue;
      FlushFileBuffers(writable);
      if (!SeekTo(writable, offset) || ReadFileBytes(writable, count, back.data()) != count) continue;
      matched = std::memcmp(back.data(), data, count) == 0;
    }
    CloseHandle(writable);
  }
  if (readOnly) SetFileAttributesW(destinationFile, attributes);
  return matched;
}

// Writes the link data read last onto the copied item, a link into the
// copied volume re-pointed at the copy.
bool WriteLinkCopy(const CString& destination) {
  if (LinkNaming.keepNames) return WriteReparsePointCopy(destination, std::vector<LinkVolumeMove>{});
  std::vector<LinkVolumeMove> moves{{LivePath(CopyRoot), CopyDestinationRoot}};
  moves.insert(moves.end(), LinkNaming.volumes.begin(), LinkNaming.volumes.end());
  return WriteReparsePointCopy(destination, moves);
}

// A file symbolic link is copied as a link: an empty file given the link
// data. False (nothing left behind) where the destination holds no links,
// or where it gives the name to another item (FileNameRefused says so).
bool CopyFileLink(const CString& source, const CString& destination, const WIN32_FIND_DATAW& entry,
                  FolderCopies& names) {
  if (ReadReparseTarget(source).IsEmpty()) return false;
  HANDLE file = INVALID_HANDLE_VALUE;
  const FolderCopies::Result made = names.CreateFile(destination, 0, &file);
  FileNameRefused = NameRefusalKey(made);
  if (made != FolderCopies::Result::Made) return false;
  CloseHandle(file);
  if (!WriteLinkCopy(destination)) {
    DeleteFileW(destination);
    return false;
  }
  WriteFileDacl(destination, ReadFileDacl(source));
  CopyLinkMetadata(destination, entry);
  return true;
}

// Re-creates one folder link on the destination from the source item's reparse data.
bool RecreateLink(const CString& source, const CString& literalDestination, const WIN32_FIND_DATAW& entry) {
  const CString destination = UserPath(literalDestination);
  const int allUsers = destination.Find(u"All Users");
  if (allUsers < 1) {
    ReadReparseTarget(LiteralPath(LivePath(source)));
    if (!WriteLinkCopy(literalDestination)) return false;
    WriteFileDacl(literalDestination, ReadFileDacl(LiteralPath(LivePath(source))));
    CopyLinkMetadata(literalDestination, entry);
    return true;
  }
  // The "All Users" folder link is made by a command script at the
  // destination's root.
  const CString command = CString(u"mklink /D  \"") + destination + u"\" " + u"..\\ProgramData";
  if (command.GetLength() >= kScriptLineSize) return false;
  char line[kScriptLineSize] = {};
  WideToNarrow(command, line, kScriptLineSize - 1);
  const CString script = destination.Left(3) + u"drummet.cmd";
  HANDLE file = CreateFileForWrite(script);
  if (file == INVALID_HANDLE_VALUE) return false;
  const DWORD length = static_cast<DWORD>(std::strlen(line));
  const bool written = WriteFileBytes(file, length, line) == length;
  CloseHandle(file);
  if (written) {
    if (IsWow64())
      RunAndWaitWithCom(script, CString(), SW_HIDE);
    else
      RunAndWait(script, CString(), SW_HIDE);
  }
  DeleteFileW(script);
  return written && (GetFileAttributesW(destination) & FILE_ATTRIBUTE_REPARSE_POINT) &&
         GetFileAttributesW(destination) != INVALID_FILE_ATTRIBUTES;
}

// The root folder is an item of the volume too: a system volume's root
// carries its own owner and access-control list (without them the copy's
// root keeps the formatter's, which lets every user change it), attributes,
// streams, extended attributes, object id and times.
void CopyRootItems(const CString& sourceRoot, const CString& destinationRoot) {
  WIN32_FILE_ATTRIBUTE_DATA root{};
  if (!GetFileAttributesExW(sourceRoot, GetFileExInfoStandard, &root)) return;
  CopyBuffer.resize(kCopyChunkBytes);
  if (!CopyStreams(sourceRoot, destinationRoot, CopyBuffer)) RecordSkipped(sourceRoot, u"IDS_LeftOutStreams");
  WIN32_FIND_DATAW entry{};
  entry.dwFileAttributes = root.dwFileAttributes;
  entry.ftCreationTime = root.ftCreationTime;
  entry.ftLastAccessTime = root.ftLastAccessTime;
  entry.ftLastWriteTime = root.ftLastWriteTime;
  RecordLostExtras(sourceRoot, CopyItemExtras(sourceRoot, destinationRoot, entry));
  if (DestinationKeepsSecurity && !CopyFolderMetadata(sourceRoot, destinationRoot, entry))
    RecordSkipped(sourceRoot, u"IDS_LeftOutAuditList");
}

}  // namespace

bool CopyFileWithSecurity(const CString& sourceFile, const CString& destinationFile, bool verify,
                          const WIN32_FIND_DATAW& entry, FolderCopies* names) {
  FileNameRefused = nullptr;
  if (sourceFile.GetLength() < 4) return true;
  // The file's calls (open, create, data, streams, times, security, short
  // name, attributes) are one call on the volumes: their changes are written
  // back together, once. Ended while the page is served.
  platform::fs::FileCallGroup calls;
  FolderCopies single;
  FolderCopies& folder = names ? *names : single;
  HANDLE source = OpenFileRead(sourceFile);
  if (source == INVALID_HANDLE_VALUE) {
    if (verify) ++CloneRunState.verifyUncomparedFiles;
    return false;
  }
  SetThreadExecutionState(ES_SYSTEM_REQUIRED);
  if (!verify) {
    // A further name of a file already copied becomes a link to that copy.
    const HardLinkTable::Outcome link = HardLinks.link_or_copy(source, destinationFile);
    if (link == HardLinkTable::Outcome::Linked) {
      folder.Claim(destinationFile);
      CloseHandle(source);
      return true;
    }
    if (link == HardLinkTable::Outcome::LinkNotHeld) RecordSkipped(sourceFile, u"IDS_LeftOutHardLink");
  }
  std::vector<BYTE> dacl;
  if (!verify) dacl = ReadFileDacl(sourceFile);
  // The verify pass reads a copy only where it is there under this entry's
  // own name: an item the name reaches in another spelling is another
  // entry's copy, and is neither read for this one nor rewritten.
  if (verify && names && !names->Holds(destinationFile)) {
    ++CloneRunState.verifyDifferingFiles;
    CloseHandle(source);
    return false;
  }
  HANDLE destination = INVALID_HANDLE_VALUE;
  if (verify) {
    destination = OpenFileRead(destinationFile);
  } else {
    const FolderCopies::Result made = folder.CreateFile(destinationFile, 0, &destination);
    FileNameRefused = NameRefusalKey(made);
    if (FileNameRefused) {
      CloseHandle(source);
      return false;
    }
  }
  if (destination == INVALID_HANDLE_VALUE) {
    // A copy that is not there differs; one that is there but cannot be
    // opened was not compared.
    if (verify) {
      const DWORD error = GetLastError();
      ++(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? CloneRunState.verifyDifferingFiles
                                                                         : CloneRunState.verifyUncomparedFiles);
    }
    CloseHandle(source);
    return false;
  }
  CopyBuffer.resize(kCopyChunkBytes);
  if (verify) ReadBackBuffer.resize(kCopyChunkBytes);
  if (!verify && DestinationKeepsSecurity && !CopyCompression(destination, entry))
    RecordSkipped(sourceFile, u"IDS_LeftOutCompression");

  uint64_t fileBytes = 0;
  ChunkCopyHooks hooks;
  hooks.put = [&](const BYTE* data, DWORD count, uint64_t) {
    return verify ? ReadFileBytes(destination, count, ReadBackBuffer.data()) : WriteFileBytes(destination, count, data);
  };
  hooks.every_second_chunk = [&](uint64_t done) {
    calls.end();
    Walk.end();
    PumpPageAndMain();
    calls.begin();
    ShowProgress(CloneRunState.copiedBytes + done);
    if (!verify) ShowCopiedUnits((CloneRunState.copiedBytes + done) / 512);
  };
  hooks.aborted = [] { return Aborted(); };
  // A chunk that differs is rewritten; the file differs when that fails.
  if (verify)
    hooks.check = [&](const BYTE* data, DWORD count, uint64_t offset) {
      return std::memcmp(data, ReadBackBuffer.data(), count) == 0 || RepairChunk(destinationFile, offset, data, count);
    };
  // A sparse file stays sparse: only its ranges that hold data are written.
  uint64_t expected = EntrySize(entry);
  const ChunkCopyResult copied = verify ? CopyChunks(source, CopyBuffer, hooks, fileBytes)
                                        : CopyFileData(source, destination, entry, CopyBuffer, hooks, fileBytes, expected);
  // In verify mode a copy of another size differs: longer, or shorter (its
  // read-back ends early, which is no failed read).
  auto otherSize = [&] {
    LARGE_INTEGER size{};
    return verify && GetFileSizeEx(destination, &size) && static_cast<uint64_t>(size.QuadPart) != expected;
  };
  bool ok = copied == ChunkCopyResult::Done;
  if (copied == ChunkCopyResult::ShortPut) {
    if (otherSize()) {
      ++CloneRunState.verifyDifferingFiles;
    } else {
      ++DiskContext.ioErrorCount;
      if (verify) ++CloneRunState.verifyUncomparedFiles;
    }
  } else if (copied == ChunkCopyResult::CheckFailed) {
    ++CloneRunState.verifyDifferingFiles;
  } else if (ok && fileBytes != expected) {
    // A read that ended early is a failed copy, not the end of the file.
    ++DiskContext.ioErrorCount;
    if (verify) ++CloneRunState.verifyUncomparedFiles;
    ok = false;
  } else if (ok && otherSize()) {
    ++CloneRunState.verifyDifferingFiles;
    ok = false;
  }
  // The named streams and what else the file holds before the times:
  // writing them changes the file's.
  if (!verify && ok && !CopyStreams(sourceFile, destinationFile, CopyBuffer))
    RecordSkipped(sourceFile, u"IDS_LeftOutStreams");
  if (!verify && ok) RecordLostExtras(sourceFile, CopyItemExtras(source, destination, entry));
  // A copy whose times were refused carries those of its copying: its data
  // is whole, so it is named as a copy that lost something, not counted as
  // a failed one.
  if (!verify && !SetFileTime(destination, &entry.ftCreationTime, &entry.ftLastAccessTime, &entry.ftLastWriteTime) &&
      ok)
    RecordSkipped(sourceFile, u"IDS_LeftOutTimes");
  // Closing the copy hands what the file system holds of it to the disk; a
  // refused close leaves the copy incomplete.
  if (!CloseHandle(destination) && !verify && ok) {
    ++DiskContext.ioErrorCount;
    ok = false;
  }
  CloseHandle(source);
  if (!verify) {
    if (!WriteFileDacl(destinationFile, dacl) && DestinationKeepsSecurity)
      RecordSkipped(sourceFile, u"IDS_LeftOutAuditList");
    CopyShortName(destinationFile, entry);
    SetFileAttributesW(destinationFile, entry.dwFileAttributes);
    CloneRunState.copiedBytes += fileBytes;
  }
  CloneRunState.operationSectors += fileBytes / 512;
  return ok;
}

bool CopyTree(const CString& source, const CString& destination, bool verify) {
  struct Level {
    Level() { ++Walk.levels; }
    ~Level() {
      if (--Walk.levels == 0) Walk.end();
    }
  } level;
  if (Aborted()) return false;

  // The whole listing first, so the walk below holds no find handle while it
  // descends.
  std::vector<WIN32_FIND_DATAW> entries;
  if (!ReadListing(source + u"\\*.*", entries)) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) RecordSkipped(source);
    return true;
  }
  // The copies made in this folder: each entry's under its own name. The
  // verify pass knows them from the folder's listing.
  FolderCopies names;
  if (verify) {
    std::vector<WIN32_FIND_DATAW> copies;
    if (ReadListing(destination + u"\\*.*", copies))
      for (const WIN32_FIND_DATAW& copy : copies) names.Claim(ChildPath(destination, CString(copy.cFileName)));
  }

  for (const WIN32_FIND_DATAW& entry : entries) {
    const CString name(entry.cFileName);
    const CString childSource = source + u"\\" + name;
    const CString childDestination = destination + u"\\" + name;
    const bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (IsSkippedEntry(name, isFolder, source.CompareNoCase(CopyRootLiteral) == 0)) continue;
    // A name no file call can take (Linux and WSL write them).
    if (!IsFileCallName(name)) {
      if (!verify) RecordNotCopied(childSource, isFolder, u"IDS_NotCopiedBadName");
      continue;
    }

    if (isFolder) {
      // A link is never entered (one that points at the folder itself or a
      // parent would be walked without end); it is made again after the walk,
      // pointing into the copy. A volume mount point leads into another
      // volume, which this copy does not hold: named once, by the copy pass.
      const bool link = IsLinkEntry(entry.dwFileAttributes, entry.dwReserved0);
      const CString target = ReadReparseTarget(childSource);
      if (link && IsVolumeMountPointData()) {
        if (!verify) RecordSkipped(childSource, u"IDS_NotCopiedMountPoint");
        continue;
      }
      if (link || !target.IsEmpty()) {
        // The "All Users" link is made by its own command, not as a folder.
        if (childDestination.Find(u"Users\\All Users") < 0) {
          if (verify && !names.Holds(childDestination)) continue;
          const char16_t* refused = verify ? nullptr : NameRefusalKey(names.CreateFolder(childDestination));
          if (refused) {
            RecordNotCopied(childSource, false, refused);
            continue;
          }
        }
        LinkList.push_back({childSource, childDestination, entry});
        continue;
      }
      if (FolderDepth >= kFolderDepthLimit) {
        RecordSkipped(childSource);
        continue;
      }
      if (verify) {
        // Not there under its own name: the copy pass listed it.
        if (!names.Holds(childDestination)) continue;
      } else if (childDestination.Find(u"Users\\All Users") < 0) {
        // A folder that cannot be made under its name is listed with what
        // it holds; one that fails otherwise is walked, and each of its
        // files that cannot be made is listed.
        if (const char16_t* refused = NameRefusalKey(names.CreateFolder(childDestination))) {
          RecordNotCopied(childSource, true, refused);
          continue;
        }
      }
      ++FolderDepth;
      const bool copied = CopyTree(childSource, childDestination, verify);
      --FolderDepth;
      if (!copied) {
        if (Aborted()) return false;
        Walk.end();
        const CString question = CString(u"Error in copying") + UserPath(childSource) + u" to " +
                                 UserPath(childDestination) + u", do you want to continue?";
        if (AskUser(CopyProgressReport, JobQuestion{question, JobAsk::YesNo, JobOwner::None, false, JobAnswer::Yes}) ==
            JobAnswer::No)
          return false;
      }
      if (!verify) CopyFolderWithShortName(childSource, childDestination, entry);
      continue;
    }

    // A file symbolic link stays a link; where the destination holds none,
    // its target's contents are copied and the link is listed.
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && entry.dwReserved0 == IO_REPARSE_TAG_SYMLINK) {
      if (verify) continue;
      if (CopyFileLink(childSource, childDestination, entry, names)) {
        ++CloneRunState.copyItemCount;
        continue;
      }
      if (FileNameRefused) {
        RecordSkipped(childSource, FileNameRefused);
        continue;
      }
      RecordSkipped(childSource, u"IDS_LeftOutLink");
    }
    CloneRunState.currentItemText += u".";
    if (CloneRunState.currentItemText.GetLength() > 16) CloneRunState.currentItemText = u".";
    ShowStatusLine(CloneRunState.copyDescription + CloneRunState.currentItemText);
    // A file the verify pass finds wrong is counted on its own line, not as
    // an item the copy left out (the copy pass said so already).
    Walk.open();
    const uint64_t before = CloneRunState.operationSectors;
    if (CopyFileWithSecurity(childSource, childDestination, verify, entry, &names)) {
      Walk.add(childSource, childDestination, (CloneRunState.operationSectors - before) * 512, !verify);
    } else if (!verify && !Aborted()) {
      RecordSkipped(childSource, FileNameRefused);
    }
    if (!verify) ShowCopiedUnits(CloneRunState.copiedBytes / 512);
    ++CloneRunState.copyItemCount;
    PumpPageAndMain();
    ShowProgress(CloneRunState.copiedBytes);
    if (Walk.full()) Walk.end();
    if (Aborted()) return false;
  }
  return true;
}

bool RecreateLinks() {
  // A link the copy pass could not make is listed by that pass alone.
  for (auto it = LinkList.rbegin(); it != LinkList.rend(); ++it)
    if (!RecreateLink(it->source, it->destination, it->entry) && !LinksOfVerifyPass)
      RecordSkipped(it->source, u"IDS_LeftOutLink");
  LinkList.clear();
  return true;
}

CString GetVolumeLabelOf(WCHAR letter) {
  WCHAR root[] = {letter, u':', u'\\', 0};
  WCHAR label[kLabelSize] = {};
  if (!GetVolumeInformationW(root, label, kLabelSize, nullptr, nullptr, nullptr, nullptr, 0)) return CString();
  return CString(label);
}

bool SetVolumeLabelOf(WCHAR letter, const CString& label) {
  WCHAR root[] = {letter, u':', u'\\', 0};
  return SetVolumeLabelW(root, label) != FALSE;
}

bool CopyPartitionContents(const CString& source, const CString& destination, bool verify) {
  bool copied = false;
  const bool byFiles = CloneSettings.basicDuplication != 0;
  // Paths below an empty destination would name the current drive.
  if (byFiles && destination.IsEmpty()) {
    ++DiskContext.ioErrorCount;
    return false;
  }
  if (byFiles) {
    LinkList.clear();
    HardLinks.clear();
    CopyRoot = source;
    CopyDestinationRoot = destination;
    DestinationKeepsSecurity = KeepsSecurity(destination);
    // Onto FAT: what no file there can keep, said once for the volume.
    if (!verify && !DestinationKeepsSecurity && KeepsSecurity(source))
      RecordSkipped(LivePath(source), u"IDS_LeftOutSecurity");
    CopyRootLiteral = LiteralPath(source);
    copied = CopyTree(CopyRootLiteral, LiteralPath(destination), verify);
    // The frozen view the files came from, given up on the way because a
    // writer's old bytes found no room in its store: whatever was read of it
    // after that is missing from the copy, said once for the volume.
    if (!ShadowSourceVolume.IsEmpty() && StartsWithNoCase(source, ShadowDevicePath) &&
        GetFileAttributesW(source + u"\\") == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_DISK_FULL) {
      RecordSkipped(LivePath(source), u"IDS_LeftOutFrozenView");
      ++DiskContext.ioErrorCount;
    }
    HardLinks.clear();
    LinksOfVerifyPass = verify;
    RecreateLinks();
    LinksOfVerifyPass = false;
    if (!verify) CopyRootItems(CopyRootLiteral + u"\\", LiteralPath(destination) + u"\\");
    CopyBuffer = {};
    ReadBackBuffer = {};
  } else {
    copied = CopyPartitionRange(CopyProgressReport,
                                verify ? RawPass::Verify : RawPass::Copy);
  }
  // What was copied is what the copy passes wrote: each file copied adds
  // its bytes, a raw copy pass its units; a verify pass only reads.
  if (!byFiles && !verify) CloneRunState.copiedBytes += CloneRunState.operationSectors * 512;
  CloneRunState.copiedSectors = CloneRunState.copiedBytes / 512;

  if (copied && !source.IsEmpty() && !destination.IsEmpty()) {
    CString label;
    if (source[0] == u'\\') {
      WCHAR buffer[kLabelSize] = {};
      if (GetVolumeInformationW(source + u"\\", buffer, kLabelSize, nullptr, nullptr, nullptr, nullptr, 0))
        label = buffer;
    } else {
      label = GetVolumeLabelOf(source[0]);
    }
    // A volume path names its root with a trailing backslash.
    if (destination[0] == u'\\')
      SetVolumeLabelW(destination + u"\\", label);
    else
      SetVolumeLabelOf(destination[0], label);
  }
  // The files were written without write-through: the destination volume is
  // made durable once, here, before anything says the copy is complete. A
  // failed flush fails the copy, and the page does not call it complete.
  if (byFiles && !verify && !destination.IsEmpty() && !FlushVolumeFiles(destination + u"\\")) {
    ++DiskContext.ioErrorCount;
    return false;
  }
  CloneRunState.statusText = LookupString(u"IDS_CopyComplete");
  ShowStatusLine(CloneRunState.statusText);
  return copied;
}
