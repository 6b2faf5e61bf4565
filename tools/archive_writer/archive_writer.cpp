/*
 * Builds a backup archive as one or more volume files. Write lays out an optional program prefix,
 * then a zero-filled space for the catalogue, then the blocks of every file, folder and disk item,
 * then an optional unit table. Once every position is known, it goes back and patches the
 * catalogue and each later volume's header. VolumeStream keeps one running position across all
 * volumes, so each recorded location is a sector and byte offset in that single run, and it starts
 * a new volume only between fields. EncodeBlock compresses and optionally encrypts each block, and
 * PatchMarker stamps a program copy with its own length.
 */
#include "tools/archive_writer/archive_writer.h"

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/core/text.h"
#include "restore/block_codec.h"

namespace archive_writer {

using restore::ArchivePosition;
using restore::Compression;
using restore::kBlockBytes;
using restore::kHeaderSize;

// Replaces the last four characters with ".EXE", whatever they were, so "tool.exe" becomes
// "tool.EXE"; names shorter than four characters come back unchanged.
std::string SelfExtractingName(const std::string& program_file_name) {
  if (program_file_name.size() < 4) return program_file_name;
  return program_file_name.substr(0, program_file_name.size() - 4) + ".EXE";
}

namespace {

// Splits a running byte position into a 512-byte sector number and the byte within that sector;
// position 1300 gives sector 2, byte 276.
ArchivePosition position_of(int64_t offset) {
  return {static_cast<int32_t>(offset / 512), static_cast<int32_t>(offset % 512)};
}

// The archive's bytes as one run of positions cut into volume files; a
// field is never split between two volumes.
class VolumeStream {
 public:
  // Holds the options by reference, so they must outlive the stream; no file is opened until
  // open_first.
  VolumeStream(const Options& o, const std::string& folder) : o_(o), folder_(folder) {}

  // Must be called before any other write. It opens volume 0 under first_file_name when one is
  // set, or else under the built name for index 0. It then records base 0 and writes the prefix,
  // so the archive proper starts right after the prefix.
  bool open_first(std::string& error) {
    const std::string leaf = o_.first_file_name.empty()
                                 ? platform::to_utf8(restore::BuildVolumeName(platform::to_utf16(o_.name), o_.chain, 0))
                                 : o_.first_file_name;
    if (!open_file(leaf, error)) return false;
    bases_.push_back(0);
    write_raw(o_.prefix.data(), o_.prefix.size());
    return true;
  }

  // Room for the catalogue in the first volume, written later with patch().
  void reserve(size_t n) {
    // The zeros count toward the running position like any other bytes, so every later position
    // already allows for the reserved space.
    const std::vector<uint8_t> zeros(n, 0);
    write_raw(zeros.data(), n);
  }

  // Writes one indivisible field, first moving to a new volume when a volume size is set and the
  // field would carry this volume past it. Suppose a volume holds its header space plus 900 bytes
  // and volume_size is 1000: a 200-byte field then opens the next volume. A volume holding nothing
  // beyond its header is never left, so an oversized field is written whole right after a fresh
  // header.
  bool field(const uint8_t* p, size_t n, std::string& error) {
    const int64_t used = pos_ - bases_.back();
    if (o_.volume_size > 0 && used + static_cast<int64_t>(n) > o_.volume_size && used > static_cast<int64_t>(kHeaderSize)) {
      if (!next_volume(error)) return false;
    }
    write_raw(p, n);
    return true;
  }

  // The running position across all volumes, counting the prefix, the catalogue space and every
  // later volume's header space.
  int64_t position() const { return pos_; }
  // Index of the volume now being written, counting from 0.
  int32_t volume() const { return static_cast<int32_t>(bases_.size()) - 1; }
  // bases()[0] is 0; each later entry is the running position where that volume's header space
  // begins.
  const std::vector<int64_t>& bases() const { return bases_; }
  const std::vector<std::string>& paths() const { return paths_; }

  // Overwrites bytes already written, at an offset inside one volume file rather than at a running
  // position. It moves that file's put pointer, which is why Write calls it only after all
  // appending is done.
  bool patch(size_t volume, int64_t offset_in_file, const uint8_t* p, size_t n) {
    std::fstream& f = *files_[volume];
    f.seekp(offset_in_file);
    f.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
    return static_cast<bool>(f);
  }

