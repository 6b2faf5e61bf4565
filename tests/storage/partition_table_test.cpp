// The partition-table codec against itself and against sfdisk, fdisk and sgdisk.
#include "platform/storage/partition_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>

#include "platform/core/text.h"
#include "storage/oracle.h"
#include "tests/support/text_pattern.h"

using namespace platform;
using namespace platform::storage;
using storage_test::RunTool;
using storage_test::ScratchImage;

namespace {

// Offsets and lengths in these tests are in bytes; dividing by the sector size gives sectors, e.g.
// 1 MiB is 2048 sectors at 512 bytes and 256 at 4096.
constexpr uint64_t MiB = 1024 * 1024;

// A bad string fails the calling test through EXPECT_TRUE but does not stop it, so the caller
// still gets whatever GuidFromText left in the GUID, which started out zeroed.
GUID Guid(const char* text) {
  GUID g{};
  EXPECT_TRUE(GuidFromText(text, &g)) << text;
  return g;
}

const char* kBasicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
const char* kEsp = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
const char* kMsr = "E3C9E316-0B5C-4DB8-817D-F92DF00215AE";

// Start and length are in bytes. hidden_sectors is the gap between a logical drive and its EBR, so
// it stays 0 for primaries.
LayoutEntry Mbr(uint64_t start, uint64_t length, uint8_t type, bool boot = false, uint32_t hidden = 0) {
  LayoutEntry e;
  e.style = PartitionStyle::Mbr;
  e.start = start;
  e.length = length;
  e.mbr_type = type;
  e.boot = boot;
  e.hidden_sectors = hidden;
  return e;
}

// Each call draws a new id from NewRandomGuid. Two layouts built separately therefore differ in
// id_guid, and reads must be compared against the very layout that was written.
LayoutEntry Gpt(uint64_t start, uint64_t length, const char* type, const char16_t* name, uint64_t attributes = 0) {
  LayoutEntry e;
  e.style = PartitionStyle::Gpt;
  e.start = start;
  e.length = length;
  e.type_guid = Guid(type);
  e.id_guid = NewRandomGuid();
  e.name = name;
  e.attributes = attributes;
  return e;
}

// A primary NTFS partition, an extended container and three logical drives,
// laid out as the platform lists them after the tables are read.
DiskLayout MbrWithLogicals(uint32_t ss) {
  // Entries come in groups of four: the MBR's slots, then each EBR's. The container (0x0F) spans
  // 17..57 MiB. Each logical sits 1 MiB after its EBR, so its EBRs are at 17, 26 and 35 MiB. The
  // link slots are left empty here; the read-back test expects slots 5 and 9 to come back as
  // links.
  DiskLayout layout;
  layout.style = PartitionStyle::Mbr;
  layout.mbr_signature = 0xA4B57300;
  layout.entries = {Mbr(1 * MiB, 16 * MiB, 0x07, true), Mbr(17 * MiB, 40 * MiB, 0x0F), {}, {},
                    Mbr(18 * MiB, 8 * MiB, 0x07, false, static_cast<uint32_t>(MiB / ss)), {}, {}, {},
                    Mbr(27 * MiB, 8 * MiB, 0x0B, false, static_cast<uint32_t>(MiB / ss)), {}, {}, {},
                    Mbr(36 * MiB, 20 * MiB, 0x83, false, static_cast<uint32_t>(MiB / ss)), {}, {}, {}};
  return layout;
}

// (start, size, type, boot) in sectors, as a set for comparison with a tool's listing.
using Row = std::tuple<uint64_t, uint64_t, unsigned, bool>;

// Converts bytes to sectors. At 512 bytes the primary becomes (2048, 32768, 7, true). The
// container at index 1 is kept, since the tools list it.
std::set<Row> RowsOf(const DiskLayout& layout, uint32_t ss) {
  std::set<Row> rows;
  for (size_t i = 0; i < layout.entries.size(); ++i) {
    const auto& e = layout.entries[i];
    if (e.is_empty() || (i >= 4 && e.is_extended())) continue;  // links are not partitions
    rows.insert({e.start / ss, e.length / ss, e.mbr_type, e.boot});
  }
  return rows;
}

// Rows and disk identifier from a partitioning tool's listing: `line` matches
// start, size, type (hex) and an optional boot mark; `id` the identifier (hex).
std::set<Row> ToolRows(const std::string& command, const std::string& line, const std::string& id,
                       uint32_t* signature) {
  // In `line`, group 1 is the start, 2 the size, 3 the hex type (so "f" gives 15) and 4 the boot
  // mark. An empty group 4 means not bootable.
  auto out = RunTool(command);
  EXPECT_EQ(out.exit_code, 0) << out.text;
  std::set<Row> rows;
  for (const test_support::PatternMatch& hit : test_support::SearchAll(out.text, line))
    rows.insert({std::stoull(hit[1]), std::stoull(hit[2]), static_cast<unsigned>(std::stoul(hit[3], nullptr, 16)),
                 !hit[4].empty()});
  test_support::PatternMatch found;
  // The signature is written only when the caller passes a pointer and `id` matches. Otherwise it
  // keeps its old value, which the callers set to 0 or don't read.
  if (signature && test_support::Search(out.text, id, &found))
    *signature = static_cast<uint32_t>(std::stoul(found[1], nullptr, 16));
  return rows;
}

// Matches sfdisk dump lines such as "start=2048, size=32768, type=7, bootable".
std::set<Row> SfdiskRows(const std::string& image, uint32_t* signature) {
  return ToolRows("sfdisk -d " + image, R"(start=\s*(\d+), size=\s*(\d+), type=([0-9a-f]+)(, bootable)?)",
                  R"(label-id: 0x([0-9a-f]+))", signature);
}

// fdisk's listing with an explicit sector size: the oracle for 4096-byte disks.
std::set<Row> FdiskRows(const std::string& image, uint32_t ss, uint32_t* signature) {
  // Rows are found only for device names ending in ".img" followed by a partition number, so the
  // image path must end that way.
  return ToolRows("fdisk -b " + std::to_string(ss) + " -l -o Device,Start,Sectors,Id,Boot " + image,
                  R"(\.img\d+\s+(\d+)\s+(\d+)\s+([0-9a-f]+)\s*(\*)?)",
                  R"(Disk identifier: 0x([0-9a-f]+))", signature);
}

// Each ASSERT here returns only from this helper. Per entry it compares the position, MBR and GPT
// fields and the number, but not hidden_sectors. SCOPED_TRACE tags each failure with its index.
void ExpectSameEntries(const DiskLayout& a, const DiskLayout& b) {
  ASSERT_EQ(a.style, b.style);
  ASSERT_EQ(a.entries.size(), b.entries.size());
  for (size_t i = 0; i < a.entries.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const auto& x = a.entries[i];
    const auto& y = b.entries[i];
    EXPECT_EQ(x.start, y.start);
    EXPECT_EQ(x.length, y.length);
    EXPECT_EQ(x.mbr_type, y.mbr_type);
    EXPECT_EQ(x.boot, y.boot);
    EXPECT_EQ(x.number, y.number);
    EXPECT_TRUE(x.type_guid == y.type_guid);
    EXPECT_TRUE(x.id_guid == y.id_guid);
    EXPECT_EQ(x.attributes, y.attributes);
    EXPECT_EQ(x.name, y.name);
  }
}

// Each TEST_P below runs once per sector size in the instantiation: 512 and 4096.
class CodecBySectorSize : public ::testing::TestWithParam<uint32_t> {};

TEST_P(CodecBySectorSize, MbrWithLogicalDrivesRoundTripsAndToolsAgree) {
  const uint32_t ss = GetParam();
  ScratchImage image(64 * MiB);
  // The same image file is presented with the given logical sector size, so every byte offset in
  // the layout maps to a different LBA per run.
  auto disk = image.open(ss);
  ASSERT_TRUE(disk);
  DiskLayout written = MbrWithLogicals(ss);
  TableResult r = WriteDiskLayout(*disk, written);
  ASSERT_TRUE(r.ok()) << r.message;

  DiskLayout read;
  r = ReadDiskLayout(*disk, &read);
  ASSERT_TRUE(r.ok()) << r.message;
  // A chain the writer just produced must read back without any finding.
  EXPECT_TRUE(read.findings.empty());
  EXPECT_EQ(read.style, PartitionStyle::Mbr);
  EXPECT_EQ(read.mbr_signature, 0xA4B57300u);
  // Four slots per table: the MBR and one EBR per logical drive.
  ASSERT_EQ(read.entries.size(), 16u);
  // Numbers: primary 1, logicals 2..4; the container, links and empty slots 0.
  const uint32_t numbers[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
  // Slots holding the container, the links and nothing all carry number 0. Only real partitions
  // are counted, primary first.
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(read.entries[i].number, numbers[i]) << i;
  // Links: second slot of every EBR but the last, pointing at the next EBR.
  EXPECT_TRUE(read.entries[5].is_extended());
  EXPECT_TRUE(read.entries[9].is_extended());
  EXPECT_TRUE(read.entries[13].is_empty());
  // A link's start is the absolute byte offset of the next EBR. Slot 5 points at 26 MiB, and 26 +
  // 1 = 27 MiB is where the second logical starts.
  EXPECT_EQ(read.entries[5].start + MiB, written.entries[8].start);
  // Hidden sectors come back in sectors: 2048 at 512 bytes, 256 at 4096.
  EXPECT_EQ(read.entries[4].hidden_sectors, MiB / ss);

  uint32_t signature = 0;
  // Both tools must list exactly the primary, the container and the three logicals (five rows),
  // plus the same disk identifier.
  std::set<Row> tool = ss == 512 ? SfdiskRows(image.path(), &signature) : FdiskRows(image.path(), ss, &signature);
  EXPECT_EQ(tool, RowsOf(written, ss));
  EXPECT_EQ(signature, 0xA4B57300u);

  // What we read writes back to the same bytes.
  std::vector<uint8_t> before(disk->size());
  // The whole image is snapshotted. Rewriting the layout as read, links included, must reproduce
  // every byte.
  ASSERT_TRUE(disk->read_at(0, before.data(), before.size()));
  ASSERT_TRUE(WriteDiskLayout(*disk, read).ok());
  std::vector<uint8_t> after(disk->size());
  ASSERT_TRUE(disk->read_at(0, after.data(), after.size()));
  EXPECT_TRUE(before == after);
}

TEST_P(CodecBySectorSize, GptRoundTripsAndToolsAgree) {
  const uint32_t ss = GetParam();
  ScratchImage image(64 * MiB);
  auto disk = image.open(ss);
  ASSERT_TRUE(disk);
  DiskLayout written;
  written.style = PartitionStyle::Gpt;
  // A fixed disk GUID lets sgdisk's printout be matched as plain text below.
  written.disk_guid = Guid("01234567-89AB-CDEF-0123-456789ABCDEF");
  // The attribute value sets bits 0 and 63. The third name holds é and 中, to test non-ASCII UTF-16
  // round trips and fdisk's UTF-8 rendering.
  written.entries = {Gpt(1 * MiB, 4 * MiB, kEsp, u"EFI system partition", 0x8000000000000001ull),
                     Gpt(5 * MiB, 2 * MiB, kMsr, u"Microsoft reserved partition"),
                     Gpt(7 * MiB, 40 * MiB, kBasicData, u"Basic data partition \u00e9\u4e2d")};
  TableResult r = WriteDiskLayout(*disk, written);
  ASSERT_TRUE(r.ok()) << r.message;

  DiskLayout read;
  r = ReadDiskLayout(*disk, &read);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_TRUE(read.findings.empty());
  EXPECT_TRUE(read.disk_guid == written.disk_guid);
  // The default array holds 128 entries of 128 bytes, 16384 bytes in all: 32 sectors at 512 bytes,
  // 4 at 4096.
  EXPECT_EQ(read.max_partition_count, 128u);
  // Protective MBR, header and array come first. At 512 bytes that is (2 + 32) × 512 = 17408
  // bytes, LBA 34; at 4096 it is LBA 6.
  EXPECT_EQ(read.first_usable, (2 + 128 * 128 / ss) * uint64_t{ss});
  // The usable area must stop before the backup array and backup header, which take the last 33
  // sectors at 512 bytes and the last 5 at 4096.
  EXPECT_EQ(read.first_usable + read.usable_length, disk->size() - (1 + 128 * 128 / ss) * uint64_t{ss});
  // The writer's input carried number 0, and the reader numbers entries 1..n in order. The
  // expectation is set to match before comparing.
  for (size_t i = 0; i < written.entries.size(); ++i) written.entries[i].number = static_cast<uint32_t>(i + 1);
  ExpectSameEntries(written, read);

  if (ss == 512) {
    auto verify = RunTool("sgdisk -v " + image.path());
    EXPECT_NE(verify.text.find("No problems found"), std::string::npos) << verify.text;
    auto print = RunTool("sgdisk -p " + image.path());
    EXPECT_NE(print.text.find("Disk identifier (GUID): 01234567-89AB-CDEF-0123-456789ABCDEF"), std::string::npos) << print.text;
    // The groups are number, start, end, code and name. The two skipped tokens are the size and
    // its unit.
    const std::string line(R"(\n\s+(\d+)\s+(\d+)\s+(\d+)\s+\S+ \S+\s+(\S+)\s+([^\n]*))");
    std::vector<std::tuple<uint64_t, uint64_t, std::string, std::string>> rows;
    for (const test_support::PatternMatch& hit : test_support::SearchAll(print.text, line))
      rows.emplace_back(std::stoull(hit[2]), std::stoull(hit[3]), hit[4], hit[5]);
    ASSERT_EQ(rows.size(), 3u) << print.text;
    // sgdisk shortens long names with "...".
    EXPECT_EQ(rows[0], std::make_tuple(uint64_t{2048}, uint64_t{10239}, std::string("EF00"), std::string("EFI system partition")));
    EXPECT_EQ(rows[1], std::make_tuple(uint64_t{10240}, uint64_t{14335}, std::string("0C01"), std::string("Microsoft reserved ...")));
    // Only position and code are checked for the third row, not its non-ASCII name.
    EXPECT_EQ(std::get<0>(rows[2]), 14336u);
    EXPECT_EQ(std::get<1>(rows[2]), 96255u);
    EXPECT_EQ(std::get<2>(rows[2]), "0700");
  }
  // fdisk checks both headers and CRCs on either sector size, and lists the GUIDs.
  auto out = RunTool("fdisk -b " + std::to_string(ss) + " -l -o Start,End,Type-UUID,UUID,Name " + image.path());
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.text.find("corrupt"), std::string::npos) << out.text;
  EXPECT_EQ(out.text.find("checksum"), std::string::npos) << out.text;
  for (const auto& e : written.entries) {
    // The pattern is built as start sector, inclusive end, type GUID, id GUID and name. For the
    // ESP at 512 bytes: 2048 and (5 MiB / 512) − 1 = 10239.
    std::string row = "\\b" + std::to_string(e.start / ss) + "\\s+" + std::to_string((e.start + e.length) / ss - 1) +
                      "\\s+" + GuidToText(e.type_guid) + "\\s+" + GuidToText(e.id_guid) + "\\s+" + platform::to_utf8(e.name);
    EXPECT_TRUE(test_support::Search(out.text, row)) << row << "\n" << out.text;
  }
}

// 4096-byte sectors shift every table structure, which exercises the codec's sector arithmetic.
INSTANTIATE_TEST_SUITE_P(Sectors, CodecBySectorSize, ::testing::Values(512u, 4096u));

TEST(PartitionCodec, ReadsTablesWrittenBySfdiskAndSgdisk) {
  {
    ScratchImage image(64 * MiB);
    // Four entries: a bootable primary at 2048, an extended container at 12288, and logicals at
    // 14336 and 22528. sfdisk places an EBR 2048 sectors before each logical, at 12288 and 20480.
    auto script = RunTool("printf 'label: dos\\nlabel-id: 0x11223344\\nstart=2048,size=10000,type=7,bootable\\n"
                      "start=12288,size=100000,type=f\\nstart=14336,size=5000,type=83\\nstart=22528,size=5000,type=b\\n' | "
                      "sfdisk -q " + image.path());
    ASSERT_EQ(script.exit_code, 0) << script.text;
    auto disk = image.open(512);
    DiskLayout layout;
    ASSERT_TRUE(ReadDiskLayout(*disk, &layout).ok());
    EXPECT_EQ(layout.mbr_signature, 0x11223344u);
    // 4 MBR slots plus 4 per EBR, for two EBRs, gives 12.
    ASSERT_EQ(layout.entries.size(), 12u);
    EXPECT_EQ(RowsOf(layout, 512), SfdiskRows(image.path(), nullptr));
    EXPECT_EQ(layout.entries[0].number, 1u);
    EXPECT_EQ(layout.entries[1].number, 0u);   // the container has none
    EXPECT_EQ(layout.entries[4].number, 2u);   // logicals follow the primary
    EXPECT_EQ(layout.entries[8].number, 3u);
    // The second logical at 22528 minus its EBR at 20480 leaves 2048 hidden sectors.
    EXPECT_EQ(layout.entries[8].hidden_sectors, 2048u);
    EXPECT_EQ(layout.entries[5].start, 20480u * 512);  // the link names the second EBR
  }
  {
    ScratchImage image(64 * MiB);
    // Sets the disk GUID, partition 1 at 2048 for 1 MiB (type ef00, name ESP, attribute bit 0),
    // and partition 2 at sgdisk's default start for 8 MiB (type 0700, name Data).
    auto made = RunTool("sgdisk -U 0FC63DAF-8483-4772-8E79-3D69D8477DE4 -n1:2048:+1M -t1:ef00 -c1:ESP -A1:set:0 "
                    "-n2:0:+8M -t2:0700 -c2:Data " + image.path());
    ASSERT_EQ(made.exit_code, 0) << made.text;
    auto disk = image.open(512);
    DiskLayout layout;
    TableResult r = ReadDiskLayout(*disk, &layout);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(GuidToText(layout.disk_guid), "0FC63DAF-8483-4772-8E79-3D69D8477DE4");
    ASSERT_EQ(layout.entries.size(), 2u);
    EXPECT_EQ(GuidToText(layout.entries[0].type_guid), kEsp);
    // Attribute bit 0, set by -A1:set:0, reads back as value 1.
    EXPECT_EQ(layout.entries[0].attributes, 1u);
    EXPECT_EQ(layout.entries[0].name, u"ESP");
    // Partition 1 ends at sector 4095, so the default start lands at sector 4096.
    EXPECT_EQ(layout.entries[1].start, 4096u * 512);
    EXPECT_EQ(layout.entries[1].length, 8 * MiB);
    EXPECT_EQ(GuidToText(layout.entries[1].type_guid), kBasicData);
    EXPECT_EQ(layout.entries[1].number, 2u);
  }
}

// Damage done to a freshly written GPT, and what the reader must make of it.
struct GptDamage {
  const char* name;
  // Receives the raw image bytes and the sector size, and damages them in place.
  void (*damage)(std::vector<uint8_t>& image, uint32_t ss);
  TableStatus status;
  // When set, the reader must report a finding, which marks that it fell back on the backup.
  bool backup_used;
};

// Flipping every bit of one byte is enough to break any CRC that covers it.
void PokeByte(std::vector<uint8_t>& image, uint64_t at) { image[at] ^= 0xFF; }

// Sets the entry count of the header at `lba` and makes its CRC right again.
void SetEntryCount(std::vector<uint8_t>& image, uint32_t ss, uint64_t lba, uint32_t count) {
  // The entry count sits at offset 0x50 of the header. The header CRC covers 92 bytes with its own
  // field at 0x10 taken as zero, so the field is cleared before computing.
  uint8_t* h = image.data() + lba * ss;
  std::memcpy(h + 0x50, &count, 4);
  std::memset(h + 0x10, 0, 4);
  uint32_t crc = Crc32(h, 92);
  std::memcpy(h + 0x10, &crc, 4);
}

// Offset ss + 0x28 falls inside the primary header at LBA 1. 2 * ss + 0x20 falls inside the first
// primary entry, and img[ss] is the first byte of the header signature.
const GptDamage kGptDamage[] = {
    {"primary header CRC", [](auto& img, uint32_t ss) { PokeByte(img, ss + 0x28); }, TableStatus::Ok, true},
    {"primary entry array", [](auto& img, uint32_t ss) { PokeByte(img, 2 * ss + 0x20); }, TableStatus::Ok, true},
    {"primary signature", [](auto& img, uint32_t ss) { img[ss] = 'X'; }, TableStatus::Ok, true},
    {"both header CRCs",
     [](auto& img, uint32_t ss) {
       PokeByte(img, ss + 0x28);
       // img.size() − ss is the last sector, the backup header.
       PokeByte(img, img.size() - ss + 0x28);
     },
     TableStatus::BadGptHeader, false},
    {"both entry arrays",
     [](auto& img, uint32_t ss) {
       PokeByte(img, 2 * ss + 0x20);
       // The backup array is the 16384 bytes just before the backup header, and 0x20 reaches its
       // first entry.
       PokeByte(img, img.size() - ss - 128 * 128 + 0x20);
     },
     TableStatus::BadGptEntries, false},
    {"absurd entry counts",
     [](auto& img, uint32_t ss) {
       SetEntryCount(img, ss, 1, 0xFFFFFFFF);
       // The last sector holds the backup header. 0x40000000 entries of 128 bytes would need 128
       // GiB of array on a 16 MiB disk.
       SetEntryCount(img, ss, img.size() / ss - 1, 0x40000000);
     },
     TableStatus::AbsurdEntryCount, false},
    {"absurd primary count, good backup", [](auto& img, uint32_t ss) { SetEntryCount(img, ss, 1, 0xFFFFFFFF); },
     TableStatus::Ok, true},
};

TEST(PartitionCodec, DamagedGptUsesTheBackupOrFailsClearly) {
  for (uint32_t ss : {512u, 4096u}) {
    for (const auto& c : kGptDamage) {
      SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(ss) + "-byte sectors");
      // An in-memory disk, so the damage can be applied straight to its byte buffer after the
      // write.
      auto disk = std::make_shared<MemoryBlockDevice>(16 * MiB, ss);
      DiskLayout layout;
      layout.style = PartitionStyle::Gpt;
      layout.entries = {Gpt(1 * MiB, 4 * MiB, kBasicData, u"data")};
      ASSERT_TRUE(WriteDiskLayout(*disk, layout).ok());
      c.damage(disk->bytes(), ss);
      DiskLayout read;
      TableResult r = ReadDiskLayout(*disk, &read);
      EXPECT_EQ(r.status, c.status) << r.message;
      if (c.status == TableStatus::Ok) {
        ASSERT_EQ(read.entries.size(), 1u);
        EXPECT_EQ(read.entries[0].start, 1 * MiB);
        EXPECT_EQ(read.entries[0].name, u"data");
        // Every Ok case here expects a finding, since each recovery must go through the backup.
        EXPECT_EQ(!read.findings.empty(), c.backup_used);
      } else {
        // A failure leaves the layout Raw and empty, with a message explaining why.
        EXPECT_EQ(read.style, PartitionStyle::Raw);
        EXPECT_TRUE(read.entries.empty());
        EXPECT_FALSE(r.message.empty());
      }
    }
  }
}

