/*
 * Reads a backup archive appended to a file: its header and catalogue of file, folder and disk
 * item records with a shared names pool, then the members of an incremental chain and the volume
 * files of split archives, and hands out each item's blocks decoded. ReadCatalog comes first and
 * fills the session's own copies of the records; OpenArchiveChain then opens members oldest first,
 * and set_member_count decides how many of them the block walks consult. File and folder data flow
 * through PositionMembersAtFile or PositionMembersAtFolder and ReadBlock; disk units go through
 * LocateChainBlock then ReadLocatedBlock, or CheckUnit. Each member keeps its own list of volumes,
 * which SeekInVolume extends lazily as read positions cross volume ends, and every failure passes
 * through fail, which records the message and result for error_detail and last_result.
 */
#include "restore/archive_session.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "platform/core/little_endian.h"
#include "platform/core/text.h"

namespace restore {

namespace {

// Limits that keep a hostile archive from making the reader loop or
// allocate without end; real archives stay far below them.
constexpr int32_t kMaxVolumes = 10000;
// How many times OpenNextVolume asks the prompt for one missing volume before giving up with
// VolumeCancelled.
constexpr int kMaxVolumePrompts = 16;
// Caps the header's changed-block count, so the table that LocateBlock allocates stays bounded.
constexpr int32_t kMaxChangedEntries = 1 << 24;

// Error messages are std::string, so paths are converted to UTF-8 before they go into them.
std::string narrow(const std::u16string& s) { return platform::to_utf8(s); }

// snprintf cuts longer output at 511 characters and always ends the buffer with a terminator, so
// the returned string is at most that long.
std::string format(const char* fmt, auto... args) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, fmt, args...);
  return buffer;
}

// A backup time (seconds since 1970) as "2022-04-15 05:20:00 UTC".
std::string utc_text(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // A time that gmtime_r cannot convert is shown as its plain number of seconds.
  if (!gmtime_r(&t, &parts)) return std::to_string(seconds);
  char text[40] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

}  // namespace

// A value outside the enumerators falls through the switch and gets "unknown".
const char* ArchiveResultName(ArchiveResult r) {
  switch (r) {
    case ArchiveResult::Ok: return "ok";
    case ArchiveResult::NoArchive: return "no archive is appended";
    case ArchiveResult::OpenFailed: return "a file of the archive cannot be opened";
    case ArchiveResult::Truncated: return "the archive is truncated";
    case ArchiveResult::BadHeader: return "the archive header is damaged";
    case ArchiveResult::BadRecord: return "an item record is damaged";
    case ArchiveResult::BadBlock: return "a data block is damaged";
    case ArchiveResult::BadTable: return "a block table is damaged";
    case ArchiveResult::VolumeCancelled: return "a volume was not supplied";
    case ArchiveResult::BadVolume: return "a volume file does not belong to the archive";
    case ArchiveResult::MissingBlock: return "a block is missing from the chain";
    case ArchiveResult::ReadFailed: return "a file of the archive cannot be read";
  }
  return "unknown";
}

// One opened volume file: archive positions volumeBase..end are in it.
struct ArchiveSession::Volume {
  std::unique_ptr<ArchiveFile> file;
  // The archive position of the volume file's first byte; a position p in this volume is read at
  // file offset p - volumeBase.
  int64_t volumeBase = 0;
  // One past the last archive position held: volumeBase plus the file's size.
  int64_t end = 0;
  int64_t next_base = 0;  // where the following volume's file begins, from this volume's header
};

// One chain member: its parsed header and catalogue, the volume files opened for it so far, and
// two read cursors in archive positions.
struct ArchiveSession::ChainMemberState {
  std::u16string path;
  int32_t chain = 0;
  ArchiveHeader header;
  std::vector<FileItemRecord> files;  // element 0 unused
  // Filled from index 1, like files and disks, so that indexes match folder item numbers.
  std::vector<FolderItemRecord> folders;
  std::vector<DiskItemRecord> disks;  // element 0 unused
  // This member's own names pool; position_members resolves the member's record paths against it,
  // not against the catalogue's pool.
  std::u16string memberNames;
  // Volume 0 is the member's own file, added by ReadChainMember; SeekInVolume appends the
  // following ones in order.
  std::vector<Volume> volumes;
  // The place of the member's next block in a walk back through the chain.
  bool has_walk = false;
  // Advanced by ReadFromPredecessor each time a block is taken from this member.
  int64_t walk = 0;
  // The sequential read position of an item's data.
  int64_t stream = 0;
};

// The session keeps a reference, so the ArchiveFiles object must outlive it.
ArchiveSession::ArchiveSession(ArchiveFiles& files) : files_io_(files) {}
ArchiveSession::~ArchiveSession() = default;

// Every error path returns through here; a later success does not clear detail_ or last_, so they
// describe the most recent failure.
ArchiveResult ArchiveSession::fail(ArchiveResult r, std::string detail) {
  detail_ = std::move(detail);
  last_ = r;
  return r;
}

// The youngest opened member, the last one pushed; callers check that members_ is not empty before
// calling.
ArchiveSession::ChainMemberState& ArchiveSession::current() { return *members_.back(); }

