/*
 * Builds FAT images with mkfs.fat in a temporary file, optionally placed at a byte offset inside a
 * larger disk file, and exposes them both to the driver under test (device, mount) and to external
 * tools (mtools, fsck.fat). The remaining helpers write and read whole files through a
 * VolumeDriver and parse mdir, mattrib and fsck.fat output into plain values. ok_ becomes true
 * only after every build step succeeds, so callers check it before using the image. The destructor
 * removes the file.
 */
#include "fat_fixture.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "tests/support/text_pattern.h"

namespace fat_test {

FatImage::FatImage(int fat_bits, uint32_t sector_size, uint64_t kib, uint64_t offset, const std::string& extra)
    : offset_(offset), volume_bytes_(kib * 1024), sector_size_(sector_size) {
  char templ[] = "/tmp/fat-test-XXXXXX";
  int fd = mkstemp(templ);
  if (fd < 0) return;
  close(fd);
  // The path is kept as soon as mkstemp has reserved it, so the destructor removes the file even
  // when a later step fails.
  path_ = templ;
  std::string volume = offset ? path_ + ".vol" : path_;
  // The volume file is removed first so that mkfs.fat -C creates it afresh.
  unlink(volume.c_str());
  std::string cmd = "mkfs.fat -C -F " + std::to_string(fat_bits) + " -S " + std::to_string(sector_size) + " " +
                    extra + " " + Quote(volume) + " " + std::to_string(kib);
  CommandResult r = Shell(cmd);
  if (r.status != 0) return;
  if (offset) {
    // The volume goes into a larger disk file at `offset`, with room behind it.
    if (truncate(path_.c_str(), off_t(offset + volume_bytes_ + (1 << 20))) != 0) return;
    // conv=notrunc keeps the larger truncated disk size, and oflag=seek_bytes makes seek count
    // bytes rather than 64K blocks.
    r = Shell("dd if=" + Quote(volume) + " of=" + Quote(path_) + " bs=64K conv=notrunc,sparse status=none oflag=seek_bytes seek=" +
            std::to_string(offset));
    unlink(volume.c_str());
    if (r.status != 0) return;
  }
  ok_ = true;
}

FatImage::~FatImage() {
  if (!path_.empty()) unlink(path_.c_str());
}

std::string FatImage::mtools_image() const {
  // The "@@" suffix gives mtools the byte offset of the volume, e.g. offset 1048576 appends
  // "@@1048576"; with no offset the bare path is used.
  return "-i " + Quote(path_ + (offset_ ? "@@" + std::to_string(offset_) : std::string()));
}

std::shared_ptr<platform::BlockDevice> FatImage::device() const {
  std::shared_ptr<platform::BlockDevice> disk = platform::FileBlockDevice::open(path_, sector_size_);
  // With an offset, the driver sees only volume_bytes_ starting at offset_, not the padding around
  // it.
  if (!disk || !offset_) return disk;
  return std::make_shared<platform::WindowBlockDevice>(disk, offset_, volume_bytes_);
}

std::unique_ptr<platform::fs::VolumeDriver> FatImage::mount(DWORD* error) const {
  DWORD e = 0;
  // FixedClock makes the timestamps the driver writes deterministic; the error code is passed out
  // even on success.
  auto v = platform::fs::fat::Mount(device(), FixedClock(), &e);
  if (error) *error = e;
  return v;
}

CommandResult FatImage::fsck() const {
  if (!offset_) return Shell("fsck.fat -n " + Quote(path_));
  // fsck.fat is given the volume alone, so its bytes are first copied to a side file that is
  // deleted afterwards.
  std::string copy = path_ + ".fsck";
  Shell("dd if=" + Quote(path_) + " of=" + Quote(copy) + " bs=64K status=none iflag=skip_bytes,count_bytes skip=" +
      std::to_string(offset_) + " count=" + std::to_string(volume_bytes_));
  CommandResult r = Shell("fsck.fat -n " + Quote(copy));
  unlink(copy.c_str());
  return r;
}

CommandResult FatImage::mtools_read(const std::string& dos_path) const {
  return Shell("mcopy -n " + mtools_image() + " " + Quote("::" + dos_path) + " -");
}

std::vector<uint8_t> FatImage::raw() const {
  std::ifstream in(path_, std::ios::binary);
  // Returns the whole disk file, including any leading offset and trailing padding.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

platform::fs::fat::MountOptions FixedClock() {
  platform::fs::fat::MountOptions o;
  o.now = [] { return kFixedNow; };
  return o;
}

platform::fs::VolumePath P(std::initializer_list<const char16_t*> parts) {
  platform::fs::VolumePath p;
  for (auto* s : parts) p.emplace_back(s);
  return p;
}

std::string U8(const std::u16string& s) { return platform::to_utf8(s); }

DWORD WriteFile(platform::fs::VolumeDriver& v, const platform::fs::VolumePath& path, const std::vector<uint8_t>& data,
                size_t chunk) {
  if (DWORD e = v.create_file(path, 0)) return e;
  std::unique_ptr<platform::fs::OpenFile> f;
  if (DWORD e = v.open(path, true, &f)) return e;
  // chunk must be nonzero or the loop never advances; for example, 5000 bytes with chunk 2048 are
  // written as 2048, 2048 and 904 bytes at offsets 0, 2048 and 4096.
  for (size_t at = 0; at < data.size(); at += chunk)
    if (DWORD e = f->write(at, data.data() + at, std::min(chunk, data.size() - at))) return e;
  return ERROR_SUCCESS;
}

DWORD ReadFile(platform::fs::VolumeDriver& v, const platform::fs::VolumePath& path, std::vector<uint8_t>* data) {
  std::unique_ptr<platform::fs::OpenFile> f;
  if (DWORD e = v.open(path, false, &f)) return e;
  data->assign(f->size(), 0);
  size_t done = 0;
  if (DWORD e = f->read(0, data->data(), data->size(), &done)) return e;
  // A read shorter than the reported size counts as an error rather than returning partial data.
  if (done != data->size()) return ERROR_HANDLE_EOF;
  return ERROR_SUCCESS;
}

std::vector<MdirRow> Mdir(const FatImage& image, const std::string& dos_folder) {
  std::vector<MdirRow> rows;
  CommandResult r = Shell("mdir -a " + image.mtools_image() + " " + Quote("::" + dos_folder));
  std::istringstream in(r.output);
  std::string line;
  // "NAME     EXT       size YYYY-MM-DD  HH:MM  long name"; the name takes
  // 12 columns, counted in characters (a short name's OEM letters past ASCII
  // are two bytes of UTF-8 each).
  static const std::string row(R"(^( +)(<DIR>|[0-9][0-9 ]*) +([0-9]{4}-[0-9]{2}-[0-9]{2}) +([ 0-9][0-9]:[0-9]{2})(?:  (.*\S))? *$)");
  // Returns the byte offset just past `count` characters: each step moves past one lead byte and
  // then any UTF-8 continuation bytes (10xxxxxx).
  auto columns = [](const std::string& text, size_t count) {
    size_t at = 0;
    for (size_t column = 0; column < count && at < text.size(); ++column)
      for (++at; at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;) ++at;
    return at;
  };
  while (std::getline(in, line)) {
    const size_t base_end = columns(line, 8), name_end = columns(line, 12);
    // Header, summary and short lines fail this test, because column 8 must be the space between
    // base name and extension.
    if (name_end >= line.size() || line[base_end] != ' ') continue;
    test_support::PatternMatch m;
    if (!test_support::WholeMatch(line.substr(name_end), row, &m)) continue;
    MdirRow rec;
    std::string base = line.substr(0, base_end), ext = line.substr(base_end + 1, name_end - base_end - 1);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    if (base == "." || base == "..") continue;
    rec.short_name = ext.empty() ? base : base + "." + ext;
    rec.directory = m[2] == "<DIR>";
    if (!rec.directory) {
      std::string digits;
      // Spaces inside the size field are dropped, so "6 144" becomes 6144.
      for (char c : std::string(m[2]))
        if (c != ' ') digits += c;
      rec.size = std::stoull(digits);
    }
    rec.date = m[3];
    rec.time = m[4];
    // A space-padded hour is zero-filled, turning " 9:05" into "09:05".
    if (rec.time[0] == ' ') rec.time[0] = '0';
    rec.long_name = m[5];
    rows.push_back(rec);
  }
  return rows;
}

std::string Mattrib(const FatImage& image, const std::string& dos_path) {
  CommandResult r = Shell("mattrib " + image.mtools_image() + " " + Quote("::" + dos_path));
  size_t at = r.output.find("::");
  std::string letters;
  // The attribute letters come before the "::" path; if "::" is absent, at is npos and every
  // non-space character of the output is kept.
  for (size_t i = 0; i < at && i < r.output.size(); ++i)
    if (r.output[i] != ' ') letters += r.output[i];
  return letters;
}

bool FsckClusters(const CommandResult& r, uint64_t* used, uint64_t* total) {
  static const std::string summary(R"(([0-9]+) files?, ([0-9]+)/([0-9]+) clusters)");
  test_support::PatternMatch m;
  // Matches the fsck.fat summary "N files, used/total clusters" and returns false if it is absent,
  // leaving both outputs unset.
  if (!test_support::Search(r.output, summary, &m)) return false;
  *used = std::stoull(m[2]);
  *total = std::stoull(m[3]);
  return true;
}

}  // namespace fat_test
