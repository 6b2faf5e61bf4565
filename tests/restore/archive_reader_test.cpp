// The reader against archives of every form the writer makes: compression
// x encryption x split x incremental chains, with file, folder, disk and
// partition items read back and compared with their source bytes; and
// damaged or incomplete archives, which give a clear error and no data.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/core/text.h"
#include "restore/archive_session.h"
#include "tools/archive_writer/archive_writer.h"
#include "tests/support/host_archive_files.h"
#include "tests/support/memory_archive_files.h"

namespace {

namespace fs = std::filesystem;
using archive_writer::DiskEntry;
using archive_writer::FileEntry;
using archive_writer::FolderEntry;
using restore::ArchiveResult;
using restore::ArchiveSession;
using restore::Compression;

// The output depends only on n and seed, since std::mt19937 is fully specified, so repeated calls
// with one seed give the same bytes.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  // Runs and noise, so that every compression has work to do.
  for (size_t i = 0; i < n; ++i) v[i] = (i / 700) % 3 == 0 ? static_cast<uint8_t>(i / 700) : static_cast<uint8_t>(rng());
  return v;
}

std::u16string u16(const std::string& s) { return platform::to_utf16(s); }

// Gives each test its own temporary directory for written archives and holds the helpers that read
// items back through an ArchiveSession.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/archive-reader-XXXXXX";
    // mkdtemp fills in the X's of the local array, and the result is copied into dir_ before the
    // array goes out of scope.
    dir_ = mkdtemp(pattern);
  }
  // Removes every archive the test wrote, subfolders included.
  void TearDown() override { fs::remove_all(dir_); }

  // Writes one archive with the writer tool into dir_ + sub. EXPECT_TRUE is used instead of ASSERT
  // so the function can return a value. Writes that share a sub put chain members side by side,
  // where the reader finds them.
  archive_writer::Written write(const archive_writer::Options& o, const std::vector<FileEntry>& files,
                                const std::vector<FolderEntry>& folders, const std::vector<DiskEntry>& disks,
                                const std::string& sub = "") {
    archive_writer::Written w;
    std::string error;
    EXPECT_TRUE(archive_writer::Write(o, files, folders, disks, dir_ + sub, w, error)) << error;
    return w;
  }

  // Reads every block of file item k (or folder item k).
  static ArchiveResult read_file(ArchiveSession& s, int k, int64_t size, std::vector<uint8_t>& out,
                                 bool folder = false) {
    out.clear();
    // Positions on the item's first block, and the ReadBlock calls below continue from there.
    ArchiveResult r = folder ? s.PositionMembersAtFolder(k) : s.PositionMembersAtFile(k);
    std::vector<uint8_t> block;
    // Reads in kBlockBytes steps with a shorter last step, stops at the first result that is not
    // Ok and returns it; a size of 0 makes no read and returns the positioning result.
    for (int64_t at = 0; r == ArchiveResult::Ok && at < size; at += restore::kBlockBytes) {
      r = s.ReadBlock(static_cast<size_t>(std::min<int64_t>(restore::kBlockBytes, size - at)), block);
      out.insert(out.end(), block.begin(), block.end());
    }
    return r;
  }
  // The extent of disk item j as the disk restore writes it; units that no
  // member holds are left as `fill`.
  static ArchiveResult read_disk(ArchiveSession& s, int j, std::vector<uint8_t>& out, uint8_t fill = 0xEE) {
    const auto& d = s.disk_records()[j];
    // The whole extent is prefilled, so a unit that no member holds keeps fill bytes in its place.
    out.assign(static_cast<size_t>(d.extent_sectors() * 512), fill);
    std::vector<uint8_t> block;
    // Units are numbered from 1, and each is located in the chain on its own; the reads after a
    // hit come from the member found.
    for (int64_t u = 1; u <= d.unit_count(); ++u) {
      bool found = false;
      ArchiveResult r = s.LocateChainBlock(j, u, found);
      if (r != ArchiveResult::Ok) return r;
      if (!found) continue;
      const int64_t sectors = d.unit_sectors(u);
      // A unit is read in pieces of at most 63 sectors. For example, the last unit of a 337-sector
      // disk with 100-sector units has 37 sectors, read in one piece and copied to sector 300,
      // byte 153600.
      for (int64_t at = 0; at < sectors; at += 63) {
        const int64_t n = std::min<int64_t>(63, sectors - at);
        r = s.ReadLocatedBlock(static_cast<size_t>(n * 512), block);
        if (r != ArchiveResult::Ok) return r;
        std::copy(block.begin(), block.end(), out.begin() + ((u - 1) * d.sectors_per_unit + at) * 512);
      }
    }
    return ArchiveResult::Ok;
  }

  std::string dir_;
};