// Resets `out`, opens `path`, and validates the header at archiveOffset (the same offset for every
// member), then the catalogue that follows it; on success `out` holds volume 0 with the file left
// open. `catalog` is true only for the catalogue file: it alone reports NoArchive and supplies
// diskRecords.
ArchiveResult ArchiveSession::ReadChainMember(const std::u16string& path, int32_t chain, ChainMemberState& out,
                                              bool catalog) {
  out = ChainMemberState{};
  out.path = path;
  out.chain = chain;
  auto file = files_io_.open(path);
  if (!file) return fail(ArchiveResult::OpenFailed, narrow(path) + ": cannot be opened");
  const int64_t size = file->size();
  const std::string where = narrow(path);
  // archiveOffset comes from the caller of ReadCatalog, so it is checked against the real file
  // size before anything is read.
  if (archiveOffset < 0 || archiveOffset > size)
    return fail(ArchiveResult::BadHeader,
                format("%s: the archive offset %" PRId64 " lies outside the file of %" PRId64 " bytes", where.c_str(),
                       archiveOffset, size));
  // An offset exactly at the end means nothing is appended; for a chain member that case falls
  // through to the Truncated check below.
  if (catalog && archiveOffset == size)
    return fail(ArchiveResult::NoArchive, where + ": no archive is appended to this file");
  if (size - archiveOffset < static_cast<int64_t>(kHeaderSize))
    return fail(ArchiveResult::Truncated, format("%s: %" PRId64 " bytes after offset %" PRId64
                                                 " cannot hold the 717-byte header",
                                                 where.c_str(), size - archiveOffset, archiveOffset));
  std::vector<uint8_t> raw(kHeaderSize);
  if (file->read_at(archiveOffset, raw.data(), kHeaderSize) != static_cast<int64_t>(kHeaderSize))
    return fail(ArchiveResult::ReadFailed, where + ": the header cannot be read");
  ArchiveHeader& h = out.header;
  h = ParseHeader(raw.data());
  // Reports the header offset, field name and value of the first field found out of range.
  auto bad_field = [&](int offset, const char* what, int64_t value) {
    return fail(ArchiveResult::BadHeader,
                format("%s: header +%d (%s) holds %" PRId64, where.c_str(), offset, what, value));
  };
  // Counts are checked for sign before catalog_bytes is computed from them, since a negative count
  // would corrupt that sum and the allocation sized by it.
  if (h.compression > 2) return bad_field(1, "compression", h.compression);
  if (h.file_count < 0) return bad_field(35, "file count", h.file_count);
  if (h.folder_count < 0) return bad_field(39, "folder count", h.folder_count);
  // disk_count is capped at kMaxUnitCountItems because each disk record j is matched against
  // unit_counts[j] below.
  if (h.disk_count < 0 || h.disk_count > kMaxUnitCountItems) return bad_field(31, "disk item count", h.disk_count);
  if (h.names_length < 0) return bad_field(709, "names length", h.names_length);
  if (h.split < 0) return bad_field(15, "split", h.split);
  for (int k = 1; k <= kMaxUnitCountItems; ++k)
    if (h.unit_counts[k] < 0) return bad_field(577 + 4 * k, "unit count", h.unit_counts[k]);
  if (h.changed_count < 0 || h.changed_count > kMaxChangedEntries)
    return bad_field(641, "changed-block count", h.changed_count);
  // Records, then the names pool as 16-bit code units plus one more unit; e.g. 2 files, 1 folder,
  // no disks and 10 name characters need 2 * kFileRecordSize + kFolderRecordSize + 22 bytes. The
  // int32 counts are widened to int64 before multiplying, so the sum cannot overflow.
  const int64_t catalog_bytes = int64_t{h.file_count} * kFileRecordSize + int64_t{h.folder_count} * kFolderRecordSize +
                                int64_t{h.disk_count} * kDiskRecordSize + (int64_t{h.names_length} + 1) * 2;
  const int64_t records_at = archiveOffset + static_cast<int64_t>(kHeaderSize);
  // Compared with what the file really holds after the header, so the buffer below is never larger
  // than the file.
  if (catalog_bytes > size - records_at)
    return fail(ArchiveResult::Truncated,
                format("%s: the catalogue of %d files, %d folders, %d disk items and %d name characters needs %" PRId64
                       " bytes, the file holds %" PRId64 " after the header",
                       where.c_str(), h.file_count, h.folder_count, h.disk_count, h.names_length, catalog_bytes,
                       size - records_at));
  std::vector<uint8_t> cat(static_cast<size_t>(catalog_bytes));
  if (file->read_at(records_at, cat.data(), cat.size()) != catalog_bytes)
    return fail(ArchiveResult::ReadFailed, where + ": the catalogue cannot be read");
  const uint8_t* p = cat.data();
  // The names pool follows the file, folder and disk records in that order.
  const uint8_t* names_at = p + int64_t{h.file_count} * kFileRecordSize + int64_t{h.folder_count} * kFolderRecordSize +
                            int64_t{h.disk_count} * kDiskRecordSize;
  out.memberNames.resize(static_cast<size_t>(h.names_length));
  // Only names_length units are kept; the extra unit counted in catalog_bytes is read but not
  // stored.
  for (int32_t i = 0; i < h.names_length; ++i)
    out.memberNames[i] = platform::ReadLe16(names_at + 2 * i);

  const int64_t record_base = records_at;
  // Sized count + 1 so that record k sits at index k, the item number used everywhere else.
  out.files.resize(static_cast<size_t>(h.file_count) + 1);
  for (int32_t k = 1; k <= h.file_count; ++k, p += kFileRecordSize) {
    FileItemRecord& r = out.files[k] = ParseFileRecord(p);
    // The file position of this record, used only in messages.
    const int64_t at = record_base + int64_t{k - 1} * kFileRecordSize;
    // Widened to int64 so that a huge offset plus length cannot wrap around and pass the check.
    if (int64_t{r.name_offset} + r.name_length > h.names_length)
      return fail(ArchiveResult::BadRecord,
                  format("%s: file record %d at %" PRId64 ": its name (+1 offset %u, +5 length %u) lies outside the "
                         "names pool of %d characters",
                         where.c_str(), k, at, r.name_offset, r.name_length, h.names_length));
    if (r.size < 0)
      return fail(ArchiveResult::BadRecord,
                  format("%s: file record %d at %" PRId64 ": size +6 is %" PRId64, where.c_str(), k, at, r.size));
  }
  out.folders.resize(static_cast<size_t>(h.folder_count) + 1);
  for (int32_t i = 1; i <= h.folder_count; ++i, p += kFolderRecordSize) {
    FolderItemRecord& r = out.folders[i] = ParseFolderRecord(p);
    const int64_t at = record_base + int64_t{h.file_count} * kFileRecordSize + int64_t{i - 1} * kFolderRecordSize;
    // The path list length is bounded before its components are checked against the names pool.
    if (r.path_bytes > 3 * kMaxPathComponents)
      return fail(ArchiveResult::BadRecord, format("%s: folder record %d at %" PRId64 ": path list length +1 is %u (96 at most)",
                                                   where.c_str(), i, at, r.path_bytes));
    for (int c = 0; c < r.component_count(); ++c)
      if (r.components[c] >= static_cast<uint32_t>(std::max(h.names_length, 0)))
        return fail(ArchiveResult::BadRecord,
                    format("%s: folder record %d at %" PRId64 ": path component %d starts at %u, past the names pool "
                           "of %d characters",
                           where.c_str(), i, at, c + 1, r.components[c], h.names_length));
  }
  // Every member's disk records are read: a chain member must describe the
  // same extents as the archive being restored.
  out.disks.assign(static_cast<size_t>(h.disk_count) + 1, DiskItemRecord{});
  for (int32_t j = 1; j <= h.disk_count; ++j, p += kDiskRecordSize) {
    DiskItemRecord& r = out.disks[j] = ParseDiskRecord(p);
    const int64_t at = record_base + int64_t{h.file_count} * kFileRecordSize +
                       int64_t{h.folder_count} * kFolderRecordSize + int64_t{j - 1} * kDiskRecordSize;
    // All fields must be non-negative, and a record with full units needs a nonzero unit size.
    const bool shape_ok = r.sectors_per_unit >= 0 && r.full_units >= 0 && r.last_unit_sectors >= 0 &&
                          r.first_sector >= 0 && (r.full_units == 0 || r.sectors_per_unit > 0);
    if (!shape_ok)
      return fail(ArchiveResult::BadRecord,
                  format("%s: disk record %d at %" PRId64 ": sectors per unit %d, first sector %d, full units %d, "
                         "last unit %d sectors",
                         where.c_str(), j, at, r.sectors_per_unit, r.first_sector, r.full_units,
                         r.last_unit_sectors));
    // The header's per-item unit counts are what LocateBlock uses to index the location table, so
    // each must agree with its disk record.
    if (r.unit_count() != h.unit_counts[j])
      return fail(ArchiveResult::BadRecord,
                  format("%s: disk record %d has %" PRId64 " units, header +%d counts %d", where.c_str(), j,
                         r.unit_count(), 577 + 4 * j, h.unit_counts[j]));
  }
  // Only the catalogue's disk records become the reference that chain_member_mismatch compares
  // later members against.
  if (catalog) diskRecords = out.disks;
  Volume v;
  v.volumeBase = 0;
  v.end = size;
  // The archive position where volume 1 begins, taken from this header; SeekInVolume uses it when
  // it opens that volume.
  v.next_base = h.next_volume.offset();
  v.file = std::move(file);
  out.volumes.push_back(std::move(v));
  return ArchiveResult::Ok;
}