  // write_raw does not test the stream, so a failed write anywhere shows up here as that file's
  // error; checking stops at the first failing volume.
  bool close(std::string& error) {
    for (size_t i = 0; i < files_.size(); ++i) {
      files_[i]->flush();
      if (!*files_[i]) {
        error = "cannot write " + paths_[i];
        return false;
      }
      files_[i]->close();
    }
    return true;
  }

 private:
  // Creates or truncates the file inside the output folder; files_ and paths_ grow together, and
  // the callers then push the matching base.
  bool open_file(const std::string& leaf, std::string& error) {
    const std::string path = (std::filesystem::path(folder_) / leaf).string();
    auto f = std::make_unique<std::fstream>(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    if (!*f) {
      error = "cannot create " + path;
      return false;
    }
    files_.push_back(std::move(f));
    paths_.push_back(path);
    return true;
  }
  // Opens volume v, where v is the number of volumes so far. Later volumes are named from the
  // plain name, or from the ".EXE" form of first_file_name when one is set. The base recorded is
  // the position before the header space, which Write fills in at the end.
  bool next_volume(std::string& error) {
    const int32_t v = static_cast<int32_t>(bases_.size());
    const std::string name = o_.first_file_name.empty() ? o_.name : SelfExtractingName(o_.first_file_name);
    if (!open_file(platform::to_utf8(restore::BuildVolumeName(platform::to_utf16(name), o_.chain, v)), error))
      return false;
    bases_.push_back(pos_);
    reserve(kHeaderSize);
    return true;
  }
  // Appends to the newest volume and advances the running position; every byte of the archive
  // passes through here.
  void write_raw(const uint8_t* p, size_t n) {
    files_.back()->write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
    pos_ += static_cast<int64_t>(n);
  }

  const Options& o_;
  std::string folder_;
  // One open stream per volume, indexed by volume number, kept open until close so that patch can
  // reach any of them.
  std::vector<std::unique_ptr<std::fstream>> files_;
  std::vector<std::string> paths_;
  // Running start of each volume, parallel to files_ and paths_.
  std::vector<int64_t> bases_;
  int64_t pos_ = 0;
};

// The blocks of one item's bytes, framed; `older` blocks become references.
bool write_blocks(VolumeStream& out, const Options& o, const uint8_t* data, size_t n, bool refer, std::string& error) {
  std::vector<uint8_t> raw, stored;
  // Cuts the item into kBlockBytes chunks, the last one possibly shorter; an empty item writes
  // nothing. Each chunk becomes a two-byte little-endian length word followed by its stored bytes.
  for (size_t at = 0; at < n; at += kBlockBytes) {
    const size_t len = std::min<size_t>(kBlockBytes, n - at);
    raw.assign(data + at, data + at + len);
    if (!EncodeBlock(raw, o.compression, o.passkey, stored)) {
      error = "a block cannot be stored in this compression";
      return false;
    }
    // A referring block is still encoded, because its word carries the stored length plus
    // kMaxStoredBlock. EncodeBlock never returns more than kMaxStoredBlock bytes, so a data word
    // is at most kMaxStoredBlock and a reference word is always above it. No bytes follow a
    // reference.
    uint16_t word = static_cast<uint16_t>(stored.size());
    if (refer) word = static_cast<uint16_t>(restore::kMaxStoredBlock + stored.size());
    const uint8_t w[2] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
    if (!out.field(w, 2, error)) return false;
    // The length word and the data are separate fields, so a volume break may fall between them
    // but never inside the data.
    if (!refer && !out.field(stored.data(), stored.size(), error)) return false;
  }
  return true;
}

// Reads a disk item's extent either from its in-memory bytes or from a source file starting at
// source_offset. open must succeed before read, and the entry must outlive the reader.
class ExtentSource {
 public:
  bool open(const DiskEntry& d, std::string& error) {
    entry_ = &d;
    // The extent's full length. open refuses a source file too short to hold it, and in-memory
    // bytes of any other length, so that reads within the extent are backed by data.
    const int64_t need = d.record.extent_sectors() * 512;
    if (!d.source_path.empty()) {
      in_.open(d.source_path, std::ios::binary);
      if (!in_) {
        error = "cannot read " + d.source_path;
        return false;
      }
      // Seeks to the end only to measure the file; read seeks again before each access.
      in_.seekg(0, std::ios::end);
      if (static_cast<int64_t>(in_.tellg()) < d.source_offset + need) {
        error = d.source_path + " is shorter than the extent";
        return false;
      }
    } else if (static_cast<int64_t>(d.bytes.size()) != need) {
      error = "the extent's bytes do not match its record";
      return false;
    }
    return true;
  }
  // Fills out with n bytes starting at the given offset in the extent. The in-memory path copies
  // and returns true; the file path returns the stream state after the read.
  bool read(int64_t offset, size_t n, std::vector<uint8_t>& out) {
    out.resize(n);
    if (entry_->source_path.empty()) {
      std::memcpy(out.data(), entry_->bytes.data() + offset, n);
      return true;
    }
    in_.seekg(entry_->source_offset + offset);
    in_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
    return static_cast<bool>(in_);
  }