// Builds a disk item of the given size with seeded random contents. full_units and
// last_unit_sectors split the size: 337 sectors at 100 per unit give 3 full units and 37 sectors
// over.
DiskEntry disk_item(int8_t kind, int64_t sectors, int32_t per_unit, uint32_t seed, std::u16string drive = u"C:") {
  DiskEntry d;
  d.record.kind = kind;
  d.record.disk_number = 1;
  d.record.model = u"SIM DISK";
  d.record.drive_text = drive;
  d.record.partition_type = 7;
  d.record.sectors_per_unit = per_unit;
  d.record.first_sector = 2048;
  d.record.full_units = static_cast<int32_t>(sectors / per_unit);
  d.record.last_unit_sectors = static_cast<int32_t>(sectors % per_unit);
  d.bytes = random_bytes(static_cast<size_t>(sectors * 512), seed);
  return d;
}

// Every form: compression x encryption x split, with every item kind.
TEST_F(ReaderTest, EveryFormRoundTrips) {
  // 0x7E00 is 63 sectors of 512 bytes; the sizes cover empty, one byte, exactly that much, twice
  // that plus 100, and a larger run.
  const std::vector<size_t> sizes = {0, 1, 0x7E00, 2 * 0x7E00 + 100, 100000};
  std::vector<FileEntry> files;
  for (size_t k = 0; k < sizes.size(); ++k) {
    FileEntry f;
    f.path = u16("C:\\data\\file" + std::to_string(k) + ".bin");
    f.data = random_bytes(sizes[k], static_cast<uint32_t>(k + 1));
    f.attributes = 0x21;
    f.times = {0x01D0000000000001, 0x01D0000000000002, 0x01D0000000000003};
    files.push_back(f);
  }
  std::vector<FolderEntry> folders(2);
  folders[0].components = {u"C:", u"docs"};
  folders[1].components = {u"C:", u"docs", u"report.doc"};
  folders[1].is_folder = false;
  folders[1].data = random_bytes(70000, 99);
  // A partition of 1000 sectors with 16065-sector units: no full unit, a
  // last unit of 15 blocks of 63 and one of 55 sectors; and a disk of
  // three 100-sector units and one of 37.
  const std::vector<DiskEntry> disks = {disk_item(6, 1000, 16065, 7), disk_item(1, 337, 100, 8, u"")};

  // Twelve forms (three compressions, with and without a passkey, whole and split), each written
  // into its own subfolder.
  for (Compression c : {Compression::None, Compression::Rle, Compression::Zlib})
    for (bool encrypted : {false, true})
      for (bool split : {false, true}) {
        SCOPED_TRACE(testing::Message() << "compression " << int(c) << " encrypted " << encrypted << " split " << split);
        const std::string sub = "/form" + std::to_string(int(c)) + std::to_string(encrypted) + std::to_string(split);
        archive_writer::Options o;
        o.compression = c;
        if (encrypted) o.passkey = u"open sesame";
        // A 40000-byte volume size splits the archive into several files.
        if (split) o.volume_size = 40000;
        o.name = "Weekly";
        // 1000 bytes are written before the archive, so the catalogue is read at offset 1000
        // below.
        o.prefix = std::vector<uint8_t>(1000, 0x90);
        const auto w = write(o, files, folders, disks, sub);
        ASSERT_FALSE(w.files.empty());
        EXPECT_EQ(w.files.size() > 3, split) << w.files.size();

        test_support::HostArchiveFiles io;
        ArchiveSession s(io);
        ASSERT_EQ(s.ReadCatalog(u16(w.files[0]), 1000), ArchiveResult::Ok) << s.error_detail();
        EXPECT_EQ(s.header().file_count, 5);
        // Items are numbered from 1, so file item 2 is files[1].
        EXPECT_EQ(s.FilePath(2), u"C:\\data\\file1.bin");
        EXPECT_EQ(s.FolderPath(2), u"C:\\docs\\report.doc");
        EXPECT_EQ(s.header().is_split(), split);
        if (encrypted) {
          // A wrong passkey is refused, and with no passkey accepted, a one-byte read of item 2
          // fails as a bad block instead of returning bytes.
          EXPECT_FALSE(s.VerifyPasskey(u"open sesame!"));
          std::vector<uint8_t> out;
          ASSERT_EQ(s.OpenArchiveChain(nullptr), ArchiveResult::Ok) << s.error_detail();
          EXPECT_EQ(read_file(s, 2, 1, out), ArchiveResult::BadBlock);
          EXPECT_TRUE(s.VerifyPasskey(u"open sesame"));
        }
        // The chain is opened again once the right passkey is accepted.
        ASSERT_EQ(s.OpenArchiveChain(nullptr), ArchiveResult::Ok) << s.error_detail();
        EXPECT_EQ(s.archive_name(), u"Weekly");
        std::vector<uint8_t> out;
        for (size_t k = 0; k < files.size(); ++k) {
          // file_records() is indexed like the items, from 1, so files[k] is at k + 1.
          EXPECT_EQ(s.file_records()[k + 1].size, static_cast<int64_t>(sizes[k]));
          EXPECT_EQ(s.file_records()[k + 1].attributes, 0x21u);
          // The record keeps the third of the three entry times as its write time.
          EXPECT_EQ(s.file_records()[k + 1].write_time, 0x01D0000000000003u);
          ASSERT_EQ(read_file(s, static_cast<int>(k + 1), static_cast<int64_t>(sizes[k]), out), ArchiveResult::Ok)
              << s.error_detail();
          EXPECT_EQ(out, files[k].data) << k;
        }
        EXPECT_TRUE(s.folder_records()[1].is_folder_entry());
        // Folder item 2 is report.doc, the only folder entry that carries data.
        ASSERT_EQ(read_file(s, 2, 70000, out, true), ArchiveResult::Ok) << s.error_detail();
        EXPECT_EQ(out, folders[1].data);
        // The disk pass uses one member and needs the block table loaded before units are located.
        s.set_member_count(1);
        ASSERT_EQ(s.LoadBlockTable(), ArchiveResult::Ok);
        for (int j = 1; j <= 2; ++j) {
          ASSERT_EQ(read_disk(s, j, out), ArchiveResult::Ok) << s.error_detail();
          EXPECT_EQ(out, disks[j - 1].bytes) << j;
        }
        // Closes the chain's members before the next form opens its own.
        s.CloseChainMembers();
      }
}