// Any open chain is closed first, since its members belong to the previous catalogue.
// archiveOffset is set before ReadChainMember, which reads it.
ArchiveResult ArchiveSession::ReadCatalog(const std::u16string& path, int64_t archive_offset) {
  CloseChainMembers();
  ownPath = path;
  archiveOffset = archive_offset;
  ChainMemberState m;
  const ArchiveResult r = ReadChainMember(path, 0, m, true);
  if (r != ArchiveResult::Ok) return r;
  header_ = m.header;
  // The temporary member's opened file is dropped when `m` goes out of scope; OpenArchiveChain
  // opens the file again as a member.
  fileRecords = std::move(m.files);
  folderRecords = std::move(m.folders);
  namesText = std::move(m.memberNames);
  // A new header needs a new passkey check before encrypted blocks can be decoded.
  keyed_ = false;
  return ArchiveResult::Ok;
}

bool ArchiveSession::VerifyPasskey(std::u16string_view passkey) {
  // On failure keyed_ is false, and decode then refuses every block of an encrypted archive.
  keyed_ = restore::VerifyPasskey(passkey, header_, key_);
  return keyed_;
}

// Why member `i` of a chain cannot be one of this archive's chain, or
// empty. A chain starts from a full archive and goes on with incremental
// members; every member describes the same disk and partition extents. A
// member that breaks this (an incremental file where the full archive should
// be, or a member of another chain) would leave units of an item unwritten
// or fill them from another backup.
std::string ArchiveSession::chain_member_mismatch(const ChainMemberState& m, int32_t i) const {
  if (i == 0 && m.header.type != 0)
    return format("member 0 of the chain is not a full archive (header +0 holds %u): no member holds the units "
                  "and blocks that the later members leave unchanged",
                  m.header.type);
  if (i > 0 && m.header.type == 0)
    return format("member %d of the chain is a full archive (header +0 holds 0), not an incremental member", i);
  // Equal counts also keep the m.disks.at(j) lookups below in range.
  if (m.header.disk_count != header_.disk_count)
    return format("member %d of the chain holds %d disk or partition items, the archive being restored %d: the "
                  "files of two chains are mixed",
                  i, m.header.disk_count, header_.disk_count);
  for (int32_t j = 1; j <= header_.disk_count; ++j) {
    const DiskItemRecord& a = m.disks.at(j);
    const DiskItemRecord& b = diskRecords.at(j);
    if (a.first_sector != b.first_sector || a.sectors_per_unit != b.sectors_per_unit ||
        a.full_units != b.full_units || a.last_unit_sectors != b.last_unit_sectors)
      return format("member %d of the chain describes disk item %d as %" PRId64 " sectors from sector %d in units "
                    "of %d; the archive being restored as %" PRId64 " sectors from sector %d in units of %d: the "
                    "files of two chains are mixed",
                    i, j, a.extent_sectors(), a.first_sector, a.sectors_per_unit, b.extent_sectors(), b.first_sector,
                    b.sectors_per_unit);
  }
  // An empty string means the member fits the chain.
  return std::string();
}

