/*
 * Builds test ISO images with xorriso from a scratch tree, then patches the image bytes to make
 * multi-extent files, sparse large files and damaged records. Each patcher reads the whole image
 * into a string and finds the primary and supplementary volume descriptors from block 16 on. It
 * walks directory records by path from each tree's root and writes the image back. RewriteRecords
 * parses a directory into records and lays them out again, while ForEachRecord patches a record at
 * its byte offset without moving anything. The xorriso and mtools copies plus CompareTrees serve
 * as the oracles, and TempFolder owns the scratch space.
 */
#include "fixture_iso.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "disk/fixture_images.h"
#include "tests/support/shell.h"
#include "tests/support/temp_folder.h"

namespace iso_fixture {

namespace fs = std::filesystem;
using test_support::Quote;
using test_support::Shell;

namespace {

void WriteHostFile(const std::string& path, const std::string& content) {
  // Parent folders are made first, so nested paths such as "/SUB/FILE.TXT" appended to the tree
  // folder can be written.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string ReadHostFile(const std::string& path) {
  // Reads the file as raw bytes; a file that cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::map<std::string, fs::path> Listing(const std::string& root) {
  std::map<std::string, fs::path> entries;
  for (auto& entry : fs::recursive_directory_iterator(root)) {
    // Keys are paths relative to the root, with a trailing "/" for folders, so a folder and a file
    // of the same name stay distinct.
    entries[fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : "")] = entry.path();
  }
  return entries;
}

}  // namespace

TempFolder::TempFolder() {
  path = test_support::MakeTempFolder("usbwriter-test");
}
TempFolder::~TempFolder() {
  std::error_code ec;
  // Owner rights are added before removal because xorriso extractions can be read-only; the
  // error_code overload does not throw when the path is gone.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  Shell("chmod -R u+rwX " + Quote(path) + " && rm -rf " + Quote(path));
}

void MakeIso(const IsoSpec& spec, const std::string& iso) {
  std::string tree = iso + ".tree";
  // The tree folder sits beside the image as iso + ".tree" and is wiped first, so files from an
  // earlier run cannot end up in the image.
  fs::remove_all(tree);
  // A new image, not an update of one left by an earlier build.
  fs::remove(iso);
  fs::create_directories(tree);
  for (const TreeFile& f : spec.files) {
    WriteHostFile(tree + f.path, f.content);
    // The mtime is applied after the content is written, since writing the file would reset it.
    if (!f.mtime.empty()) Shell("touch -d " + Quote(f.mtime) + " " + Quote(tree + f.path));
  }
  std::string command = "TZ=UTC xorriso -outdev " + Quote(iso) + " -blank as_needed -rockridge off -joliet " +
                        (spec.joliet ? "on" : "off") + " -volid " + Quote(spec.volumeId) + " -map " +
                        Quote(tree) + " /";
  if (spec.boot != BootKind::None) {
    std::string image = spec.bootImage;
    std::string emulation = "no_emulation";
    // A diskette-emulation image is zero-padded to 1,474,560 bytes, the 1.44 MB floppy size; a
    // no-emulation image keeps the length it was given.
    if (spec.boot == BootKind::Diskette144) {
      image.resize(1474560, '\0');
      emulation = "diskette";
    }
    std::string bootFile = iso + ".boot";
    WriteHostFile(bootFile, image);
    command += " -map " + Quote(bootFile) + " /BOOT.IMG -boot_image any bin_path=/BOOT.IMG"
               " -boot_image any emul_type=" + emulation;
  }
  command += " -commit";
  std::string out;
  // ASSERT_EQ returns from MakeIso on failure and logs the command together with xorriso's output.
  ASSERT_EQ(Shell(command + " 2>&1", &out), 0) << command << "\n" << out;
}