// Member 0 is the full archive; member 1 changes one file, refers to the
// other, and stores two changed units; member 2 refers to everything and
// changes one more unit. Each member's blocks resolve to the right source.
TEST_F(ReaderTest, IncrementalChainResolvesEveryBlock) {
  // a is three 0x7E00 pieces plus 10 bytes, and b has different contents in member 0 and member 1.
  const auto a = random_bytes(3 * 0x7E00 + 10, 1), b0 = random_bytes(5000, 2), b1 = random_bytes(6000, 3);
  // Five 200-sector units, copied below to give the disk state after each member.
  DiskEntry disk0 = disk_item(2, 5 * 200, 200, 10, u"D:");
  DiskEntry disk1 = disk0, disk2 = disk0;
  // Replaces one unit's bytes with fresh data and lists that unit as changed in the member being
  // built.
  auto overwrite_unit = [](DiskEntry& d, int64_t unit, uint32_t seed) {
    const auto fresh = random_bytes(200 * 512, seed);
    std::copy(fresh.begin(), fresh.end(), d.bytes.begin() + (unit - 1) * 200 * 512);
    d.units.push_back(unit);
  };
  overwrite_unit(disk1, 2, 20);
  overwrite_unit(disk1, 4, 21);
  overwrite_unit(disk2, 5, 22);
  // Units 2 and 4 are carried over from disk1, so disk2 is the full state after member 2: units 1
  // and 3 from member 0, 2 and 4 from member 1, and 5 from member 2.
  std::copy(disk1.bytes.begin() + 200 * 512, disk1.bytes.begin() + 2 * 200 * 512, disk2.bytes.begin() + 200 * 512);
  std::copy(disk1.bytes.begin() + 3 * 200 * 512, disk1.bytes.begin() + 4 * 200 * 512, disk2.bytes.begin() + 3 * 200 * 512);

  for (Compression c : {Compression::Rle, Compression::Zlib}) {
    SCOPED_TRACE(int(c));
    const std::string sub = "/chain" + std::to_string(int(c));
    archive_writer::Options o;
    o.compression = c;
    o.passkey = u"chain";
    o.name = "Daily";
    o.prefix = std::vector<uint8_t>(700, 0x4D);
    // refer_to_older makes the member store a reference to the file's data in an older member
    // instead of the data itself.
    auto file = [](const std::vector<uint8_t>& data, const std::string& name, bool refer) {
      FileEntry f;
      f.path = u16("C:\\" + name);
      f.data = data;
      f.refer_to_older = refer;
      return f;
    };
    o.chain = 0;
    write(o, {file(a, "a.bin", false), file(b0, "b.bin", false)}, {}, {disk0}, sub);
    // Type 1 marks members 1 and 2 as incremental; member 0 keeps the default type.
    o.type = 1;
    o.chain = 1;
    write(o, {file(a, "a.bin", true), file(b1, "b.bin", false)}, {}, {disk1}, sub);
    o.chain = 2;
    // The catalogue is read from member 2, the youngest.
    const auto w = write(o, {file(a, "a.bin", true), file(b1, "b.bin", true)}, {}, {disk2}, sub);

    test_support::HostArchiveFiles io;
    ArchiveSession s(io);
    // 700 matches the prefix written before each member.
    ASSERT_EQ(s.ReadCatalog(u16(w.files[0]), 700), ArchiveResult::Ok) << s.error_detail();
    ASSERT_TRUE(s.VerifyPasskey(u"chain"));
    ASSERT_EQ(s.OpenArchiveChain(nullptr), ArchiveResult::Ok) << s.error_detail();
    EXPECT_EQ(s.chain_index(), 2);
    // The file pass walks the predecessors only.
    s.set_member_count(2);
    std::vector<uint8_t> out;
    // a is a reference in members 1 and 2, so its bytes come from member 0.
    ASSERT_EQ(read_file(s, 1, static_cast<int64_t>(a.size()), out), ArchiveResult::Ok) << s.error_detail();
    EXPECT_EQ(out, a);
    // b1 is a reference in member 2 and is stored in member 1.
    ASSERT_EQ(read_file(s, 2, static_cast<int64_t>(b1.size()), out), ArchiveResult::Ok) << s.error_detail();
    EXPECT_EQ(out, b1);
    // Without the predecessors a reference finds nothing: an error, not stale bytes.
    s.set_member_count(0);
    EXPECT_EQ(read_file(s, 1, static_cast<int64_t>(a.size()), out), ArchiveResult::MissingBlock);
    // The disk pass: the youngest member holding each unit.
    s.set_member_count(3);
    // Three members include member 2, whose unit 5 takes the place of member 0's.
    ASSERT_EQ(read_disk(s, 1, out), ArchiveResult::Ok) << s.error_detail();
    EXPECT_EQ(out, disk2.bytes);
    // Only the first two members: unit 5 comes from member 0.
    s.set_member_count(2);
    ASSERT_EQ(read_disk(s, 1, out), ArchiveResult::Ok) << s.error_detail();
    EXPECT_EQ(out, disk1.bytes);
  }
}