// A full archive, or chain index 0, is read alone from its own file; otherwise members 0 through
// chainIndex are opened by name from the archive's folder, e.g. chain index 2 opens members 0, 1
// and 2, the last being the archive's own file read again. Any failing member clears members_, so
// no partly opened chain remains.
ArchiveResult ArchiveSession::OpenArchiveChain(VolumePrompt prompt) {
  members_.clear();
  chosen_folder_.clear();
  prompt_ = std::move(prompt);
  archiveFolder = ArchiveParentPath(ownPath);
  // The chain index and archive name come from the file name, not from the header.
  if (!ParseVolumeName(ArchivePathLeaf(ownPath), name_))
    return fail(ArchiveResult::OpenFailed, narrow(ownPath) + ": the file name does not name a volume");
  if (header_.type != 0 && name_.chainIndex == 0)
    return fail(ArchiveResult::BadHeader,
                format("%s: the archive is an incremental member (header +0 holds %u), but its file name names no "
                       "chain member after the full archive it builds on",
                       narrow(ownPath).c_str(), header_.type));
  if (header_.type == 0 || name_.chainIndex == 0) {
    auto m = std::make_unique<ChainMemberState>();
    const ArchiveResult r = ReadChainMember(ownPath, name_.chainIndex, *m, false);
    if (r != ArchiveResult::Ok) return r;
    members_.push_back(std::move(m));
  } else {
    for (int32_t i = 0; i <= name_.chainIndex; ++i) {
      // Each member's first volume (volume 0) in the archive's folder, joined with a backslash.
      const std::u16string path =
          (archiveFolder.empty() ? u"" : archiveFolder + u"\\") + BuildVolumeName(name_.archiveName, i, 0);
      auto m = std::make_unique<ChainMemberState>();
      const ArchiveResult r = ReadChainMember(path, i, *m, false);
      // A member that cannot be opened is reported with its chain index instead of the bare open
      // failure.
      if (r == ArchiveResult::OpenFailed) {
        members_.clear();
        return fail(r, format("member %d of the incremental chain, %s, is missing", i, narrow(path).c_str()));
      }
      if (r != ArchiveResult::Ok) {
        members_.clear();
        return r;
      }
      // decode uses the catalogue's compression and encryption for every member's blocks, so each
      // member must match them.
      if (m->header.compression != header_.compression || (m->header.encrypted != 0) != (header_.encrypted != 0)) {
        members_.clear();
        return fail(ArchiveResult::BadHeader,
                    format("%s: member %d stores compression %u, encryption %u; the archive %u, %u",
                           narrow(path).c_str(), i, m->header.compression, m->header.encrypted, header_.compression,
                           header_.encrypted));
      }
      std::string mismatch = chain_member_mismatch(*m, i);
      // Members are made one after the other: an older member made later
      // than a newer one comes from another chain.
      if (mismatch.empty() && i > 0 && members_.back()->header.backup_time > m->header.backup_time)
        mismatch = format("member %d of the chain was made at %s, before member %d (made at %s): the files of two "
                          "chains are mixed",
                          i, utc_text(m->header.backup_time).c_str(), i - 1,
                          utc_text(members_.back()->header.backup_time).c_str());
      if (!mismatch.empty()) {
        members_.clear();
        return fail(ArchiveResult::BadHeader, narrow(path) + ": " + mismatch);
      }
      members_.push_back(std::move(m));
    }
  }
  // With memberCount 0 the walks consult no member until set_member_count is called.
  memberCount = 0;
  return ArchiveResult::Ok;
}

