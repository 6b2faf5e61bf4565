/*
 * Reads the reparse data of a link or junction into the shared ReparseBuffer, parses its names,
 * and can rebuild that data with its target moved from one volume to another before setting it on
 * a copy. ParseReparseData, called by ReadReparseTarget, sets byteCount and pathBufferOffset;
 * NameAt, RepointedReparseData and IsVolumeMountPointData read the buffer through those two
 * values, so they need that call first. ReparsePrintName keeps the last print name parsed, cut to
 * kPrintNameSize - 1 characters. WriteReparsePointCopy turns the current buffer into repointed
 * data and sets it on the destination.
 */
#include "disk/reparse_points.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "disk/shadow_copy.h"
#include "platform/core/fresh_state.h"
#include "platform/core/little_endian.h"
#include "platform/fs/file_api.h"
#include "platform/process/privilege.h"
#include "platform/process/process.h"
#include "program_support/token_privileges.h"

ReparseBufferRecord ReparseBuffer;
WCHAR ReparsePrintName[kPrintNameSize];
DRUM_FRESH_STATE(ReparseBuffer, ReparsePrintName);

namespace {

// The link layout has a 4-byte flags field at +16 (read by RepointedReparseData), so its names
// start at 20; the mount-point layout starts them at 16.
constexpr DWORD kSymlinkPathBuffer = 20;
constexpr DWORD kMountPointPathBuffer = 16;
constexpr DWORD kAnyLinkTag = 0xA0000003;  // the bits a link tag shares with the mount-point tag
constexpr DWORD kMicrosoftTag = 0x80000000;

struct NameSpan {
  DWORD offset = 0;  // byte offset of the first character within the buffer
  DWORD length = 0;  // bytes
  bool empty() const { return length == 0; }
};

// The substitute (+8/+10) or print (+12/+14) name of the data read, in a
// layout whose path buffer starts at `path_buffer`; empty when it does not
// lie inside the bytes that were read.
NameSpan NameAt(DWORD name_field, DWORD path_buffer) {
  // Offsets in the data are relative to the path buffer. Example: print offset 10 and length 8 in
  // the link layout give span 30..38, which needs byteCount of at least 38; an odd length cannot
  // be UTF-16 and is rejected.
  const BYTE* b = ReparseBuffer.data;
  NameSpan span{path_buffer + platform::ReadLe16(b + name_field), platform::ReadLe16(b + name_field + 2)};
  if (span.length % 2 || span.offset + span.length > ReparseBuffer.byteCount) return {};
  return span;
}

}  // namespace

// The state is cleared first, so a rejected buffer leaves byteCount 0 and the later repoint and
// mount-point checks return empty or false.
CString ParseReparseData(DWORD returned) {
  ReparseBuffer.byteCount = 0;
  ReparseBuffer.pathBufferOffset = 0;
  ReparsePrintName[0] = 0;
  if (returned > kReparseBufferSize) returned = kReparseBufferSize;
  CString result;
  const DWORD tag = returned >= 16 ? platform::ReadLe32(ReparseBuffer.data) : 0;
  // Fewer than 16 bytes, or a tag without the high bit, gives an empty result.
  if (returned < kMountPointPathBuffer || !(tag & kMicrosoftTag)) return result;
  ReparseBuffer.byteCount = returned;
  NameSpan print;
  // A tag of exactly kMicrosoftTag is parsed like a link, falling back to the mount-point layout
  // when the link layout has no valid names.
  if (tag == IO_REPARSE_TAG_SYMLINK || tag == kMicrosoftTag) {
    ReparseBuffer.pathBufferOffset = kSymlinkPathBuffer;
    print = NameAt(12, kSymlinkPathBuffer);
    // Without both names in the link layout, take the mount-point layout.
    if (print.empty() || NameAt(8, kSymlinkPathBuffer).empty()) {
      ReparseBuffer.pathBufferOffset = kMountPointPathBuffer;
      print = NameAt(12, kMountPointPathBuffer);
    }
  } else if (tag == IO_REPARSE_TAG_MOUNT_POINT) {
    ReparseBuffer.pathBufferOffset = kMountPointPathBuffer;
    print = NameAt(12, kMountPointPathBuffer);
  }
  // For other tags pathBufferOffset stays 0 and the result is empty, although byteCount stays set.
  if (ReparseBuffer.pathBufferOffset && !print.empty()) {
    DWORD chars = print.length / 2;
    if (chars > kPrintNameSize - 1) chars = kPrintNameSize - 1;
    for (DWORD i = 0; i < chars; ++i)
      ReparsePrintName[i] = static_cast<WCHAR>(platform::ReadLe16(ReparseBuffer.data + print.offset + 2 * i));
    ReparsePrintName[chars] = 0;
    result = CString(ReparsePrintName, static_cast<int>(chars));
    // The drive part of the shadowed volume points into its shadow copy.
    const CString source_volume(ShadowSourceVolume);
    if (source_volume.GetLength() >= 2) result.Replace(source_volume.Left(2), CString(ShadowDevicePath));
  }
  return result;
}