// An incremental member that lacks a unit everywhere leaves it untouched.
TEST_F(ReaderTest, UnitMissingFromEveryMemberIsNotFound) {
  // 300 sectors in 100-sector units give three units, and only units 1 and 3 are stored.
  DiskEntry d = disk_item(2, 300, 100, 5);
  d.units = {1, 3};
  archive_writer::Options o;
  o.name = "Gap";
  // With no subfolder, the archive goes straight into dir_.
  const auto w = write(o, {}, {}, {d});
  test_support::HostArchiveFiles io;
  ArchiveSession s(io);
  ASSERT_EQ(s.ReadCatalog(u16(w.files[0]), 0), ArchiveResult::Ok) << s.error_detail();
  ASSERT_EQ(s.OpenArchiveChain(nullptr), ArchiveResult::Ok);
  s.set_member_count(1);
  std::vector<uint8_t> out;
  ASSERT_EQ(read_disk(s, 1, out, 0xEE), ArchiveResult::Ok) << s.error_detail();
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 100 * 512, d.bytes.begin()));
  // Unit 2 spans bytes 51200 to 102400 and keeps the 0xEE fill.
  EXPECT_TRUE(std::all_of(out.begin() + 100 * 512, out.begin() + 200 * 512, [](uint8_t v) { return v == 0xEE; }));
  EXPECT_TRUE(std::equal(out.begin() + 200 * 512, out.end(), d.bytes.begin() + 200 * 512));
}