std::u16string ArchiveSession::member_path(int m) const {
  // An index outside the opened members gives an empty path.
  return m >= 0 && m < static_cast<int>(members_.size()) ? members_[m]->path : std::u16string();
}

void ArchiveSession::CloseChainMembers() {
  members_.clear();
  memberCount = 0;
  // Makes ReadLocatedBlock fail with BadTable until a unit is located again.
  located_member_ = -1;
}

// Volume 0 is the member's own file. Later volumes are sought in the archive's folder, then in the
// folder the user last supplied, then by asking the prompt up to kMaxVolumePrompts times; a folder
// that works is remembered for the next volume.
ArchiveResult ArchiveSession::OpenNextVolume(ChainMemberState& m, int32_t volume, std::unique_ptr<ArchiveFile>& file) {
  if (volume == 0) {
    file = files_io_.open(m.path);
    if (!file) return fail(ArchiveResult::OpenFailed, narrow(m.path) + ": cannot be opened");
    return ArchiveResult::Ok;
  }
  const std::u16string leaf = BuildVolumeName(name_.archiveName, m.chain, volume);
  auto join = [](const std::u16string& folder, const std::u16string& name) {
    return folder.empty() ? name : folder + u"\\" + name;
  };
  file = files_io_.open(join(archiveFolder, leaf));
  if (!file && !chosen_folder_.empty()) file = files_io_.open(join(chosen_folder_, leaf));
  for (int asked = 0; !file; ++asked) {
    // Without a prompt the first miss already ends with VolumeCancelled.
    if (!prompt_ || asked == kMaxVolumePrompts)
      return fail(ArchiveResult::VolumeCancelled, "volume " + narrow(leaf) + " was not found");
    auto folder = prompt_(leaf);
    if (!folder) return fail(ArchiveResult::VolumeCancelled, "volume " + narrow(leaf) + " was not supplied");
    file = files_io_.open(join(*folder, leaf));
    if (file) chosen_folder_ = *folder;
  }
  return ArchiveResult::Ok;
}

// Positions are archive positions. Volume v holds volumeBase..end, and each volume after the first
// begins with a header, so its data starts at volumeBase + kHeaderSize. E.g. with volume 0 ending
// at 1000 and volume 1 based at 1000, position 1000 moves to 1000 + kHeaderSize; a position beyond
// every opened volume opens the following ones one by one until one holds it.
ArchiveResult ArchiveSession::SeekInVolume(ChainMemberState& m, int64_t& position, size_t n, const char* what,
                                           Volume*& out) {
  if (position < 0)
    return fail(ArchiveResult::BadTable, format("%s: %s at the negative position %" PRId64, narrow(m.path).c_str(),
                                                what, position));
  // The volume that holds the position: the last one that starts at or before it.
  size_t v = 0;
  for (;;) {
    // A volume's own positions begin after its header.
    while (v + 1 < m.volumes.size() && m.volumes[v + 1].volumeBase + static_cast<int64_t>(kHeaderSize) <= position) ++v;
    Volume& vol = m.volumes[v];
    // An archive that is not split has no following volume; the range check after the loop then
    // reports Truncated.
    if (position < vol.end || !m.header.is_split()) break;
    if (v + 1 < m.volumes.size()) {
      // Between this volume's end and the next one's header.
      if (position == vol.end) {
        position = m.volumes[v + 1].volumeBase + static_cast<int64_t>(kHeaderSize);
        continue;
      }
      // Only a position exactly at a volume's end is moved across; one further on that is still
      // short of the next volume's data is rejected.
      return fail(ArchiveResult::BadTable, format("%s: %s at %" PRId64 " lies between volume %zu and the data of volume %zu",
                                                  narrow(m.path).c_str(), what, position, v, v + 1));
    }
    // Bounds the loop when volume headers keep chaining onward.
    if (m.volumes.size() >= static_cast<size_t>(kMaxVolumes))
      return fail(ArchiveResult::BadVolume, format("%s: more than %d volumes", narrow(m.path).c_str(), kMaxVolumes));
    // Open the following volume: it starts where this volume's header says.
    Volume next;
    // The new volume's index is the number of volumes opened so far.
    const ArchiveResult r = OpenNextVolume(m, static_cast<int32_t>(m.volumes.size()), next.file);
    if (r != ArchiveResult::Ok) return r;
    const std::u16string leaf = BuildVolumeName(name_.archiveName, m.chain, static_cast<int32_t>(m.volumes.size()));
    uint8_t raw[kHeaderSize];
    // The volume's header is read only to learn where the volume after it begins.
    if (next.file->read_at(0, raw, kHeaderSize) != static_cast<int64_t>(kHeaderSize))
      return fail(ArchiveResult::Truncated, narrow(leaf) + ": too short for its 717-byte header");
    next.volumeBase = vol.next_base;
    // Each volume must start at or after the previous one's end, so bases never go backwards and
    // every new volume moves the search forward.
    if (next.volumeBase < vol.end)
      return fail(ArchiveResult::BadVolume,
                  format("%s: the volume before it says it starts at %" PRId64 ", inside that volume (which ends at %" PRId64 ")",
                         narrow(leaf).c_str(), next.volumeBase, vol.end));
    next.end = next.volumeBase + next.file->size();
    next.next_base = ParseHeader(raw).next_volume.offset();
    // `vol` does not survive the push.
    const bool at_end = position == vol.end;
    m.volumes.push_back(std::move(next));
    if (at_end) position = m.volumes.back().volumeBase + static_cast<int64_t>(kHeaderSize);
  }
  Volume& vol = m.volumes[v];
  // All n bytes must lie inside the one chosen volume; a field that would continue into the next
  // volume file is reported as Truncated.
  if (position < vol.volumeBase || static_cast<int64_t>(n) > vol.end - position)
    return fail(ArchiveResult::Truncated,
                format("%s: %s of %zu bytes at %" PRId64 " runs past the end of volume %zu at %" PRId64,
                       narrow(m.path).c_str(), what, n, position, v, vol.end));
  out = &vol;
  return ArchiveResult::Ok;
}

