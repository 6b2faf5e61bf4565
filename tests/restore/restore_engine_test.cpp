// The restore passes on simulated PCs of 512- and 4096-byte sectors: a
// partition written back from an archive compared by cmp with the source
// and read by mtools and sfdisk; the destination size check; a disk item
// whose place was never chosen left unwritten; files and folders written
// through the file API and read back by mtools, with stored paths that
// would leave the destination refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "disk/fixture_images.h"
#include "fixture_restore.h"
#include "platform/core/kobject.h"
#include "platform/core/little_endian.h"
#include "platform/core/text.h"
#include "platform/fs/file_api.h"
#include "platform/registry/registry.h"
#include "platform/storage/ioctl.h"
#include "program_support/boot_ini_fix.h"
#include "program_support/job_report.h"
#include "restore/restore_engine.h"
#include "tools/archive_writer/archive_writer.h"
#include "tests/support/host_archive_files.h"
#include "tests/support/archive_recipe.h"

namespace {

using disk_fixture::Part;
using restore_fixture::Dismount;
using disk_fixture::Shell;
using restore::ArchiveResult;

std::u16string u16(const std::string& s) { return platform::to_utf16(s); }

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}


class PartitionRestore : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PartitionRestore, WritesTheExtentAndRepairsTheTable) {
  const uint32_t ss = GetParam();
  const uint64_t m = ss / 512;
  disk_fixture::SimulatedPc pc;
  pc.AddDisk({.number = 0, .sizeBytes = 64ull << 20, .sectorSize = ss});
  pc.AddDisk({.number = 1, .sizeBytes = 64ull << 20, .sectorSize = ss});
  const uint64_t start = 2048 / m, count = 60000 / m;  // native sectors
  pc.WriteMbr(0, {Part{.start = start, .count = count, .mbrType = 0x07, .fs = "ntfs", .label = "SOURCE",
                       .files = {{"/HELLO.TXT", "restored from the archive"}, {"/DATA.BIN", disk_fixture::Pattern(200000, 4)}}}});
  // The destination is another place (further on, type 0x06) holding other
  // bytes, no boot sector.
  const uint64_t at = 2 * start;
  pc.WriteMbr(1, {Part{.start = at, .count = count, .mbrType = 0x06}});
  pc.WriteBytes(1, at * ss, disk_fixture::Pattern(64 * 1024, 8));
  const std::string source = pc.ExtractVolume(0, start, count, "source.img");

  archive_writer::DiskEntry d;
  d.record.kind = 6;
  d.record.disk_number = 0;
  d.record.drive_text = u"C:";
  d.record.partition_type = 0x07;
  d.record.first_sector = static_cast<int32_t>(start * m);
  d.record.sectors_per_unit = 16065;
  d.record.full_units = static_cast<int32_t>(count * m / 16065);
  d.record.last_unit_sectors = static_cast<int32_t>(count * m % 16065);
  d.source_path = source;
  archive_writer::Options o;
  o.name = "Sys";
  o.compression = restore::Compression::Zlib;
  archive_writer::Written w;
  std::string error;
  ASSERT_TRUE(archive_writer::Write(o, {}, {}, {d}, pc.folder() + "/archive", w, error)) << error;
  pc.Boot();

  test_support::HostArchiveFiles io;
  restore::ArchiveSession s(io);
  ASSERT_EQ(s.ReadCatalog(u16(w.files[0]), 0), ArchiveResult::Ok) << s.error_detail();
  ASSERT_EQ(s.OpenArchiveChain(nullptr), ArchiveResult::Ok);
  s.set_member_count(1);

  // Too small a destination: refused, nothing written.
  const auto before = file_bytes(pc.Image(1));
  restore::DiskTarget small{.TargetDisk = PhysicalDiskNumber{1}, .TargetStart = static_cast<int64_t>(at * m),
                            .size_sectors = static_cast<int64_t>(count * m) - 1, .table_sector = 0, .slot = 0};
  restore::RestoreReport refused;
  EXPECT_FALSE(restore::RestoreDiskItem(s, 1, small, {}, refused));
  ASSERT_EQ(refused.errors.size(), 1u);
  EXPECT_NE(refused.errors[0].find("nothing was written"), std::string::npos) << refused.errors[0];
  EXPECT_TRUE(file_bytes(pc.Image(1)) == before);