// A chain whose members do not make one chain: it starts from a full
// archive, goes on with incremental members, and every member describes the
// same extents. Otherwise it is refused when it is opened, naming the
// member, before anything could be read from it.
TEST_F(ReaderTest, ChainMembersThatDoNotMakeOneChainAreNamed) {
  // Each case breaks one chain rule in member 0 or 1; words and member are null only for the case
  // that must open.
  struct Case {
    const char* name;
    uint8_t type0, type1;  // header +0 of members 0 and 1 (member 2 is incremental)
    int32_t unit0;         // member 0's sectors per unit (the others: 200)
    int64_t time1;         // member 1's backup time (the others: 1650000000)
    const char* words;
    const char* member;  // the file named
  };
  constexpr int64_t kTime = 1650000000;
  for (const Case& c :
       {Case{"whole", 0, 1, 200, kTime, nullptr, nullptr},
        Case{"member0_incremental", 1, 1, 200, kTime, "member 0 of the chain is not a full archive",
             "Yarv_Mixed_0_V0.yqb"},
        Case{"member1_full", 0, 0, 200, kTime, "member 1 of the chain is a full archive", "Yarv_Mixed_1_V0.yqb"},
        Case{"member0_of_other_extents", 0, 1, 100, kTime, "the files of two chains are mixed", "Yarv_Mixed_0_V0.yqb"},
        Case{"member1_older_than_member0", 0, 1, 200, kTime - 86400,
             "member 1 of the chain was made at 2022-04-14 05:20:00 UTC, before member 0", "Yarv_Mixed_1_V0.yqb"}}) {
    SCOPED_TRACE(c.name);
    const std::string sub = std::string("/") + c.name;
    archive_writer::Options o;
    o.name = "Mixed";
    o.chain = 0;
    o.type = c.type0;
    o.backup_time = kTime;
    // Member 0's sectors per unit come from the case, and 100 against the others' 200 makes the
    // extents differ.
    write(o, {}, {}, {disk_item(2, 1000, c.unit0, 1, u"D:")}, sub);
    o.chain = 1;
    o.type = c.type1;
    // kTime - 86400 makes member 1 one day (86400 seconds) older than member 0.
    o.backup_time = c.time1;
    // One disk item is reused for members 1 and 2, and only the unit each lists is changed.
    DiskEntry newer = disk_item(2, 1000, 200, 2, u"D:");
    newer.units = {2};
    write(o, {}, {}, {newer}, sub);
    o.chain = 2;
    o.type = 1;
    o.backup_time = kTime;
    newer.units = {3};
    const auto w = write(o, {}, {}, {newer}, sub);
    test_support::HostArchiveFiles io;
    ArchiveSession s(io);
    ASSERT_EQ(s.ReadCatalog(u16(w.files[0]), 0), ArchiveResult::Ok) << s.error_detail();
    // The checks under test run when the chain is opened, before any read.
    const ArchiveResult r = s.OpenArchiveChain(nullptr);
    if (!c.words) {
      EXPECT_EQ(r, ArchiveResult::Ok) << s.error_detail();
      continue;
    }
    EXPECT_EQ(r, ArchiveResult::BadHeader);
    EXPECT_NE(s.error_detail().find(c.words), std::string::npos) << s.error_detail();
    EXPECT_NE(s.error_detail().find(c.member), std::string::npos) << s.error_detail();
  }
}

