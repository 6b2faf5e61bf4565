/*
 * Converts the archive's packed little-endian records to and from their in-memory structures at
 * fixed byte offsets. It also resolves item paths from the names pool, finds and reads the
 * self-extract marker, and builds and splits volume file names. Each Store function first zeroes
 * the whole record, so bytes no field covers, such as header +43 to +46, are written as zero.
 */
#include "restore/archive_format.h"

#include <algorithm>
#include <cstring>

#include "platform/core/little_endian.h"

namespace restore {

namespace {

// Reads the word as signed, so stored values above INT32_MAX come back negative.
int32_t i32(const uint8_t* p) { return static_cast<int32_t>(platform::ReadLe32(p)); }

// A zero-terminated UTF-16 text in a fixed field of `chars` characters.
std::u16string fixed_text(const uint8_t* p, size_t chars) {
  std::u16string out;
  for (size_t i = 0; i < chars; ++i) {
    const char16_t c = platform::ReadLe16(p + 2 * i);
    // The text ends at the first zero unit or after `chars` units, so an unterminated field yields
    // all of its units.
    if (c == 0) break;
    out += c;
  }
  return out;
}
void put_fixed_text(uint8_t* p, size_t chars, const std::u16string& text) {
  // Clears the field, then copies at most chars - 1 units so the last unit stays zero: a 300-unit
  // description keeps its first 255.
  std::memset(p, 0, chars * 2);
  for (size_t i = 0; i < text.size() && i + 1 < chars; ++i) platform::WriteLe16(p + 2 * i, text[i]);
}

}  // namespace

void ArchivePosition::TrackArchivePosition(uint32_t n) {
  // Whole sectors of n go to sector and the rest to byte, and only a byte part above 512 carries.
  // From sector 0 byte 500, n = 524 gives sector 1 byte 512, while n = 525 gives byte 513, then
  // sector 2 byte 1.
  sector += static_cast<int32_t>(n / 512);
  byte += static_cast<int32_t>(n % 512);
  if (byte > 512) {
    sector += byte / 512;
    byte %= 512;
  }
}

ArchiveHeader ParseHeader(const uint8_t* p) {
  ArchiveHeader h;
  h.type = p[0];
  h.compression = p[1];
  h.encrypted = p[2];
  h.total_sectors = i32(p + 3);
  h.next_volume = {i32(p + 7), i32(p + 11)};
  h.split = i32(p + 15);
  h.table_volume = i32(p + 19);
  std::memcpy(h.passkey_check.data(), p + 23, 8);
  h.disk_count = i32(p + 31);
  h.file_count = i32(p + 35);
  h.folder_count = i32(p + 39);
  h.backup_time = static_cast<int64_t>(platform::ReadLe64(p + 47));
  h.no_unit_lookup = p[55];
  h.table = {i32(p + 57), i32(p + 61)};
  h.description = fixed_text(p + 65, 256);
  // Slot 0 of unit_counts is never used, and items 1 to 15 sit at +581 to +640, just before
  // changed_count.
  for (int k = 1; k <= kMaxUnitCountItems; ++k) h.unit_counts[k] = i32(p + 577 + 4 * k);
  h.changed_count = i32(p + 641);
  // Bytes +645 to +708 belong to no field, and names_length ends at +712, inside the 717-byte
  // header.
  h.names_length = i32(p + 709);
  return h;
}

void StoreHeader(const ArchiveHeader& h, uint8_t* p) {
  std::memset(p, 0, kHeaderSize);
  p[0] = h.type;
  p[1] = h.compression;
  p[2] = h.encrypted;
  platform::WriteLe32(p + 3, static_cast<uint32_t>(h.total_sectors));
  platform::WriteLe32(p + 7, static_cast<uint32_t>(h.next_volume.sector));
  platform::WriteLe32(p + 11, static_cast<uint32_t>(h.next_volume.byte));
  platform::WriteLe32(p + 15, static_cast<uint32_t>(h.split));
  platform::WriteLe32(p + 19, static_cast<uint32_t>(h.table_volume));
  std::memcpy(p + 23, h.passkey_check.data(), 8);
  platform::WriteLe32(p + 31, static_cast<uint32_t>(h.disk_count));
  platform::WriteLe32(p + 35, static_cast<uint32_t>(h.file_count));
  platform::WriteLe32(p + 39, static_cast<uint32_t>(h.folder_count));
  platform::WriteLe64(p + 47, static_cast<uint64_t>(h.backup_time));
  p[55] = h.no_unit_lookup;
  platform::WriteLe32(p + 57, static_cast<uint32_t>(h.table.sector));
  platform::WriteLe32(p + 61, static_cast<uint32_t>(h.table.byte));
  put_fixed_text(p + 65, 256, h.description);
  for (int k = 1; k <= kMaxUnitCountItems; ++k)
    platform::WriteLe32(p + 577 + 4 * k, static_cast<uint32_t>(h.unit_counts[k]));
  platform::WriteLe32(p + 641, static_cast<uint32_t>(h.changed_count));
  platform::WriteLe32(p + 709, static_cast<uint32_t>(h.names_length));
}

FileItemRecord ParseFileRecord(const uint8_t* p) {
  FileItemRecord r;
  r.selection = static_cast<int8_t>(p[0]);
  r.name_offset = platform::ReadLe32(p + 1);
  // name_length is one byte, so a file's name spans at most 255 units of the pool.
  r.name_length = p[5];
  r.size = static_cast<int64_t>(platform::ReadLe64(p + 6));
  r.data = {i32(p + 14), static_cast<int16_t>(platform::ReadLe16(p + 18))};
  r.attributes = platform::ReadLe32(p + 20);
  r.creation_time = platform::ReadLe64(p + 24);
  r.access_time = platform::ReadLe64(p + 32);
  r.write_time = platform::ReadLe64(p + 40);
  return r;
}

void StoreFileRecord(const FileItemRecord& r, uint8_t* p) {
  std::memset(p, 0, kFileRecordSize);
  p[0] = static_cast<uint8_t>(r.selection);
  platform::WriteLe32(p + 1, r.name_offset);
  p[5] = r.name_length;
  platform::WriteLe64(p + 6, static_cast<uint64_t>(r.size));
  platform::WriteLe32(p + 14, static_cast<uint32_t>(r.data.sector));
  platform::WriteLe16(p + 18, static_cast<uint16_t>(r.data.byte));
  platform::WriteLe32(p + 20, r.attributes);
  platform::WriteLe64(p + 24, r.creation_time);
  platform::WriteLe64(p + 32, r.access_time);
  platform::WriteLe64(p + 40, r.write_time);
}

FolderItemRecord ParseFolderRecord(const uint8_t* p) {
  FolderItemRecord r;
  r.kind = static_cast<int8_t>(p[0]);
  r.path_bytes = p[1];
  for (int i = 0; i < kMaxPathComponents; ++i)
    r.components[i] = static_cast<uint32_t>(platform::ReadLe(p + 2 + 3 * i, 3));
  r.size = static_cast<int64_t>(platform::ReadLe64(p + 98));
  r.data = {i32(p + 106), static_cast<int16_t>(platform::ReadLe16(p + 110))};
  r.attributes = platform::ReadLe32(p + 112);
  r.creation_time = platform::ReadLe64(p + 116);
  r.access_time = platform::ReadLe64(p + 124);
  r.write_time = platform::ReadLe64(p + 132);
  return r;
}

void StoreFolderRecord(const FolderItemRecord& r, uint8_t* p) {
  std::memset(p, 0, kFolderRecordSize);
  p[0] = static_cast<uint8_t>(r.kind);
  p[1] = r.path_bytes;
  for (int i = 0; i < kMaxPathComponents; ++i) {
    platform::WriteLe(p + 2 + 3 * i, r.components[i], 3);
  }
  platform::WriteLe64(p + 98, static_cast<uint64_t>(r.size));
  platform::WriteLe32(p + 106, static_cast<uint32_t>(r.data.sector));
  platform::WriteLe16(p + 110, static_cast<uint16_t>(r.data.byte));
  platform::WriteLe32(p + 112, r.attributes);
  platform::WriteLe64(p + 116, r.creation_time);
  platform::WriteLe64(p + 124, r.access_time);
  platform::WriteLe64(p + 132, r.write_time);
}

DiskItemRecord ParseDiskRecord(const uint8_t* p) {
  DiskItemRecord r;
  r.kind = static_cast<int8_t>(p[0]);
  r.disk_number = p[1];
  // model spans bytes +2 to +39 and drive_text +40 to +49; bytes +52 to +55 and +72 to +77 belong
  // to no field.
  r.model = fixed_text(p + 2, 19);
  r.drive_text = fixed_text(p + 40, 5);
  r.partition_type = platform::ReadLe16(p + 50);
  r.sectors_per_unit = i32(p + 56);
  r.first_sector = i32(p + 60);
  r.full_units = i32(p + 64);
  r.last_unit_sectors = i32(p + 68);
  return r;
}

void StoreDiskRecord(const DiskItemRecord& r, uint8_t* p) {
  std::memset(p, 0, kDiskRecordSize);
  p[0] = static_cast<uint8_t>(r.kind);
  p[1] = r.disk_number;
  // On store each text keeps one unit less than its field: 18 for model, 4 for drive_text.
  put_fixed_text(p + 2, 19, r.model);
  put_fixed_text(p + 40, 5, r.drive_text);
  platform::WriteLe16(p + 50, r.partition_type);
  platform::WriteLe32(p + 56, static_cast<uint32_t>(r.sectors_per_unit));
  platform::WriteLe32(p + 60, static_cast<uint32_t>(r.first_sector));
  platform::WriteLe32(p + 64, static_cast<uint32_t>(r.full_units));
  platform::WriteLe32(p + 68, static_cast<uint32_t>(r.last_unit_sectors));
}

BlockLocation ParseBlockLocation(const uint8_t* p) { return {i32(p), i32(p + 4)}; }

// Byte 0 of the 13-byte entry is not read.
ChangedBlockEntry ParseChangedBlockEntry(const uint8_t* p) { return {i32(p + 1), {i32(p + 5), i32(p + 9)}}; }

std::u16string FileRecordPath(const FileItemRecord& r, std::u16string_view names) {
  // A length running past the pool's end is cut there by substr.
  if (r.name_offset >= names.size()) return {};
  return std::u16string(names.substr(r.name_offset, r.name_length));
}

std::u16string FolderRecordPath(const FolderItemRecord& r, std::u16string_view names) {
  std::u16string path;
  // A trailing one or two bytes of path_bytes are dropped, so path_bytes 7 gives two components,
  // and at most 32 are used.
  const int count = std::min(r.component_count(), kMaxPathComponents);
  for (int i = 0; i < count; ++i) {
    if (i > 0) path += u'\\';
    const size_t start = r.components[i];
    // A component starting outside the pool adds no text, though the backslash before it is
    // already in the path.
    if (start >= names.size()) continue;
    size_t end = names.find(u'?', start);
    if (end == std::u16string_view::npos) end = names.size();
    // A component of 300 units up to the next '?' keeps only its first 44; with no '?' it runs to
    // the pool's end.
    path += names.substr(start, (end - start) % 256);
  }
  return path;
}

int64_t ParseMarkerOffset(std::string_view marker) {
  if (marker.substr(0, SelfExtractMarker.size()) != SelfExtractMarker) return -1;
  int64_t value = 0;
  size_t digits = 0;
  // At most ten digits are read, so the value fits int64, and a digit run is cut at its first
  // non-digit: marker then 123x gives 123.
  for (size_t i = SelfExtractMarker.size(); i < marker.size() && digits < 10; ++i, ++digits) {
    const char c = marker[i];
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  // A ten-digit value such as 3000000000 is refused, as is a marker with no digit.
  if (digits == 0 || value > INT32_MAX) return -1;
  return value;
}

size_t FindMarker(const std::vector<uint8_t>& file) {
  // Only the letters are searched for, and the first match in the file wins.
  const auto it = std::search(file.begin(), file.end(), SelfExtractMarker.begin(), SelfExtractMarker.end());
  return it == file.end() ? std::string::npos : static_cast<size_t>(it - file.begin());
}

std::u16string BuildVolumeName(std::u16string_view name, int32_t chain, int32_t volume) {
  auto number = [](int32_t v) {
    std::u16string out;
    for (char c : std::to_string(v)) out += static_cast<char16_t>(c);
    return out;
  };
  // Example: name Home, chain 2, volume 3 gives Yarv_Home_2_V3.yqb.
  return u"Yarv_" + std::u16string(name) + u"_" + number(chain) + u"_V" + number(volume) + u".yqb";
}

bool ParseVolumeName(std::u16string_view file_name, VolumeName& out) {
  // Resetting first means every false return leaves out empty and zero.
  out = {};
  constexpr std::u16string_view prefix = u"Yarv_";
  if (file_name.substr(0, prefix.size()) != prefix) {
    out.archiveName = std::u16string(file_name);
    return true;
  }
  // The archive name runs to the first underscore after the prefix, and the chain number must
  // follow it directly.
  const size_t name_end = file_name.find(u'_', prefix.size());
  if (name_end == std::u16string_view::npos) return false;
  auto number = [&](size_t& at, int32_t& value) {
    int64_t v = 0;
    size_t digits = 0;
    while (at < file_name.size() && file_name[at] >= u'0' && file_name[at] <= u'9') {
      v = v * 10 + (file_name[at] - u'0');
      // The check after each digit stops a number above INT32_MAX before the int64 can overflow.
      if (v > INT32_MAX) return false;
      ++at;
      ++digits;
    }
    value = static_cast<int32_t>(v);
    return digits > 0;
  };
  size_t at = name_end + 1;
  int32_t chain = 0, volume = 0;
  if (!number(at, chain)) return false;
  // In Yarv_Home_2_V3.yqb the chain is read from 2, the volume after _V from 3, stopping at the
  // dot.
  if (at + 1 >= file_name.size() || file_name[at] != u'_' || file_name[at + 1] != u'V') return false;
  at += 2;
  if (!number(at, volume)) return false;
  // The volume number must end the name or be followed by a dot, and what follows the dot is not
  // checked.
  if (at < file_name.size() && file_name[at] != u'.') return false;
  out.archiveName = std::u16string(file_name.substr(prefix.size(), name_end - prefix.size()));
  out.chainIndex = chain;
  out.volumeNumber = volume;
  return true;
}

}  // namespace restore