// A GPT entry poked over the table itself (the protective MBR, a header, an
// entry array) with its CRCs made right is skipped with a finding; the sound
// entry next to it stays.
TEST(PartitionCodec, GptEntriesOverTheTableAreSkipped) {
  for (uint32_t ss : {512u, 4096u}) {
    // total is 32768 sectors at 512 bytes and 4096 at 4096. array_sectors is 32 or 4.
    const uint64_t total = 16 * MiB / ss;
    const uint64_t array_sectors = 128 * 128 / ss;
    struct Case {
      const char* name;
      uint64_t first, last;
    } cases[] = {
        {"first = last = 0 (the protective MBR)", 0, 0},
        {"over the primary header", 1, 1 * MiB / ss - 1},
        {"inside the primary entry array", 2 + array_sectors / 2, 2 + array_sectors / 2},
        {"over the backup entry array", 8 * MiB / ss, total - 2},
        {"over the backup header", total - 1, total - 1},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(ss) + "-byte sectors");
      MemoryBlockDevice disk(16 * MiB, ss);
      DiskLayout layout;
      layout.style = PartitionStyle::Gpt;
      // The sound entry, at 6..7 MiB, overlaps none of the poked ranges.
      layout.entries = {Gpt(6 * MiB, 1 * MiB, kBasicData, u"sound")};
      ASSERT_TRUE(WriteDiskLayout(disk, layout).ok());
      uint8_t* header = disk.bytes().data() + ss;
      uint8_t* array = disk.bytes().data() + 2 * ss;
      // Slot 0 holds the sound entry; slot 1 is rewritten into the bad one.
      uint8_t* entry = array + 128;  // the second slot
      std::memcpy(entry, array, 32);  // the basic-data type and an id
      // Offset 16 starts the unique id. Flipping a byte keeps the copied id from matching slot 0.
      entry[16] ^= 0xFF;
      // First and last LBA sit at offsets 0x20 and 0x28 of an entry.
      std::memcpy(entry + 0x20, &c.first, 8);
      std::memcpy(entry + 0x28, &c.last, 8);
      // The array CRC is stored in the header at 0x58, so it must be written before the header CRC
      // is recomputed. Only the primary is changed, so it stays the copy that is read.
      uint32_t crc = Crc32(array, 128 * 128);
      std::memcpy(header + 0x58, &crc, 4);
      std::memset(header + 0x10, 0, 4);
      crc = Crc32(header, 92);
      std::memcpy(header + 0x10, &crc, 4);

      DiskLayout read;
      TableResult r = ReadDiskLayout(disk, &read);
      ASSERT_TRUE(r.ok()) << r.message;
      ASSERT_EQ(read.partitions().size(), 1u);
      EXPECT_EQ(read.partitions()[0].name, u"sound");
      // Exactly one finding, naming the zero-based slot 1, shows the rest of the table was
      // accepted.
      ASSERT_EQ(read.findings.size(), 1u);
      EXPECT_NE(read.findings[0].find("GPT entry 1"), std::string::npos) << read.findings[0];
    }
  }
}

