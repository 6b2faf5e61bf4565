// Yarv's start-up modes and settings on simulated PCs: the boot.ini hand-off
// rewriting D:\boot.ini (read back by mtools, attributes by mattrib) and
// asking the machine to shut down, or only ending under WinPE; a boot.ini
// that cannot be fixed and a malformed tail write nothing and are named
// before the machine shuts down all the same; Uninstall deleting the
// installation's files but never a drive's root; the settings files and
// folders of the start-up load; a program file without an archive says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixture_yarv.h"
#include "platform/core/text.h"
#include "platform/fs/file_api.h"
#include "platform/registry/registry.h"
#include "program_support/boot_ini_fix.h"
#include "restore/yarv_app.h"
#include "restore/yarv_pages.h"
#include "restore/yarv_settings.h"
#include "restore/yarv_state.h"

namespace {

using disk_fixture::Shell;
using yarv_fixture::YarvPc;
using yarv_fixture::MachineLog;

// Prints one file of D:'s image through mtools; the exit status is ignored, so a missing file
// shows up as a mismatch.
std::string Mtype(const std::string& image, const std::string& path) {
  std::string out;
  Shell("MTOOLS_SKIP_CHECK=1 mtype -i " + image + " ::" + path, &out);
  return out;
}

// Writes a string value under the program's key in HKLM on the simulated PC; the size counts the
// terminating null, so "X:\Yarv" (7 characters) is stored as 16 bytes.
void SetYarvValue(const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  // ASSERT in a void helper returns from the helper only; the calling test carries on with the
  // failure recorded.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvelware\\Yarv", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
}

// Creates or replaces a file through the simulated PC's Win32 layer, so it needs the PC booted
// first.
void WriteFileOnPc(const std::u16string& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  CloseHandle(h);
}

// A boot.ini with one system on partition(1); the default line and the system line both name the
// slot.
const std::string kBootIni =
    "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n[operating systems]\r\n"
    "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"Windows\" /fastdetect\r\n";

// Replaces the character after every "partition(", ten characters in: partition(1) becomes
// partition(2) on both lines. Only a one-digit slot is changed.
std::string WithSlot(std::string text, char slot) {
  for (size_t at = text.find("partition("); at != std::string::npos; at = text.find("partition(", at + 1))
    text[at + 10] = slot;
  return text;
}

struct HandOffCase {
  const char* name;
  // Command-line tail given to the program for the run.
  const char* tail;
  // Written as /BOOT.INI on D:, with read-only, hidden and system set.
  std::string boot_ini;  // on D: before the run; empty = none
  std::string expected;  // D:\boot.ini afterwards
  // Text the log must contain; some cases give only its start.
  const char* message;
};

class BootIniHandOff : public ::testing::TestWithParam<HandOffCase> {};

TEST_P(BootIniHandOff, RewritesTheSlotAndShutsDown) {
  const HandOffCase& c = GetParam();
  YarvPc y;
  std::vector<disk_fixture::VolumeFile> files;
  // An empty text leaves D: without a boot.ini.
  if (!c.boot_ini.empty()) files.push_back({"/BOOT.INI", c.boot_ini});
  y.pc().WriteMbr(1, {disk_fixture::Part{.start = YarvPc::kDStart, .count = YarvPc::kDCount, .mbrType = 0x0C,
                                         .fs = "fat32", .label = "DATA", .files = files}});
  y.InstallWithoutArchive();
  // The attributes are set on a host copy of D:, which is then written back over D: at byte
  // kDStart * 512 of disk 1.
  const std::string before = y.VolumeD("before.img");
  if (!c.boot_ini.empty()) {
    ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mattrib -i " + before + " +r +h +s ::/BOOT.INI"), 0);
  }
  std::ifstream marked(before, std::ios::binary);
  y.pc().WriteBytes(1, YarvPc::kDStart * 512,
                    std::vector<uint8_t>(std::istreambuf_iterator<char>(marked), std::istreambuf_iterator<char>()));
  platform::ui::Script s;
  // A single answer for the closing message.
  s.answer("ok");
  auto run = y.Run(s, c.tail);
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_TRUE(run.exited);
  EXPECT_NE(run.log.find(c.message), std::string::npos) << run.log;
  // The flags and reason code are matched verbatim.
  EXPECT_NE(MachineLog(y).find("kind=shutdown flags=0x00000005 reason=0x80020003"), std::string::npos)
      << MachineLog(y);
  const std::string d = y.VolumeD();
  EXPECT_EQ(Mtype(d, "/boot.ini"), c.expected);
  if (!c.boot_ini.empty()) {
    std::string attributes;
    Shell("MTOOLS_SKIP_CHECK=1 mattrib -i " + d + " ::/BOOT.INI", &attributes);
    // The first twelve columns of mattrib's output may hold only A, R, H, S or spaces; R, H and S
    // must all be there, so the rewrite kept the attributes.
    EXPECT_EQ(attributes.substr(0, 12).find_first_not_of(" ARHS"), std::string::npos) << attributes;
    EXPECT_NE(attributes.find("R"), std::string::npos) << attributes;
    EXPECT_NE(attributes.find("H"), std::string::npos) << attributes;
    EXPECT_NE(attributes.find("S"), std::string::npos) << attributes;
  }
}

// A long comment line of 2000 semicolons followed by a second system, so losing any of the text
// shows up; WithSlot rewrites all three slots.
const std::string kLongBootIni = kBootIni + std::string(2000, ';') + "\r\nmulti(0)disk(0)rdisk(0)partition(1)\\B=\"B\"\r\n";

// /r writes the restoration message and /b the mirror backup one; built_in has no boot.ini on D:,
// so kDefaultBootIni is written with slot 4.
INSTANTIATE_TEST_SUITE_P(
    Tails, BootIniHandOff,
    ::testing::Values(
        HandOffCase{"restore", "/r D: 1 2", kBootIni, WithSlot(kBootIni, '2'),
                    "The last process of restoration is complete and the system is shutting down."},
        HandOffCase{"clone", "/b D: 1 3", kBootIni, WithSlot(kBootIni, '3'),
                    "The last process of mirror backup is complete and the system is shutting down."},
        HandOffCase{"built_in", "/r D: 1 4", "", WithSlot(kDefaultBootIni, '4'), "The last process of restoration"},
        HandOffCase{"kept_whole", "/r D: 1 2", kLongBootIni, WithSlot(kLongBootIni, '2'),
                    "The last process of restoration"}),
    [](const auto& info) { return std::string(info.param.name); });

// What cannot be fixed is named (the drive and why, or the command line that
// names none); the closing message and the shut-down follow as always.
struct FailedFixCase {
  const char* name;
  // Command-line tail, for a drive or slot the fix cannot use.
  const char* tail;
  const char* why;  // the message before the closing one
};

class BootIniHandOffFailures : public ::testing::TestWithParam<FailedFixCase> {};

TEST_P(BootIniHandOffFailures, NameTheDriveAndWhyAndShutDownAllTheSame) {
  const FailedFixCase& c = GetParam();
  YarvPc y;
  y.pc().WriteMbr(1, {disk_fixture::Part{.start = YarvPc::kDStart, .count = YarvPc::kDCount, .mbrType = 0x0C,
                                         .fs = "fat32", .label = "DATA", .files = {{"/BOOT.INI", kBootIni}}}});
  // R: a volume that cannot be written; S: a drive whose boot.ini is a folder.
  const std::string read_only = y.scratch().file("read-only");
  std::filesystem::create_directories(read_only);
  std::ofstream(read_only + "/boot.ini", std::ios::binary) << kBootIni;
  const std::string odd = y.scratch().file("odd");
  std::filesystem::create_directories(odd + "/boot.ini");
  // The mounts join the simulated PC's configuration as fixed drives; only R: is read-only.
  y.pc().AppendIni("\n[mount ro]\npath = R:\nhost = " + read_only + "\nread_only = yes\ndrive_type = fixed\n" +
                   "\n[mount odd]\npath = S:\nhost = " + odd + "\ndrive_type = fixed\n");
  y.InstallWithoutArchive();
  platform::ui::Script s;
  // One answer for the failure message, one for the closing message.
  s.answer("ok").answer("ok");
  auto run = y.Run(s, c.tail);
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_TRUE(run.exited);
  const size_t why = run.log.find(c.why);
  const size_t closing = run.log.find("The last process of restoration is complete and the system is shutting down.");
  EXPECT_NE(why, std::string::npos) << run.log;
  EXPECT_NE(closing, std::string::npos) << run.log;
  // The reason must be shown before the closing message.
  EXPECT_LT(why, closing) << run.log;
  // The shutdown follows even though nothing was fixed.
  EXPECT_NE(MachineLog(y).find("kind=shutdown flags=0x00000005 reason=0x80020003"), std::string::npos)
      << MachineLog(y);
  // D:'s boot.ini is unchanged in every case, including "/r D:", which names the drive but no
  // slot.
  EXPECT_EQ(Mtype(y.VolumeD(), "/BOOT.INI"), kBootIni);
  // R:'s host file still holds exactly what was put there.
  std::ifstream kept(read_only + "/boot.ini", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), kBootIni);
}