// Reads all n bytes from the single volume SeekInVolume chose, at file offset position -
// volumeBase; `position` is advanced only when the whole read succeeds.
ArchiveResult ArchiveSession::ReadSpanningVolumes(ChainMemberState& m, int64_t& position, uint8_t* buffer, size_t n,
                                                  const char* what) {
  Volume* vol = nullptr;
  const ArchiveResult r = SeekInVolume(m, position, n, what, vol);
  if (r != ArchiveResult::Ok) return r;
  const int64_t got = vol->file->read_at(position - vol->volumeBase, buffer, n);
  if (got != static_cast<int64_t>(n))
    return fail(ArchiveResult::ReadFailed, format("%s: %s at %" PRId64 " cannot be read", narrow(m.path).c_str(), what,
                                                  position));
  position += static_cast<int64_t>(n);
  return ArchiveResult::Ok;
}

// A block is a little-endian 16-bit length word followed by that many stored bytes; e.g. word
// 0x0200 reads 512 bytes and advances the position by 514. A word of 0 or above kMaxStoredBlock
// consumes only the word and leaves `stored` empty for the caller to treat as a reference.
ArchiveResult ArchiveSession::read_framed(ChainMemberState& m, int64_t& position, std::vector<uint8_t>& stored,
                                          uint16_t& length_word, const char* what) {
  uint8_t word[2];
  ArchiveResult r = ReadSpanningVolumes(m, position, word, 2, what);
  if (r != ArchiveResult::Ok) return r;
  length_word = platform::ReadLe16(word);
  stored.clear();
  if (length_word == 0 || length_word > kMaxStoredBlock) return ArchiveResult::Ok;
  stored.resize(length_word);
  return ReadSpanningVolumes(m, position, stored.data(), length_word, what);
}

ArchiveResult ArchiveSession::position_members(bool folder, const std::u16string& path) {
  // A full archive has no older members to walk, so nothing is positioned.
  if (header_.type == 0) return ArchiveResult::Ok;
  const int count = std::min<int>(memberCount, static_cast<int>(members_.size()));
  // For each consulted member, the first record whose path (in that member's own names) equals
  // `path` sets its walk cursor; a member without a match, or whose record holds sector 0, gets no
  // walk.
  for (int m = count - 1; m >= 0; --m) {
    ChainMemberState& mm = *members_[m];
    mm.has_walk = false;
    auto match = [&](const auto& records, auto path_of) {
      for (size_t j = 1; j < records.size(); ++j)
        if (path_of(records[j], mm.memberNames) == path) {
          mm.walk = records[j].data.offset();
          mm.has_walk = records[j].data.sector != 0;
          return;
        }
    };
    if (folder) match(mm.folders, FolderRecordPath);
    else match(mm.files, FileRecordPath);
  }
  return ArchiveResult::Ok;
}

ArchiveResult ArchiveSession::PositionMembersAtFile(int k) {
  if (members_.empty()) return fail(ArchiveResult::OpenFailed, "the archive is not open");
  if (k < 1 || k >= static_cast<int>(fileRecords.size()))
    return fail(ArchiveResult::BadRecord, format("file item %d does not exist", k));
  position_members(false, FilePath(k));
  // The item's own blocks are read from the youngest member, starting at the catalogue record's
  // data position.
  current().stream = fileRecords[k].data.offset();
  return ArchiveResult::Ok;
}

ArchiveResult ArchiveSession::PositionMembersAtFolder(int i) {
  if (members_.empty()) return fail(ArchiveResult::OpenFailed, "the archive is not open");
  if (i < 1 || i >= static_cast<int>(folderRecords.size()))
    return fail(ArchiveResult::BadRecord, format("folder item %d does not exist", i));
  position_members(true, FolderPath(i));
  current().stream = folderRecords[i].data.offset();
  return ArchiveResult::Ok;
}