 private:
  const DiskEntry* entry_ = nullptr;
  std::ifstream in_;
};

}  // namespace

// Turns one raw block into its stored form: copied, run-length encoded or zlib-compressed
// according to the compression, then encrypted in place when a passkey is set. Returns false when
// compression fails, or when the result is empty or longer than kMaxStoredBlock.
bool EncodeBlock(const std::vector<uint8_t>& raw, Compression compression, const std::optional<std::u16string>& passkey,
                 std::vector<uint8_t>& stored) {
  switch (compression) {
    case Compression::None: stored = raw; break;
    case Compression::Rle: {
      stored = restore::EncodeRle(raw);
      if (stored.size() >= kBlockBytes) {
        // Only a full block may be stored as it is: the reader takes any
        // block of 0x7E00 bytes or more as uncompressed.
        if (raw.size() != kBlockBytes) return false;
        stored = raw;
      }
      break;
    }
    case Compression::Zlib: {
      // compressBound gives the largest output zlib can produce for this input, so compress2 has
      // room; length then shrinks to the bytes actually written.
      uLongf length = compressBound(static_cast<uLong>(raw.size()));
      stored.resize(length);
      if (compress2(stored.data(), &length, raw.data(), static_cast<uLong>(raw.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return false;
      stored.resize(length);
      break;
    }
  }
  // An empty raw block gives an empty stored block and is refused here. So is any result longer
  // than kMaxStoredBlock, which write_blocks relies on to keep data words apart from reference
  // words.
  if (stored.empty() || stored.size() > restore::kMaxStoredBlock) return false;
  // Encryption comes after compression, and the key is set up afresh from the passkey for every
  // block, with the buffer serving as both source and destination.
  if (passkey) {
    restore::BlowfishKey key;
    key.BlowfishSetKey(restore::PasskeyKey(*passkey));
    key.encrypt_buffer(stored.data(), stored.data(), stored.size());
  }
  return true;
}

// Writes the program's own byte length into the slot after the marker text, in decimal and padded
// with zeros, so a program of 123456 bytes gets "123456" there. The program's size is unchanged,
// so this number is also where an appended archive begins, matching archive_offset in Write. Fails
// when there is no marker, the slot runs past the end, or the digits plus one zero byte do not
// fit.
bool PatchMarker(std::vector<uint8_t>& program) {
  const size_t at = restore::FindMarker(program);
  if (at == std::string::npos || program.size() - at < restore::kMarkerSlotSize) return false;
  const std::string digits = std::to_string(program.size());
  const size_t start = at + restore::SelfExtractMarker.size();
  if (restore::SelfExtractMarker.size() + digits.size() + 1 > restore::kMarkerSlotSize) return false;
  // Clears the rest of the slot first, so shorter digits leave no stale text and are always
  // followed by at least one zero byte.
  std::fill(program.begin() + static_cast<std::ptrdiff_t>(start),
            program.begin() + static_cast<std::ptrdiff_t>(at + restore::kMarkerSlotSize), 0);
  std::copy(digits.begin(), digits.end(), program.begin() + static_cast<std::ptrdiff_t>(start));
  return true;
}

// Checks limits, builds the names pool and the records, writes all data through one VolumeStream,
// then patches the catalogue and the later headers. On any failure it returns false with error
// set, and volume files already created stay in folder.
bool Write(const Options& o, const std::vector<FileEntry>& files, const std::vector<FolderEntry>& folders,
           const std::vector<DiskEntry>& disks, const std::string& folder, Written& written, std::string& error) {
  if (disks.size() > restore::kMaxUnitCountItems) {
    error = "at most 15 disk items";
    return false;
  }
  // A chain member (any type other than 0) gets a changed-block table describing only disks[0], so
  // further disk items are refused.
  if (o.type != 0 && disks.size() > 1) {
    error = "a chain member holds at most one disk item";
    return false;
  }
  // The names pool: file paths, then folder components each ended by '?'.
  std::u16string names;
  std::vector<restore::FileItemRecord> file_records(files.size());
  for (size_t k = 0; k < files.size(); ++k) {
    // Name offsets and lengths count UTF-16 code units in the pool; the 255 limit matches the
    // one-byte name_length.
    if (files[k].path.size() > 255) {
      error = "a file path is longer than 255 characters";
      return false;
    }
    file_records[k].name_offset = static_cast<uint32_t>(names.size());
    file_records[k].name_length = static_cast<uint8_t>(files[k].path.size());
    names += files[k].path;
  }
  std::vector<restore::FolderItemRecord> folder_records(folders.size());
  for (size_t i = 0; i < folders.size(); ++i) {
    if (folders[i].components.size() > restore::kMaxPathComponents) {
      error = "a folder path has more than 32 parts";
      return false;
    }
    // path_bytes is three times the component count. Each entry of components is a pool offset,
    // and every component ends with its own '?', so components a and bb add "a?bb?" to the pool.
    folder_records[i].path_bytes = static_cast<uint8_t>(3 * folders[i].components.size());
    for (size_t c = 0; c < folders[i].components.size(); ++c) {
      folder_records[i].components[c] = static_cast<uint32_t>(names.size());
      names += folders[i].components[c] + u"?";
    }
  }
  // Keeps the whole pool, and so every offset into it, below 2^24 code units.
  if (names.size() >= (1u << 24)) {
    error = "the names pool is too large";
    return false;
  }

  restore::ArchiveHeader h;
  h.type = o.type;
  h.compression = static_cast<uint8_t>(o.compression);
  h.encrypted = o.passkey ? 1 : 0;
  // A volume size raises split to at least 1; without one, the option's value passes through
  // unchanged.
  h.split = o.volume_size > 0 ? std::max(o.split, 1) : o.split;
  h.description = o.description;
  h.backup_time = o.backup_time;
  h.no_unit_lookup = o.no_unit_lookup;
  h.file_count = static_cast<int32_t>(files.size());
  h.folder_count = static_cast<int32_t>(folders.size());
  h.disk_count = static_cast<int32_t>(disks.size());
  h.names_length = static_cast<int32_t>(names.size());
  // The header carries the first 8 bytes of kPasskeyCheckText, encrypted with the same
  // passkey-derived key that every block uses.
  if (o.passkey) {
    restore::BlowfishKey key;
    key.BlowfishSetKey(restore::PasskeyKey(*o.passkey));
    key.encrypt_buffer(reinterpret_cast<const uint8_t*>(restore::kPasskeyCheckText.data()), h.passkey_check.data(), 8);
  }
  // Counts whole 512-byte sectors of file and folder data (integer division) plus each disk
  // extent. Disk unit counts go into unit_counts from index 1, one slot per disk item.
  int64_t total_sectors = 0;
  for (const auto& f : files) total_sectors += static_cast<int64_t>(f.data.size()) / 512;
  for (const auto& f : folders) total_sectors += static_cast<int64_t>(f.data.size()) / 512;
  for (size_t j = 0; j < disks.size(); ++j) {
    total_sectors += disks[j].record.extent_sectors();
    h.unit_counts[j + 1] = static_cast<int32_t>(disks[j].record.unit_count());
  }
  // The header field is clamped to INT32_MAX, while written.total_sectors gets the full count.
  h.total_sectors = static_cast<int32_t>(std::min<int64_t>(total_sectors, INT32_MAX));

  // Creates the folder when missing; this overload of create_directories throws on failure rather
  // than returning false.
  std::filesystem::create_directories(folder);
  VolumeStream out(o, folder);
  if (!out.open_first(error)) return false;
  // The archive proper starts after the prefix, so this equals the prefix length and is where the
  // catalogue is patched later.
  const int64_t archive_offset = out.position();
  // The catalogue's size is known before any data goes out: the header, the fixed-size records,
  // and the names pool at two bytes a code unit plus one zero code unit. With one file and a
  // 10-unit pool it is kHeaderSize + kFileRecordSize + 22 bytes. Reserving it now makes every data
  // position final.
  const size_t catalog_bytes = kHeaderSize + files.size() * restore::kFileRecordSize +
                               folders.size() * restore::kFolderRecordSize + disks.size() * restore::kDiskRecordSize +
                               (names.size() + 1) * 2;
  out.reserve(catalog_bytes);

  for (size_t k = 0; k < files.size(); ++k) {
    // Taken from the running position just before the item's blocks are written.
    file_records[k].data = position_of(out.position());
    file_records[k].size = static_cast<int64_t>(files[k].data.size());
    file_records[k].selection = files[k].selection;
    file_records[k].attributes = files[k].attributes;
    file_records[k].creation_time = files[k].times.creation;
    file_records[k].access_time = files[k].times.access;
    file_records[k].write_time = files[k].times.write;
    if (!write_blocks(out, o, files[k].data.data(), files[k].data.size(), files[k].refer_to_older, error)) return false;
  }
  for (size_t i = 0; i < folders.size(); ++i) {
    auto& r = folder_records[i];
    r.kind = folders[i].kind;
    // A folder gets size -2 and writes no blocks, but it still records the current position.
    r.size = folders[i].is_folder ? -2 : static_cast<int64_t>(folders[i].data.size());
    r.data = position_of(out.position());
    r.attributes = folders[i].attributes;
    r.creation_time = folders[i].times.creation;
    r.access_time = folders[i].times.access;
    r.write_time = folders[i].times.write;
    if (!folders[i].is_folder &&
        !write_blocks(out, o, folders[i].data.data(), folders[i].data.size(), folders[i].refer_to_older, error))
      return false;
  }
  // Disk items: each stored unit's blocks; the table entry points at the
  // unit's first length word.
  std::vector<std::vector<int64_t>> unit_positions(disks.size());
  std::vector<uint8_t> raw, stored;
  for (size_t j = 0; j < disks.size(); ++j) {
    const auto& d = disks[j];
    ExtentSource source;
    if (!source.open(d, error)) return false;
    const int64_t units = d.record.unit_count();
    unit_positions[j].assign(static_cast<size_t>(units), 0);
    // With no units listed, every unit is stored; otherwise only the listed ones, numbered from 1,
    // and a unit listed twice is still stored once.
    std::vector<bool> wanted(static_cast<size_t>(units), d.units.empty());
    for (int64_t u : d.units) {
      if (u < 1 || u > units) {
        error = "a listed unit is outside the disk item";
        return false;
      }
      wanted[static_cast<size_t>(u - 1)] = true;
    }
    for (int64_t u = 1; u <= units; ++u) {
      if (!wanted[static_cast<size_t>(u - 1)]) continue;
      // A stored unit's position is never 0, because the catalogue space always comes first, so 0
      // can mark a unit left out when the table is built below.
      unit_positions[j][static_cast<size_t>(u - 1)] = out.position();
      // Units lie sectors_per_unit sectors apart within the extent: with 64 sectors a unit, unit 3
      // starts at byte 2 * 64 * 512 = 65536.
      const int64_t first = (u - 1) * d.record.sectors_per_unit * 512;
      const int64_t bytes = d.record.unit_sectors(u) * 512;
      for (int64_t at = 0; at < bytes; at += kBlockBytes) {
        const size_t len = static_cast<size_t>(std::min<int64_t>(kBlockBytes, bytes - at));
        if (!source.read(first + at, len, raw)) {
          error = "cannot read the extent of disk item " + std::to_string(j + 1);
          return false;
        }
        if (!EncodeBlock(raw, o.compression, o.passkey, stored)) {
          error = "a block cannot be stored in this compression";
          return false;
        }
        // Disk blocks always use the plain length-word form, never the reference form.
        const uint8_t w[2] = {static_cast<uint8_t>(stored.size()), static_cast<uint8_t>(stored.size() >> 8)};
        if (!out.field(w, 2, error) || !out.field(stored.data(), stored.size(), error)) return false;
      }
    }
  }
  // The table: one location per unit of every item (full archive), or the
  // changed-block entries of the member's one item.
  if (!disks.empty()) {
    std::vector<uint8_t> table;
    // Appends v as four little-endian bytes.
    auto put32 = [&](int32_t v) {
      for (int s = 0; s < 32; s += 8) table.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> s));
    };
    // Full archive: eight bytes per unit, for every disk in order, with sector 0 and byte 0 for
    // units that were not stored.
    if (o.type == 0) {
      for (const auto& positions : unit_positions)
        for (int64_t p : positions) {
          const ArchivePosition at = p ? position_of(p) : ArchivePosition{};
          put32(at.sector);
          put32(at.byte);
        }
    } else {
      for (size_t u = 0; u < unit_positions[0].size(); ++u) {
        if (!unit_positions[0][u]) continue;
        const ArchivePosition at = position_of(unit_positions[0][u]);
        table.push_back(0);
        put32(static_cast<int32_t>(u + 1));
        put32(at.sector);
        put32(at.byte);
        ++h.changed_count;
      }
    }
    if (!table.empty()) {
      // One field, so that the table never straddles two volumes.
      if (!out.field(table.data(), table.size(), error)) return false;
      // Computed after the write because the field may have opened a new volume; position minus
      // size is then where the table really starts, and volume() is the volume that holds it.
      h.table = position_of(out.position() - static_cast<int64_t>(table.size()));
      h.table_volume = out.volume();
    }
  }

  // The catalogue, now that every position is known, and each volume's
  // header with the start of the volume after it.
  const auto& bases = out.bases();
  // Zero-filled, so the two bytes after the names pool end it with a zero code unit.
  std::vector<uint8_t> cat(catalog_bytes, 0);
  // Volume 0's header points at the start of volume 1, or keeps the default when there is only one
  // volume.
  h.next_volume = bases.size() > 1 ? position_of(bases[1]) : ArchivePosition{};
  restore::StoreHeader(h, cat.data());
  uint8_t* p = cat.data() + kHeaderSize;
  for (const auto& r : file_records) {
    restore::StoreFileRecord(r, p);
    p += restore::kFileRecordSize;
  }
  for (const auto& r : folder_records) {
    restore::StoreFolderRecord(r, p);
    p += restore::kFolderRecordSize;
  }
  for (const auto& d : disks) {
    restore::StoreDiskRecord(d.record, p);
    p += restore::kDiskRecordSize;
  }
  // Names are stored as little-endian UTF-16.
  for (char16_t c : names) {
    *p++ = static_cast<uint8_t>(c);
    *p++ = static_cast<uint8_t>(c >> 8);
  }
  if (!out.patch(0, archive_offset, cat.data(), cat.size())) {
    error = "cannot write the catalogue";
    return false;
  }
  // Each later volume gets a copy of the same header whose next_volume points one volume further
  // on (the default on the last volume), written over that volume's reserved space at file offset
  // 0.
  for (size_t v = 1; v < bases.size(); ++v) {
    restore::ArchiveHeader vh = h;
    vh.next_volume = v + 1 < bases.size() ? position_of(bases[v + 1]) : ArchivePosition{};
    uint8_t raw_header[kHeaderSize];
    restore::StoreHeader(vh, raw_header);
    if (!out.patch(v, 0, raw_header, kHeaderSize)) {
      error = "cannot write a volume header";
      return false;
    }
  }
  // Outputs are reported only after close succeeds; written.files lists the volume paths in volume
  // order.
  if (!out.close(error)) return false;
  written.files = out.paths();
  written.archive_offset = archive_offset;
  written.total_sectors = total_sectors;
  return true;
}

}  // namespace archive_writer