// Unwritable and unreadable targets, then tails with no slot, a slot outside 1 to 4 and a first
// field that is no drive letter.
INSTANTIATE_TEST_SUITE_P(
    Tails, BootIniHandOffFailures,
    ::testing::Values(
        FailedFixCase{"read_only", "/r R: 0 2", "The boot.ini of drive R: could not be updated: the file cannot be written."},
        FailedFixCase{"not_a_file", "/r S: 0 2", "The boot.ini of drive S: could not be updated: the file cannot be read."},
        FailedFixCase{"no_slot", "/r D:", "The boot.ini could not be updated: the command line \"/r D:\" names no drive"},
        FailedFixCase{"slot_too_high", "/r D: 1 9", "the command line \"/r D: 1 9\" names no drive and partition (1 to 4)"},
        FailedFixCase{"no_drive", "/r 1: 1 2", "the command line \"/r 1: 1 2\" names no drive"}),
    [](const auto& info) { return std::string(info.param.name); });

// WinPE is what the system says, whatever drive the installation folder is
// on: under WinPE the hand-off ends without shutting down (after starting
// startnet.cmd); a Windows whose installation folder is on a drive X: is no
// WinPE, starts no startnet.cmd and shuts down.
TEST(BootIniHandOffWinPe, EndsWithoutShuttingDownOnlyUnderWinPE) {
  for (const bool winpe : {true, false}) {
    SCOPED_TRACE(winpe ? "WinPE" : "Windows with X:");
    YarvPc y;
    y.pc().WriteMbr(1, {disk_fixture::Part{.start = YarvPc::kDStart, .count = YarvPc::kDCount, .mbrType = 0x0C,
                                           .fs = "fat32", .label = "DATA", .files = {{"/BOOT.INI", kBootIni}}}});
    // The simulated system reports WinPE or not through its configuration.
    y.pc().SetIni("os", "winpe", winpe ? "yes" : "no");
    y.InstallWithoutArchive();
    // Boot comes before the registry write, since the value lives on the simulated PC.
    y.Boot();
    // Both runs point the installation folder at X:, so the drive letter cannot be what tells
    // WinPE apart.
    SetYarvValue(u"InstallationDirectory", u"X:\\Yarv");
    platform::ui::Script s;
    if (winpe) s.answer("ok");  // startnet.cmd cannot be started (no such file here)
    s.answer("ok");
    auto run = y.Run(s, "/r D: 1 2");
    ASSERT_EQ(run.failure, "") << run.log;
    EXPECT_TRUE(run.exited);
    // Both runs end with exit code 0, whether or not the machine shuts down.
    EXPECT_EQ(run.exit_code, 0);
    // Only under WinPE is startnet.cmd started, and its failure is logged.
    EXPECT_EQ(run.log.find("Error in starting process") != std::string::npos, winpe) << run.log;
    EXPECT_EQ(MachineLog(y).find("kind=shutdown") != std::string::npos, !winpe) << MachineLog(y);
    // The slot is rewritten either way.
    EXPECT_EQ(Mtype(y.VolumeD(), "/boot.ini"), WithSlot(kBootIni, '2'));
  }
}