// Empty when the path is not a reparse point or any step fails. The tag comes from the listing's
// dwReserved0; FILE_FLAG_OPEN_REPARSE_POINT opens the entry itself rather than its target, and
// folders also need FILE_FLAG_BACKUP_SEMANTICS.
CString ReadReparseTarget(const CString& path) {
  ReparseBuffer.byteCount = 0;
  ReparseBuffer.pathBufferOffset = 0;
  ReparsePrintName[0] = 0;
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return CString();
  WIN32_FIND_DATAW listing{};
  HANDLE find = FindFirstFileW(path, &listing);
  if (find == INVALID_HANDLE_VALUE) return CString();
  CString result;
  if (listing.dwReserved0 & kAnyLinkTag) {
    const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT |
                        ((attributes & FILE_ATTRIBUTE_DIRECTORY) ? FILE_FLAG_BACKUP_SEMANTICS : 0);
    HANDLE item = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (item != INVALID_HANDLE_VALUE) {
      DWORD returned = 0;
      const BOOL read = DeviceIoControl(item, FSCTL_GET_REPARSE_POINT, nullptr, 0, ReparseBuffer.data,
                                        kReparseBufferSize, &returned, nullptr);
      CloseHandle(item);
      if (read) result = ParseReparseData(returned);
    }
  }
  FindClose(find);
  return result;
}

namespace {

constexpr uint32_t kSymlinkRelative = 1;  // SYMLINK_FLAG_RELATIVE

// An empty span gives an empty text.
CString NameText(const NameSpan& span) {
  CString text;
  for (DWORD i = 0; i < span.length / 2; ++i)
    text += static_cast<WCHAR>(platform::ReadLe16(ReparseBuffer.data + span.offset + 2 * i));
  return text;
}

// How a link names a volume: in its substitute name ("\??\C:",
// "\??\Volume{...}") and in its print name ("C:", "\\?\Volume{...}").
CString SubstitutePrefix(const CString& volume) {
  return volume.Left(4) == CString(u"\\\\?\\") ? CString(u"\\??\\") + volume.Mid(4) : CString(u"\\??\\") + volume;
}

// `name` with a leading `from` (then a backslash or the end) replaced by `to`;
// false when it does not start so.
bool Repoint(CString& name, const CString& from, const CString& to) {
  if (from.IsEmpty() || name.GetLength() < from.GetLength() || name.Left(from.GetLength()).CompareNoCase(from) != 0)
    return false;
  if (name.GetLength() > from.GetLength() && name[from.GetLength()] != u'\\') return false;
  name = to + name.Mid(from.GetLength());
  return true;
}

void Append16(std::vector<BYTE>& b, uint32_t v) {
  b.resize(b.size() + 2);
  platform::WriteLe16(b.data() + b.size() - 2, static_cast<uint16_t>(v));
}
void AppendName(std::vector<BYTE>& b, const CString& name) {
  for (int i = 0; i < name.GetLength(); ++i) Append16(b, name[i]);
  Append16(b, 0);
}

}  // namespace

std::vector<BYTE> RepointedReparseData(const CString& fromVolume, const CString& toVolume) {
  return RepointedReparseData(std::vector<LinkVolumeMove>{{fromVolume, toVolume}});
}

