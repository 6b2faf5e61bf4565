// The volume formatter: the formatter calls a request makes (a recording
// stand-in for fmifs.dll), the progress dialog run headless through real
// formats of a lettered volume on 512- and 4096-byte disks (checked by
// ntfsfix -n and fsck.fat -n), Cancel answered No then Yes inside the poll,
// a worker that ends without a completion report, a volume that cannot be
// opened, and the question dialog. The dialog templates come from
// resources/dialogs/format.rc; a test keeps this file's copy equal to what
// the resource compiler makes of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "disk/format_dialogs.h"
#include "fixture_images.h"
#include "platform/core/clock.h"
#include "platform/core/little_endian.h"
#include "platform/core/text.h"
#include "platform/fs/file_api.h"
#include "platform/fs/formatter.h"
#include "platform/fs/volume_set.h"
#include "platform/process/module.h"
#include "platform/process/standins.h"
#include "platform/storage/mount_manager.h"
#include "platform/ui/headless_driver.h"
#include "platform/ui/resources.h"
#include "program_support/language_table.h"
#include "program_support/shell_state.h"

namespace {

using disk_fixture::DiskSpec;
using disk_fixture::Part;
using disk_fixture::Shell;
using disk_fixture::SimulatedPc;
using platform::ui::DialogItemTemplate;
using platform::ui::DialogTemplate;

// ---- the dialogs of resources/dialogs/format.rc, as the resource compiler emits them ----

const DialogItemTemplate kFormatItems[] = {
    {u"Button", u"Start", 1, 7, 77, 50, 14, 0x40010001u, 0x0u, 0},
    {u"Button", u"Cancel", 2, 167, 77, 50, 14, 0x50010000u, 0x0u, 0},
    {u"Button", u"", 1001, 4, 2, 216, 70, 0x50000007u, 0x0u, 0},
    {u"Button", u"Partition Format", 1115, 11, 9, 202, 56, 0x50000007u, 0x0u, 0},
    {u"msctls_progress32", u"", 1025, 19, 25, 186, 12, 0x50800000u, 0x0u, 0},
    {u"Static", u"%", 1112, 19, 43, 186, 10, 0x50020001u, 0x0u, 0},
    {u"Static", u"Click Cancel to stop Format process", 1116, 7, 80, 150, 10, 0x50020000u, 0x0u, 0},
};
// Template for dialog 206, the question dialog. The question test expects its static text on 1121,
// the accept button on 1122 and the decline button on 2.
const DialogItemTemplate kQuestionItems[] = {
    {u"Static", u"", 1121, 12, 12, 214, 68, 0x50020000u, 0x0u, 0},
    {u"Button", u"OK", 1122, 53, 98, 76, 14, 0x50010001u, 0x0u, 0},
    {u"Button", u"Cancel", 2, 135, 98, 50, 14, 0x50010000u, 0x0u, 0},
};
const DialogTemplate kDialogs[] = {
    {216, u"Formatting Partition", u"MS Shell Dlg", 8, 400, 0, 0, 0, 224, 98, 0x80c808c0u, 0x0u, 0, kFormatItems, 7},
    {206, u"", u"MS Shell Dlg", 8, 400, 0, 0, 0, 238, 123, 0x80c808c0u, 0x0u, 0, kQuestionItems, 3},
};
const platform::ui::ResourceTable kTable{"format_dialogs", kDialogs, 2, nullptr, 0, nullptr, 0};

// Writes a value as the compiler writes it: lowercase hex with 0x in front and a u after. For
// example, 0x50010000 gives "0x50010000u" and 0 gives "0x0u".
std::string Hex(uint32_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v << "u";
  return s.str();
}

// Turns UTF-16 text back into a u"..." literal, so a text compares with the generated source as
// written.
std::string Quote(const char16_t* text) { return "u\"" + platform::to_utf8(text) + "\""; }

// Rebuilds the exact line the compiler emits for one item, with fields in struct order and the
// trailing comma. The Start button gives {u"Button", u"Start", 1, 7, 77, 50, 14, 0x40010001u,
// 0x0u, 0},.
std::string ItemLine(const DialogItemTemplate& i) {
  std::ostringstream s;
  s << "{" << Quote(i.class_name) << ", " << Quote(i.text) << ", " << i.id << ", " << i.x << ", " << i.y << ", "
    << i.cx << ", " << i.cy << ", " << Hex(i.style) << ", " << Hex(i.ex_style) << ", " << i.image_id << "},";
  return s.str();
}

// The items pointer is written by name as dialog<index>_items, so index must be the dialog's
// position in the generated file.
std::string DialogLine(const DialogTemplate& d, int index) {
  std::ostringstream s;
  s << "{" << d.id << ", " << Quote(d.caption) << ", " << Quote(d.font_face) << ", " << d.font_points << ", "
    << d.font_weight << ", " << d.font_italic << ", " << d.x << ", " << d.y << ", " << d.cx << ", " << d.cy << ", "
    << Hex(d.style) << ", " << Hex(d.ex_style) << ", " << d.menu_id << ", dialog" << index << "_items, "
    << d.item_count << "},";
  return s.str();
}

// Any drift between format.rc and the tables above leaves a rebuilt line unmatched by a plain
// substring search. A changed caption, coordinate or style makes the test fail, and the message
// shows the missing line.
TEST(FormatDialogScript, TheResourceCompilerMakesTheTemplatesTheseTestsUse) {
  // The build tree holds the compiler next to this test program.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  // The path starts at the executable's directory and goes two levels above it, then down to the
  // compiler.
  std::filesystem::path rc = self.parent_path().parent_path().parent_path() / "tools/rc/drum_rc";
  ASSERT_TRUE(std::filesystem::exists(rc)) << rc;
  // The source root comes from the environment. If it is missing, the ASSERT fails the test before
  // the null pointer reaches the string concatenation.
  const char* source = std::getenv("DRUM_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::string out = testing::TempDir() + "/format_rc.cpp";
  // Shell returns the exit status. The compiler takes the source .rc, the output path and the
  // table name.
  ASSERT_EQ(Shell(rc.string() + " " + source + "/resources/dialogs/format.rc " + out + " format_dialogs"), 0);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  std::string generated = text.str();
  for (const auto& d : kDialogs) {
    for (size_t i = 0; i < d.item_count; ++i)
      EXPECT_NE(generated.find(ItemLine(d.items[i])), std::string::npos) << ItemLine(d.items[i]);
  }
  // Indexes 0 and 1 tie each template to its position in the generated file, so the compiler must
  // emit the dialogs in kDialogs order.
  EXPECT_NE(generated.find(DialogLine(kDialogs[0], 0)), std::string::npos) << DialogLine(kDialogs[0], 0);
  EXPECT_NE(generated.find(DialogLine(kDialogs[1], 1)), std::string::npos) << DialogLine(kDialogs[1], 1);
}

// ---- a recording formatter ----

struct FormatCall {
  // The root path the formatter was given, such as u"D:\\".
  std::u16string root;
  // The cases expect 12 for a letter that has a volume and 8 for Q:, which has none.
  DWORD media;
  std::u16string fileSystem;
  BOOL quick;
  // With 8 cluster units on the 512-byte-sector PC the case expects 4096; with 0 units, and on
  // every FAT case, it expects 0.
  DWORD clusterBytes;
};

// Success and Failure both report completion, with ok true or false. NoReport returns after the
// progress report alone. UntilCancelled waits for FormatDone.
enum class FakeEnd { Success, Failure, NoReport, UntilCancelled };

struct FakeFormatter {
  std::vector<FormatCall> calls;
  DWORD percent = 5;
  FakeEnd end = FakeEnd::Success;
};
// A global, because FakeFormatEx is exported as a plain function and cannot carry state. SetUp
// resets it for each test.
FakeFormatter fake;

// Records the arguments (the label is ignored) and sends one progress report of fake.percent. It
// then ends according to fake.end.
void FakeFormatEx(WCHAR* root, DWORD media, WCHAR* fileSystem, WCHAR* label, BOOL quick, DWORD clusterBytes,
                  PFMIFSCALLBACK callback) {
  (void)label;
  fake.calls.push_back({root, media, fileSystem, quick, clusterBytes});
  // The callback takes the value by pointer, so it is given a local copy.
  DWORD percent = fake.percent;
  callback(FMIFS_PROGRESS, 0, &percent);
  if (fake.end == FakeEnd::UntilCancelled) {
    // Works on until the user's Cancel ends the wait (bounded).
    for (int i = 0; i < 100000 && !FormatDone; ++i) platform::Clock::instance().sleep(100);
    return;
  }
  // No FMIFS_DONE is sent, so nothing sets FormatDone; the no-report tests expect it to stay 0.
  if (fake.end == FakeEnd::NoReport) return;
  // Failure sends FALSE. The table expects result 0 with done 1 for that case.
  BOOLEAN ok = fake.end == FakeEnd::Success;
  callback(FMIFS_DONE, 0, &ok);
}

// Puts FormatEx from the module fmifs.dll into the module registry as the fake. Tests that never
// call it run the platform's own formatter and write the disk image.
void InstallFake() {
  platform::process::RegisterModule(
      u"fmifs.dll", {{{"FormatEx", platform::process::AsExport(&FakeFormatEx)}}, nullptr});
}

class FormatterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must precede any DoModal; TearDown removes the table again.
    platform::ui::RegisterResourceTable(&kTable);
    platform::process::RegisterStandardPrograms();
    // fake is global, so calls, percent and end mode are reset here; otherwise they would carry
    // over from the previous test.
    fake = FakeFormatter{};
  }
  void TearDown() override {
    platform::process::RegisterStandardPrograms();
    platform::ui::UnregisterResourceTable(&kTable);
  }
  // C: FAT32 (system), D: FAT16 to be formatted, on one MBR disk; C: the
  // active partition when `activeC`.
  void MakePc(uint32_t sectorSize, bool activeC = false) {
    // On the 512-byte disk C: is 100000 sectors at 2048 and D: starts at 102048, with 200 MiB /
    // 512 = 409600 sectors. On the 4096-byte disk C: is 72000 sectors at 256 and D: starts at
    // 72256, with 320 MiB / 4096 = 81920 sectors. Either way C: starts 1 MiB in.
    ss = sectorSize;
    dStart = ss == 512 ? 2048 + 100000 : 256 + 72000;
    dCount = (ss == 512 ? 200ull << 20 : 320ull << 20) / ss;
    uint64_t c_count = ss == 512 ? 100000 : 72000;
    // The disk ends 1 MiB after D:'s last sector.
    pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = (dStart + dCount) * ss + (1 << 20), .sectorSize = ss});
    pc.WriteMbr(0, {Part{.start = dStart - c_count, .count = c_count, .mbrType = 0x0C, .active = activeC, .fs = "fat32",
                         .label = "SYS"},
                    Part{.start = dStart, .count = dCount, .mbrType = 0x06, .fs = "fat16", .label = "OLD"}});
    // Booted after the MBR is written. The tests rely on the first partition being lettered C: and
    // the second D:.
    pc.Boot();
  }
  // Runs a dialog under a headless script; returns the failure text, empty when the script ran.
  template <class Dialog>
  std::string RunHeadless(platform::ui::Script script, Dialog& dialog, std::string* logText = nullptr) {
    // run.failure is empty when the whole script played through. The log is handed back only when
    // asked for.
    auto run = disk_fixture::RunHeadless(script, [&] { dialog.DoModal(); });
    if (logText) *logText = run.log;
    return run.failure;
  }
  // Copies D:'s sector range into a file and returns its path, which the external checkers open.
  std::string ExtractD() { return pc.ExtractVolume(0, dStart, dCount, "d.vol"); }

  SimulatedPc pc;
  uint32_t ss = 512;
  uint64_t dStart = 0, dCount = 0;
};