TEST_F(ReaderTest, MissingVolumeIsAskedForAndCancelIsClear) {
  archive_writer::Options o;
  o.name = "Split";
  // 20000-byte volumes with no compression make the 90000-byte file span at least four volumes.
  o.volume_size = 20000;
  o.compression = Compression::None;
  FileEntry f;
  f.path = u"C:\\big.bin";
  f.data = random_bytes(90000, 4);
  const auto w = write(o, {f}, {}, {});
  ASSERT_GE(w.files.size(), 4u);
  // Volume 2 moves to another folder.
  fs::create_directories(dir_ + "/elsewhere");
  const std::string moved = dir_ + "/elsewhere/" + fs::path(w.files[2]).filename().string();
  fs::rename(w.files[2], moved);

  test_support::HostArchiveFiles io;
  ArchiveSession s(io);
  ASSERT_EQ(s.ReadCatalog(u16(w.files[0]), 0), ArchiveResult::Ok);
  std::vector<std::u16string> asked;
  // The callback records each volume name asked for and cancels by returning no folder. Opening
  // still succeeds, because the volume is asked for only when the read reaches it.
  ASSERT_EQ(s.OpenArchiveChain([&](const std::u16string& name) -> std::optional<std::u16string> {
              asked.push_back(name);
              return std::nullopt;
            }),
            ArchiveResult::Ok);
  std::vector<uint8_t> out;
  EXPECT_EQ(read_file(s, 1, 90000, out), ArchiveResult::VolumeCancelled);
  // Only the moved volume 2 is asked for, once, by its file name.
  EXPECT_EQ(asked, std::vector<std::u16string>{u"Yarv_Split_0_V2.yqb"});
  EXPECT_NE(s.error_detail().find("Yarv_Split_0_V2.yqb"), std::string::npos);

  // This time the callback returns the folder that holds the moved volume, and the whole file
  // reads back.
  ASSERT_EQ(s.OpenArchiveChain([&](const std::u16string&) -> std::optional<std::u16string> {
              return u16(dir_ + "/elsewhere");
            }),
            ArchiveResult::Ok);
  ASSERT_EQ(read_file(s, 1, 90000, out), ArchiveResult::Ok) << s.error_detail();
  EXPECT_EQ(out, f.data);

  // A volume cut short ends the read with a clear error.
  fs::rename(moved, w.files[2]);
  // Cutting 100 bytes off the last volume leaves its final block short.
  fs::resize_file(w.files.back(), fs::file_size(w.files.back()) - 100);
  ASSERT_EQ(s.OpenArchiveChain(nullptr), ArchiveResult::Ok);
  EXPECT_EQ(read_file(s, 1, 90000, out), ArchiveResult::Truncated);
  EXPECT_NE(s.error_detail().find("runs past the end of volume"), std::string::npos) << s.error_detail();
}

TEST_F(ReaderTest, MissingChainMemberIsNamed) {
  archive_writer::Options o;
  o.name = "Chain";
  o.type = 1;
  // Only member 1 is written, so the member 0 it follows has no file.
  o.chain = 1;
  const auto w = write(o, {}, {}, {});
  test_support::HostArchiveFiles io;
  ArchiveSession s(io);
  ASSERT_EQ(s.ReadCatalog(u16(w.files[0]), 0), ArchiveResult::Ok);
  EXPECT_EQ(s.OpenArchiveChain(nullptr), ArchiveResult::OpenFailed);
  EXPECT_NE(s.error_detail().find("member 0"), std::string::npos) << s.error_detail();
  EXPECT_NE(s.error_detail().find("Yarv_Chain_0_V0.yqb"), std::string::npos) << s.error_detail();
}

