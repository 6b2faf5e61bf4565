/*
 * Builds the simulated PC that the restore-program tests run on, plus helpers for scripts, archive
 * items and volume checks. The YarvPc constructor gives each of two disks one MBR partition. One
 * of the Install methods then copies the staged program folder into scratch, mounts it as P:
 * through the ini, and may append an archive to its Yarv.exe. Run boots the PC once and drives
 * CYarvApp headless under a UI script. VolumeD and RestoredVolumeDiffers then read back what a
 * restore left on disk.
 */
#include "fixture_yarv.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/core/text.h"
#include "platform/fs/volume_set.h"
#include "restore/yarv_app.h"
#include "restore/yarv_pages.h"
#include "tests/support/archive_recipe.h"

namespace yarv_fixture {

namespace fs = std::filesystem;
using disk_fixture::Shell;

// Copies the characters byte for byte, with no encoding conversion.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

platform::ui::Script RestoreNowAtOriginalPlace() {
  platform::ui::Script s;
  s.expect_dialog(CRestore1::IDD)
      .click(CRestore1::kOriginal)
      .click(CRestore1::kStart)
      .expect_dialog(CRestoreProgress::IDD)
      .click(CRestoreProgress::kRestoreNow);
  return s;
}

platform::ui::Script RestoreNowToFolder(const std::string& folder) {
  platform::ui::Script s;
  s.expect_dialog(CRestore1::IDD)
      .type(CRestore1::kDestination, folder)
      .click(CRestore1::kStart)
      .expect_dialog(CRestoreProgress::IDD)
      .click(CRestoreProgress::kRestoreNow);
  return s;
}

// Returns an empty string when the volumes match. Otherwise it returns the first problem found, so
// a caller can print it directly.
std::string RestoredVolumeDiffers(const std::string& source, const std::string& image, uint64_t at, uint32_t hidden) {
  // Gives an empty vector on a short read, whether the file is missing or too small. Callers treat
  // that as unreadable.
  auto read = [](const std::string& path, uint64_t offset, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(n);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
    if (static_cast<size_t>(in.gcount()) != n) bytes.clear();
    return bytes;
  };
  // Reads a little-endian integer by shifting in bytes from the highest one down. For example,
  // bytes 00 02 at offset 11 give 0x0200, which is 512.
  auto le = [](const std::vector<uint8_t>& b, size_t at_byte, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | b[at_byte + i];
    return v;
  };
  const std::vector<uint8_t> boot = read(source, 0, 512);
  if (boot.empty()) return source + ": no boot sector";
  const uint64_t size = fs::file_size(source), bps = le(boot, 11, 2);
  // The OEM name in bytes 3 to 10 tells NTFS apart from FAT32. That choice decides which field
  // gives the backup boot sector's position, in sectors, multiplied by the bytes per sector.
  const bool ntfs = std::equal(boot.begin() + 3, boot.begin() + 11, "NTFS    ");
  const uint64_t backup = (ntfs ? le(boot, 40, 8) : le(boot, 50, 2)) * bps;
  if (backup == 0 || backup + 512 > size) return source + ": no backup boot sector";
  std::string out;
  // Compares everything except bytes 24 to 31 of the boot sector and of its backup. With backup =
  // 3072, the ranges are 0–24, 32–3096 and 3104–size.
  const std::pair<uint64_t, uint64_t> ranges[] = {{0, 24}, {32, backup + 24}, {backup + 32, size}};
  for (const auto& [from, to] : ranges)
    if (Shell("cmp -n " + std::to_string(to - from) + " -i " + std::to_string(from) + ":" + std::to_string(at + from) +
                  " " + source + " " + image,
              &out) != 0)
      return "the restored volume differs: " + out;
  const std::vector<uint8_t> first = read(image, at, 512), second = read(image, at + backup, 512);
  if (first.empty() || second.empty()) return "the restored volume cannot be read";
  // The skipped geometry bytes may change, but the boot sector and its backup must still agree on
  // them.
  if (!std::equal(first.begin() + 24, first.begin() + 32, second.begin() + 24))
    return "bytes 24-31 of the boot sector and of its backup differ";
  // Offset 28 holds the 4-byte hidden-sector count.
  if (le(first, 28, 4) != hidden)
    return "the boot sector names " + std::to_string(le(first, 28, 4)) + " hidden sectors, not " +
           std::to_string(hidden);
  return std::string();
}

std::string MachineLog(YarvPc& y) {
  // Gives an empty string when the log file does not exist, because the failed stream yields no
  // characters.
  std::ifstream in(y.pc().folder() + "/machine.log");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

archive_writer::DiskEntry PartitionOfD(const std::string& image, uint64_t start, uint64_t count, int8_t kind) {
  archive_writer::DiskEntry d;
  d.record.kind = kind;
  d.record.disk_number = 1;
  d.record.drive_text = u"D:";
  d.record.partition_type = 0x0C;
  d.record.first_sector = static_cast<int32_t>(start);
  d.record.sectors_per_unit = 16065;
  // The count is split into whole units of 16065 sectors and a remainder. For example, 100000
  // gives 6 full units and 3610 last-unit sectors.
  d.record.full_units = static_cast<int32_t>(count / 16065);
  d.record.last_unit_sectors = static_cast<int32_t>(count % 16065);
  d.source_path = image;
  return d;
}

YarvPc::YarvPc(uint32_t sector_size) : sector_size_(sector_size), scratch_("yarv-test") {
  // Partition positions are written in 512-byte sectors and divided into native sectors. With
  // 4096-byte sectors m is 8, so D: starts at 256 and spans 12500.
  const uint64_t m = sector_size / 512;
  pc_.AddDisk({.number = 0, .sizeBytes = 64ull << 20, .sectorSize = sector_size});
  pc_.AddDisk({.number = 1, .sizeBytes = 96ull << 20, .sectorSize = sector_size});
  pc_.WriteMbr(0, {disk_fixture::Part{.start = 2048 / m, .count = 120000 / m, .mbrType = 0x07, .active = true,
                                      .fs = "ntfs", .label = "SYSTEM"}});
  pc_.WriteMbr(1, {disk_fixture::Part{.start = kDStart / m, .count = kDCount / m, .mbrType = 0x0C, .fs = "fat32",
                                      .label = "DATA"}});
}

void YarvPc::CopyStage(bool japanese) {
  const std::string program = scratch_.file("program");
  // Removes any earlier copy so that each install starts from the staged folder alone.
  fs::remove_all(program);
  fs::copy(kStage, program, fs::copy_options::recursive);
  // The Japanese build replaces only the language library and keeps the rest of the staged files.
  if (japanese)
    fs::copy_file(std::string(DRUM_BUILD_DIR) + "/Resources-yarv/081/YarvLang.dll", program + "/YarvLang.dll",
                  fs::copy_options::overwrite_existing);
  pc_.AppendIni("\n[mount program]\npath = P:\nhost = " + program + "\ndrive_type = fixed\n");
}

void YarvPc::InstallWithoutArchive(bool japanese) { CopyStage(japanese); }

void YarvPc::Install(const archive_writer::Options& options, const std::vector<archive_writer::FileEntry>& files,
                     const std::vector<archive_writer::FolderEntry>& folders,
                     const std::vector<archive_writer::DiskEntry>& disks, bool japanese) {
  CopyStage(japanese);
  archive_writer::Options o = options;
  std::ifstream in(kStage + "/Yarv.exe", std::ios::binary);
  // The staged Yarv.exe becomes the archive's prefix. Its marker must be patchable, or the
  // assertion ends the install.
  o.prefix.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  ASSERT_TRUE(archive_writer::PatchMarker(o.prefix));
  o.first_file_name = "Yarv.exe";
  archive_writer::Written written;
  std::string error;
  ASSERT_TRUE(archive_writer::Write(o, files, folders, disks, scratch_.file("program"), written, error)) << error;
}

void YarvPc::InstallSpec(const std::string& items, bool japanese) {
  CopyStage(japanese);
  std::string error;
  const auto written = test_support::WriteRecipeArchive(
      "{\"program\": " + test_support::JsonText(kStage + "/Yarv.exe") + ", \"output\": " +
          test_support::JsonText(scratch_.file("program") + "/Yarv.exe") + ", " + items + "}",
      &error);
  ASSERT_FALSE(written.empty()) << error;
}

test_support::HeadlessRun YarvPc::Run(const platform::ui::Script& script, const std::string& tail,
                                      const std::string& screenshots) {
  Boot();
  // The program path is quoted, and any tail follows after a single space.
  const std::u16string command = u"\"P:\\Yarv.exe\"" + (tail.empty() ? u"" : u" " + platform::to_utf16(tail));
  return disk_fixture::RunHeadless(
      script,
      [command] {
        CYarvApp app;
        app.SetProgramPath(u"P:\\Yarv.exe");
        app.SetCommandLine(command);
        app.InitInstance();
      },
      [&](platform::ui::DriverOptions& o) {
        if (!screenshots.empty()) o.screenshots_dir = screenshots;
      });
}

void YarvPc::Boot() {
  // Later calls do nothing, so Run can call Boot even after a test has already booted the PC.
  if (booted_) return;
  pc_.Boot();
  booted_ = true;
}

std::string YarvPc::VolumeD(const std::string& name) {
  // Drivers are released before the volume is extracted from disk 1.
  platform::fs::ReleaseAllDrivers();
  const uint64_t m = sector_size_ / 512;
  return pc_.ExtractVolume(1, kDStart / m, kDCount / m, name);
}

}  // namespace yarv_fixture