TEST(Uninstall, DeletesTheInstallationsFilesOnly) {
  YarvPc y;
  y.InstallWithoutArchive();
  y.Boot();
  // Sub\keep.txt and D:\root.txt sit below and beside the installation folder and must survive.
  ASSERT_TRUE(CreateDirectoryW(u"D:\\Apps", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"D:\\Apps\\Sub", nullptr));
  WriteFileOnPc(u"D:\\Apps\\Yarv.exe", "program");
  WriteFileOnPc(u"D:\\Apps\\Sub\\keep.txt", "kept");
  WriteFileOnPc(u"D:\\root.txt", "root");
  SetYarvValue(u"InstallationDirectory", u"D:\\Apps");
  platform::ui::Script s;
  // Yes to the uninstall question.
  s.answer("yes");
  auto run = y.Run(s, "Uninstall");
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_NE(run.log.find("You are going to uninstall Corvel Yarv."), std::string::npos) << run.log;
  // Only the program file in the folder itself is deleted.
  EXPECT_EQ(GetFileAttributesW(u"D:\\Apps\\Yarv.exe"), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW(u"D:\\Apps\\Sub\\keep.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW(u"D:\\root.txt"), INVALID_FILE_ATTRIBUTES);
  // An empty or bare-drive value names no installation folder.
  SetCurrentDirectoryW(u"D:\\");
  for (const char16_t* folder : {u"", u"D:", u"D:\\", u"\\"}) EXPECT_FALSE(DeleteInstalledFiles(folder));
  EXPECT_NE(GetFileAttributesW(u"D:\\root.txt"), INVALID_FILE_ATTRIBUTES);
}

TEST(Uninstall, OtherSpellingsAndNoOpenTheWizard) {
  // Neither spelling uninstalls here: the script answers no to the capitalized one, while the
  // lowercase one is expected to reach the message box without asking.
  for (const char* tail : {"uninstall", "Uninstall"}) {
    SCOPED_TRACE(tail);
    YarvPc y;
    y.InstallWithoutArchive();
    platform::ui::Script s;
    if (std::string(tail) == "Uninstall") s.answer("no");
    // Both then report the missing archive and open the wizard, which is cancelled.
    s.answer("ok");  // no archive in this program file
    s.expect_dialog(CRestore1::IDD).click(IDCANCEL);
    auto run = y.Run(s, tail);
    ASSERT_EQ(run.failure, "") << run.log;
    EXPECT_TRUE(run.exited);
  }
}

TEST(Settings, StartUpMakesTheFoldersAndReadsTheFiles) {
  YarvPc y;
  y.InstallWithoutArchive();
  y.Boot();
  // The settings folders are looked for under this folder.
  SetYarvValue(u"ArchiveDirectory", u"D:\\Backups");
  ASSERT_TRUE(CreateDirectoryW(u"D:\\Backups", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"D:\\Backups\\YarvTemplates", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"D:\\Backups\\Yarvlogs", nullptr));
  // A 1046-byte log file, which the load is expected to count as 2 records.
  WriteFileOnPc(u"D:\\Backups\\Yarvlogs\\yarv.log", std::string(1046, 'x'));
  WriteFileOnPc(u"D:\\Backups\\YarvTemplates\\defconfig.cit",
                "[DEFCONFIG]\r\nSpeed=4\r\nCompressionType=2\r\n[EXCLUDES]\r\nFileCount=2\r\nFile1=a.tmp\r\n"
                "File2=b.log\r\nTypeCount=1\r\nType1=*.bak\r\n");
  // The description holds backslash-r-backslash-n as text; the load turns it into a real CRLF.
  WriteFileOnPc(u"D:\\Backups\\YarvTemplates\\one.xqy",
                "[DESCRIPTION]\r\nName=Nightly\r\nDescription=first\\r\\nsecond\r\n[SOURCE]\r\nSourceCount=2\r\n"
                "Source1=3*C:\\Data\r\nSource2=1*D:\\More\r\n");
  // A template with no sources, which the load leaves out.
  WriteFileOnPc(u"D:\\Backups\\YarvTemplates\\empty.xqy", "[DESCRIPTION]\r\nName=Nothing\r\n[SOURCE]\r\nSourceCount=0\r\n");
  // The settings are globals, so they are reset before InitAppData reads them again for a program
  // at P:\Yarv.EXE.
  ResetYarvState();
  ProgramPath = u"P:\\Yarv.EXE";
  InitAppData();
  // C:\Yarv and four folders under the archive folder must exist afterwards; YarvArchives and
  // YarvTasks are created by the load.
  for (const char16_t* folder : {u"C:\\Yarv", u"D:\\Backups\\YarvArchives", u"D:\\Backups\\YarvTemplates",
                                 u"D:\\Backups\\Yarvlogs", u"D:\\Backups\\YarvTasks"})
  {
    const DWORD attributes = GetFileAttributesW(folder);
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        << platform::to_utf8(folder);
  }
  // The installation folder is the program's folder without its trailing backslash.
  EXPECT_EQ(InstallationDirectory, u"P:");
  EXPECT_FALSE(WinPeMode);
  EXPECT_EQ(LogRecordCount, 2);
  EXPECT_EQ(DefaultBackupOptions.speed, 4);
  EXPECT_EQ(DefaultBackupOptions.compressionType, 2);
  // The excluded file names are joined with '?'.
  EXPECT_EQ(DefaultBackupOptions.excludedFiles, u"a.tmp?b.log");
  EXPECT_EQ(DefaultBackupOptions.excludedTypes, u"*.bak");
  ASSERT_EQ(Templates.size(), 2u);  // record 0 stays empty; the template without sources is left out
  EXPECT_EQ(Templates[1].name, "Nightly");
  EXPECT_EQ(Templates[1].description, "first\r\nsecond");
  // The sources form a chain from entry 1: 1 leads to 2 and 2 to 0, the end; entry 0 is not used.
  ASSERT_EQ(TemplateSourceTable.size(), 3u);
  // "3*C:\Data" is split at '*' into kind 3 and the path.
  EXPECT_EQ(TemplateSourceTable[1].kind, 3);
  EXPECT_EQ(TemplateSourceTable[1].path, u"C:\\Data");
  EXPECT_EQ(TemplateSourceTable[1].next, 2);
  EXPECT_EQ(TemplateSourceTable[2].path, u"D:\\More");
  EXPECT_EQ(TemplateSourceTable[2].next, 0);
}

// A program file with nothing appended: the user is told, and the page
// says it too, rather than an empty list that asks for a destination.
TEST(WithoutArchive, TheUserIsToldWhatIsMissing) {
  for (const bool japanese : {false, true}) {
    SCOPED_TRACE(japanese ? "Japanese" : "English");
    const std::string text = japanese ? "このプログラムにはバックアップ アーカイブがありません。"
                                        "バックアップで作成した自己解凍形式のアーカイブから Yarv を起動してください。"
                                      : "This program holds no backup archive. Please start Yarv from the "
                                        "self-extracting archive that your backup made.";
    const std::string page = japanese ? "このプログラム ファイルには復元するアーカイブがありません。"
                                      : "This program file holds no backup archive: there is nothing to restore.";
    YarvPc y;
    // The flag picks the language the program runs in.
    y.InstallWithoutArchive(japanese);
    platform::ui::Script s;
    // The first answer dismisses the message box; control 1020 on the selection page then shows
    // the page's own text.
    s.answer("ok").expect_dialog(CRestore1::IDD).expect_text(1020, page).click(IDCANCEL);
    auto run = y.Run(s);
    ASSERT_EQ(run.failure, "") << run.log;
    // The log records each message box as its title and text.
    EXPECT_NE(run.log.find("message box \"Corvel Yarv\": \"" + text + "\""), std::string::npos) << run.log;
  }
}

TEST(Settings, FieldsAndDisplayTexts) {
  struct Case {
    const char16_t* text;
    int value;
    int position;
  };
  // NextField reads a number up to the separator and moves the shared NextFieldPosition, so each
  // row resets it to 1: "3*C:\Data" gives 3 with position 3, "42" gives 42 with position 4, "*x"
  // gives 0 with position 0.
  for (const Case& c : {Case{u"3*C:\\Data", 3, 3}, Case{u"42", 42, 4}, Case{u"*x", 0, 0}}) {
    NextFieldPosition = 1;
    EXPECT_EQ(NextField(u'*', c.text), c.value) << platform::to_utf8(c.text);
    EXPECT_EQ(NextFieldPosition, c.position) << platform::to_utf8(c.text);
  }
  // A position past the text reads nothing and stays within it.
  NextFieldPosition = 99;
  EXPECT_EQ(NextField(u'*', u"12"), 0);
  std::array<uint8_t, 32> out{};
  // A blank and a two-digit text are both refused, and the buffer stays as it was.
  EXPECT_FALSE(DecodeConfigPassword(u" ", out));
  EXPECT_FALSE(DecodeConfigPassword(u"12", out));
  EXPECT_EQ(out, (std::array<uint8_t, 32>{}));
  // Sizes are in 512-byte sectors, 2048 to a MB: 2048 * 1024 * 74 is 74 GB whole, 2048 * 1536 is
  // 1536 MB shown as 1.50 GB, 2048 * 5 is 5 MB, and 100 sectors are 51200 bytes, or 50 KB.
  EXPECT_EQ(FormatSizeText(2048 * 1024 * 74), u"74 GB");
  EXPECT_EQ(FormatSizeText(2048 * 1536), u"1.50 GB");
  EXPECT_EQ(FormatSizeText(2048 * 5), u"5 MB");
  EXPECT_EQ(FormatSizeText(100), u"50 KB");
  // Sizes above 2^31 sectors do not wrap.
  EXPECT_EQ(FormatSizeText(int64_t{2048} * 1024 * 4096), u"4096 GB");
}

}  // namespace