// Hand-made MBR fixtures: sector 0 and EBRs poked into a memory disk.
struct MbrFixture {
  // An 8 MiB disk of 512-byte sectors, 16384 sectors in all.
  MemoryBlockDevice disk{8 * MiB, 512};
  // Writes one 16-byte entry at offset 446 + index × 16 of the given sector: type at +4, first
  // sector at +8, count at +12. It also stamps 0x55AA at bytes 510 and 511.
  void slot(uint64_t sector, int index, uint8_t type, uint32_t first, uint32_t count) {
    uint8_t* s = disk.bytes().data() + sector * 512 + 446 + index * 16;
    s[4] = type;
    std::memcpy(s + 8, &first, 4);
    std::memcpy(s + 12, &count, 4);
    disk.bytes()[sector * 512 + 510] = 0x55;
    disk.bytes()[sector * 512 + 511] = 0xAA;
  }
};

// Every case must still read Ok as MBR. The bad part is cut off, what came before it is kept, and
// the first finding names the cause.
TEST(PartitionCodec, MalformedMbrChainsAreCutWithFindings) {
  struct Case {
    const char* name;
    void (*build)(MbrFixture&);
    size_t entries;            // listed entries
    size_t partitions;         // real partitions among them
    const char* finding;       // text expected in a finding, or null for none
  };
  const Case cases[] = {
      {"EBR linking to itself",
       [](MbrFixture& f) {
         f.slot(0, 0, 0x0F, 2048, 8192);
         f.slot(2048, 0, 0x07, 63, 100);
         // A link's first sector counts from the container start, so 0 points back at the EBR at
         // 2048 itself.
         f.slot(2048, 1, 0x05, 0, 200);
       },
       8, 1, "loops"},
      {"two EBRs linking to each other",
       [](MbrFixture& f) {
         f.slot(0, 0, 0x0F, 2048, 8192);
         f.slot(2048, 0, 0x07, 63, 100);
         // 2048 + 1000 leads to an EBR at 3048, whose link of 0 returns to 2048.
         f.slot(2048, 1, 0x05, 1000, 200);
         f.slot(3048, 0, 0x07, 63, 100);
         f.slot(3048, 1, 0x05, 0, 200);
       },
       12, 2, "loops"},
      {"link outside the extended partition",
       [](MbrFixture& f) {
         f.slot(0, 0, 0x0F, 2048, 4096);
         f.slot(2048, 0, 0x07, 63, 100);
         // The container ends at 6143, but the link points to 2048 + 9000 = 11048.
         f.slot(2048, 1, 0x05, 9000, 200);
       },
       8, 1, "outside the extended partition"},
      {"extended partition starting past the disk's end",
       [](MbrFixture& f) { f.slot(0, 0, 0x0F, 0xFFFFFF00, 100); }, 4, 0, "past the disk's end"},
      {"primary reaching past the disk's end",
       [](MbrFixture& f) { f.slot(0, 1, 0x07, 2048, 0xFFFFFFFF); }, 4, 1, "past the disk's end"},
      {"primary starting at sector 0, over the MBR",
       [](MbrFixture& f) { f.slot(0, 0, 0x07, 0, 100); }, 4, 0, "the table's own sector"},
      {"logical drive starting at its own EBR",
       [](MbrFixture& f) {
         f.slot(0, 0, 0x0F, 2048, 4096);
         // A logical's first sector counts from its own EBR, so 0 lands on the EBR.
         f.slot(2048, 0, 0x07, 0, 100);
       },
       8, 0, "the table's own sector"},
      {"EBR without boot signature",
       [](MbrFixture& f) {
         f.slot(0, 0, 0x0F, 2048, 4096);
         // Sector 2048 was never written, so the chain stops at the MBR.
         f.disk.bytes()[2048 * 512 + 510] = 0;
       },
       4, 0, "no boot signature"},
      {"sound table", [](MbrFixture& f) { f.slot(0, 2, 0x0C, 2048, 4096); }, 4, 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MbrFixture f;
    c.build(f);
    DiskLayout layout;
    TableResult r = ReadDiskLayout(f.disk, &layout);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(layout.style, PartitionStyle::Mbr);
    EXPECT_EQ(layout.entries.size(), c.entries);
    EXPECT_EQ(layout.partitions().size(), c.partitions);
    if (c.finding) {
      ASSERT_FALSE(layout.findings.empty());
      EXPECT_NE(layout.findings[0].find(c.finding), std::string::npos) << layout.findings[0];
    } else {
      EXPECT_TRUE(layout.findings.empty());
    }
  }
}

TEST(PartitionCodec, DisksWithoutTablesAreRaw) {
  // An all-zero disk has no boot signature and reads Ok as Raw.
  MemoryBlockDevice blank(1 * MiB, 512);
  DiskLayout layout;
  ASSERT_TRUE(ReadDiskLayout(blank, &layout).ok());
  EXPECT_EQ(layout.style, PartitionStyle::Raw);
  EXPECT_TRUE(layout.entries.empty());
  // 100 bytes is less than one 512-byte sector, yet the reader still answers Ok.
  MemoryBlockDevice tiny(100, 512);  // not even one sector
  ASSERT_TRUE(ReadDiskLayout(tiny, &layout).ok());
  EXPECT_EQ(layout.style, PartitionStyle::Raw);
}

TEST(PartitionCodec, WriterRefusesLayoutsThatDoNotFitWithoutWriting) {
  struct Case {
    const char* name;
    DiskLayout layout;
    TableStatus status;
    // Cases that leave the size out use 8 MiB.
    uint64_t disk_size = 8 * MiB;
  };
  auto mbr = [](std::vector<LayoutEntry> entries) {
    DiskLayout l;
    l.style = PartitionStyle::Mbr;
    l.entries = std::move(entries);
    return l;
  };
  auto gpt = [](std::vector<LayoutEntry> entries, uint32_t max = 0) {
    DiskLayout l;
    l.style = PartitionStyle::Gpt;
    l.entries = std::move(entries);
    l.max_partition_count = max;
    return l;
  };
  // At 512 bytes, start 1024 is LBA 2, inside the primary array. 1 + 7 MiB reaches the disk's end,
  // where the backup lives. The 37-character name exceeds the 36 UTF-16 units of a GPT name.
  const Case cases[] = {
      {"MBR partitions overlapping", mbr({Mbr(1 * MiB, 4 * MiB, 7), Mbr(4 * MiB, 2 * MiB, 7)}), TableStatus::InvalidLayout},
      {"MBR partition past the end", mbr({Mbr(1 * MiB, 16 * MiB, 7)}), TableStatus::InvalidLayout},
      {"MBR partition at sector 0", mbr({Mbr(0, 1 * MiB, 7)}), TableStatus::InvalidLayout},
      {"MBR start not on a sector", mbr({Mbr(1 * MiB + 100, 1 * MiB, 7)}), TableStatus::UnalignedLayout},
      {"logical drive without an extended partition", mbr({Mbr(1 * MiB, 1 * MiB, 7), {}, {}, {}, Mbr(3 * MiB, 1 * MiB, 7)}),
       TableStatus::InvalidLayout},
      {"logical drive outside its container",
       mbr({Mbr(1 * MiB, 2 * MiB, 0x0F), {}, {}, {}, Mbr(4 * MiB, 1 * MiB, 7)}), TableStatus::InvalidLayout},
      {"logical drives overlapping",
       mbr({Mbr(1 * MiB, 6 * MiB, 0x0F), {}, {}, {}, Mbr(2 * MiB, 2 * MiB, 7), {}, {}, {}, Mbr(3 * MiB, 2 * MiB, 7)}),
       TableStatus::InvalidLayout},
      {"GPT partition in the entry array", gpt({Gpt(1024, 1 * MiB, kBasicData, u"x")}), TableStatus::InvalidLayout},
      {"GPT partition over the backup", gpt({Gpt(1 * MiB, 7 * MiB, kBasicData, u"x")}), TableStatus::InvalidLayout},
      {"GPT name too long", gpt({Gpt(1 * MiB, 1 * MiB, kBasicData, u"0123456789012345678901234567890123456")}),
       TableStatus::InvalidLayout},
      {"GPT too many entries", gpt({}, 1u << 20), TableStatus::AbsurdEntryCount},
      {"GPT array larger than the disk", gpt({}, 16384), TableStatus::DiskTooSmall, 3 * MiB},
      {"GPT on a 32 KiB disk", gpt({}), TableStatus::DiskTooSmall, 32 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryBlockDevice disk(c.disk_size, 512);
    // Prefilling with 0x5A lets the check below prove the writer rejected the layout before
    // touching any byte.
    std::fill(disk.bytes().begin(), disk.bytes().end(), 0x5A);
    TableResult r = WriteDiskLayout(disk, c.layout);
    EXPECT_EQ(r.status, c.status) << r.message;
    EXPECT_FALSE(r.message.empty());
    EXPECT_TRUE(std::all_of(disk.bytes().begin(), disk.bytes().end(), [](uint8_t b) { return b == 0x5A; }));
  }
}

TEST(PartitionCodec, SwitchingStylesLeavesNoStaleTable) {
  for (uint32_t ss : {512u, 4096u}) {
    SCOPED_TRACE(ss);
    ScratchImage image(32 * MiB);
    auto disk = image.open(ss);
    DiskLayout gpt;
    gpt.style = PartitionStyle::Gpt;
    gpt.entries = {Gpt(1 * MiB, 4 * MiB, kBasicData, u"data")};
    ASSERT_TRUE(WriteDiskLayout(*disk, gpt).ok());
    // The old GPT sits at both ends of the disk. Here the same disk must come back as an MBR with
    // four empty slots.
    ASSERT_TRUE(CreateEmptyTable(*disk, PartitionStyle::Mbr, 0xA4B573FF, GUID{}, 0).ok());
    DiskLayout read;
    ASSERT_TRUE(ReadDiskLayout(*disk, &read).ok());
    EXPECT_EQ(read.style, PartitionStyle::Mbr);
    EXPECT_EQ(read.mbr_signature, 0xA4B573FFu);
    EXPECT_EQ(read.entries.size(), 4u);
    EXPECT_TRUE(read.partitions().empty());
    // blkid must not find the old GPT either.
    auto probe = RunTool("blkid -p -o value -s PTTYPE " + image.path());
    EXPECT_EQ(probe.text.find("gpt"), std::string::npos) << probe.text;
    // A zero disk GUID passed in comes back non-zero, and the entry array defaults to 128 slots.
    ASSERT_TRUE(CreateEmptyTable(*disk, PartitionStyle::Gpt, 0, GUID{}, 0).ok());
    ASSERT_TRUE(ReadDiskLayout(*disk, &read).ok());
    EXPECT_EQ(read.style, PartitionStyle::Gpt);
    EXPECT_FALSE(IsZeroGuid(read.disk_guid));
    EXPECT_EQ(read.max_partition_count, 128u);
  }
}

TEST(PartitionCodec, GuidTextAndCrc) {
  GUID g;
  // Braces and lower case are accepted. Output is upper case without braces, which is why it
  // equals kBasicData.
  ASSERT_TRUE(GuidFromText("{ebd0a0a2-b9e5-4433-87c0-68b6b72699c7}", &g));
  EXPECT_EQ(g.Data1, 0xEBD0A0A2u);
  EXPECT_EQ(g.Data4[7], 0xC7);
  EXPECT_EQ(GuidToText(g), kBasicData);
  // Rejected: empty, one hex digit short, a wrong separator, and a non-hex first character.
  for (const char* bad : {"", "EBD0A0A2-B9E5-4433-87C0-68B6B72699C", "EBD0A0A2xB9E5-4433-87C0-68B6B72699C7",
                          "GBD0A0A2-B9E5-4433-87C0-68B6B72699C7"})
    EXPECT_FALSE(GuidFromText(bad, &g)) << bad;
  // The check value of the reflected CRC-32.
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
}

}  // namespace

namespace {

TEST(PartitionCodec, DisksFormattedWithoutATableAnswerOneWholeDiskPartition) {
  // The tools format the whole image with no table. The reader must report one partition covering
  // the disk from byte 0, with a type chosen by the file system: 0x0C for FAT32, 0x06 for FAT16,
  // 0x07 for NTFS.
  struct Case {
    const char* name;
    const char* command;  // run on the image; empty: build sector 0 by hand
    unsigned type;
  };
  const Case cases[] = {
      {"FAT32 by mkfs.fat", "mkfs.fat -F 32 ", 0x0C},
      {"FAT16 by mkfs.fat", "mkfs.fat -F 16 ", 0x06},
      {"NTFS by mkntfs", "mkntfs -F -f -q ", 0x07},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchImage image(40 * MiB);
    auto made = RunTool(std::string(c.command) + image.path());
    ASSERT_EQ(made.exit_code, 0) << made.text;
    auto disk = image.open(512);
    DiskLayout layout;
    ASSERT_TRUE(ReadDiskLayout(*disk, &layout).ok());
    EXPECT_EQ(layout.style, PartitionStyle::Mbr);
    ASSERT_EQ(layout.entries.size(), 1u);
    EXPECT_EQ(layout.entries[0].start, 0u);
    EXPECT_EQ(layout.entries[0].length, 40 * MiB);
    EXPECT_EQ(layout.entries[0].mbr_type, c.type);
    EXPECT_EQ(layout.entries[0].number, 1u);
  }
  // A boot loader's MBR may also begin with a jump; its sound table wins.
  MemoryBlockDevice disk(8 * MiB, 512);
  auto& b = disk.bytes();
  b[0] = 0xEB;
  b[1] = 0x63;
  b[2] = 0x90;
  std::memcpy(&b[3], "NTFS    ", 8);
  b[446 + 4] = 0x07;
  uint32_t first = 2048, count = 4096;
  std::memcpy(&b[446 + 8], &first, 4);
  std::memcpy(&b[446 + 12], &count, 4);
  b[510] = 0x55;
  b[511] = 0xAA;
  DiskLayout layout;
  ASSERT_TRUE(ReadDiskLayout(disk, &layout).ok());
  ASSERT_EQ(layout.entries.size(), 4u);
  EXPECT_EQ(layout.entries[0].start, 2048u * 512);
}

}  // namespace