// The letter rules, on a PC whose Windows runs from no drive of the disk
// (W:): NTFS on A: to C: only under WinPE, FAT anywhere.
TEST_F(FormatterTest, RequestsBecomeTheFormatterCallsTheyAsk) {
  // W: is on no disk, so neither C: nor D: is the running Windows drive and only the letter rules
  // decide.
  pc.SetIni("os", "windows_folder", "W:\\Windows");
  MakePc(512);
  InstallFake();
  struct Case {
    const char* what;
    bool ntfs;
    // Index 0 is A:, 3 is D:, 16 is Q: and 26 is one past Z:.
    int32_t drive;
    int32_t clusterUnits;
    uint8_t fat32;
    uint8_t quick;
    bool winpe;
    FakeEnd end;
    bool called;
    FormatCall call;
    uint8_t result;
    uint8_t done;
  } cases[] = {
      {"NTFS on D:, 8 units", true, 3, 8, 0, 1, false, FakeEnd::Success, true, {u"D:\\", 12, u"NTFS", TRUE, 4096}, 1, 1},
      {"NTFS default cluster, full", true, 3, 0, 0, 0, false, FakeEnd::Success, true, {u"D:\\", 12, u"NTFS", FALSE, 0}, 1,
       1},
      {"NTFS on C: outside WinPE", true, 2, 0, 0, 1, false, FakeEnd::Success, false, {}, 0, 0},
      {"NTFS on A: outside WinPE", true, 0, 0, 0, 1, false, FakeEnd::Success, false, {}, 0, 0},
      {"NTFS on C: under WinPE", true, 2, 0, 0, 1, true, FakeEnd::Success, true, {u"C:\\", 12, u"NTFS", TRUE, 0}, 1, 1},
      {"FAT32 on D:, full", false, 3, 8, 1, 0, false, FakeEnd::Success, true, {u"D:\\", 12, u"FAT32", FALSE, 0}, 1, 1},
      {"FAT is always quick", false, 3, 8, 0, 0, false, FakeEnd::Success, true, {u"D:\\", 12, u"FAT", TRUE, 0}, 1, 1},
      {"FAT on C: is not refused", false, 2, 0, 1, 1, false, FakeEnd::Success, true, {u"C:\\", 12, u"FAT32", TRUE, 0}, 1,
       1},
      {"letter without a drive", false, 16, 0, 1, 1, false, FakeEnd::Success, true, {u"Q:\\", 8, u"FAT32", TRUE, 0}, 1,
       1},
      {"formatter reports failure", true, 3, 0, 0, 1, false, FakeEnd::Failure, true, {u"D:\\", 12, u"NTFS", TRUE, 0}, 0,
       1},
      {"formatter ends without a report", false, 3, 0, 1, 1, false, FakeEnd::NoReport, true,
       {u"D:\\", 12, u"FAT32", TRUE, 0}, 0, 0},
      {"drive index past Z:", true, 26, 0, 0, 1, true, FakeEnd::Success, false, {}, 0, 0},
      {"negative drive index", false, -1, 0, 1, 1, false, FakeEnd::Success, false, {}, 0, 0},
      {"negative cluster units", true, 3, -8, 0, 1, false, FakeEnd::Success, false, {}, 0, 0},
  };
  // Each case resets the recorded calls, end mode, WinPE flag and the two shared globals the
  // formatter callback writes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.calls.clear();
    fake.end = c.end;
    ShellState.winPEMode = c.winpe;
    FormatDone = 0;
    FormatPercent = 0;
    // NTFS takes cluster units and the quick flag. FAT takes the FAT32 flag and the quick flag,
    // but no cluster size.
    uint8_t result = c.ntfs ? FormatNtfsVolume(c.drive, c.clusterUnits, c.quick) : FormatFatVolume(c.drive, c.fat32, c.quick);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(FormatDone.load(), c.done);
    // An ASSERT inside the loop ends the whole test, not just the case. This happens before
    // calls[0] is read.
    ASSERT_EQ(fake.calls.size(), c.called ? 1u : 0u);
    if (!c.called) continue;
    EXPECT_EQ(fake.calls[0].root, c.call.root);
    EXPECT_EQ(fake.calls[0].media, c.call.media);
    EXPECT_EQ(fake.calls[0].fileSystem, c.call.fileSystem);
    EXPECT_EQ(fake.calls[0].quick, c.call.quick);
    EXPECT_EQ(fake.calls[0].clusterBytes, c.call.clusterBytes);
    // Shows the fake's single progress report of 5 reaching the shared percentage.
    EXPECT_EQ(FormatPercent.load(), 5);
  }
  // No formatter library, or one without FormatEx: nothing is formatted.
  platform::process::UnregisterModule(u"fmifs.dll");
  FormatDone = 0;
  EXPECT_EQ(FormatNtfsVolume(3, 0, 1), 0);
  // The library is present but exports no FormatEx. Both ways return 0 and FormatDone stays 0.
  platform::process::RegisterModule(u"fmifs.dll", {{}, nullptr});
  EXPECT_EQ(FormatFatVolume(3, 1, 1), 0);
  EXPECT_EQ(FormatDone.load(), 0);
}

