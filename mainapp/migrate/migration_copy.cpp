#include "mainapp/migrate/migration_copy.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "disk/disk_access.h"
#include "disk/disk_context.h"
#include "disk/reparse_points.h"
#include "platform/core/fresh_state.h"
#include "program_support/language_table.h"
#include "program_support/message_pump.h"
#include "program_support/number_text.h"
#include "program_support/path_helpers.h"
#include "disk/shadow_copy.h"
#include "program_support/shell_state.h"
#include "disk/volume_space.h"
#include "filecopy/file_copy.h"
#include "platform/core/ctime.h"
#include "platform/process/system_info.h"
#include "program_support/job_report.h"

bool MigrationEntryFlag = false;
MigrationStateRecord MigrationState;
MigrationProgressRecord MigrationProgress;
DRUM_FRESH_STATE(MigrationEntryFlag, MigrationState, MigrationProgress);

void RecordMigrationFailure(const CString& path, const CString& reason) {
  ++MigrationState.failedCount;
  if (MigrationState.failedCount <= kFailedItemsListed)
    MigrationState.failedItems += path + u": " + reason + u"\r\n";
}

void RecordMigrationNote(const CString& path, const CString& reason) {
  ++MigrationState.notedCount;
  if (MigrationState.notedCount <= kFailedItemsListed) MigrationState.notedItems += path + u": " + reason + u"\r\n";
}

