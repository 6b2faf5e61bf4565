#include "filecopy/file_copy.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "disk/disk_access.h"
#include "disk/volume_space.h"
#include "platform/core/error.h"
#include "platform/core/little_endian.h"
#include "program_support/token_privileges.h"

namespace {
// Room for the descriptors most files have (an owner, a group and a DACL of a
// few entries take some 100 to 200 bytes).
constexpr DWORD kUsualDescriptorBytes = 1024;
constexpr SECURITY_INFORMATION kSecurityWithoutAudit =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
constexpr SECURITY_INFORMATION kCopiedSecurity = kSecurityWithoutAudit | SACL_SECURITY_INFORMATION;
constexpr const WCHAR* kAuditPrivilege = u"SeSecurityPrivilege";

// The parts `which` of the item's descriptor; empty when they cannot be read.
std::vector<BYTE> ReadDescriptor(const CString& path, SECURITY_INFORMATION which) {
  // Most descriptors fit the first buffer; a larger one is asked for again
  // at the size the first answer named.
  std::vector<BYTE> descriptor(kUsualDescriptorBytes);
  DWORD needed = 0;
  if (GetFileSecurityW(path, which, descriptor.data(), static_cast<DWORD>(descriptor.size()), &needed)) {
    descriptor.resize(needed);
    return descriptor;
  }
  descriptor.assign(needed, 0);
  if (!needed || GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
      !GetFileSecurityW(path, which, descriptor.data(), needed, &needed))
    descriptor.clear();
  return descriptor;
}

}  // namespace

std::vector<BYTE> ReadFileDacl(const CString& path) {
  // The audit list is read under the security privilege; where it cannot be
  // read, the rest is.
  EnableTokenPrivilege(kAuditPrivilege);
  std::vector<BYTE> descriptor = ReadDescriptor(path, kCopiedSecurity);
  if (descriptor.empty()) descriptor = ReadDescriptor(path, kSecurityWithoutAudit);
  return descriptor;
}

bool WriteFileDacl(const CString& path, const std::vector<BYTE>& descriptor) {
  if (descriptor.size() < 20) return true;
  // Only the parts the descriptor holds (+4 owner, +8 group, +12 SACL
  // offsets; the SACL- and DACL-present control bits), so a missing one is
  // not cleared.
  auto offset = [&](size_t at) { return DWORD{platform::ReadLe32(descriptor.data() + at)}; };
  SECURITY_INFORMATION parts = 0;
  if (offset(4)) parts |= OWNER_SECURITY_INFORMATION;
  if (offset(8)) parts |= GROUP_SECURITY_INFORMATION;
  if ((descriptor[2] & 0x10) && offset(12)) parts |= SACL_SECURITY_INFORMATION;  // SE_SACL_PRESENT
  if (descriptor[2] & 0x04) parts |= DACL_SECURITY_INFORMATION;                   // SE_DACL_PRESENT
  if (!parts) return true;
  if (parts & SACL_SECURITY_INFORMATION) EnableTokenPrivilege(kAuditPrivilege);
  BYTE* bytes = const_cast<BYTE*>(descriptor.data());
  if (SetFileSecurityW(path, parts, bytes)) return true;
  if (!(parts & SACL_SECURITY_INFORMATION)) return true;
  // The rest is written without the audit list, which is said to be lost.
  if (parts & ~SACL_SECURITY_INFORMATION) SetFileSecurityW(path, parts & ~SACL_SECURITY_INFORMATION, bytes);
  return false;
}