// A drive the running Windows needs is never formatted, whatever its letter
// and whatever the program's own WinPE flag says: its Windows drive (D:
// here) and the active partition of its disk (C:), by NTFS and FAT alike.
// Once the system itself says WinPE, both are plain volumes of a disk.
TEST_F(FormatterTest, TheRunningWindowsDrivesAreNeverFormatted) {
  // The first pass builds the PC with Windows on D: and C: active. The second re-boots the same
  // disks with the WinPE settings, so MakePc runs only once.
  for (const bool winpe : {false, true}) {
    SCOPED_TRACE(winpe ? "the system says WinPE" : "the system says Windows, on D:");
    pc.SetIni("os", "winpe", winpe ? "yes" : "no");
    pc.SetIni("os", "windows_folder", winpe ? "X:\\Windows" : "D:\\Windows");
    if (!winpe) MakePc(512, true);
    else pc.Boot();
    InstallFake();
    for (const bool flag : {false, true}) {
      ShellState.winPEMode = flag;
      for (const int32_t drive : {2, 3}) {
        SCOPED_TRACE(std::string(1, static_cast<char>('A' + drive)) + (flag ? ": with the WinPE flag" : ":"));
        fake.calls.clear();
        // NTFS formats only when the system says WinPE, and then on D: always or on C: only with
        // the program's flag. For example, system WinPE with flag off on C: expects 0.
        const bool formats = winpe && (flag || drive == 3);
        EXPECT_EQ(FormatNtfsVolume(drive, 0, 1), formats ? 1 : 0);
        // FAT has no letter rule, so only the system's own drives refuse it.
        EXPECT_EQ(FormatFatVolume(drive, 1, 1), winpe ? 1 : 0);
        // Both attempts are counted. System WinPE with flag off on C: gives 0 NTFS calls plus 1
        // FAT call, so 1.
        EXPECT_EQ(fake.calls.size(), (formats ? 1u : 0u) + (winpe ? 1u : 0u));
      }
    }
  }
}