namespace {

// The ISO 9660 logical block size; every extent and descriptor offset below is counted in these
// blocks.
constexpr size_t kBlock = 2048;

uint32_t Le32(const std::string& b, size_t at) {
  // Little-endian read. The top byte is widened to uint32_t before the 24-bit shift, so a value of
  // 0x80 or more does not shift into the sign of an int. For example, the bytes 00 08 00 00 give
  // 2048.
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 | static_cast<uint8_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// A both-endian 32-bit field (ISO 9660 7.3.3).
void PutBoth32(std::string& b, size_t at, uint32_t v) {
  // Writes the little-endian half at at..at+3 and its big-endian mirror at at+4..at+7. For v =
  // 0x12345678, that gives 78 56 34 12 followed by 12 34 56 78.
  for (int i = 0; i < 4; ++i) {
    b[at + i] = static_cast<char>(v >> (8 * i));
    b[at + 7 - i] = static_cast<char>(v >> (8 * i));
  }
}

// The records of one directory: its extent, its size and the raw records.
struct Directory {
  // The directory's first block, its data length in bytes, and every record including "." and
  // "..".
  uint32_t block = 0;
  uint32_t size = 0;
  std::vector<std::string> records;
};

Directory ReadDirectory(const std::string& image, uint32_t block) {
  Directory d;
  d.block = block;
  // The size comes from the directory's own "." record, the first record of its extent, whose data
  // length sits at offset 10.
  d.size = Le32(image, block * kBlock + 10);
  for (size_t p = 0; p < d.size;) {
    const size_t at = block * kBlock + p;
    uint8_t length = static_cast<uint8_t>(image[at]);
    // A zero length byte marks padding up to the end of the block, so reading jumps to the next
    // boundary; p = 2040 becomes 2048.
    if (length == 0) {
      p = (p / kBlock + 1) * kBlock;
      continue;
    }
    d.records.push_back(image.substr(at, length));
    p += length;
  }
  return d;
}

// Lays the records out again in the directory's blocks (a record never
// crosses a block); false when they no longer fit.
bool WriteDirectory(std::string& image, const Directory& d) {
  std::string bytes(d.size, '\0');
  size_t p = 0;
  for (const std::string& r : d.records) {
    // A record that would cross a block boundary moves to the next block. For example, with p =
    // 2000 and a 60-byte record, block 0 differs from block 1, so p becomes 2048.
    if (p / kBlock != (p + r.size() - 1) / kBlock) p = (p / kBlock + 1) * kBlock;
    // The directory keeps its original size, so adding records can run out of room; the caller
    // asserts on false.
    if (p + r.size() > bytes.size()) return false;
    bytes.replace(p, r.size(), r);
    p += r.size();
  }
  // Writes all d.size bytes, zeros in the gaps included, over the directory's extent.
  image.replace(d.block * kBlock, bytes.size(), bytes);
  return true;
}

// The record's name as text: Joliet UCS-2 big-endian narrowed, the ";1" cut.
std::string RecordName(const std::string& r, bool joliet) {
  // Byte 32 holds the identifier's length, and the identifier starts at byte 33.
  std::string id = r.substr(33, static_cast<uint8_t>(r[32]));
  std::string name;
  if (joliet) {
    // Keeps the low byte of each big-endian UCS-2 pair, which gives the plain text for names made
    // of ASCII characters.
    for (size_t i = 0; i + 1 < id.size(); i += 2) name += id[i + 1];
  } else {
    name = id;
  }
  size_t semicolon = name.find(';');
  if (semicolon != std::string::npos) name.resize(semicolon);
  // After ";1" is cut, a trailing dot (as in "README.;1") is dropped, so the name matches the path
  // part "README".
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// The roots of the ISO 9660 tree and of every Joliet tree.
std::vector<std::pair<uint32_t, bool>> Roots(const std::string& image) {
  std::vector<std::pair<uint32_t, bool>> roots;
  for (size_t at = 16 * kBlock; at + kBlock <= image.size(); at += kBlock) {
    uint8_t type = static_cast<uint8_t>(image[at]);
    // Descriptors start at block 16; the scan stops at the terminator (type 255) or at the first
    // block without "CD001". Type 1 is the primary tree and type 2 is treated as Joliet; the root
    // record starts at byte 156 and its extent at 2 bytes into it.
    if (image.compare(at + 1, 5, "CD001") != 0 || type == 255) break;
    if (type == 1 || type == 2) roots.emplace_back(Le32(image, at + 156 + 2), type == 2);
  }
  return roots;
}

void SetVolumeBlocks(std::string& image, uint32_t blocks) {
  for (size_t at = 16 * kBlock; at + kBlock <= image.size(); at += kBlock) {
    uint8_t type = static_cast<uint8_t>(image[at]);
    if (image.compare(at + 1, 5, "CD001") != 0 || type == 255) break;
    // Offset 80 of a primary or supplementary descriptor holds the volume's size in blocks, as a
    // both-endian field.
    if (type == 1 || type == 2) PutBoth32(image, at + 80, blocks);
  }
}

// Replaces the file's one record in every tree with one record per extent.
void RewriteRecords(std::string& image, const std::string& path, const std::vector<std::pair<uint32_t, uint32_t>>& extents) {
  for (auto [root, joliet] : Roots(image)) {
    uint32_t block = root;
    std::string rest = path.substr(1);
    for (;;) {
      size_t slash = rest.find('/');
      std::string part = rest.substr(0, slash);
      Directory d = ReadDirectory(image, block);
      // The search starts at the third record because "." and ".." come first.
      auto it = std::find_if(d.records.begin() + 2, d.records.end(),
                             [&](const std::string& r) { return RecordName(r, joliet) == part; });
      ASSERT_NE(it, d.records.end()) << part << " not in the image";
      if (slash != std::string::npos) {
        // An inner path part leads the walk into that folder's extent.
        block = Le32(*it, 2);
        rest = rest.substr(slash + 1);
        continue;
      }
      std::vector<std::string> pieces;
      for (size_t i = 0; i < extents.size(); ++i) {
        // Each piece is a copy of the file's record with its own extent and length. Bit 0x80 of
        // flag byte 25 is set on every piece but the last, which marks the chain as multi-extent.
        std::string r = *it;
        PutBoth32(r, 2, extents[i].first);
        PutBoth32(r, 10, extents[i].second);
        r[25] = static_cast<char>(i + 1 < extents.size() ? (r[25] | 0x80) : (r[25] & ~0x80));
        pieces.push_back(r);
      }
      // erase returns the position of the removed record, so the pieces are inserted in place and
      // keep their order in the directory.
      it = d.records.erase(it);
      d.records.insert(it, pieces.begin(), pieces.end());
      ASSERT_TRUE(WriteDirectory(image, d)) << "the records do not fit the directory of " << path;
      break;
    }
  }
}

// The extent and length of the file's (first) record in the ISO 9660 tree.
std::pair<uint32_t, uint32_t> FileExtent(const std::string& image, const std::string& path) {
  // Only the ISO 9660 tree, the first root found, is searched; at(0) throws when the image has no
  // descriptor.
  uint32_t block = Roots(image).at(0).first;
  std::string rest = path.substr(1);
  for (;;) {
    size_t slash = rest.find('/');
    Directory d = ReadDirectory(image, block);
    for (size_t i = 2; i < d.records.size(); ++i) {
      if (RecordName(d.records[i], false) != rest.substr(0, slash)) continue;
      if (slash == std::string::npos) return {Le32(d.records[i], 2), Le32(d.records[i], 10)};
      block = Le32(d.records[i], 2);
      break;
    }
    // Gives {0, 0} when the last path part is missing; callers reject that by asserting a length
    // above zero.
    if (slash == std::string::npos) return {0, 0};
    rest = rest.substr(slash + 1);
  }
}

// Calls `patch` with the byte offset of the record of `path` in every tree
// (for "/", the root record of each primary and Joliet descriptor) and the
// tree's root block.
void ForEachRecord(std::string& image, const std::string& path,
                   const std::function<void(size_t record, uint32_t root)>& patch) {
  // The root has no parent directory, so its record is patched in each descriptor at byte 156.
  if (path == "/") {
    for (size_t at = 16 * kBlock; at + kBlock <= image.size(); at += kBlock) {
      uint8_t type = static_cast<uint8_t>(image[at]);
      if (image.compare(at + 1, 5, "CD001") != 0 || type == 255) break;
      if (type == 1 || type == 2) patch(at + 156, Le32(image, at + 156 + 2));
    }
    return;
  }
  for (auto [root, joliet] : Roots(image)) {
    uint32_t block = root;
    std::string rest = path.substr(1);
    for (bool found = false; !found;) {
      size_t slash = rest.find('/');
      const std::string part = rest.substr(0, slash);
      const uint32_t size = Le32(image, block * kBlock + 10);
      size_t record = 0;
      int index = 0;  // "." and ".." come first
      for (size_t p = 0; p < size && !record; ++index) {
        const size_t at = block * kBlock + p;
        uint8_t length = static_cast<uint8_t>(image[at]);
        if (length == 0) {
          p = (p / kBlock + 1) * kBlock;
          // Padding is not a record, so the index is stepped back before the loop's increment;
          // this keeps "." and ".." at 0 and 1.
          --index;
          continue;
        }
        // A found record lies past the descriptors, so its offset is never 0, and 0 can serve as
        // "not found".
        if (index >= 2 && RecordName(image.substr(at, length), joliet) == part) record = at;
        p += length;
      }
      // On failure ASSERT_NE returns from ForEachRecord, which stops patching the remaining trees.
      ASSERT_NE(record, 0u) << part << " not in the image";
      if (slash == std::string::npos) {
        patch(record, root);
        found = true;
      } else {
        block = Le32(image, record + 2);
        rest = rest.substr(slash + 1);
      }
    }
  }
}

}  // namespace

void SetExtent(const std::string& iso, const std::string& path, uint32_t block) {
  std::string image = ReadHostFile(iso);
  ForEachRecord(image, path, [&](size_t record, uint32_t root) {
    // kOwnRoot is replaced by the root block of the tree being patched, so each tree's record
    // points back to its own root.
    PutBoth32(image, record + 2, block == kOwnRoot ? root : block);
  });
  std::ofstream(iso, std::ios::binary | std::ios::trunc) << image;
}

void CutRecord(const std::string& iso, const std::string& path) {
  std::string image = ReadHostFile(iso);
  // A length byte of 20 is shorter than the 33-byte fixed part of a directory record.
  ForEachRecord(image, path, [&](size_t record, uint32_t) { image[record] = 20; });
  std::ofstream(iso, std::ios::binary | std::ios::trunc) << image;
}

uint32_t ImageBlocks(const std::string& iso) {
  // Rounds down, so a trailing partial block is not counted.
  return static_cast<uint32_t>(std::filesystem::file_size(iso) / kBlock);
}

void SplitIntoExtents(const std::string& iso, const std::string& path, int pieces, bool lastPieceAtEnd) {
  std::string image = ReadHostFile(iso);
  auto [block, length] = FileExtent(image, path);
  ASSERT_GT(length, 0u) << path;
  // Example: a 10,000-byte file split into 2 pieces spans 5 blocks. The first piece takes 2 blocks
  // (4,096 bytes) at the file's block, and the last takes 3 blocks with 10,000 - 4,096 = 5,904
  // bytes, starting 2 blocks later.
  const uint32_t blocks = (length + kBlock - 1) / kBlock;
  ASSERT_GE(blocks, static_cast<uint32_t>(pieces)) << "too small a file for " << pieces << " pieces";
  std::vector<std::pair<uint32_t, uint32_t>> extents;
  uint32_t at = 0;
  for (int i = 0; i < pieces; ++i) {
    uint32_t take = i + 1 < pieces ? blocks / pieces : blocks - at;
    uint32_t bytes = i + 1 < pieces ? take * kBlock : length - at * kBlock;
    extents.emplace_back(block + at, bytes);
    at += take;
  }
  if (lastPieceAtEnd) {
    // The last piece's bytes are copied behind the image and padded to a whole block. Its extent
    // then points at the new block, and every descriptor's volume size is updated to match.
    const uint32_t end = static_cast<uint32_t>(image.size() / kBlock);
    auto& last = extents.back();
    std::string data = image.substr(last.first * kBlock, last.second);
    data.resize((data.size() + kBlock - 1) / kBlock * kBlock, '\0');
    image += data;
    last.first = end;
    SetVolumeBlocks(image, static_cast<uint32_t>(image.size() / kBlock));
  }
  RewriteRecords(image, path, extents);
  std::ofstream(iso, std::ios::binary | std::ios::trunc) << image;
}

void GrowSparse(const std::string& iso, const std::string& path, uint64_t size) {
  std::string image = ReadHostFile(iso);
  ASSERT_GT(FileExtent(image, path).second, 0u) << path;
  // Pieces of 4 GiB - 2 KiB, the largest whole-block extent.
  constexpr uint32_t kPiece = 0xFFFFF800u;
  const uint64_t start = image.size() / kBlock;
  std::vector<std::pair<uint32_t, uint32_t>> extents;
  // Example: 5 GiB (5,368,709,120 bytes) gives a first piece of 4,294,965,248 bytes at block
  // start, then 1,073,743,872 bytes at block start + 2,097,151.
  for (uint64_t at = 0; at < size; at += kPiece) {
    extents.emplace_back(static_cast<uint32_t>(start + at / kBlock), static_cast<uint32_t>(std::min<uint64_t>(kPiece, size - at)));
  }
  // Rounds the new data up to whole blocks; resize_file then extends the image file with zeros up
  // to that many blocks.
  const uint64_t blocks = start + (size + kBlock - 1) / kBlock;
  SetVolumeBlocks(image, static_cast<uint32_t>(blocks));
  RewriteRecords(image, path, extents);
  std::ofstream(iso, std::ios::binary | std::ios::trunc) << image;
  std::filesystem::resize_file(iso, blocks * kBlock);
}

void XorrisoExtract(const std::string& iso, const std::string& out) {
  // The output folder is made afresh, so leftovers from an earlier run cannot show up as extra
  // names in CompareTrees.
  fs::remove_all(out);
  fs::create_directories(out);
  std::string text;
  ASSERT_EQ(Shell("xorriso -osirrox on -indev " + Quote(iso) + " -extract / " + Quote(out) + " 2>&1", &text), 0)
      << text;
  // xorriso keeps the image's read-only permissions; the comparison only reads.
  Shell("chmod -R u+rwX " + Quote(out));
}

void McopyTree(const std::string& volume, const std::string& out) {
  fs::remove_all(out);
  fs::create_directories(out);
  std::string text;
  // -s copies recursively, -n skips the overwrite prompt, and -m keeps modification times;
  // MTOOLS_SKIP_CHECK keeps mtools from refusing a volume over its own sanity checks.
  ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -s -n -m -i " + Quote(volume) + " '::*' " + Quote(out) + " 2>&1", &text),
            0)
      << text;
  Shell("chmod -R u+rwX " + Quote(out));
}

std::string CompareTrees(const std::string& expected, const std::string& actual) {
  std::ostringstream differences;
  auto want = Listing(expected);
  auto have = Listing(actual);
  // Folders are checked only for presence. A size difference is reported instead of a byte
  // difference, and each problem adds one line, such as "missing SUB/A.TXT".
  for (auto& [name, path] : want) {
    auto it = have.find(name);
    if (it == have.end()) {
      differences << "missing " << name << "\n";
      continue;
    }
    if (name.back() == '/') continue;
    if (fs::file_size(path) != fs::file_size(it->second)) {
      differences << "size of " << name << ": " << fs::file_size(it->second) << " instead of " << fs::file_size(path)
                  << "\n";
    } else if (ReadHostFile(path.string()) != ReadHostFile(it->second.string())) {
      differences << "bytes of " << name << " differ\n";
    }
  }
  for (auto& [name, path] : have) {
    if (!want.count(name)) differences << "extra " << name << "\n";
  }
  return differences.str();
}

std::string WindowsLikeBootImage(const std::string& name) {
  // 2048 zero bytes with 0xEB (an x86 short-jump opcode) first and the 0x55 0xAA boot signature at
  // bytes 510 and 511. From byte 405 come "Loader error", a NUL byte, then the name.
  std::string image(2048, '\0');
  image[0] = static_cast<char>(0xEB);
  std::string strings = std::string("Loader error") + '\0' + name;
  image.replace(405, strings.size(), strings);
  image[510] = 0x55;
  image[511] = static_cast<char>(0xAA);
  return image;
}

}  // namespace iso_fixture