bool CopyFolderMetadata(const CString& source, const CString& destination, const WIN32_FIND_DATAW& entry,
                        const std::function<void(HANDLE)>& withHandle) {
  SetFileAttributesW(destination, entry.dwFileAttributes);
  const bool auditKept = WriteFileDacl(destination, ReadFileDacl(source));
  HANDLE item = CreateFileW(destination, GENERIC_ALL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (item == INVALID_HANDLE_VALUE) return auditKept;
  if (withHandle) withHandle(item);
  SetFileTime(item, &entry.ftCreationTime, &entry.ftLastAccessTime, &entry.ftLastWriteTime);
  CloseHandle(item);
  return auditKept;
}

void CopyLinkMetadata(const CString& destination, const WIN32_FIND_DATAW& entry) {
  SetFileAttributesW(destination, entry.dwFileAttributes);
  HANDLE item = CreateFileW(destination, GENERIC_ALL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (item == INVALID_HANDLE_VALUE) return;
  SetFileTime(item, &entry.ftCreationTime, &entry.ftLastAccessTime, &entry.ftLastWriteTime);
  CloseHandle(item);
}

HardLinkTable::Outcome HardLinkTable::link_or_copy(HANDLE source, const CString& destination) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(source, &info) || info.nNumberOfLinks < 2) return Outcome::Copy;
  const std::pair<DWORD, uint64_t> key{info.dwVolumeSerialNumber,
                                       (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  const auto found = copies_.find(key);
  if (found == copies_.end()) {
    copies_.emplace(key, destination);
    return Outcome::Copy;
  }
  // The link takes exactly its source name's spelling, also beside a name
  // that differs from it in case alone (NTFS holds both): the earlier copy
  // is opened with POSIX semantics, so the new name is looked up by it.
  HANDLE copy = CreateFileW(LiteralPath(found->second), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_POSIX_SEMANTICS, nullptr);
  if (copy == INVALID_HANDLE_VALUE) return Outcome::Copy;
  const CString literal = LiteralPath(destination);
  const CString native = CString(u"\\??\\") + (literal.Left(4) == CString(u"\\\\?\\") ? literal.Mid(4) : literal);
  const ULONG nameBytes = static_cast<ULONG>(native.GetLength()) * sizeof(WCHAR);
  std::vector<BYTE> request(offsetof(FILE_LINK_INFORMATION, FileName) + nameBytes);
  auto* link = reinterpret_cast<FILE_LINK_INFORMATION*>(request.data());
  link->FileNameLength = nameBytes;
  std::memcpy(link->FileName, native.str().data(), nameBytes);
  IO_STATUS_BLOCK io{};
  const NTSTATUS made = NtSetInformationFile(copy, &io, link, static_cast<ULONG>(request.size()), FileLinkInformation);
  CloseHandle(copy);
  if (NT_SUCCESS(made)) return Outcome::Linked;
  return made == STATUS_NOT_SUPPORTED || made == STATUS_NOT_SAME_DEVICE ? Outcome::LinkNotHeld : Outcome::Copy;
}

bool CopyStreams(const CString& source, const CString& destination, std::vector<BYTE>& buffer) {
  WIN32_FIND_STREAM_DATA found{};
  HANDLE find = FindFirstStreamW(source, FindStreamInfoStandard, &found, 0);
  if (find == INVALID_HANDLE_VALUE) return true;  // none, or none the source can tell
  std::vector<std::pair<CString, uint64_t>> streams;
  do {
    const CString name(found.cStreamName);  // ":name:$DATA"
    const int type = name.Find(u":$DATA", 1);
    if (name.GetLength() > 1 && name[0] == u':' && type > 1)
      streams.emplace_back(name.Mid(1, type - 1), static_cast<uint64_t>(found.StreamSize.QuadPart));
  } while (FindNextStreamW(find, &found));
  FindClose(find);
  bool whole = true;
  for (const auto& [stream, size] : streams) {
    HANDLE in = CreateFileW(source + u":" + stream, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (in == INVALID_HANDLE_VALUE) {
      whole = false;
      continue;
    }
    HANDLE out = CreateFileW(destination + u":" + stream, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    uint64_t bytes = 0;
    if (out != INVALID_HANDLE_VALUE) {
      ChunkCopyHooks hooks;
      hooks.put = [&](const BYTE* data, DWORD count, uint64_t) { return WriteFileBytes(out, count, data); };
      if (CopyChunks(in, buffer, hooks, bytes) != ChunkCopyResult::Done) bytes = ~size;
      CloseHandle(out);
    }
    CloseHandle(in);
    if (out == INVALID_HANDLE_VALUE || bytes != size) whole = false;
  }
  return whole;
}

bool CopyCompression(HANDLE destination, const WIN32_FIND_DATAW& entry) {
  if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_COMPRESSED)) return true;
  USHORT format = COMPRESSION_FORMAT_DEFAULT;
  DWORD returned = 0;
  return DeviceIoControl(destination, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned,
                         nullptr) != FALSE;
}

namespace {

// The root of the volume a path lies on: "C:\\", "\\\\?\\Volume{...}\\", or
// "\\\\?\\GLOBALROOT\\Device\\NAME\\" (a shadow copy).
CString VolumeRootOf(const CString& path) {
  if (path.GetLength() >= 2 && path[1] == u':') return path.Left(2) + u"\\";
  const int names = path.Left(14).CompareNoCase(u"\\\\?\\GLOBALROOT") == 0 ? 3 : 1;
  int at = 3;  // the backslash that ends the "\\\\?\\" prefix
  for (int i = 0; i < names && at >= 0; ++i) at = path.Find(u'\\', at + 1);
  return at < 0 ? path + u"\\" : path.Left(at + 1);
}

}  // namespace

namespace {

DWORD VolumeFlagsOf(const CString& path) {
  DWORD flags = 0;
  if (!GetVolumeInformationW(VolumeRootOf(path), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return 0;
  return flags;
}

}  // namespace

bool KeepsSecurity(const CString& path) { return (VolumeFlagsOf(path) & FILE_PERSISTENT_ACLS) != 0; }

bool KeepsLinks(const CString& path) { return (VolumeFlagsOf(path) & FILE_SUPPORTS_REPARSE_POINTS) != 0; }

void CopyShortName(HANDLE item, const WIN32_FIND_DATAW& entry) {
  if (entry.cAlternateFileName[0] == 0) return;
  const CString shortName(entry.cAlternateFileName);
  if (shortName.CompareNoCase(entry.cFileName) == 0) return;
  SetFileShortNameW(item, shortName);
}

void CopyShortName(const CString& path, const WIN32_FIND_DATAW& entry) {
  if (entry.cAlternateFileName[0] == 0) return;
  HANDLE item = CreateFileW(path, GENERIC_ALL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (item == INVALID_HANDLE_VALUE) return;
  CopyShortName(item, entry);
  CloseHandle(item);
}

bool ReadListing(const CString& pattern, std::vector<WIN32_FIND_DATAW>& entries) {
  entries.clear();
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW(pattern, &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  do entries.push_back(found);
  while (FindNextFileW(find, &found));
  FindClose(find);
  return true;
}

uint64_t EntrySize(const WIN32_FIND_DATAW& entry) {
  return (static_cast<uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
}

namespace {

// A failed read is tried again from the same place, as the bad-sector scan
// retries a sector: a read the disk fails once and serves the next time
// loses nothing. What no attempt reads ends the file's copy short.
constexpr int kReadRetries = 3;

DWORD ReadChunkWithRetries(HANDLE source, DWORD size, BYTE* data) {
  LARGE_INTEGER at{};
  const LARGE_INTEGER here{};
  const bool placed = SetFilePointerEx(source, here, &at, FILE_CURRENT) != FALSE;
  DWORD got = 0;
  if (ReadFile(source, data, size, &got, nullptr)) return got;
  for (int attempt = 0; placed && attempt < kReadRetries; ++attempt) {
    got = 0;
    if (SeekTo(source, static_cast<uint64_t>(at.QuadPart)) && ReadFile(source, data, size, &got, nullptr)) return got;
  }
  return 0;
}

}  // namespace

ChunkCopyResult CopyChunks(HANDLE source, std::vector<BYTE>& buffer, const ChunkCopyHooks& hooks, uint64_t& bytes,
                           uint64_t limit) {
  bytes = 0;
  int chunks = 0;
  for (;;) {
    const DWORD size = static_cast<DWORD>(std::min<uint64_t>(buffer.size(), limit - bytes));
    if (size == 0) return ChunkCopyResult::Done;
    const DWORD got = ReadChunkWithRetries(source, size, buffer.data());
    if (got == 0) return ChunkCopyResult::Done;
    const DWORD put = hooks.put ? hooks.put(buffer.data(), got, bytes) : got;
    bytes += got;
    if (++chunks % 2 == 0 && hooks.every_second_chunk) hooks.every_second_chunk(bytes);
    if (hooks.aborted && hooks.aborted()) return ChunkCopyResult::Aborted;
    if (put != got) return ChunkCopyResult::ShortPut;
    if (hooks.check && !hooks.check(buffer.data(), got, bytes - got)) return ChunkCopyResult::CheckFailed;
  }
}

bool SeekTo(HANDLE file, uint64_t offset) {
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) != FALSE;
}

namespace {

// The spans of the open file that hold data; false when they cannot be had.
bool QueryAllocatedRanges(HANDLE file, uint64_t size, std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
  ranges.clear();
  int64_t whole[2] = {0, static_cast<int64_t>(size)};
  std::vector<int64_t> out(2 * 64);
  for (;;) {
    DWORD returned = 0;
    const BOOL done = DeviceIoControl(file, FSCTL_QUERY_ALLOCATED_RANGES, whole, sizeof whole, out.data(),
                                      static_cast<DWORD>(out.size() * sizeof(int64_t)), &returned, nullptr);
    if (!done && GetLastError() != ERROR_MORE_DATA) return false;
    const size_t pairs = returned / (2 * sizeof(int64_t));
    for (size_t i = 0; i < pairs; ++i)
      ranges.emplace_back(static_cast<uint64_t>(out[2 * i]), static_cast<uint64_t>(out[2 * i + 1]));
    if (done) return true;
    if (pairs == 0) return false;
    // Ask again from the end of the last range given.
    const uint64_t next = ranges.back().first + ranges.back().second;
    whole[0] = static_cast<int64_t>(next);
    whole[1] = static_cast<int64_t>(size - next);
  }
}

// Makes the new destination sparse and `size` bytes long, all of it a hole.
bool MakeSparse(HANDLE file, uint64_t size) {
  DWORD returned = 0;
  if (!DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr)) return false;
  return SeekTo(file, size) && SetEndOfFile(file) && SeekTo(file, 0);
}

}  // namespace

ChunkCopyResult CopyFileData(HANDLE source, HANDLE destination, const WIN32_FIND_DATAW& entry,
                             std::vector<BYTE>& buffer, const ChunkCopyHooks& hooks, uint64_t& bytes,
                             uint64_t& expected) {
  // The open file's own size: a link's entry gives the link's, not its target's.
  uint64_t size = EntrySize(entry);
  LARGE_INTEGER opened{};
  if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && GetFileSizeEx(source, &opened))
    size = static_cast<uint64_t>(opened.QuadPart);
  expected = size;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) || !QueryAllocatedRanges(source, size, ranges) ||
      !MakeSparse(destination, size))
    return CopyChunks(source, buffer, hooks, bytes);
  bytes = 0;
  expected = 0;
  for (const auto& [offset, length] : ranges) {
    expected += length;
    if (!SeekTo(source, offset) || !SeekTo(destination, offset)) return ChunkCopyResult::ShortPut;
    uint64_t got = 0;
    const ChunkCopyResult result = CopyChunks(source, buffer, hooks, got, length);
    bytes += got;
    if (result != ChunkCopyResult::Done) return result;
    if (got != length) return ChunkCopyResult::Done;  // a short read: bytes differs from expected
  }
  return ChunkCopyResult::Done;
}

CString LiteralPath(const CString& path) {
  const bool drive = path.GetLength() >= 2 && path[1] == u':' &&
                     ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
  return drive ? CString(u"\\\\?\\") + path : path;
}

CString UserPath(const CString& path) {
  if (path.GetLength() >= 6 && path.Left(4) == CString(u"\\\\?\\") && path[5] == u':') return path.Mid(4);
  return path;
}

CString ChildPath(const CString& folder, const CString& name) {
  if (!folder.IsEmpty() && folder.Right(1) == CString(u"\\")) return folder + name;
  return folder + u"\\" + name;
}

bool IsFileCallName(const CString& name) {
  if (name.IsEmpty() || name == CString(u".") || name == CString(u"..")) return false;
  for (int i = 0; i < name.GetLength(); ++i) {
    const char16_t c = name[i];
    if (c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'/' || c == u'\\' || c == u'|' ||
        c == u'?' || c == u'*')
      return false;
  }
  return true;
}

namespace {

std::u16string LeafOf(const CString& path) {
  const int cut = path.ReverseFind(u'\\');
  return path.Mid(cut + 1).str();
}

// Names a file system cannot hold (ERROR_INVALID_NAME for FAT's "notes.",
// a name too long for it).
bool NameNotHeld(DWORD error) {
  return error == ERROR_INVALID_NAME || error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_BAD_PATHNAME;
}

constexpr DWORD kAnyShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kNewFolderFlags = FILE_FLAG_POSIX_SEMANTICS | FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_DIRECTORY;

}  // namespace

FolderCopies::Result FolderCopies::CreateFile(const CString& path, DWORD flags, HANDLE* file) {
  const CString literal = LiteralPath(path);
  const auto open = [&](DWORD disposition) {
    *file = CreateFileW(literal, GENERIC_READ | GENERIC_WRITE, kAnyShare, nullptr, disposition,
                        flags | FILE_FLAG_POSIX_SEMANTICS, nullptr);
    return *file != INVALID_HANDLE_VALUE;
  };
  // A file from before the walk: replaced.
  return Make(path, [&] { return open(CREATE_NEW); }, [&] { return open(CREATE_ALWAYS); });
}

FolderCopies::Result FolderCopies::CreateFolder(const CString& path) {
  const auto create_new = [&] {
    HANDLE folder = CreateFileW(LiteralPath(path), GENERIC_READ, kAnyShare, nullptr, CREATE_NEW, kNewFolderFlags, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    CloseHandle(folder);
    return true;
  };
  // A folder from before the walk is added to; a file there stops it.
  const auto take_older = [&] {
    const DWORD attributes = GetFileAttributesW(LiteralPath(path));
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return false;
    }
    return true;
  };
  return Make(path, create_new, take_older);
}

FolderCopies::Result FolderCopies::Make(const CString& path, const std::function<bool()>& create_new,
                                        const std::function<bool()>& take_older) {
  if (create_new()) {
    made_.insert(LeafOf(path));
    return Result::Made;
  }
  const DWORD error = GetLastError();
  if (NameNotHeld(error)) return Result::NameNotHeld;
  // A file made where a folder holds the name is refused as access denied,
  // not as an existing name: the holder is looked for then too.
  if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED)
    return Result::Failed;
  // The item that holds the name, under its own spelling.
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW(LiteralPath(path), &found);
  if (find == INVALID_HANDLE_VALUE) {
    SetLastError(error);
    return Result::Failed;
  }
  FindClose(find);
  const std::u16string holder(found.cFileName);
  if (made_.count(holder)) return Result::NameTaken;
  made_.insert(holder);
  made_.insert(LeafOf(path));
  return take_older() ? Result::Made : Result::Failed;
}

void FolderCopies::Claim(const CString& path) { made_.insert(LeafOf(path)); }

bool FolderCopies::Holds(const CString& path) const { return made_.count(LeafOf(path)) != 0; }

namespace {

void EachItemBelow(const CString& folder, const std::function<void(const CString& path)>& each, int32_t depth) {
  std::vector<WIN32_FIND_DATAW> entries;
  if (depth >= kFolderDepthLimit || !ReadListing(folder + u"\\*.*", entries)) return;
  for (const WIN32_FIND_DATAW& entry : entries) {
    const CString name(entry.cFileName);
    if (name == CString(u".") || name == CString(u"..")) continue;
    const CString path = ChildPath(folder, name);
    each(path);
    // A link's target is not below the folder.
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      EachItemBelow(path, each, depth + 1);
  }
}

}  // namespace

void ForEachItemBelow(const CString& folder, const std::function<void(const CString& path)>& each) {
  EachItemBelow(folder, each, 0);
}

namespace {

// Whether the item carries a reparse point that is not a junction or a
// symbolic link (those the walks copy as links).
bool IsOtherReparsePoint(const WIN32_FIND_DATAW& entry) {
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && entry.dwReserved0 != IO_REPARSE_TAG_MOUNT_POINT &&
         entry.dwReserved0 != IO_REPARSE_TAG_SYMLINK;
}

constexpr DWORD kReparseBufferBytes = 16 * 1024;
// Most items carry no extended attribute, or a few small ones (WSL's are
// three of 16 bytes); a longer list is asked for again in a buffer that
// holds any list.
constexpr ULONG kEaFirstBytes = 512;
constexpr ULONG kEaBufferBytes = 65536 + 4096;

}  // namespace

unsigned CopyItemExtras(HANDLE source, HANDLE destination, const WIN32_FIND_DATAW& entry) {
  unsigned lost = kExtraNone;
  DWORD returned = 0;
  // Extended attributes: the whole list.
  std::vector<BYTE> eas(kEaFirstBytes);
  IO_STATUS_BLOCK io{};
  NTSTATUS queried = NtQueryEaFile(source, &io, eas.data(), kEaFirstBytes, FALSE, nullptr, 0, nullptr, TRUE);
  if (queried == STATUS_BUFFER_OVERFLOW) {
    eas.resize(kEaBufferBytes);
    queried = NtQueryEaFile(source, &io, eas.data(), kEaBufferBytes, FALSE, nullptr, 0, nullptr, TRUE);
  }
  if (queried == STATUS_SUCCESS && io.Information > 0) {
    IO_STATUS_BLOCK set{};
    if (!NT_SUCCESS(NtSetEaFile(destination, &set, eas.data(), static_cast<ULONG>(io.Information))))
      lost |= kExtraAttributes;
  }
  FILE_OBJECTID_BUFFER id{};
  if (DeviceIoControl(source, FSCTL_GET_OBJECT_ID, nullptr, 0, &id, sizeof id, &returned, nullptr) &&
      !DeviceIoControl(destination, FSCTL_SET_OBJECT_ID, &id, sizeof id, nullptr, 0, &returned, nullptr))
    lost |= kExtraObjectId;
  if (IsOtherReparsePoint(entry)) {
    std::vector<BYTE> data(kReparseBufferBytes);
    if (!DeviceIoControl(source, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), kReparseBufferBytes, &returned,
                         nullptr) ||
        !DeviceIoControl(destination, FSCTL_SET_REPARSE_POINT, data.data(), returned, nullptr, 0, &returned, nullptr))
      lost |= kExtraReparsePoint;
  }
  return lost;
}