// Only absolute links and junctions are rewritten; other data comes back unchanged, and a buffer
// under 16 bytes gives empty. The first move with a non-empty target whose volume starts the
// substitute name wins.
std::vector<BYTE> RepointedReparseData(const std::vector<LinkVolumeMove>& moves) {
  if (ReparseBuffer.byteCount < kMountPointPathBuffer) return {};
  std::vector<BYTE> data(ReparseBuffer.data, ReparseBuffer.data + ReparseBuffer.byteCount);
  const DWORD tag = platform::ReadLe32(ReparseBuffer.data);
  const DWORD pathBuffer = ReparseBuffer.pathBufferOffset;
  const bool symlink = tag == IO_REPARSE_TAG_SYMLINK && pathBuffer == kSymlinkPathBuffer;
  const bool junction = tag == IO_REPARSE_TAG_MOUNT_POINT && pathBuffer == kMountPointPathBuffer;
  const uint32_t flags = symlink ? platform::ReadLe32(ReparseBuffer.data + 16) : 0;
  if ((symlink && !(flags & kSymlinkRelative)) || junction) {
    CString substitute = NameText(NameAt(8, pathBuffer));
    CString print = NameText(NameAt(12, pathBuffer));
    const auto move = std::find_if(moves.begin(), moves.end(), [&](const LinkVolumeMove& m) {
      return !m.to.IsEmpty() && Repoint(substitute, SubstitutePrefix(m.from), SubstitutePrefix(m.to));
    });
    if (move != moves.end()) {
      if (!Repoint(print, move->from, move->to)) print = substitute.Mid(4);
      // The same record with the new names: substitute, then print name, each ended by a zero.
      data.assign(ReparseBuffer.data, ReparseBuffer.data + pathBuffer);
      AppendName(data, substitute);
      AppendName(data, print);
      const size_t length = data.size() - 8;
      if (length > 0xFFFF || data.size() > kReparseBufferSize) return {};
      platform::WriteLe16(&data[4], static_cast<uint16_t>(length));
      // The substitute name starts at 0; the lengths leave out the zeros, and the print name
      // starts after the substitute's zero.
      const uint32_t names[4] = {0, static_cast<uint32_t>(substitute.GetLength() * 2),
                                 static_cast<uint32_t>((substitute.GetLength() + 1) * 2),
                                 static_cast<uint32_t>(print.GetLength() * 2)};
      for (int i = 0; i < 4; ++i) platform::WriteLe16(&data[8 + 2 * i], static_cast<uint16_t>(names[i]));
    }
  }
  return data;
}

bool WriteReparsePointCopy(const CString& destination, const CString& fromVolume, const CString& toVolume) {
  return WriteReparsePointCopy(destination, std::vector<LinkVolumeMove>{{fromVolume, toVolume}});
}

// False when there is no data to set or the destination cannot be opened; the destination must
// already exist and is opened without sharing.
bool WriteReparsePointCopy(const CString& destination, const std::vector<LinkVolumeMove>& moves) {
  std::vector<BYTE> data = RepointedReparseData(moves);
  if (data.empty()) return false;
  HANDLE item = CreateFileW(destination, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (item == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  const BOOL written = DeviceIoControl(item, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                                       nullptr, 0, &returned, nullptr);
  CloseHandle(item);
  return written != FALSE;
}

bool IsLinkEntry(DWORD attributes, DWORD tag) {
  constexpr DWORD kNameSurrogate = 0x20000000;
  // Only reparse points whose tag carries the name-surrogate bit count as links.
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (tag & kNameSurrogate);
}

// True for a junction whose substitute name is a volume GUID path rather than a folder path.
bool IsVolumeMountPointData() {
  if (ReparseBuffer.byteCount < kMountPointPathBuffer ||
      platform::ReadLe32(ReparseBuffer.data) != IO_REPARSE_TAG_MOUNT_POINT)
    return false;
  const CString substitute = NameText(NameAt(8, kMountPointPathBuffer));
  return substitute.Left(11).CompareNoCase(u"\\??\\Volume{") == 0;
}

// Asks for SE_RESTORE_NAME through EnableTokenPrivilege and returns 1 in every case.
int32_t EnableRestorePrivilege() {
  EnableTokenPrivilege(SE_RESTORE_NAME);
  return 1;
}

// Discards the text.
void WriteDiagnosticLine(const CString& text) { (void)text; }