// Tries the consulted members from youngest to oldest, skipping those without a walk. A block
// whose word exceeds kMaxStoredBlock is itself a reference, so the search goes on to the next
// older member, that member's cursor having moved past the word; if none remains the result is
// MissingBlock with `stored` emptied.
ArchiveResult ArchiveSession::ReadFromPredecessor(std::vector<uint8_t>& stored) {
  const int count = std::min<int>(memberCount, static_cast<int>(members_.size()));
  for (int m = count - 1; m >= 0; --m) {
    ChainMemberState& mm = *members_[m];
    if (!mm.has_walk) continue;
    uint16_t word = 0;
    const ArchiveResult r = read_framed(mm, mm.walk, stored, word, "a block of an older member");
    if (r != ArchiveResult::Ok) return r;
    if (word <= kMaxStoredBlock) return ArchiveResult::Ok;  // data, or an empty block that ends the search
  }
  stored.clear();
  return fail(ArchiveResult::MissingBlock, "a block refers to an older member of the chain, and none holds it");
}

// Encrypted archives need a verified passkey; the catalogue's compression and key apply to blocks
// of every member.
ArchiveResult ArchiveSession::decode(std::vector<uint8_t>& stored, size_t expected, std::vector<uint8_t>& decoded) {
  if (header_.encrypted && !keyed_)
    return fail(ArchiveResult::BadBlock, "the archive is encrypted and no passkey was verified");
  const DecodeResult d = DecodeBlock(stored, header_.compression, header_.encrypted ? &key_ : nullptr, expected, decoded);
  if (d != DecodeResult::Ok)
    return fail(ArchiveResult::BadBlock, format("%s: a block of %zu stored bytes (%zu expected after decoding): %s",
                                                narrow(ownPath).c_str(), stored.size(), expected,
                                                DecodeResultText(d)));
  return ArchiveResult::Ok;
}

// Reads the next block at the youngest member's stream cursor and advances it, so successive calls
// hand out an item's blocks in order.
ArchiveResult ArchiveSession::ReadBlock(size_t expected, std::vector<uint8_t>& decoded) {
  if (members_.empty()) return fail(ArchiveResult::OpenFailed, "the archive is not open");
  ChainMemberState& m = current();
  std::vector<uint8_t> stored;
  uint16_t word = 0;
  ArchiveResult r = read_framed(m, m.stream, stored, word, "a block");
  if (r != ArchiveResult::Ok) return r;
  if (word == 0 || word > kMaxStoredBlock) {
    // A reference: the block is the next one of the youngest older member,
    // framed as that member stored it. The length the reference announces
    // need not be that member's length word (a writer may announce the
    // decoded length of a block the older member holds compressed): the
    // decoder and the item's expected size judge the block.
    r = ReadFromPredecessor(stored);
    if (r != ArchiveResult::Ok) return r;
  }
  return decode(stored, expected, decoded);
}

// Looks up unit `unit` of disk item `item` in member `m`; `sum` counts the units of all earlier
// items. The full archive's member 0 reads a location table entry: e.g. with 100 units in item 1,
// unit 3 of item 2 is entry 102. A location with sector 0 means the unit is not stored there.
ArchiveResult ArchiveSession::LocateBlock(int m, int item, int64_t unit, bool& found, int64_t& position) {
  found = false;
  ChainMemberState& mm = *members_[m];
  const ArchiveHeader& h = mm.header;
  if (item < 1 || item > kMaxUnitCountItems)
    return fail(ArchiveResult::BadTable, format("disk item %d has no unit count in the header", item));
  int64_t sum = 0;
  for (int k = 1; k < item; ++k) sum += h.unit_counts[k];
  int64_t at = h.table.offset();
  if (m == 0 && h.type == 0) {
    // Units are numbered from 1 up to the header's count for the item.
    if (unit < 1 || unit > h.unit_counts[item])
      return fail(ArchiveResult::BadTable, format("%s: unit %" PRId64 " of disk item %d is past its %d units",
                                                  narrow(mm.path).c_str(), unit, item, h.unit_counts[item]));
    at += (sum + unit - 1) * static_cast<int64_t>(kBlockLocationSize);
    uint8_t raw[kBlockLocationSize];
    const ArchiveResult r = ReadSpanningVolumes(mm, at, raw, sizeof raw, "the block location table");
    if (r != ArchiveResult::Ok) return r;
    const BlockLocation p = ParseBlockLocation(raw);
    if (p.sector == 0) return ArchiveResult::Ok;
    found = true;
    position = p.offset();
    return ArchiveResult::Ok;
  }
  if (h.changed_count == 0) return ArchiveResult::Ok;
  at += sum;
  // changed_count was capped at kMaxChangedEntries when the header was read, bounding this buffer.
  std::vector<uint8_t> table(static_cast<size_t>(h.changed_count) * kChangedBlockEntrySize);
  const ArchiveResult r = ReadSpanningVolumes(mm, at, table.data(), table.size(), "the changed-block table");
  if (r != ArchiveResult::Ok) return r;
  for (int32_t e = 0; e < h.changed_count; ++e) {
    const ChangedBlockEntry entry = ParseChangedBlockEntry(table.data() + e * kChangedBlockEntrySize);
    // The first entry for the unit decides; one whose sector is 0 leaves `found` false without
    // looking further.
    if (entry.unit == unit) {
      if (entry.data.sector == 0) return ArchiveResult::Ok;
      found = true;
      position = entry.data.offset();
      return ArchiveResult::Ok;
    }
  }
  return ArchiveResult::Ok;
}