// Damaged archives, each named by its fault: the catalogue or the block
// read fails with the field named, and nothing is handed out as data.
TEST_F(ReaderTest, HostileArchivesGiveClearErrors) {
  FileEntry f;
  f.path = u"C:\\x.bin";
  f.data = random_bytes(40000, 6);
  archive_writer::Options o;
  o.name = "Bad";
  o.compression = Compression::Zlib;
  const auto w = write(o, {f}, {}, {disk_item(2, 200, 100, 9)});
  // Reads the only volume whole, with no prefix, so the offsets below are offsets from the
  // catalogue's start.
  std::ifstream in(w.files[0], std::ios::binary);
  const std::vector<uint8_t> good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t file_record = restore::kHeaderSize;
  const size_t disk_record = file_record + restore::kFileRecordSize;
  const size_t names = disk_record + restore::kDiskRecordSize;
  // The names pool holds the 8 UTF-16 characters of C:\x.bin plus a terminator, 18 bytes, and the
  // first data block follows it.
  const size_t first_block = names + (8 + 1) * 2;

  struct Case {
    const char* fault;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool catalog_fails;
    ArchiveResult result;
    const char* detail;
  };
  // Stores x in little-endian order, low byte first.
  auto put32 = [](std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
  };
  // Each case damages one field at its offset: +35 file count, +39 folder count, +1 compression,
  // +1 of the file record (its name offset), +581 unit count of item 1, or the first data block.
  const Case cases[] = {
      {"file count past the end", [&](auto& v) { put32(v, 35, 0x10000000); }, true, ArchiveResult::Truncated, "catalogue"},
      {"negative folder count", [&](auto& v) { put32(v, 39, 0xFFFFFFFF); }, true, ArchiveResult::BadHeader, "+39"},
      {"unknown compression", [&](auto& v) { v[1] = 7; }, true, ArchiveResult::BadHeader, "+1"},
      {"name outside the pool", [&](auto& v) { put32(v, file_record + 1, 100); }, true, ArchiveResult::BadRecord, "names pool"},
      {"unit count mismatch", [&](auto& v) { put32(v, 581, 3); }, true, ArchiveResult::BadRecord, "+581"},
      {"header cut short", [&](auto& v) { v.resize(600); }, true, ArchiveResult::Truncated, "717-byte header"},
      {"damaged zlib block", [&](auto& v) { v[first_block + 20] ^= 0xFF; v[first_block + 21] ^= 0xFF; },
       false, ArchiveResult::BadBlock, "zlib"},
      {"block longer than its file", [&](auto& v) { v.resize(first_block + 100); }, false, ArchiveResult::Truncated,
       "runs past the end"},
      {"reference in a full archive", [&](auto& v) { v[first_block] = 0x00; v[first_block + 1] = 0x90; },
       false, ArchiveResult::MissingBlock, "older member"},
  };
  // Each case starts from a fresh copy, served from memory under the volume's own name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    auto bad = good;
    c.damage(bad);
    test_support::MemoryArchiveFiles io;
    io.files[u"Yarv_Bad_0_V0.yqb"] = bad;
    ArchiveSession s(io);
    const ArchiveResult cat = s.ReadCatalog(u"Yarv_Bad_0_V0.yqb", 0);
    // The first six cases must fail in the catalogue; the rest must pass it and fail on the first
    // read of item 1.
    if (c.catalog_fails) {
      EXPECT_EQ(cat, c.result);
    } else {
      ASSERT_EQ(cat, ArchiveResult::Ok) << s.error_detail();
      ASSERT_EQ(s.OpenArchiveChain(nullptr), ArchiveResult::Ok);
      std::vector<uint8_t> out;
      EXPECT_EQ(read_file(s, 1, 40000, out), c.result);
    }
    // Every case must name its fault in the error detail, whichever call failed.
    EXPECT_NE(s.error_detail().find(c.detail), std::string::npos) << s.error_detail();
  }
  // The table entry of a unit pointing at a length word above 0x8000.
  auto bad = good;
  restore::ArchiveHeader h = restore::ParseHeader(bad.data());
  const size_t entry = static_cast<size_t>(h.table.offset());
  const auto unit1 = restore::ParseBlockLocation(bad.data() + entry);
  // Byte +1 of the length word at unit 1's block is its high byte, and 0x9F puts the word above
  // 0x8000.
  bad[static_cast<size_t>(unit1.offset()) + 1] = 0x9F;
  test_support::MemoryArchiveFiles io;
  io.files[u"Yarv_Bad_0_V0.yqb"] = bad;
  ArchiveSession s(io);
  ASSERT_EQ(s.ReadCatalog(u"Yarv_Bad_0_V0.yqb", 0), ArchiveResult::Ok);
  ASSERT_EQ(s.OpenArchiveChain(nullptr), ArchiveResult::Ok);
  s.set_member_count(1);
  std::vector<uint8_t> out;
  EXPECT_EQ(read_disk(s, 1, out), ArchiveResult::BadBlock);
  EXPECT_NE(s.error_detail().find("length word"), std::string::npos) << s.error_detail();
  // No archive after the program: the shipped marker's case.
  test_support::MemoryArchiveFiles plain;
  // A program file of 4096 zeros read at offset 4096 has nothing after it, so no archive is found.
  plain.files[u"yarv.exe"] = std::vector<uint8_t>(4096, 0);
  ArchiveSession p(plain);
  EXPECT_EQ(p.ReadCatalog(u"yarv.exe", 4096), ArchiveResult::NoArchive);
}

}  // namespace