class RealFormatTest : public FormatterTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(RealFormatTest, ProgressDialogFormatsTheVolumeOnItsWorkerAndNtfsfixAgrees) {
  MakePc(GetParam());
  // Code 7 on drive 3 is the request this test expects to end as NTFS on D:.
  FormatRequest = FormatRequestRecord{.fileSystemCode = 7, .driveIndex = 3};
  platform::ui::Script script;
  // The script only waits for the dialog to open, so the dialog must close itself when the format
  // ends.
  script.expect_dialog(216);
  CCFormat dialog;
  std::string log;
  ASSERT_EQ(RunHeadless(script, dialog, &log), "");
  EXPECT_EQ(FormatDone.load(), 1);
  EXPECT_EQ(FormatSucceeded.load(), 1);
  EXPECT_EQ(FormatPercent.load(), 100);
  // The request carries no quick flag; the dialog sets it.
  EXPECT_EQ(FormatRequest.quickFlag, 1) << "formats started from the dialog are quick";
  EXPECT_NE(FormatThread, nullptr);
  EXPECT_EQ(ShellState.OneShotTickCount, 3);
  EXPECT_NE(log.find("dialog 216 \"IDS_FormattingDrive: D:\" opened"), std::string::npos) << log;
  std::string out;
  // The -n option makes ntfsfix only check. Its success line is searched for in the combined
  // output.
  EXPECT_EQ(Shell("ntfsfix -n " + ExtractD() + " 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("processed successfully"), std::string::npos) << out;
  WCHAR fs[16] = {};
  ASSERT_TRUE(GetVolumeInformationW(u"D:\\", nullptr, 0, nullptr, nullptr, nullptr, fs, 16));
  EXPECT_EQ(std::u16string(fs), u"NTFS");
  // C: is untouched.
  ASSERT_TRUE(GetVolumeInformationW(u"C:\\", nullptr, 0, nullptr, nullptr, nullptr, fs, 16));
  EXPECT_EQ(std::u16string(fs), u"FAT32");
  // The mount manager republishes its table on every poll the volume APIs
  // make: the new file system must survive that, and take files.
  platform::storage::PollDeviceChanges();
  ASSERT_TRUE(GetVolumeInformationW(u"D:\\", nullptr, 0, nullptr, nullptr, nullptr, fs, 16));
  EXPECT_EQ(std::u16string(fs), u"NTFS");
  HANDLE f = CreateFileW(u"D:\\after.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD put = 0;
  EXPECT_TRUE(WriteFile(f, "written after a poll", 20, &put, nullptr));
  EXPECT_EQ(put, 20u);
  CloseHandle(f);
  platform::fs::ReleaseAllDrivers();
  // ntfscat prints the file from the extracted image. The output must equal the 20 bytes written.
  EXPECT_EQ(Shell("ntfscat " + ExtractD() + " after.txt 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "written after a poll");
}

TEST_P(RealFormatTest, ProgressDialogFormatsFat32AndFsckAgrees) {
  MakePc(GetParam());
  // Code 12 with fat32Flag is expected to produce FAT32 on D:.
  FormatRequest = FormatRequestRecord{.fileSystemCode = 12, .driveIndex = 3, .clusterUnits = 64, .fat32Flag = 1};
  platform::ui::Script script;
  script.expect_dialog(216);
  CCFormat dialog;
  ASSERT_EQ(RunHeadless(script, dialog), "");
  EXPECT_EQ(FormatSucceeded.load(), 1);
  std::string volume = ExtractD();
  std::string out;
  EXPECT_EQ(Shell("fsck.fat -n " + volume + " 2>&1", &out), 0) << out;
  std::ifstream boot(volume, std::ios::binary);
  // Offset 82 of a FAT32 boot sector holds the 8-byte file-system type text, so 90 bytes are read.
  std::string sector(90, '\0');
  boot.read(sector.data(), 90);
  EXPECT_EQ(sector.substr(82, 8), "FAT32   ");
}

// Names the runs Sector512 and Sector4096.
INSTANTIATE_TEST_SUITE_P(SectorSizes, RealFormatTest, ::testing::Values(512u, 4096u),
                         [](const auto& info) { return "Sector" + std::to_string(info.param); });

// Volumes past the 2 TiB mark, on a 3 TiB GPT disk that sgdisk made: the
// boot sector's 32-bit hidden-sector field cannot hold their start (mkntfs
// and mkfs.fat refuse it); they are formatted with the field at its largest
// value, and a volume near the disk's start keeps its own start there. The
// tools' checks find them clean.
TEST_F(FormatterTest, VolumesPastSector2To32AreFormattedWithTheFieldAtItsLargest) {
  platform::process::RegisterStandardPrograms();
  pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = 3ull << 40, .sectorSize = 512});
  // C: first (the formatter leaves C: alone outside WinPE), then a volume
  // near the start and two past the 2 TiB mark.
  const uint64_t count = (300ull << 20) / 512, systemStart = 2048, nearStart = 2048 + 2 * count;
  // 2.5 TiB / 512 = 5368709120 sectors, past 0xFFFFFFFF (4294967295).
  const uint64_t farStart = (5ull << 40) / 2 / 512;
  std::string table = "sgdisk -o";
  int number = 1;
  for (uint64_t start : {systemStart, nearStart, farStart, farStart + 2 * count}) {
    const std::string n = std::to_string(number++);
    // Adds partition n at the given start, 300M long, with type 0700.
    table += " -n " + n + ":" + std::to_string(start) + ":+300M -t " + n + ":0700";
  }
  ASSERT_EQ(Shell(table + " " + pc.Image(0) + " >/dev/null"), 0);
  // Old FAT volumes, so that the platform letters them (their field says 0
  // where mkfs.fat cannot write the start).
  for (uint64_t start : {systemStart, nearStart, farStart, farStart + 2 * count}) {
    const std::string scratch = pc.folder() + "/old.vol";
    // The hidden-sector value is the start, or 0 when the start needs more than 32 bits. dd writes
    // the volume at byte start*512; notrunc keeps the rest of the image, and sparse skips zero
    // blocks.
    ASSERT_EQ(Shell("truncate -s 300M " + scratch + " && mkfs.fat -F 32 -h " +
                    std::to_string(start > 0xFFFFFFFFull ? 0 : start) + " " + scratch +
                    " >/dev/null && dd if=" + scratch + " of=" + pc.Image(0) +
                    " bs=1M conv=notrunc,sparse oflag=seek_bytes seek=" + std::to_string(start * 512) +
                    " status=none && rm " + scratch),
              0);
  }
  // Booted only after the volumes exist, so the platform finds and letters them.
  pc.Boot();
  struct Case {
    uint64_t start;
    bool ntfs;
    uint32_t field;
    const char* checker;
  };
  // nearStart (1230848) fits in 32 bits and is kept. Both far volumes expect 0xFFFFFFFF.
  for (const Case& c : {Case{nearStart, true, static_cast<uint32_t>(nearStart), "ntfsfix -n "},
                        Case{farStart, true, 0xFFFFFFFFu, "ntfsfix -n "},
                        Case{farStart + 2 * count, false, 0xFFFFFFFFu, "fsck.fat -n "}}) {
    SCOPED_TRACE(c.start);
    WCHAR letter = 0;
    // The letter is found by disk 0 and byte offset; the ASSERT catches a volume that got no
    // letter.
    for (auto& v : platform::storage::MountedVolumes())
      if (v.disk_number == 0 && v.offset == c.start * 512) letter = v.letter;
    ASSERT_NE(letter, 0);
    // For example, E: gives 'E' - 'A' = 4.
    const int32_t drive = letter - u'A';
    ASSERT_EQ(c.ntfs ? FormatNtfsVolume(drive, 0, 1) : FormatFatVolume(drive, 1, 1), 1);
    platform::fs::ReleaseAllDrivers();
    const std::string volume = pc.ExtractVolume(0, c.start, count, "far.vol");
    std::string out;
    EXPECT_EQ(Shell(c.checker + volume + " 2>&1", &out), 0) << out;
    std::ifstream boot(volume, std::ios::binary);
    uint8_t sector[512] = {};
    boot.read(reinterpret_cast<char*>(sector), sizeof sector);
    // Offset 0x1C holds the little-endian hidden-sector count in both NTFS and FAT boot sectors.
    EXPECT_EQ(platform::ReadLe32(sector + 0x1C), c.field) << "the hidden-sector field";
  }
}

TEST_F(FormatterTest, CancelAnsweredNoGoesOnAndYesEndsTheWait) {
  MakePc(512);
  InstallFake();
  fake.end = FakeEnd::UntilCancelled;
  fake.percent = 5;
  ShellState.messageCaption = u"Drum Networks";
  // Key-text pairs; languageLineCount gives the number of pairs, here 2.
  LanguageTable.strings = {u"IDS_CancelFormatMsg", u"Stop formatting?", u"IDS_FormattingDrive", u"Formatting"};
  LanguageTable.languageLineCount = 2;
  FormatRequest = FormatRequestRecord{.fileSystemCode = 7, .driveIndex = 3};
  platform::ui::Script script;
  // "(5%)" is the fake's one progress report. Cancel (id 2) answered no leaves the format running
  // at the same text. The second Cancel answered yes ends the fake's wait.
  script.expect_dialog(216)
      .expect_text(1112, "(5%)")
      .click(2)
      .answer("no")
      .expect_text(1112, "(5%)")
      .click(2)
      .answer("yes");
  CCFormat dialog;
  std::string log;
  ASSERT_EQ(RunHeadless(script, dialog, &log), "") << log;
  EXPECT_EQ(FormatDone.load(), 1);
  // FormatDone is 1 although the fake sent no completion; FormatSucceeded stays 0.
  EXPECT_EQ(FormatSucceeded.load(), 0) << "the format never reported completion";
  EXPECT_EQ(FormatPercent.load(), 100);
  size_t first = log.find("Stop formatting?");
  ASSERT_NE(first, std::string::npos) << log;
  // The second search starts after the first hit, so it finds the question a second time.
  EXPECT_NE(log.find("Stop formatting?", first + 1), std::string::npos) << "asked twice";
  EXPECT_EQ(fake.calls.size(), 1u);
}

// A formatter that reports failure is not shown as a finished format: the
// bar stays where it stopped and the user is told.
TEST_F(FormatterTest, ReportedFailureIsShownNotAFullBar) {
  MakePc(512);
  InstallFake();
  fake.end = FakeEnd::Failure;
  fake.percent = 40;
  ShellState.messageCaption = u"Drum Networks";
  LanguageTable.strings = {u"IDS_FormatFailed", u"The drive cannot be formatted.", u"IDS_FormattingDrive",
                           u"Formatting"};
  LanguageTable.languageLineCount = 2;
  FormatRequest = FormatRequestRecord{.fileSystemCode = 7, .driveIndex = 3};
  platform::ui::Script script;
  // "ok" dismisses the failure message box.
  script.expect_dialog(216).answer("ok");
  CCFormat dialog;
  std::string log;
  ASSERT_EQ(RunHeadless(script, dialog, &log), "") << log;
  EXPECT_NE(log.find("The drive cannot be formatted."), std::string::npos) << log;
  EXPECT_EQ(FormatSucceeded.load(), 0);
  // The bar keeps the fake's last report of 40.
  EXPECT_EQ(FormatPercent.load(), 40) << "the bar is not filled for a failed format";
  EXPECT_EQ(fake.calls.size(), 1u);
}

TEST_F(FormatterTest, PollEndsWhenTheWorkerEndsWithoutAReport) {
  MakePc(512);
  InstallFake();
  fake.end = FakeEnd::NoReport;
  fake.percent = 40;
  FormatRequest = FormatRequestRecord{.fileSystemCode = 7, .driveIndex = 3};
  platform::ui::Script script;
  script.expect_dialog(216);
  {
    CCFormat dialog;
    ASSERT_EQ(RunHeadless(script, dialog), "");
    // While the dialog lives, ShellState.ProgressBar points at its bar.
    EXPECT_NE(ShellState.ProgressBar, nullptr) << "the open page's bar is shared";
  }
  EXPECT_EQ(ShellState.ProgressBar, nullptr) << "no dangling bar once the dialog is gone";
  EXPECT_EQ(FormatDone.load(), 0) << "no completion was reported";
  EXPECT_EQ(FormatSucceeded.load(), 0);
  // The worker flag is cleared once the poll sees the worker end.
  EXPECT_FALSE(FormatWorkerRunning.load());
  EXPECT_EQ(fake.calls.size(), 1u);
}

TEST_F(FormatterTest, VolumeThatCannotBeOpenedStartsNoWorker) {
  MakePc(512);
  InstallFake();
  // Drive 16 is Q:, which has no volume.
  FormatRequest = FormatRequestRecord{.fileSystemCode = 7, .driveIndex = 16};  // Q: has no volume
  // Cleared first, so the check below reflects only this test.
  FormatThread = nullptr;
  platform::ui::Script script;
  script.expect_dialog(216);
  CCFormat dialog;
  ASSERT_EQ(RunHeadless(script, dialog), "");
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(FormatThread, nullptr);
  // A direct call for the same request also returns no thread.
  EXPECT_EQ(dialog.RunFormatWithProgress(&FormatRequest), nullptr);
}

TEST_F(FormatterTest, QuestionDialogSetsTheAnswer) {
  LanguageTable.strings = {u"IDS_part2disk", u"Format the new partition now?", u"IDS_formatnow", u"Format now",
                           u"IDS_Cancel", u"Not now", u"IDS_Product", u"Drum Networks"};
  // Four key-text pairs.
  LanguageTable.languageLineCount = 4;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> steps;  // "click" id, or "key" escape
    uint8_t answer;
  } cases[] = {
      {"format now", {{"click", 1122}}, 1},
      {"cancel", {{"click", 2}}, 0},
      {"escape (the close box)", {{"escape", 0}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // 7 is neither answer, so each case shows the dialog wrote the answer itself.
    FormatNowAnswer = 7;
    platform::ui::Script script;
    script.expect_dialog(206)
        .expect_text(1121, "Format the new partition now?")
        .expect_text(1122, "Format now")
        .expect_text(2, "Not now");
    for (const auto& s : c.steps) {
      // Any step that is not a click is sent as the Escape key.
      if (s.first == "click") script.click(s.second);
      else script.key("escape");
    }
    CFormatDisk dialog;
    std::string log;
    ASSERT_EQ(RunHeadless(script, dialog, &log), "");
    // The template's caption is empty. The title shown is the text of IDS_Product.
    EXPECT_NE(log.find("dialog 206 \"Drum Networks\" opened"), std::string::npos) << log;
    EXPECT_EQ(FormatNowAnswer, c.answer);
    // The window handle is gone once DoModal returns.
    EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
  }
}

}  // namespace