// Searches the consulted members from youngest to oldest and records the first that holds the
// unit, with the block's position, for ReadLocatedBlock.
ArchiveResult ArchiveSession::LocateChainBlock(int item, int64_t unit, bool& found) {
  found = false;
  located_member_ = -1;
  if (members_.empty()) return fail(ArchiveResult::OpenFailed, "the archive is not open");
  // A full archive that does without unit lookup leaves `found` false.
  if (header_.type == 0 && header_.no_unit_lookup) return ArchiveResult::Ok;
  const int count = std::min<int>(memberCount, static_cast<int>(members_.size()));
  for (int m = count - 1; m >= 0; --m) {
    int64_t position = 0;
    const ArchiveResult r = LocateBlock(m, item, unit, found, position);
    if (r != ArchiveResult::Ok) return r;
    if (found) {
      located_member_ = m;
      locatedPosition = position;
      return ArchiveResult::Ok;
    }
  }
  return ArchiveResult::Ok;
}

// Reads at locatedPosition and advances it, so repeated calls hand out the unit's blocks in order.
// References are not followed here: a word of 0 or above kMaxStoredBlock is BadBlock.
ArchiveResult ArchiveSession::ReadLocatedBlock(size_t expected, std::vector<uint8_t>& decoded) {
  if (located_member_ < 0 || located_member_ >= static_cast<int>(members_.size()))
    return fail(ArchiveResult::BadTable, "no unit is located");
  ChainMemberState& m = *members_[located_member_];
  std::vector<uint8_t> stored;
  uint16_t word = 0;
  const ArchiveResult r = read_framed(m, locatedPosition, stored, word, "a block of a disk item");
  if (r != ArchiveResult::Ok) return r;
  if (word == 0 || word > kMaxStoredBlock)
    return fail(ArchiveResult::BadBlock, format("%s: a located block has the length word 0x%04x (1..0x8000 expected)",
                                                narrow(m.path).c_str(), word));
  return decode(stored, expected, decoded);
}

// Walks one length word per kBlockSectors sectors, the last block covering the rest, on a local
// copy of the position, so locatedPosition is left where LocateChainBlock put it.
ArchiveResult ArchiveSession::CheckUnit(int item, int64_t unit, int64_t sectors, bool& found) {
  ArchiveResult r = LocateChainBlock(item, unit, found);
  if (r != ArchiveResult::Ok || !found) return r;
  ChainMemberState& m = *members_[located_member_];
  int64_t at = locatedPosition;
  for (int64_t done = 0; done < sectors; done += kBlockSectors) {
    // The byte count the block's sectors need, which an uncompressed block's length word must
    // equal.
    const int64_t bytes = std::min<int64_t>(kBlockSectors, sectors - done) * static_cast<int64_t>(kSectorSize);
    uint8_t word[2];
    const int64_t word_at = at;
    r = ReadSpanningVolumes(m, at, word, 2, "a block of a disk item");
    if (r != ArchiveResult::Ok) return r;
    const uint32_t length = platform::ReadLe16(word);
    // Uncompressed blocks hold exactly their sectors' bytes.
    if (length == 0 || length > kMaxStoredBlock ||
        (header_.compression == static_cast<uint8_t>(Compression::None) && length != bytes))
      return fail(ArchiveResult::BadBlock,
                  format("%s: block %" PRId64 " of unit %" PRId64 " of disk item %d at %" PRId64
                         " has the length word 0x%04x",
                         narrow(m.path).c_str(), done / kBlockSectors + 1, unit, item, word_at, length));
    Volume* vol = nullptr;
    // Checks that the block body lies whole in one volume, opening or prompting for volumes as
    // needed, without reading it.
    r = SeekInVolume(m, at, length, "a block of a disk item", vol);
    if (r != ArchiveResult::Ok) return r;
    at += length;
  }
  return ArchiveResult::Ok;
}

ArchiveResult ArchiveSession::LoadBlockTable() {
  if (members_.empty()) return fail(ArchiveResult::OpenFailed, "the archive is not open");
  // An incremental archive uses the youngest member's table, a full archive member 0's.
  ChainMemberState& m = header_.type != 0 ? current() : *members_.front();
  // Unsplit archives, and tables in volume 0, need no other file.
  if (!m.header.is_split() || m.header.table_volume <= 0) return ArchiveResult::Ok;
  if (m.header.table_volume >= kMaxVolumes)
    return fail(ArchiveResult::BadHeader, format("header +19 names volume %d", m.header.table_volume));
  std::unique_ptr<ArchiveFile> file;
  // Opening may prompt the user and remembers the folder found in chosen_folder_, which later
  // volume opens reuse; the file itself is closed again on return.
  return OpenNextVolume(m, m.header.table_volume, file);
}

}  // namespace restore