namespace {

constexpr int kActivityDotsMax = 16;

// A path on a network share: "\\server\share\...".
bool IsNetworkPath(const CString& path) { return path.Left(2) == CString(u"\\\\"); }

JobReport* Report() { return MigrationProgress.report; }

void Repaint() {
  if (Report()) Report()->Repaint(JobRepaint::Now);
}

void PumpPageAndMain() {
  if (Report()) Report()->Serve();
  if (ShellState.MainDialogHandle) PumpMessages(ShellState.MainDialogHandle);
}

// The bar counts 512-byte units of the bytes copied.
void ShowPosition(uint64_t bytes) {
  if (Report()) Report()->SetProgressPos(static_cast<int32_t>(std::min<uint64_t>(bytes / 512, INT32_MAX)));
}

void ShowCopiedBytes(uint64_t bytes) {
  if (Report()) Report()->ShowCopiedBytes(bytes);
}

void ShowPercent(int percent) {
  if (Report()) Report()->ShowPercent(percent);
}

// The shown path: the shadow root replaced by the drive root the user knows.
CString ShownPath(const CString& source) {
  const CString& root = MigrationState.sourceRoot;
  if (!root.IsEmpty() && source.Left(root.GetLength()).CompareNoCase(root) == 0)
    return PathRoot(MigrationState.previousPath) + source.Mid(root.GetLength());
  return source;
}

// The run stops when the user cancels, and when the destination turned out
// write-protected (nothing more can be written there).
bool Aborted() { return MigrationProgress.abortRequested != 0 || MigrationState.destinationWriteProtected; }

// A write the destination refused as write-protected: said once, for the
// destination, and the run stops.
void RecordWriteProtected() {
  if (MigrationState.destinationWriteProtected) return;
  MigrationState.destinationWriteProtected = true;
  RecordMigrationFailure(MigrationState.destination, LookupString(u"IDS_MigrateWriteProtected"));
}

// Files with several names met in this run.
HardLinkTable HardLinks;
DRUM_FRESH_STATE(HardLinks);
// The copies the run makes in the destination folder itself: the items,
// and what a ticked drive's root holds.
FolderCopies* RunFolderCopies = nullptr;
DRUM_FRESH_STATE(RunFolderCopies);

const char16_t* NameRefusalKey(FolderCopies::Result result) {
  if (result == FolderCopies::Result::NameTaken) return u"IDS_NotCopiedNameTaken";
  if (result == FolderCopies::Result::NameNotHeld) return u"IDS_NotCopiedNameNotHeld";
  return nullptr;
}

// An item not copied under its name, and for a folder each item it holds.
void RecordNotCopied(const CString& source, bool folder, const char16_t* reasonKey) {
  RecordMigrationFailure(ShownPath(source), LookupString(reasonKey));
  if (folder)
    ForEachItemBelow(source, [](const CString& item) {
      RecordMigrationFailure(ShownPath(item), LookupString(u"IDS_NotCopiedInFolder"));
    });
}
// Whether the destination keeps security, short names and compression
// (NTFS); onto one that does not, the end message says so once.
bool DestinationKeepsSecurity = true;
bool SecurityLossListed = false;
DRUM_FRESH_STATE(DestinationKeepsSecurity, SecurityLossListed);

// A folder's named streams and compression, then its attributes, security,
// short name and times.
// The run's copy buffer: made once and reused for every file and folder
// (not cleared between them: each copy writes only what it read into it).
std::vector<BYTE> CopyBuffer;
DRUM_FRESH_STATE(CopyBuffer);

// The copy buffer at its full size; false when it cannot be had.
bool HaveCopyBuffer() {
  if (CopyBuffer.size() >= kCopyChunkBytes) return true;
  try {
    CopyBuffer.resize(kCopyChunkBytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void CopyFolderItems(const CString& source, const CString& destination, const WIN32_FIND_DATAW& entry) {
  std::vector<BYTE>& buffer = CopyBuffer;
  if (!HaveCopyBuffer() || !CopyStreams(source, destination, buffer))
    RecordMigrationNote(ShownPath(source), LookupString(u"IDS_LeftOutStreams"));
  const bool auditKept = CopyFolderMetadata(source, destination, entry, [&](HANDLE folder) {
    if (DestinationKeepsSecurity && !CopyCompression(folder, entry))
      RecordMigrationNote(ShownPath(source), LookupString(u"IDS_LeftOutCompression"));
    CopyShortName(folder, entry);
  });
  if (DestinationKeepsSecurity && !auditKept)
    RecordMigrationNote(ShownPath(source), LookupString(u"IDS_LeftOutAuditList"));
}

// Whether the destination holds links (NTFS); set for each run.
bool DestinationKeepsLinks = true;
DRUM_FRESH_STATE(DestinationKeepsLinks);

// A link (a junction, a symbolic link, a volume mount point) is never
// entered: it may lead to its own ancestor, and what it leads to lies
// elsewhere. Where the destination holds links it is made again as the link
// it is, pointing where the source's points; a volume mount point (another
// volume's whole tree) and a link the destination cannot hold are named as
// not copied. True when the link was made.
bool CopyLink(const CString& source, const CString& destination, const WIN32_FIND_DATAW& entry,
              FolderCopies& names) {
  const bool folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  ReadReparseTarget(source);
  if (IsVolumeMountPointData()) {
    RecordMigrationFailure(ShownPath(source), LookupString(u"IDS_NotCopiedMountPoint"));
    return false;
  }
  if (!DestinationKeepsLinks) {
    RecordMigrationFailure(ShownPath(source), LookupString(u"IDS_NotCopiedLink"));
    return false;
  }
  if (ReparseBuffer.byteCount == 0) {
    RecordMigrationFailure(ShownPath(source), LookupString(u"IDS_MigrateCannotRead"));
    return false;
  }
  FolderCopies::Result made = FolderCopies::Result::Failed;
  if (folder) {
    made = names.CreateFolder(destination);
  } else {
    HANDLE file = INVALID_HANDLE_VALUE;
    made = names.CreateFile(destination, 0, &file);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  if (const char16_t* refused = NameRefusalKey(made)) {
    RecordMigrationFailure(ShownPath(source), LookupString(refused));
    return false;
  }
  if (made != FolderCopies::Result::Made) {
    if (GetLastError() == ERROR_WRITE_PROTECT) {
      RecordWriteProtected();
    } else {
      ++DiskContext.ioErrorCount;
      RecordMigrationFailure(UserPath(destination), LookupString(u"IDS_MigrateCannotCreate"));
    }
    return false;
  }
  // The data read above, written unchanged (making the item reads no link).
  EnableRestorePrivilege();
  const bool written = WriteReparsePointCopy(destination, std::vector<LinkVolumeMove>{});
  if (!written) {
    // Nothing that looks like the link is left behind.
    if (folder)
      RemoveDirectoryW(destination);
    else
      DeleteFileW(destination);
    ++DiskContext.ioErrorCount;
    RecordMigrationFailure(ShownPath(source), LookupString(u"IDS_NotCopiedLinkFailed"));
    return false;
  }
  WriteFileDacl(destination, ReadFileDacl(source));
  CopyLinkMetadata(destination, entry);
  return true;
}

// The copy of a file that failed part way is removed, so nothing half
// written is left looking whole.
void RemovePartial(const CString& destination) {
  SetFileAttributesW(destination, FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(destination);
}

}  // namespace

CString FormatByteCount(int64_t n) {
  char text[64];
  if (n < 1024) {
    std::snprintf(text, sizeof text, "%lld Byte", static_cast<long long>(n));
    return CString(text);
  }
  const float mb = static_cast<float>(n) / 1048576.0f;
  const float gb = mb / 1024.0f;
  const float tb = gb / 1024.0f;
  auto form = [&](float value, const char* unit) {
    if (value == static_cast<float>(static_cast<int64_t>(value)))
      std::snprintf(text, sizeof text, "%lld %s", static_cast<long long>(value), unit);
    else
      std::snprintf(text, sizeof text, "%4.2f %s", static_cast<double>(value), unit);
    return CString(text);
  };
  if (tb >= 1.0f) return form(tb, "TB");
  if (gb >= 1.0f) return form(gb, "GB");
  if (mb >= 1.0f) return form(mb, "MB");
  std::snprintf(text, sizeof text, "%lld KB", static_cast<long long>((n + 512) / 1024));
  return CString(text);
}

int CopyPercent(uint64_t done, uint64_t total) {
  if (total == 0 || done >= total) return 100;
  if (done > UINT64_MAX / 100) return static_cast<int>(done / (total / 100));
  return static_cast<int>(done * 100 / total);
}

void UpdateCopyTimes() {
  const int64_t now = CTime::GetCurrentTime().GetTime();
  const int64_t elapsed = now - MigrationProgress.startTime;
  if (elapsed == MigrationState.lastElapsed) return;
  MigrationState.lastElapsed = elapsed;
  JobReport* report = Report();
  if (!report) return;
  report->ShowElapsed(elapsed);
  int64_t remaining = 0;
  const uint64_t done = MigrationProgress.copiedBytes + MigrationState.fileBytes;
  if (MigrationProgress.copiedBytes != 0 && done != 0) {
    remaining = static_cast<int64_t>(MigrationState.totalBytes * static_cast<uint64_t>(elapsed) / done) - elapsed;
    if (remaining < 0) remaining = 0;
  }
  report->ShowRemaining(remaining);
  if (!MigrationState.destination.IsEmpty() && MigrationState.destination[0] != u'\\')
    report->ShowFree(GetFreeSectors(MigrationState.destination[0]));
}

CString SourceRootWithShadow(const CString& root) {
  const CString shadow = CreateShadowCopy(root);
  return shadow.IsEmpty() ? root : shadow;
}

CString PathRoot(const CString& path) {
  if (IsNetworkPath(path)) {
    const int server = path.Find(u'\\', 2);
    if (server < 0) return path + u"\\";
    const int share = path.Find(u'\\', server + 1);
    return share < 0 ? path + u"\\" : path.Left(share + 1);
  }
  return path.Left(3);
}

bool IsSameOrInside(const CString& path, const CString& folder) {
  CString inner = path, outer = folder;
  while (inner.GetLength() > 3 && inner.Right(1) == CString(u"\\")) inner = inner.Left(inner.GetLength() - 1);
  while (outer.GetLength() > 3 && outer.Right(1) == CString(u"\\")) outer = outer.Left(outer.GetLength() - 1);
  if (outer.IsEmpty()) return false;
  if (inner.CompareNoCase(outer) == 0) return true;
  const CString prefix = outer.Right(1) == CString(u"\\") ? outer : outer + u"\\";
  return inner.GetLength() > prefix.GetLength() && inner.Left(prefix.GetLength()).CompareNoCase(prefix) == 0;
}

bool CopyFileWithProgress(CString source, CString destination, bool existingDestination,
                          const WIN32_FIND_DATAW& entry, FolderCopies* names) {
  MigrationState.fileBytes = 0;
  FolderCopies single;
  FolderCopies& folder = names ? *names : single;
  if (Report()) Report()->ShowItem(ShownPath(source));
  if (source.GetLength() < 4) return true;
  HANDLE in = OpenFileRead(source);
  if (in == INVALID_HANDLE_VALUE) {
    RecordMigrationFailure(ShownPath(source), LookupString(u"IDS_MigrateCannotRead"));
    return false;
  }
  SetThreadExecutionState(ES_SYSTEM_REQUIRED);
  if (!existingDestination) {
    // A further name of a file already copied becomes a link to that copy.
    const HardLinkTable::Outcome link = HardLinks.link_or_copy(in, destination);
    if (link == HardLinkTable::Outcome::Linked) {
      folder.Claim(destination);
      CloseHandle(in);
      return true;
    }
    if (link == HardLinkTable::Outcome::LinkNotHeld)
      RecordMigrationNote(ShownPath(source), LookupString(u"IDS_LeftOutHardLink"));
  }
  std::vector<BYTE> dacl;
  if (!existingDestination) dacl = ReadFileDacl(source);
  HANDLE out = INVALID_HANDLE_VALUE;
  if (existingDestination) {
    out = OpenFileRead(destination);
  } else {
    // Under its own name or not at all: never over another item's copy.
    // Without write-through onto a volume of this PC: the volume is made
    // durable once, at the run's end, before the run says anything is
    // copied. A network share is written through, file by file.
    const bool network = IsNetworkPath(MigrationState.destination);
    const FolderCopies::Result made = folder.CreateFile(destination, network ? FILE_FLAG_WRITE_THROUGH : 0, &out);
    if (const char16_t* refused = NameRefusalKey(made)) {
      CloseHandle(in);
      RecordMigrationFailure(ShownPath(source), LookupString(refused));
      return false;
    }
  }
  if (out == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    CloseHandle(in);
    ++DiskContext.ioErrorCount;
    if (error == ERROR_WRITE_PROTECT) {
      RecordWriteProtected();
      return false;
    }
    RecordMigrationFailure(UserPath(destination), LookupString(u"IDS_MigrateCannotCreate"));
    return false;
  }
  if (!existingDestination && DestinationKeepsSecurity && !CopyCompression(out, entry))
    RecordMigrationNote(ShownPath(source), LookupString(u"IDS_LeftOutCompression"));
  std::vector<BYTE>& buffer = CopyBuffer;
  if (!HaveCopyBuffer()) {
    DiskContext.ioErrorCount = -1;
    CloseHandle(in);
    CloseHandle(out);
    return false;
  }
  ChunkCopyHooks hooks;
  hooks.put = [&](const BYTE* data, DWORD count, uint64_t) { return WriteFileBytes(out, count, data); };
  hooks.every_second_chunk = [&](uint64_t done) {
    MigrationState.fileBytes = done;
    UpdateCopyTimes();
    PumpPageAndMain();
    const uint64_t all = MigrationProgress.copiedBytes + done;
    ShowPosition(all);
    ShowPercent(CopyPercent(all, MigrationState.totalBytes));
    ShowCopiedBytes(all);
  };
  hooks.aborted = [] { return Aborted(); };
  uint64_t bytes = 0;
  // A sparse file stays sparse: only its ranges that hold data are written.
  uint64_t expected = EntrySize(entry);
  const ChunkCopyResult result = existingDestination ? CopyChunks(in, buffer, hooks, bytes)
                                                     : CopyFileData(in, out, entry, buffer, hooks, bytes, expected);
  MigrationState.fileBytes = bytes;
  CString failure;
  if (result == ChunkCopyResult::ShortPut) {
    ++DiskContext.ioErrorCount;
    failure = LookupString(u"IDS_MigrateShortWrite");
  } else if (result == ChunkCopyResult::Done && bytes != expected) {
    // The read ended before the end of the file.
    ++DiskContext.ioErrorCount;
    failure = LookupString(u"IDS_MigrateCannotRead");
  }
  if (result != ChunkCopyResult::Done || !failure.IsEmpty()) {
    CloseHandle(in);
    CloseHandle(out);
    if (!existingDestination) RemovePartial(destination);
    if (!failure.IsEmpty()) RecordMigrationFailure(ShownPath(source), failure);
    return false;
  }
  // The named streams before the times: writing them changes the file's.
  if (!existingDestination && !CopyStreams(source, destination, buffer))
    RecordMigrationNote(ShownPath(source), LookupString(u"IDS_LeftOutStreams"));
  if (!existingDestination) SetFileTime(out, &entry.ftCreationTime, &entry.ftLastAccessTime, &entry.ftLastWriteTime);
  CloseHandle(in);
  CloseHandle(out);
  if (!existingDestination) {
    if (!WriteFileDacl(destination, dacl) && DestinationKeepsSecurity)
      RecordMigrationNote(ShownPath(source), LookupString(u"IDS_LeftOutAuditList"));
    CopyShortName(destination, entry);
    SetFileAttributesW(destination, entry.dwFileAttributes);
  }
  MigrationProgress.copiedBytes += bytes;
  return true;
}

bool CopyFolderTree(CString source, CString destination, bool isFolder, bool existingDestination) {
  if (Aborted()) return false;
  // The folder itself is made by whoever asked for its copy (the run for an
  // item, the walk for a subfolder), under its own name.
  const CString pattern = isFolder ? source + u"\\*.*" : source;
  // The whole listing first: the walk holds no search open while it descends.
  std::vector<WIN32_FIND_DATAW> entries;
  if (!ReadListing(pattern, entries)) {
    if (!isFolder || (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_NO_MORE_FILES))
      RecordMigrationFailure(ShownPath(source), LookupString(u"IDS_MigrateCannotRead"));
    if (isFolder) --FolderDepth;
    return true;
  }
  // The copies made in the destination folder: the run's own for a file item
  // and for a drive's root copied into the destination itself.
  FolderCopies local;
  FolderCopies& names = RunFolderCopies && (!isFolder || destination == LiteralPath(MigrationState.destination))
                            ? *RunFolderCopies
                            : local;

  for (const WIN32_FIND_DATAW& entry : entries) {
    const CString name(entry.cFileName);
    const bool folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const CString childSource = isFolder ? source + u"\\" + name : source;
    const CString childDestination = isFolder ? ChildPath(destination, name) : destination;
    // The system's own items lie in the root of the volume read.
    const bool atVolumeRoot =
        !MigrationState.sourceRoot.IsEmpty() &&
        childSource.Left(childSource.ReverseFind(u'\\') + 1).CompareNoCase(MigrationState.sourceRoot) == 0;
    if (IsSkippedEntry(name, folder, atVolumeRoot)) continue;
    // A name no file call can take (Linux and WSL write them).
    if (isFolder && !IsFileCallName(name)) {
      RecordNotCopied(childSource, folder, u"IDS_NotCopiedBadName");
      continue;
    }
    if (IsLinkEntry(entry.dwFileAttributes, entry.dwReserved0) &&
        (folder || entry.dwReserved0 == IO_REPARSE_TAG_SYMLINK)) {
      if (!existingDestination && CopyLink(childSource, childDestination, entry, names)) ++MigrationProgress.filesCopied;
      if (Aborted()) return false;
      if (!isFolder) return true;
      continue;
    }
    if (folder && isFolder) {
      // Checked before the descent, so a hostile tree cannot run the walk
      // deeper than the limit. A walk given up leaves the counter to the
      // run, which puts it back for the item.
      if (FolderDepth >= kFolderDepthLimit) {
        RecordMigrationFailure(ShownPath(childSource), LookupString(u"IDS_MigrateTooDeep"));
        return false;
      }
      // A folder that cannot be made under its name is listed with what it
      // holds; one that fails otherwise is walked, and each of its files
      // that cannot be made is listed.
      if (!existingDestination) {
        const FolderCopies::Result made = names.CreateFolder(childDestination);
        if (const char16_t* refused = NameRefusalKey(made)) {
          RecordNotCopied(childSource, true, refused);
          continue;
        }
        if (made == FolderCopies::Result::Failed && GetLastError() == ERROR_WRITE_PROTECT) {
          RecordWriteProtected();
          return false;
        }
      }
      ++FolderDepth;
      if (!CopyFolderTree(childSource, childDestination, true, existingDestination)) return false;
      CopyFolderItems(childSource, childDestination, entry);
      continue;
    }
    if (folder) continue;
    MigrationProgress.activityDots += u".";
    if (MigrationProgress.activityDots.GetLength() > kActivityDotsMax) MigrationProgress.activityDots = u".";
    if (Report()) Report()->ShowStatus(MigrationProgress.activityPrefix + MigrationProgress.activityDots);
    Repaint();
    const bool copied = CopyFileWithProgress(childSource, childDestination, existingDestination, entry, &names);
    if (!copied && DiskContext.ioErrorCount < 0) return false;
    if (copied) {
      ShowCopiedBytes(MigrationProgress.copiedBytes);
      ++MigrationProgress.filesCopied;
    }
    UpdateCopyTimes();
    PumpPageAndMain();
    ShowPosition(MigrationProgress.copiedBytes);
    if (Aborted()) return false;
    if (!isFolder) return true;
  }
  if (isFolder) --FolderDepth;
  return true;
}

MigrationOutcome CurrentMigrationOutcome() {
  if (MigrationState.destinationInUse) return MigrationOutcome::DestinationInUse;
  if (MigrationProgress.abortRequested) return MigrationOutcome::Aborted;
  if (DiskContext.ioErrorCount < 0) return MigrationOutcome::Failed;
  if (DiskContext.ioErrorCount > 0 || MigrationState.failedCount > 0)
    return MigrationProgress.filesCopied > 0 ? MigrationOutcome::CompletedWithErrors : MigrationOutcome::NothingCopied;
  return MigrationOutcome::Completed;
}

const char16_t* MigrationOutcomeKey(MigrationOutcome outcome) {
  switch (outcome) {
    case MigrationOutcome::Completed: return u"IDS_Completed_File";
    case MigrationOutcome::CompletedWithErrors: return u"IDS_Completed_Error_File";
    case MigrationOutcome::Aborted: return u"IDS_Aborted_File";
    case MigrationOutcome::Failed: return u"IDS_Fail_File";
    case MigrationOutcome::NothingCopied: return u"IDS_Nothing_Copied_File";
    case MigrationOutcome::DestinationInUse: return u"IDS_Fail_FileInUse";
  }
  return u"IDS_Fail_File";
}

MigrationOutcome RunMigrationCopy() {
  MigrationProgress.startTime = CTime::GetCurrentTime().GetTime();
  MigrationState.previousPath = u"   ";
  MigrationState.sourceRoot.Empty();
  MigrationState.destinationWriteProtected = false;
  HardLinks.clear();
  const CString& target = MigrationState.destination;
  // The destination stays open for the whole run: no other program can lock
  // its volume or rewrite its disk under the copy meanwhile, and a destination
  // another program holds so already fails the run before anything is copied.
  MigrationState.destinationInUse = false;
  HANDLE held = CreateFileW(target, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (held == INVALID_HANDLE_VALUE && (GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_FILE_INVALID)) {
    MigrationState.destinationInUse = true;
    return CurrentMigrationOutcome();
  }
  struct Release {
    HANDLE handle;
    ~Release() {
      if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
  } release{held};
  DestinationKeepsSecurity = KeepsSecurity(target);
  DestinationKeepsLinks = KeepsLinks(target);
  SecurityLossListed = false;
  // The items' copies in the destination folder, each under its own name.
  FolderCopies itemCopies;
  RunFolderCopies = &itemCopies;
  for (int32_t i = 1; i <= MigrationState.itemCount && i < static_cast<int32_t>(MigrationState.items.size()); ++i) {
    if (Aborted()) break;
    const MigrationItem& item = MigrationState.items[static_cast<size_t>(i)];
    const bool isFolder = item.kind == 1;
    if (isFolder && IsSameOrInside(target, item.path)) {
      RecordMigrationFailure(item.path, LookupString(u"IDS_MigrateDestInside"));
      continue;
    }
    const CString leaf = GetPathLeaf(item.path);
    if (!leaf.IsEmpty() && !IsFileCallName(leaf)) {
      RecordMigrationFailure(item.path, LookupString(u"IDS_NotCopiedBadName"));
      continue;
    }
    WIN32_FIND_DATAW found{};
    bool haveFound = false;
    if (HANDLE find = FindFirstFileW(LiteralPath(item.path), &found); find != INVALID_HANDLE_VALUE) {
      FindClose(find);
      haveFound = true;
    }
    const CString root = PathRoot(item.path);
    const bool network = IsNetworkPath(item.path);
    if (PathRoot(MigrationState.previousPath).CompareNoCase(root) != 0) {
      MigrationState.previousPath = item.path;
      MigrationState.sourceRoot = network ? root : LiteralPath(SourceRootWithShadow(root));
      if (MigrationState.sourceRoot.Right(1) != CString(u"\\")) MigrationState.sourceRoot += u"\\";
    } else {
      MigrationState.previousPath = item.path;
    }
    CString source = MigrationState.sourceRoot + item.path.Mid(root.GetLength());
    if (source.Right(1) == CString(u"\\")) source = source.Left(source.GetLength() - 1);
    const CString destination = LiteralPath(leaf.IsEmpty() ? target : ChildPath(target, leaf));

    // Onto FAT: what no file there can keep, said once for the run.
    if (!DestinationKeepsSecurity && !SecurityLossListed && !network && KeepsSecurity(source)) {
      SecurityLossListed = true;
      RecordMigrationNote(target, LookupString(u"IDS_LeftOutSecurity"));
    }
    const bool lastOfRoot = i == MigrationState.itemCount ||
                            PathRoot(MigrationState.items[static_cast<size_t>(i) + 1].path).CompareNoCase(root) != 0;
    // A ticked link is made again as a link, or named; never entered.
    if (haveFound && !leaf.IsEmpty() && IsLinkEntry(found.dwFileAttributes, found.dwReserved0) &&
        (isFolder || found.dwReserved0 == IO_REPARSE_TAG_SYMLINK)) {
      if (CopyLink(source, destination, found, itemCopies)) ++MigrationProgress.filesCopied;
      if (lastOfRoot && !network) ReleaseShadowCopy();
      continue;
    }
    // A folder item's copy is made under its own name, or the item is listed
    // with what it holds.
    bool made = true;
    if (isFolder && !leaf.IsEmpty()) {
      const FolderCopies::Result result = itemCopies.CreateFolder(destination);
      if (const char16_t* refused = NameRefusalKey(result)) {
        RecordNotCopied(source, true, refused);
        made = false;
      } else if (result == FolderCopies::Result::Failed && GetLastError() == ERROR_WRITE_PROTECT) {
        RecordWriteProtected();
        made = false;
      }
    }
    if (made) {
      // The item's own level is counted like every descent, so each item
      // leaves the shared counter where it found it, given up or not.
      const int32_t depthBefore = FolderDepth;
      if (isFolder) ++FolderDepth;
      CopyFolderTree(source, destination, isFolder, false);
      FolderDepth = depthBefore;
      if (haveFound && isFolder && !leaf.IsEmpty()) CopyFolderItems(source, destination, found);
    }
    if (lastOfRoot && !network) ReleaseShadowCopy();
  }
  RunFolderCopies = nullptr;
  // A run that stopped early still lets go of its shadow copy.
  if (!ShadowDevicePath.IsEmpty()) ReleaseShadowCopy();
  // The files were written without write-through: the destination volume is
  // made durable here, once, and a flush that fails is a failure of the run.
  // A network destination ("\\server\share") was written through, file by
  // file: it has no volume here to flush.
  if (!IsNetworkPath(target) && !MigrationState.destinationWriteProtected &&
      !FlushVolumeFiles(PathRoot(target))) {
    ++DiskContext.ioErrorCount;
    RecordMigrationFailure(target, LookupString(u"IDS_MigrateNotFlushed"));
  }
  ShowPercent(100);
  Repaint();
  return CurrentMigrationOutcome();
}