unsigned CopyItemExtras(const CString& source, const CString& destination, const WIN32_FIND_DATAW& entry) {
  constexpr DWORD kItemFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE from = CreateFileW(source, GENERIC_READ, kAnyShare, nullptr, OPEN_EXISTING, kItemFlags, nullptr);
  if (from == INVALID_HANDLE_VALUE) return kExtraNone;
  HANDLE to = CreateFileW(destination, GENERIC_READ | GENERIC_WRITE, kAnyShare, nullptr, OPEN_EXISTING, kItemFlags,
                          nullptr);
  unsigned lost = kExtraNone;
  if (to == INVALID_HANDLE_VALUE) {
    // Nothing could be written: every extra the source has is lost.
    WIN32_FIND_DATAW none = entry;
    lost = CopyItemExtras(from, INVALID_HANDLE_VALUE, none);
  } else {
    lost = CopyItemExtras(from, to, entry);
    CloseHandle(to);
  }
  CloseHandle(from);
  return lost;
}

const char16_t* ItemExtraKey(unsigned extra) {
  if (extra & kExtraAttributes) return u"IDS_LeftOutExtendedAttributes";
  if (extra & kExtraObjectId) return u"IDS_LeftOutObjectId";
  return u"IDS_LeftOutReparsePoint";
}

bool IsSkippedEntry(const CString& name, bool isFolder, bool atVolumeRoot) {
  if (name == CString(u".") || name == CString(u"..")) return true;
  if (!atVolumeRoot) return false;
  static const char16_t* const kSystemFolders[] = {u"System Volume Information", u"$Recycle.Bin", u"RECYCLER"};
  static const char16_t* const kSystemFiles[] = {u"pagefile.sys", u"hiberfil.sys", u"swapfile.sys"};
  if (isFolder) {
    for (const char16_t* folder : kSystemFolders)
      if (name.CompareNoCase(folder) == 0) return true;
    // The old systems' bin is "RECYCLED" (shown "Recycled"); a user's
    // "recycled" in another case is the user's.
    return name == CString(u"RECYCLED") || name == CString(u"Recycled");
  }
  for (const char16_t* file : kSystemFiles)
    if (name.CompareNoCase(file) == 0) return true;
  return false;
}