  // A letter that names no volume, or the volume of another disk (disk 0's
  // C:): the partition restored to cannot be found (text 739), the run
  // ends, nothing is written.
  for (const char16_t letter : {u'Q', u'C'}) {
    restore::DiskTarget elsewhere{.TargetDisk = PhysicalDiskNumber{1}, .TargetStart = static_cast<int64_t>(at * m),
                                  .size_sectors = static_cast<int64_t>(count * m), .volume_letter = letter,
                                  .table_sector = 0, .slot = 0};
    restore::RestoreReport lost;
    EXPECT_FALSE(restore::RestoreDiskItem(s, 1, elsewhere, {}, lost));
    EXPECT_EQ(lost.message_text, 739) << static_cast<char>(letter);
    EXPECT_TRUE(lost.cancelled);
    EXPECT_TRUE(file_bytes(pc.Image(1)) == before) << static_cast<char>(letter);
  }

  restore::DiskTarget target{.TargetDisk = PhysicalDiskNumber{1}, .TargetStart = static_cast<int64_t>(at * m),
                             .size_sectors = static_cast<int64_t>(count * m), .volume_letter = u'D',
                             .table_sector = 0, .slot = 0};
  restore_fixture::SetInstallationFolder(u"C:\\Apps");
  JobReport watcher;
  restore::RestoreReport report;
  ASSERT_TRUE(restore::RestoreDiskItem(s, 1, target, &watcher, report)) << (report.errors.empty() ? "" : report.errors[0]);
  EXPECT_TRUE(report.succeeded());
  EXPECT_EQ(report.DoneSectors, static_cast<int64_t>(count * m));
  // The fix names the restored partition's own drive, disk and slot.
  ASSERT_EQ(watcher.stages().size(), 1u);
  EXPECT_EQ(watcher.stages()[0].result, JobStage::Result::Done);
  EXPECT_EQ(BootIniFixDriveText, CString(u"D:"));
  EXPECT_EQ(BootIniFixSlot, 1);
  EXPECT_TRUE(BootIniFixRegistered);

