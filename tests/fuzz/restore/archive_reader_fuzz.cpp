// The archive reader over hostile files: the input is cut at each "@@FILE@@"
// into the chain's newest member (with its catalogue), its volume 1, and the
// older member 0. Every item's blocks are read as the restore passes would,
// and every read must stay inside its file and its buffers.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "restore/archive_session.h"
#include "tests/support/memory_archive_files.h"

namespace {

// Marks where one file of the input ends and the next begins; the pieces go to kNames in order,
// and files after the last piece are never created.
constexpr std::string_view kCut = "@@FILE@@";
// Caps the reads per item, so a record that claims a huge size still ends after 64 reads.
constexpr int64_t kMaxBlocksPerItem = 64;

// Starts each record list at index 1 and reads at most 16 files, 16 folders and 8 units per disk;
// an item that cannot be positioned is skipped, and a failed read ends that item only.
void read_items(restore::ArchiveSession& s) {
  std::vector<uint8_t> block;
  const auto& files = s.file_records();
  for (int k = 1; k < static_cast<int>(files.size()) && k < 16; ++k) {
    if (s.PositionMembersAtFile(k) != restore::ArchiveResult::Ok) continue;
    int64_t left = files[k].size;
    for (int64_t b = 0; left > 0 && b < kMaxBlocksPerItem; ++b) {
      // Each read takes the rest of the item, but no more than kBlockBytes, so only the last read
      // of an item can be shorter.
      const size_t n = static_cast<size_t>(std::min<int64_t>(left, restore::kBlockBytes));
      if (s.ReadBlock(n, block) != restore::ArchiveResult::Ok) break;
      left -= static_cast<int64_t>(n);
    }
  }
  const auto& folders = s.folder_records();
  for (int i = 1; i < static_cast<int>(folders.size()) && i < 16; ++i) {
    if (folders[i].size <= 0 || s.PositionMembersAtFolder(i) != restore::ArchiveResult::Ok) continue;
    int64_t left = folders[i].size;
    for (int64_t b = 0; left > 0 && b < kMaxBlocksPerItem; ++b) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(left, restore::kBlockBytes));
      if (s.ReadBlock(n, block) != restore::ArchiveResult::Ok) break;
      left -= static_cast<int64_t>(n);
    }
  }
  const auto& disks = s.disk_records();
  for (int j = 1; j < static_cast<int>(disks.size()); ++j) {
    for (int64_t u = 1; u <= disks[j].unit_count() && u <= 8; ++u) {
      bool found = false;
      if (s.LocateChainBlock(j, u, found) != restore::ArchiveResult::Ok || !found) continue;
      int64_t left = disks[j].unit_sectors(u);
      for (int64_t b = 0; left > 0 && b < kMaxBlocksPerItem; ++b) {
        // Units are read in runs of at most 63 sectors of 512 bytes: a unit of 100 sectors takes
        // 63 × 512 = 32256 bytes, then 37 × 512 = 18944.
        const int64_t n = std::min<int64_t>(left, 63);
        if (s.ReadLocatedBlock(static_cast<size_t>(n * 512), block) != restore::ArchiveResult::Ok) break;
        left -= n;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const char16_t* const kNames[] = {u"Yarv_F_1_V0.yqb", u"Yarv_F_1_V1.yqb", u"Yarv_F_0_V0.yqb"};
  test_support::MemoryArchiveFiles io;
  size_t start = 0;
  for (const char16_t* name : kNames) {
    size_t end = input.find(kCut, start);
    if (end == std::string_view::npos) end = input.size();
    // For example, "A@@FILE@@B" gives A to Yarv_F_1_V0 and B to Yarv_F_1_V1, and the loop stops
    // there.
    io.files[name].assign(data + start, data + end);
    if (end == input.size()) break;
    start = end + kCut.size();
  }
  restore::ArchiveSession s(io);
  if (s.ReadCatalog(kNames[0], 0) != restore::ArchiveResult::Ok) return 0;
  s.VerifyPasskey(u"fuzz");
  // Every request for another file gets no answer.
  if (s.OpenArchiveChain([](const std::u16string&) -> std::optional<std::u16string> { return std::nullopt; }) != restore::ArchiveResult::Ok) return 0;
  s.LoadBlockTable();
  // The same reads are repeated with the member count set to 0, 1 and 2.
  for (int members : {0, 1, 2}) {
    s.set_member_count(members);
    read_items(s);
  }
  return 0;
}
