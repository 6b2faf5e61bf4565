// The mirror progress page run headless: an active FAT16 partition of one
// disk copied sector for sector onto the larger second partition of another
// disk whose first partition is active. Checked with cmp over the copied
// range, sfdisk for the fixed entry (the source's length and type, the boot
// flag moved after the question) and fsck.fat on the copy; the destination
// disk's other partition keeps its bytes. A destination partition smaller
// than the source is refused without a write.
#include "mainapp/clone/mirror_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "clone/clone_fixture.h"
#include "disk/disk_context.h"
#include "disk/disk_tables.h"
#include "disk/fixture_images.h"
#include "mainapp/clone/clone_commands.h"
#include "mainapp/records/clone_run_state.h"
#include "mainapp/records/clone_settings.h"
#include "mainapp/records/disk_selection.h"
#include "platform/core/text.h"
#include "platform/fs/volume_set.h"
#include "platform/registry/registry.h"
#include "program_support/boot_ini_fix.h"
#include "program_support/language_table.h"
#include "program_support/registry_readers.h"
#include "program_support/shell_state.h"

namespace {

using disk_fixture::DiskSpec;
using disk_fixture::Part;
using disk_fixture::Shell;

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kSourceStart = 2048, kSourceCount = 60 * 2048;
constexpr uint64_t kOtherStart = 2048, kOtherCount = 40 * 2048;
constexpr uint64_t kDestinationStart = 42 * 2048;

class MirrorPageTest : public clone_fixture::ClonePcTest {
 protected:
  void SetUp() override {
    ClonePcTest::SetUp();
    pc_.AddDisk(DiskSpec{.number = 0, .sizeBytes = 128 * kMiB, .product = "Source Disk", .serial = "S0"});
    Part source{.start = kSourceStart, .count = kSourceCount, .mbrType = 0x06, .active = true, .fs = "fat16",
                .label = "SOURCE"};
    source.files = {{"/DATA.BIN", disk_fixture::Pattern(3000000, 7)}};
    pc_.WriteMbr(0, {source});
    pc_.AddDisk(
        DiskSpec{.number = DestinationNumber(), .sizeBytes = 256 * kMiB, .product = "Target Disk", .serial = "S1"});
    Part other{.start = kOtherStart, .count = kOtherCount, .mbrType = 0x06, .active = true, .fs = "fat16",
               .label = "OTHER"};
    other.files = {{"/KEEP.TXT", "keep me\n"}};
    Part target{.start = kDestinationStart, .count = 100 * 2048, .mbrType = 0x07, .fs = "fat16", .label = "TARGET"};
    pc_.WriteMbr(DestinationNumber(), DestinationParts(other, target));
    Start();
    DetectSystemAndSpecialDisks();
    // What the clone pages leave for a partition copy: C: (disk 0) onto E:
    // (the second partition of the destination disk, listed second).
    CloneSettings.partitionMode = 1;
    CloneSettings.basicDuplication = 0;
    CloneSettings.sizingMode = SizingMode::SameSize;
    CloneSettings.copySourceDisk = ListedDiskIndex{0};
    CloneSettings.chosenDestinationDisk = ListedDiskIndex{1};
    CloneSettings.copySourceStart = kSourceStart;
    CloneSettings.copySourceLength = kSourceCount;
    CloneSettings.copySourceFsCode = 6;
    CloneSettings.sourceActive = 1;
    CloneSettings.sourceDescription = u"Disk 0: Partition (C:) FAT";
    CloneSettings.destinationDescription =
        u"Disk " + platform::to_utf16(std::to_string(DestinationNumber())) + u": Partition (E:) FAT";
    DestinationSelection = DiskSelectionRecord{};
    DestinationSelection.diskNumber = PhysicalDiskNumber{DestinationNumber()};
    DestinationSelection.kind = kSelectionPartition;
    DestinationSelection.driveLetter = u'E';
    DestinationSelection.startSector = kDestinationStart;
    DestinationSelection.sectorCount = 100 * 2048;
  }
  // The destination disk's physical number and its partitions.
  virtual int DestinationNumber() const { return 1; }
  virtual std::vector<Part> DestinationParts(const Part& other, const Part& target) const { return {other, target}; }
  // The page played by `script`, on the clone wizard (its summary follows).
  static auto RunPage(const platform::ui::Script& script) {
    WizardRunner wizard;
    PushCloneWizardPages(wizard);
    return disk_fixture::RunHeadless(script, [&] { wizard.Run(CMirrorProgress::IDD, nullptr); });
  }
  // Plays `script`, which started the copy and answered its questions, on to
  // the summary of a completed copy (closed with Escape): the source
  // partition stands at the destination's start.
  void ExpectCompletedCopy(platform::ui::Script& script) {
    script.expect_dialog(138).expect_text(1024, "Completed").key("escape");
    const auto run = RunPage(script);
    ASSERT_EQ(run.failure, "") << run.log;
    EXPECT_EQ(CompareCopy(), 0);
  }
  // cmp's status for the source partition against its copy at the destination's start: 0 when equal.
  int CompareCopy() {
    return Shell("cmp -n " + std::to_string(kSourceCount * 512) + " -i " + std::to_string(kSourceStart * 512) + ":" +
                 std::to_string(kDestinationStart * 512) + " " + pc_.Image(0) + " " + pc_.Image(DestinationNumber()));
  }
  std::string Hash(int n, uint64_t start, uint64_t count) {
    std::string out;
    Shell("dd if='" + pc_.Image(n) + "' bs=512 skip=" + std::to_string(start) + " count=" + std::to_string(count) +
              " status=none | sha256sum",
          &out);
    return out;
  }
};

TEST_F(MirrorPageTest, CopiesThePartitionFixesItsEntryAndMakesItActive) {
  const std::string other = Hash(1, kOtherStart, kOtherCount);
  platform::ui::Script script;
  script.expect_dialog(CMirrorProgress::IDD)
      .expect_text(1017, "Disk 0: Partition (C:) FAT")
      .expect_text(1033, "60 MB")
      .click(CMirrorProgress::kStart)
      .answer("yes")   // everything on E: is overwritten
      .answer("yes");  // another partition is active: make the copy active
  ASSERT_NO_FATAL_FAILURE(ExpectCompletedCopy(script));
  std::string out;
  Shell("sfdisk -d " + pc_.Image(1), &out);
  EXPECT_NE(out.find("start=        2048, size=       81920, type=6\n"), std::string::npos) << out;
  EXPECT_NE(out.find("start=       86016, size=      122880, type=6, bootable"), std::string::npos) << out;
  EXPECT_EQ(Hash(1, kOtherStart, kOtherCount), other);
  const std::string copy = pc_.ExtractVolume(1, kDestinationStart, kSourceCount, "mirror-copy.img");
  EXPECT_EQ(Shell("fsck.fat -n " + copy, &out), 0) << out;
  Shell("mtype -i " + copy + " ::/DATA.BIN", &out);
  EXPECT_TRUE(out == disk_fixture::Pattern(3000000, 7)) << "DATA.BIN differs";
}

TEST_F(MirrorPageTest, ADestinationSmallerThanTheSourceIsNotWritten) {
  DestinationSelection.sectorCount = kSourceCount - 2048;
  const std::string target = Hash(1, 0, 256 * 2048);
  platform::ui::Script script;
  script.expect_dialog(CMirrorProgress::IDD).click(CMirrorProgress::kStart).answer("yes").expect_dialog(138);
  script.expect_text(1024, "Aborted").key("escape");
  const auto run = RunPage(script);
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_EQ(Hash(1, 0, 256 * 2048), target);
}

// No disk 1: the destination is physical disk 2, listed second, and the
// target a logical drive there, so the copy ends by handing the boot.ini fix
// of the active partition it copied to the next logon. The command names the
// destination by its physical number, as the restore program's own hand-off does.
class MirrorPageAfterGapTest : public MirrorPageTest {
 protected:
  int DestinationNumber() const override { return 2; }
  std::vector<Part> DestinationParts(const Part& other, const Part& target) const override {
    Part logical = target;
    logical.logical = true;
    return {other, Part{.start = kDestinationStart - 2048, .count = 102 * 2048, .mbrType = 0x05}, logical};
  }
};

TEST_F(MirrorPageAfterGapTest, TheBootIniHandOffNamesThePhysicalDisk) {
  HKEY key = nullptr;
  const std::u16string folder = u"C:\\Backup";
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvelware\\Yarv", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, u"InstallationDirectory", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * 2));
  RegCloseKey(key);
  platform::ui::Script script;
  script.expect_dialog(CMirrorProgress::IDD)
      .click(CMirrorProgress::kStart)
      .answer("yes");  // everything on E: is overwritten
  ASSERT_NO_FATAL_FAILURE(ExpectCompletedCopy(script));
  ASSERT_TRUE(BootIniFixRegistered);
  const CString command =
      ReadRegistryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", u"YarvBootIni");
  CString expected;
  expected.Format(u"%s\\Yarv.exe /b %s %d %d", folder.c_str(), BootIniFixDriveText.GetString(), 2, BootIniFixSlot);
  EXPECT_EQ(platform::to_utf8(command.GetString()), platform::to_utf8(expected.GetString()));
}

// The page in both languages, for a person to look at.
TEST_F(MirrorPageTest, PageInEnglishAndJapanese) {
  for (const char* language : {"English", "Japanese"}) {
    ShellState.languageName = platform::to_utf16(language);
    ASSERT_TRUE(LoadLanguageStrings());
    const std::string name = std::string("mirror-") + language + ".png";
    platform::ui::Script script;
    script.expect_dialog(CMirrorProgress::IDD).screenshot(name).click(2).answer("yes");
    CMirrorProgress page;
    const std::string folder = ::testing::TempDir();
    auto run = disk_fixture::RunHeadless(script, [&] { page.DoModal(); },
                                         [&](platform::ui::DriverOptions& o) { o.screenshots_dir = folder; });
    ASSERT_EQ(run.failure, "") << run.log;
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + name));
  }
}

}  // namespace