  const std::string copy = pc.ExtractVolume(1, at, count, "copy.img");
  std::string out;
  // Every byte but the geometry fields (+24..+31) of the boot sector and of
  // its backup in the volume's last sector: the destination held no boot
  // sector, so both keep the source's sectors per track and heads and name
  // the new start as hidden sectors.
  const auto source_boot = file_bytes(source);
  const uint64_t backup = (count - 1) * ss;
  ASSERT_EQ(platform::ReadLe64(source_boot.data() + 40) * ss, backup);
  for (const uint64_t sector : {uint64_t{0}, backup}) {
    const auto restored = pc.ReadBytes(1, at * ss + sector, 512);
    EXPECT_TRUE(std::equal(source_boot.begin() + sector + 24, source_boot.begin() + sector + 28, restored.begin() + 24))
        << "at byte " << sector;
    EXPECT_EQ(platform::ReadLe32(restored.data() + 28), at) << "at byte " << sector;
  }
  EXPECT_EQ(Shell("cmp -n 24 " + source + " " + copy, &out), 0) << out;
  EXPECT_EQ(Shell("cmp -n " + std::to_string(backup - 32) + " -i 32 " + source + " " + copy, &out), 0) << out;
  EXPECT_EQ(Shell("cmp -i " + std::to_string(backup + 32) + " " + source + " " + copy, &out), 0) << out;
  EXPECT_EQ(Shell("ntfsfix -n " + copy, &out), 0) << out;
  Shell("ntfscat " + copy + " HELLO.TXT", &out);
  EXPECT_EQ(out, "restored from the archive");
  Shell("ntfscat " + copy + " DATA.BIN", &out);
  EXPECT_TRUE(out == disk_fixture::Pattern(200000, 4)) << "DATA.BIN differs";
  // The entry takes the stored type and size, and is the active one.
  Shell("sfdisk -d " + pc.Image(1) + " | grep '^/'", &out);
  EXPECT_NE(out.find("type=7, bootable"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, PartitionRestore, ::testing::Values(512u, 4096u));

// The sector size a whole disk's contents prove, from images that sfdisk,
// mkfs.fat, mkntfs and mkfs.ext4 made: where the table puts a partition for
// disks of each size, a boot sector naming that size or an ext superblock
// must lie. Contents that do not tell (raw data, an empty disk) prove nothing.
struct SectorSizeCase {
  const char* name;
  uint32_t sector;   // of the disk the image stands for
  uint64_t start, count;  // the one partition, in that disk's sectors; 0 = no table
  const char* fs;    // "fat32", "ntfs", "ext4", "raw" or "" (nothing)
  int64_t proven;
};

class SectorSizeProof : public ::testing::TestWithParam<SectorSizeCase> {};

TEST_P(SectorSizeProof, ContentsShowTheirDisksSize) {
  const SectorSizeCase& c = GetParam();
  disk_fixture::SimulatedPc pc;
  const std::string image = pc.folder() + "/disk.img", volume = pc.folder() + "/volume.img";
  const uint64_t bytes = 64ull << 20;
  ASSERT_EQ(Shell("truncate -s " + std::to_string(bytes) + " " + image), 0);
  const uint64_t at = c.start * c.sector;
  const uint64_t volume_bytes = c.count ? c.count * c.sector : bytes;
  ASSERT_EQ(Shell("truncate -s " + std::to_string(volume_bytes) + " " + volume), 0);
  if (c.count)
    ASSERT_EQ(Shell("printf 'label: dos\\nstart=" + std::to_string(c.start) + ", size=" + std::to_string(c.count) +
                    ", type=83\\n' | sfdisk -q " + image),
              0);
  const std::string fs = c.fs;
  std::string out;
  if (fs == "fat32")
    ASSERT_EQ(Shell("mkfs.fat -F 32 -S " + std::to_string(c.sector) + " " + volume, &out), 0) << out;
  else if (fs == "ntfs")
    ASSERT_EQ(Shell("mkntfs -F -Q -q -s " + std::to_string(c.sector) + " -p " + std::to_string(c.start) + " " + volume, &out), 0) << out;
  else if (fs == "ext4")
    ASSERT_EQ(Shell("mkfs.ext4 -F -q " + volume, &out), 0) << out;
  else if (fs == "raw")
    std::ofstream(volume, std::ios::binary) << disk_fixture::Pattern(static_cast<size_t>(volume_bytes), 9);
  if (!fs.empty())
    ASSERT_EQ(Shell("dd if=" + volume + " of=" + image + " bs=512 seek=" + std::to_string(at / 512) +
                    " conv=notrunc,sparse status=none"),
              0);
  const auto disk = file_bytes(image);
  ASSERT_EQ(disk.size(), bytes);
  const std::span<const uint8_t> first(disk.data(), 63 * 512);
  const int64_t proven = restore::ProvenSectorSize(first, static_cast<int64_t>(bytes / 512),
                                                   [&](int64_t sector, uint8_t* out_sector) {
                                                     if (sector < 0 || (sector + 1) * 512 > static_cast<int64_t>(bytes)) return false;
                                                     std::copy_n(disk.begin() + sector * 512, 512, out_sector);
                                                     return true;
                                                   });
  EXPECT_EQ(proven, c.proven);
}

INSTANTIATE_TEST_SUITE_P(
    Images, SectorSizeProof,
    ::testing::Values(SectorSizeCase{"fat32_512", 512, 2048, 100000, "fat32", 512},
                      SectorSizeCase{"ntfs_512_small", 512, 256, 8000, "ntfs", 512},
                      SectorSizeCase{"ntfs_4096", 4096, 256, 8000, "ntfs", 4096},
                      SectorSizeCase{"ext4_512", 512, 256, 8000, "ext4", 512},
                      SectorSizeCase{"ext4_4096", 4096, 256, 8000, "ext4", 4096},
                      SectorSizeCase{"raw_512", 512, 256, 8000, "raw", 0},
                      SectorSizeCase{"raw_4096", 4096, 256, 8000, "raw", 0},
                      SectorSizeCase{"empty_partition", 512, 256, 8000, "", 0},
                      SectorSizeCase{"whole_disk_fat32", 512, 0, 0, "fat32", 512},
                      SectorSizeCase{"blank_disk", 512, 0, 0, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// No place is a place: an item whose target nobody chose (the target as it
// is made) is refused, and disk 0, where such an item once went, keeps every
// byte. The archive comes from the tests' own writer.
TEST(DiskTargets, AnItemWhosePlaceWasNeverChosenIsNotWritten) {
  disk_fixture::SimulatedPc pc;
  pc.AddDisk({.number = 0, .sizeBytes = 32ull << 20, .sectorSize = 512});
  pc.WriteMbr(0, {Part{.start = 2048, .count = 40000, .mbrType = 0x0C, .fs = "fat32", .label = "SYSTEM"}});
  const std::string program = pc.folder() + "/program.exe";
  std::ofstream(program, std::ios::binary) << std::string("CORVELWARESELFEXTRACTING36", 26) << std::string(10, '\0');
  const std::string image = pc.folder() + "/item.img";
  std::ofstream(image, std::ios::binary) << disk_fixture::Pattern(8 << 20, 3);
  std::string error;
  const auto written = test_support::WriteRecipeArchive(
      "{\"program\": " + test_support::JsonText(program) + ", \"output\": " +
          test_support::JsonText(pc.folder() + "/Yarv.exe") + ", \"compression\": \"zlib\", \"disks\": [{\"kind\": 1, " +
          "\"image\": " + test_support::JsonText(image) + ", \"disk\": 1, \"first_sector\": 0}]}",
      &error);
  ASSERT_EQ(written.size(), 1u) << error;
  pc.Boot();
  const auto before = file_bytes(pc.Image(0));

  test_support::HostArchiveFiles io;
  restore::ArchiveSession s(io);
  ASSERT_EQ(s.ReadCatalog(u16(written[0]), 36), ArchiveResult::Ok) << s.error_detail();
  ASSERT_EQ(s.OpenArchiveChain(nullptr), ArchiveResult::Ok) << s.error_detail();
  s.set_member_count(1);
  restore::RestoreReport report;
  EXPECT_FALSE(restore::RestoreDiskItem(s, 1, restore::DiskTarget{}, {}, report));
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_NE(report.errors[0].find("no destination was chosen"), std::string::npos) << report.errors[0];
  EXPECT_TRUE(file_bytes(pc.Image(0)) == before) << "disk 0 changed";
}

// A partition item one of whose units the archive marks as not stored:
// restoring it would leave the destination's old bytes amid the restored
// ones. It is refused, naming the unit, and the disk keeps every byte.
TEST(DiskTargets, AnItemWithAUnitNotStoredIsNotWritten) {
  disk_fixture::SimulatedPc pc;
  pc.AddDisk({.number = 0, .sizeBytes = 16ull << 20, .sectorSize = 512});
  pc.AddDisk({.number = 1, .sizeBytes = 16ull << 20, .sectorSize = 512});
  pc.WriteBytes(1, 2048 * 512, disk_fixture::Pattern(600 * 512, 7));
  const std::string source = pc.folder() + "/item.img";
  std::ofstream(source, std::ios::binary) << disk_fixture::Pattern(600 * 512, 3);
  archive_writer::DiskEntry d;
  d.record.kind = 2;
  d.record.disk_number = 1;
  d.record.first_sector = 2048;
  d.record.sectors_per_unit = 200;
  d.record.full_units = 3;
  d.source_path = source;
  d.units = {1, 3};
  archive_writer::Options o;
  o.name = "Gap";
  archive_writer::Written w;
  std::string error;
  ASSERT_TRUE(archive_writer::Write(o, {}, {}, {d}, pc.folder() + "/archive", w, error)) << error;
  pc.Boot();
  const auto before = file_bytes(pc.Image(1));

  test_support::HostArchiveFiles io;
  restore::ArchiveSession s(io);
  ASSERT_EQ(s.ReadCatalog(u16(w.files[0]), 0), ArchiveResult::Ok) << s.error_detail();
  ASSERT_EQ(s.OpenArchiveChain(nullptr), ArchiveResult::Ok) << s.error_detail();
  s.set_member_count(1);
  restore::DiskTarget target{.TargetDisk = PhysicalDiskNumber{1}, .TargetStart = 2048, .size_sectors = 600};
  restore::RestoreReport report;
  EXPECT_FALSE(restore::RestoreDiskItem(s, 1, target, {}, report));
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_NE(report.errors[0].find("unit 2 of 3"), std::string::npos) << report.errors[0];
  EXPECT_NE(report.errors[0].find("nothing was written"), std::string::npos) << report.errors[0];
  EXPECT_TRUE(file_bytes(pc.Image(1)) == before) << "disk 1 changed";
}

TEST(FileRestore, FilesAndFoldersOntoAFatVolume) {
  disk_fixture::SimulatedPc pc;
  pc.AddDisk({.number = 0, .sizeBytes = 64ull << 20, .sectorSize = 512});
  pc.WriteMbr(0, {Part{.start = 2048, .count = 120000, .mbrType = 0x0C, .fs = "fat32", .label = "DATA",
                       .files = {{"/OLD/KEEP.TXT", "already here"}}}});
  const std::string big = disk_fixture::Pattern(3 * 0x7E00 + 77, 5);
  std::vector<archive_writer::FileEntry> files(3);
  files[0].path = u"C:\\data\\note.txt";
  files[0].data.assign(big.begin(), big.begin() + 100);
  files[0].attributes = 0x21;  // read-only, archive
  files[1].path = u"C:\\data\\big.bin";
  files[1].data.assign(big.begin(), big.end());
  files[2].path = u"C:\\..\\escape.txt";
  files[2].data = {'x'};
  std::vector<archive_writer::FolderEntry> folders(4);
  folders[0].components = {u"C:", u"docs"};
  folders[1].components = {u"C:", u"docs", u"sub", u"report.doc"};
  folders[1].is_folder = false;
  folders[1].data.assign(big.begin(), big.begin() + 40000);
  folders[2].components = {u"C:", u"docs", u"..", u"..", u"evil.doc"};
  folders[2].is_folder = false;
  folders[2].data = {'y'};
  folders[3].components = {u"C:", u"docs", u"empty.txt"};
  folders[3].is_folder = false;
  archive_writer::Options o;
  o.name = "Files";
  o.compression = restore::Compression::Rle;
  o.passkey = u"files";
  archive_writer::Written w;
  std::string error;
  ASSERT_TRUE(archive_writer::Write(o, files, folders, {}, pc.folder() + "/archive", w, error)) << error;
  pc.Boot();

  test_support::HostArchiveFiles io;
  restore::ArchiveSession s(io);
  ASSERT_EQ(s.ReadCatalog(u16(w.files[0]), 0), ArchiveResult::Ok) << s.error_detail();
  ASSERT_TRUE(s.VerifyPasskey(u"files"));
  ASSERT_EQ(s.OpenArchiveChain(nullptr), ArchiveResult::Ok);

  // At the original location: the escaping path is refused, the others land.
  restore::RestoreReport report;
  restore::RestoreFiles(s, u"", {}, report);
  EXPECT_EQ(report.items_restored, 2);
  EXPECT_EQ(report.items_failed, 1);
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_NE(report.errors[0].find("escape.txt"), std::string::npos);
  // Into a folder: only the leaf names; an existing file asks, No writes ".new".
  struct AnswersNo : JobReport {
    JobAnswer Ask(const JobQuestion& question) override {
      asked.push_back(question.text.GetString());
      return JobAnswer::No;
    }
    std::vector<std::u16string> asked;
  } no;
  const std::vector<std::u16string>& asked = no.asked;
  restore::RestoreReport second;
  restore::RestoreFiles(s, u"C:\\restored", {}, second);
  EXPECT_EQ(second.items_restored, 3);
  restore::RestoreReport third;
  restore::RestoreFiles(s, u"C:\\restored", &no, third);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0], u"C:\\restored\\note.txt");
  EXPECT_EQ(third.items_restored, 3);
  // The folder pass under a new root; ".." in a stored path is refused.
  restore::RestoreReport folder_report;
  restore::RestoreBasicPartition(s, u"C:\\tree\\", {}, folder_report);
  EXPECT_EQ(folder_report.items_restored, 2);
  EXPECT_EQ(folder_report.items_failed, 1);
  EXPECT_EQ(GetFileAttributesW(u"C:\\data\\note.txt") & 0x21u, 0x21u);
  Dismount(u'C');

  const std::string volume = pc.ExtractVolume(0, 2048, 120000, "data.img");
  std::string out;
  EXPECT_EQ(Shell("fsck.fat -n " + volume, &out), 0) << out;
  Shell("MTOOLS_SKIP_CHECK=1 mtype -i " + volume + " ::/data/big.bin", &out);
  EXPECT_TRUE(out == big) << "big.bin differs: " << out.size() << " bytes";
  Shell("MTOOLS_SKIP_CHECK=1 mtype -i " + volume + " ::/data/note.txt", &out);
  EXPECT_EQ(out, big.substr(0, 100));
  Shell("MTOOLS_SKIP_CHECK=1 mattrib -i " + volume + " ::/data/note.txt", &out);
  EXPECT_NE(out.find("R"), std::string::npos) << out;
  Shell("MTOOLS_SKIP_CHECK=1 mdir -b -i " + volume + " ::/restored", &out);
  EXPECT_NE(out.find("note.txt.new"), std::string::npos) << out;
  Shell("MTOOLS_SKIP_CHECK=1 mtype -i " + volume + " ::/tree/docs/sub/report.doc", &out);
  EXPECT_TRUE(out == big.substr(0, 40000)) << "report.doc differs";
  Shell("MTOOLS_SKIP_CHECK=1 mdir -b -s -i " + volume + " ::/", &out);
  EXPECT_EQ(out.find("::/escape.txt"), std::string::npos) << out;
  EXPECT_NE(out.find("::/restored/escape.txt"), std::string::npos) << out;
  EXPECT_EQ(out.find("evil"), std::string::npos) << out;
  EXPECT_NE(out.find("empty.txt"), std::string::npos) << out;
}

}  // namespace
