// The restore passes driven without a window, through a recording job
// report: each item named before it is written, the progress served and the
// cancel asked before every block, a cancel midway leaving whole files and
// written blocks only, the overwrite prompt's four answers in the file and
// folder passes, and a restored system partition's active-flag question and
// boot.ini hand-off step. Archives come from the tests' own writer
// (tests/support/yarv_archive.py); restored bytes are read back by mtools
// and from the disk images.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "disk/fixture_images.h"
#include "fixture_restore.h"
#include "platform/core/kobject.h"
#include "platform/core/text.h"
#include "platform/fs/file_api.h"
#include "platform/registry/registry.h"
#include "program_support/boot_ini_fix.h"
#include "program_support/job_report.h"
#include "restore/restore_engine.h"
#include "tests/support/archive_recipe.h"
#include "tests/support/host_archive_files.h"

namespace {

using disk_fixture::Part;
using restore_fixture::Dismount;
using disk_fixture::Shell;
using restore::ArchiveResult;

std::string utf8(const CString& s) { return platform::to_utf8(s.GetString()); }

// What a watcher saw, in order, and the answers it gives.
class RecordingReport : public JobReport {
 public:
  void ShowItem(const CString& text) override { events.push_back("item " + utf8(text)); }
  void ShowCopied(uint64_t units) override { events.push_back("copied " + std::to_string(units)); }
  void Serve() override { events.push_back("serve"); }
  bool IsCancelled() override {
    events.push_back("cancelled?");
    return cancel_at > 0 && ++polls >= cancel_at;
  }
  JobAnswer Ask(const JobQuestion& question) override {
    events.push_back("ask " + utf8(question.text));
    questions.push_back(question);
    if (answers.empty()) return question.unattended;
    const JobAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::vector<std::string> events;
  std::vector<JobQuestion> questions;
  std::deque<JobAnswer> answers;
  int cancel_at = 0;  // the poll that answers "cancelled"; 0: none does
  int polls = 0;
};

// The events of one block: progress, served messages, the cancel query.
std::vector<std::string> Block(int64_t done) { return {"copied " + std::to_string(done), "serve", "cancelled?"}; }

void Append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// A program file with the marker of an archive appended at byte 36.
std::string ProgramFile(const disk_fixture::SimulatedPc& pc) {
  const std::string program = pc.folder() + "/program.exe";
  std::ofstream(program, std::ios::binary) << std::string("CORVELWARESELFEXTRACTING36", 26) << std::string(10, '\0');
  return program;
}

std::string HostFile(const disk_fixture::SimulatedPc& pc, const std::string& name, const std::string& bytes) {
  const std::string path = pc.folder() + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Writes the archive of `items` (the JSON members after "program" and
// "output") and opens it.
struct OpenArchive {
  test_support::HostArchiveFiles io;
  restore::ArchiveSession session{io};
};

void Open(disk_fixture::SimulatedPc& pc, const std::string& items, OpenArchive& a) {
  std::string error;
  const auto written = test_support::WriteRecipeArchive(
      "{\"program\": " + test_support::JsonText(ProgramFile(pc)) +
          ", \"output\": " + test_support::JsonText(pc.folder() + "/Yarv.exe") + ", " + items + "}",
      &error);
  ASSERT_EQ(written.size(), 1u) << error;
  pc.Boot();
  ASSERT_EQ(a.session.ReadCatalog(platform::to_utf16(written[0]), 36), ArchiveResult::Ok) << a.session.error_detail();
  ASSERT_EQ(a.session.OpenArchiveChain(nullptr), ArchiveResult::Ok) << a.session.error_detail();
}


// A file of the FAT volume image read by mtools; "<absent>" when there is none.
std::string VolumeFile(const std::string& volume, const std::string& path) {
  std::string out;
  if (Shell("MTOOLS_SKIP_CHECK=1 mtype -i " + volume + " ::" + path, &out) != 0) return "<absent>";
  return out;
}

std::string VolumeListing(const std::string& volume) {
  std::string out;
  Shell("MTOOLS_SKIP_CHECK=1 mdir -b -s -i " + volume + " ::/", &out);
  return out;
}

constexpr uint64_t kStart = 2048, kCount = 120000;

// One FAT32 volume C: on disk 0 holding `files`.
void DataDisk(disk_fixture::SimulatedPc& pc, const std::vector<disk_fixture::VolumeFile>& files) {
  pc.AddDisk({.number = 0, .sizeBytes = 64ull << 20, .sectorSize = 512});
  pc.WriteMbr(0, {Part{.start = kStart, .count = kCount, .mbrType = 0x0C, .fs = "fat32", .label = "DATA",
                       .files = files}});
}

std::string DataVolume(disk_fixture::SimulatedPc& pc) {
  Dismount(u'C');
  return pc.ExtractVolume(0, kStart, kCount, "data.img");
}

TEST(RestoreReport, NamesEachItemAndReportsBeforeEveryBlock) {
  disk_fixture::SimulatedPc pc;
  DataDisk(pc, {});
  const std::string big = disk_fixture::Pattern(2 * 0x7E00 + 1000, 5);
  const std::string tree = pc.folder() + "/tree";
  ASSERT_EQ(Shell("mkdir -p " + tree + "/sub"), 0);
  std::ofstream(tree + "/x.txt", std::ios::binary) << std::string(600, 'x');
  std::ofstream(tree + "/sub/y.txt", std::ios::binary) << "why";
  OpenArchive a;
  Open(pc,
       "\"compression\": \"zlib\", \"files\": [{\"path\": \"C:\\\\x\\\\a.txt\", \"text\": \"small\"}, "
       "{\"path\": \"C:\\\\x\\\\b.bin\", \"source\": " + test_support::JsonText(HostFile(pc, "b.bin", big)) + "}, "
       "{\"path\": \"C:\\\\x\\\\empty.txt\", \"text\": \"\"}], "
       "\"trees\": [{\"path\": \"C:\\\\docs\", \"host\": " + test_support::JsonText(tree) + "}]",
       a);
  RecordingReport watcher;
  restore::RestoreReport report;
  restore::RestoreFiles(a.session, u"C:\\out", &watcher, report);
  // Every item named before it is written; a block each of the small file,
  // three of the big one (two full, the rest); none of the empty file.
  std::vector<std::string> expected = {"item C:\\out\\a.txt"};
  Append(expected, Block(0));
  expected.push_back("item C:\\out\\b.bin");
  Append(expected, Block(0));
  Append(expected, Block(63));
  Append(expected, Block(126));
  expected.push_back("item C:\\out\\empty.txt");
  EXPECT_EQ(watcher.events, expected);
  EXPECT_EQ(report.DoneSectors, 127);
  EXPECT_EQ(report.items_restored, 3);
  EXPECT_TRUE(report.succeeded());
  EXPECT_TRUE(watcher.questions.empty());

  // The folder pass names its files below the new root; folder entries are
  // no items of their own.
  RecordingReport folders;
  restore::RestoreReport folder_report;
  restore::RestoreBasicPartition(a.session, u"C:\\tree", &folders, folder_report);
  std::vector<std::string> items;
  for (const std::string& e : folders.events)
    if (e.rfind("item ", 0) == 0) items.push_back(e);
  EXPECT_EQ(items, (std::vector<std::string>{"item C:\\tree\\docs\\x.txt", "item C:\\tree\\docs\\sub\\y.txt"}));
  EXPECT_EQ(folder_report.items_restored, 2);

  const std::string volume = DataVolume(pc);
  std::string out;
  EXPECT_EQ(Shell("fsck.fat -n " + volume, &out), 0) << out;
  EXPECT_EQ(VolumeFile(volume, "/out/a.txt"), "small");
  EXPECT_TRUE(VolumeFile(volume, "/out/b.bin") == big) << "b.bin differs";
  EXPECT_EQ(VolumeFile(volume, "/out/empty.txt"), "");
  EXPECT_EQ(VolumeFile(volume, "/tree/docs/x.txt"), std::string(600, 'x'));
  EXPECT_EQ(VolumeFile(volume, "/tree/docs/sub/y.txt"), "why");
}

// Cancel answered in the middle of the second file's blocks: the first file
// is whole, the second keeps the bytes it had before, nothing half-written
// is left under any name, and no later item is begun.
TEST(RestoreReport, CancelMidwayLeavesWholeFilesOnly) {
  disk_fixture::SimulatedPc pc;
  DataDisk(pc, {{"/OUT/B.BIN", "the old b"}});
  const std::string big = disk_fixture::Pattern(3 * 0x7E00, 6);
  OpenArchive a;
  Open(pc,
       "\"compression\": \"rle\", \"files\": [{\"path\": \"C:\\\\x\\\\a.txt\", \"text\": \"first\"}, "
       "{\"path\": \"C:\\\\x\\\\b.bin\", \"source\": " + test_support::JsonText(HostFile(pc, "b.bin", big)) + "}, "
       "{\"path\": \"C:\\\\x\\\\c.txt\", \"text\": \"third\"}]",
       a);
  RecordingReport watcher;
  watcher.answers = {JobAnswer::Yes};  // overwrite b.bin
  watcher.cancel_at = 3;               // a's block, b's first, then cancel before b's second
  restore::RestoreReport report;
  restore::RestoreFiles(a.session, u"C:\\out", &watcher, report);
  std::vector<std::string> expected = {"item C:\\out\\a.txt"};
  Append(expected, Block(0));
  expected.push_back("item C:\\out\\b.bin");
  expected.push_back("ask C:\\out\\b.bin");
  Append(expected, Block(0));
  Append(expected, Block(63));
  EXPECT_EQ(watcher.events, expected);
  EXPECT_TRUE(report.cancelled);
  EXPECT_FALSE(report.RestoreStopped);
  EXPECT_EQ(report.items_restored, 1);

  const std::string volume = DataVolume(pc);
  EXPECT_EQ(VolumeFile(volume, "/out/a.txt"), "first");
  EXPECT_EQ(VolumeFile(volume, "/out/b.bin"), "the old b");
  EXPECT_EQ(VolumeFile(volume, "/out/c.txt"), "<absent>");
  const std::string listing = VolumeListing(volume);
  EXPECT_EQ(listing.find("yarv"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("YARV"), std::string::npos) << listing;
}

// The overwrite prompt's answers, file pass and folder pass: Yes overwrites,
// No writes beside (".new" in the file pass, "new" in the folder pass), Yes
// to All overwrites and asks no more in that pass, Cancel stops the restore
// at that file. Without a watcher the unattended answer overwrites.
struct OverwriteCase {
  const char* name;
  bool folder_pass;
  std::vector<JobAnswer> answers;
  int questions;  // asked in all
  bool stopped;
  // The contents afterwards of a.txt, b.txt, c.txt and of the files written beside.
  std::string a, b, c, a_beside, b_beside;
};

class OverwriteAnswers : public ::testing::TestWithParam<OverwriteCase> {};

TEST_P(OverwriteAnswers, EachAnswerDoesWhatItSays) {
  const OverwriteCase& oc = GetParam();
  disk_fixture::SimulatedPc pc;
  // The file pass writes into \OUT by leaf name; the folder pass keeps the
  // tree below the root: C:\x\a.txt lands in \OUT\x\a.txt.
  const std::string at = oc.folder_pass ? "/OUT/X/" : "/OUT/";
  DataDisk(pc, {{at + "A.TXT", "old a"}, {at + "B.TXT", "old b"}});
  const std::string tree = pc.folder() + "/tree";
  ASSERT_EQ(Shell("mkdir -p " + tree), 0);
  for (const char* n : {"a", "b", "c"}) std::ofstream(tree + "/" + n + ".txt") << "new " << n;
  OpenArchive a;
  Open(pc,
       oc.folder_pass ? "\"trees\": [{\"path\": \"C:\\\\x\", \"host\": " + test_support::JsonText(tree) + "}]"
                      : "\"files\": [{\"path\": \"C:\\\\x\\\\a.txt\", \"text\": \"new a\"}, "
                        "{\"path\": \"C:\\\\x\\\\b.txt\", \"text\": \"new b\"}, "
                        "{\"path\": \"C:\\\\x\\\\c.txt\", \"text\": \"new c\"}]",
       a);
  RecordingReport watcher;
  watcher.answers.assign(oc.answers.begin(), oc.answers.end());
  const bool attended = !oc.answers.empty();
  restore::RestoreReport report;
  if (oc.folder_pass)
    restore::RestoreBasicPartition(a.session, u"C:\\out", attended ? &watcher : nullptr, report);
  else
    restore::RestoreFiles(a.session, u"C:\\out", attended ? &watcher : nullptr, report);
  ASSERT_EQ(static_cast<int>(watcher.questions.size()), oc.questions);
  const std::u16string folder = oc.folder_pass ? u"C:\\out\\x\\" : u"C:\\out\\";
  for (size_t q = 0; q < watcher.questions.size(); ++q) {
    EXPECT_EQ(watcher.questions[q].kind, JobAsk::YesAllNoCancel);
    EXPECT_EQ(watcher.questions[q].unattended, JobAnswer::Yes);
    EXPECT_EQ(std::u16string(watcher.questions[q].text.GetString()), folder + (q == 0 ? u"a.txt" : u"b.txt"));
  }
  EXPECT_EQ(report.RestoreStopped, oc.stopped);
  EXPECT_FALSE(report.cancelled);

  const std::string volume = DataVolume(pc);
  const std::string dir = oc.folder_pass ? "/out/x/" : "/out/";
  const std::string beside = oc.folder_pass ? "new" : ".new";
  EXPECT_EQ(VolumeFile(volume, dir + "a.txt"), oc.a);
  EXPECT_EQ(VolumeFile(volume, dir + "b.txt"), oc.b);
  EXPECT_EQ(VolumeFile(volume, dir + "c.txt"), oc.c);
  EXPECT_EQ(VolumeFile(volume, dir + "a.txt" + beside), oc.a_beside);
  EXPECT_EQ(VolumeFile(volume, dir + "b.txt" + beside), oc.b_beside);
}

constexpr const char* kAbsent = "<absent>";

INSTANTIATE_TEST_SUITE_P(
    Answers, OverwriteAnswers,
    ::testing::Values(
        OverwriteCase{"files_yes", false, {JobAnswer::Yes, JobAnswer::Yes}, 2, false, "new a", "new b", "new c", kAbsent, kAbsent},
        OverwriteCase{"files_no", false, {JobAnswer::No, JobAnswer::No}, 2, false, "old a", "old b", "new c", "new a", "new b"},
        OverwriteCase{"files_yes_to_all", false, {JobAnswer::YesToAll, JobAnswer::No}, 1, false, "new a", "new b", "new c", kAbsent, kAbsent},
        OverwriteCase{"files_cancel", false, {JobAnswer::Cancel, JobAnswer::Yes}, 1, true, "old a", "old b", kAbsent, kAbsent, kAbsent},
        OverwriteCase{"files_unattended", false, {}, 0, false, "new a", "new b", "new c", kAbsent, kAbsent},
        OverwriteCase{"folders_no_then_yes", true, {JobAnswer::No, JobAnswer::Yes}, 2, false, "old a", "new b", "new c", "new a", kAbsent},
        OverwriteCase{"folders_yes_to_all", true, {JobAnswer::YesToAll, JobAnswer::No}, 1, false, "new a", "new b", "new c", kAbsent, kAbsent},
        OverwriteCase{"folders_cancel", true, {JobAnswer::Yes, JobAnswer::Cancel}, 2, true, "new a", "old b", kAbsent, kAbsent, kAbsent}),
    [](const auto& info) { return std::string(info.param.name); });

// Yes to All lasts one pass: the folder pass after it asks again.
TEST(RestoreReport, YesToAllLastsOnePass) {
  disk_fixture::SimulatedPc pc;
  DataDisk(pc, {{"/OUT/A.TXT", "old a"}, {"/OUT/X/B.TXT", "old b"}});
  const std::string tree = pc.folder() + "/tree";
  ASSERT_EQ(Shell("mkdir -p " + tree), 0);
  std::ofstream(tree + "/b.txt") << "new b";
  OpenArchive a;
  Open(pc,
       "\"files\": [{\"path\": \"C:\\\\x\\\\a.txt\", \"text\": \"new a\"}], "
       "\"trees\": [{\"path\": \"C:\\\\x\", \"host\": " + test_support::JsonText(tree) + "}]",
       a);
  RecordingReport watcher;
  watcher.answers = {JobAnswer::YesToAll, JobAnswer::No};
  restore::RestoreReport report;
  restore::RestoreFiles(a.session, u"C:\\out", &watcher, report);
  restore::RestoreBasicPartition(a.session, u"C:\\out", &watcher, report);
  ASSERT_EQ(watcher.questions.size(), 2u);
  EXPECT_EQ(std::u16string(watcher.questions[1].text.GetString()), u"C:\\out\\x\\b.txt");
  const std::string volume = DataVolume(pc);
  EXPECT_EQ(VolumeFile(volume, "/out/a.txt"), "new a");
  EXPECT_EQ(VolumeFile(volume, "/out/x/b.txt"), "old b");
  EXPECT_EQ(VolumeFile(volume, "/out/x/b.txtnew"), "new b");
}

// A partition backed up file by file is written over without a question.
TEST(RestoreReport, APartitionRestoreAsksNoOverwriteQuestion) {
  disk_fixture::SimulatedPc pc;
  DataDisk(pc, {{"/P.TXT", "old p"}});
  const std::string tree = pc.folder() + "/tree";
  ASSERT_EQ(Shell("mkdir -p " + tree), 0);
  std::ofstream(tree + "/p.txt") << "new p";
  OpenArchive a;
  Open(pc, "\"partition\": {\"drive\": \"C:\", \"kind\": 12, \"tree\": " + test_support::JsonText(tree) + "}", a);
  RecordingReport watcher;
  watcher.answers = {JobAnswer::Cancel};
  restore::RestoreReport report;
  restore::RestoreBasicPartition(a.session, u"C:", &watcher, report);
  EXPECT_TRUE(watcher.questions.empty());
  EXPECT_TRUE(report.succeeded());
  EXPECT_EQ(VolumeFile(DataVolume(pc), "/p.txt"), "new p");
}

// A system partition restored into the second primary slot of a disk whose
// first slot is the active one: the active-flag question, then the boot.ini
// hand-off as a step of its own, with the RunOnce command it registered.
struct BootFixCase {
  const char* name;
  JobAnswer make_active;
  bool installed;  // the restore program's installation folder is known
};

class SystemPartition : public ::testing::TestWithParam<BootFixCase> {};

std::u16string RunOnceCommand() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0, KEY_READ,
                    &key) != ERROR_SUCCESS)
    return u"<none>";
  WCHAR text[300] = {};
  DWORD bytes = sizeof text, type = 0;
  const bool present =
      RegQueryValueExW(key, u"YarvBootIni", nullptr, &type, reinterpret_cast<LPBYTE>(text), &bytes) == ERROR_SUCCESS;
  RegCloseKey(key);
  return present ? std::u16string(text, bytes / 2) : u"<none>";
}

TEST_P(SystemPartition, AsksForTheActiveFlagAndRegistersTheBootIniFix) {
  const BootFixCase& bc = GetParam();
  disk_fixture::SimulatedPc pc;
  pc.AddDisk({.number = 0, .sizeBytes = 32ull << 20, .sectorSize = 512});
  pc.AddDisk({.number = 1, .sizeBytes = 32ull << 20, .sectorSize = 512});
  pc.WriteMbr(0, {Part{.start = 2048, .count = 40000, .mbrType = 0x0C, .fs = "fat32", .label = "SYSTEM"}});
  constexpr uint64_t kFirst = 2048, kSecond = 8192, kSize = 4000;
  pc.WriteMbr(1, {Part{.start = kFirst, .count = kSize, .mbrType = 0x0C, .active = true, .fs = "fat32", .label = "ONE"},
                  Part{.start = kSecond, .count = kSize, .mbrType = 0x0C, .fs = "fat32", .label = "TWO"}});
  const std::string image = disk_fixture::Pattern(kSize * 512, 11);
  OpenArchive a;
  Open(pc,
       "\"compression\": \"zlib\", \"disks\": [{\"kind\": 6, \"image\": " +
           test_support::JsonText(HostFile(pc, "system.img", image)) +
           ", \"first_sector\": 2048, \"image_offset\": 0, \"disk\": 0, \"drive\": \"C:\", \"type\": 7, "
           "\"model\": \"ACME Test Disk\", \"sectors_per_unit\": 1000}]",
       a);
  if (bc.installed) restore_fixture::SetInstallationFolder(u"C:\\Apps");
  a.session.set_member_count(1);
  // The second partition of disk 1: D: is disk 1's first, E: its second.
  restore::DiskTarget target{.TargetDisk = PhysicalDiskNumber{1}, .TargetStart = kSecond, .size_sectors = kSize,
                             .volume_letter = u'E', .table_sector = 0, .slot = 1};
  RecordingReport watcher;
  watcher.answers = {bc.make_active};
  restore::RestoreReport report;
  ASSERT_TRUE(restore::RestoreDiskItem(a.session, 1, target, &watcher, report))
      << (report.errors.empty() ? "" : report.errors[0]);
  ASSERT_EQ(watcher.questions.size(), 1u);
  EXPECT_EQ(watcher.questions[0].kind, JobAsk::YesNo);
  EXPECT_EQ(watcher.questions[0].textId, 747u);
  EXPECT_EQ(watcher.questions[0].unattended, JobAnswer::Yes);
  EXPECT_EQ(report.BootSlot, 2);

  // The restore step, then the hand-off step with its outcome.
  ASSERT_EQ(watcher.stages().size(), 1u);
  const JobStage& step = watcher.stages()[0];
  EXPECT_EQ(utf8(step.name), "boot.ini hand-off");
  EXPECT_EQ(step.result, bc.installed ? JobStage::Result::Done : JobStage::Result::Failed);
  EXPECT_EQ(BootIniFixRegistered, bc.installed);
  EXPECT_EQ(RunOnceCommand(), bc.installed ? u"C:\\Apps\\Yarv.exe /r E: 1 2" : u"<none>");

  // The extent is the archive's (but the boot sector's geometry bytes, which
  // stay as they are for contents that are no volume); the active flag is
  // where the answer put it.
  EXPECT_TRUE(pc.ReadBytes(1, kSecond * 512, kSize * 512) == std::vector<uint8_t>(image.begin(), image.end()));
  const auto mbr = pc.ReadBytes(1, 0, 512);
  const bool moved = bc.make_active == JobAnswer::Yes;
  EXPECT_EQ(mbr[446], moved ? 0x00 : 0x80);
  EXPECT_EQ(mbr[446 + 16], moved ? 0x80 : 0x00);
  EXPECT_EQ(mbr[446 + 16 + 4], 0x07);  // the stored type
}

INSTANTIATE_TEST_SUITE_P(Answers, SystemPartition,
                         ::testing::Values(BootFixCase{"made_active", JobAnswer::Yes, true},
                                           BootFixCase{"kept_inactive", JobAnswer::No, true},
                                           BootFixCase{"not_installed", JobAnswer::Yes, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Cancel in the middle of a partition item: the blocks before it are on the
// disk, the rest of the extent keeps its old bytes.
TEST(RestoreReport, CancelMidPartitionKeepsTheBlocksWritten) {
  disk_fixture::SimulatedPc pc;
  pc.AddDisk({.number = 0, .sizeBytes = 16ull << 20, .sectorSize = 512});
  pc.AddDisk({.number = 1, .sizeBytes = 16ull << 20, .sectorSize = 512});
  constexpr uint64_t kAt = 2048, kSize = 600;
  const std::string old_text = disk_fixture::Pattern(kSize * 512, 7);
  pc.WriteBytes(1, kAt * 512, old_text);
  const std::string image = disk_fixture::Pattern(kSize * 512, 3);
  const std::vector<uint8_t> old(old_text.begin(), old_text.end()), restored(image.begin(), image.end());
  OpenArchive a;
  Open(pc,
       "\"compression\": \"zlib\", \"disks\": [{\"kind\": 2, \"image\": " +
           test_support::JsonText(HostFile(pc, "item.img", image)) +
           ", \"first_sector\": 2048, \"image_offset\": 0, \"disk\": 1, \"sectors_per_unit\": 200}]",
       a);
  a.session.set_member_count(1);
  restore::DiskTarget target{.TargetDisk = PhysicalDiskNumber{1}, .TargetStart = kAt, .size_sectors = kSize};
  RecordingReport watcher;
  watcher.cancel_at = 5;  // units of 200: blocks of 63, 63, 63, 11, then cancel before the next unit's first
  restore::RestoreReport report;
  EXPECT_FALSE(restore::RestoreDiskItem(a.session, 1, target, &watcher, report));
  EXPECT_TRUE(report.cancelled);
  EXPECT_EQ(report.DoneSectors, 200);
  std::vector<std::string> expected = {"item \\\\.\\PhysicalDrive1"};
  for (int64_t done : {0, 63, 126, 189, 200}) Append(expected, Block(done));
  EXPECT_EQ(watcher.events, expected);
  const auto disk = pc.ReadBytes(1, kAt * 512, kSize * 512);
  EXPECT_TRUE(std::equal(disk.begin(), disk.begin() + 200 * 512, restored.begin())) << "the written unit differs";
  EXPECT_TRUE(std::equal(disk.begin() + 200 * 512, disk.end(), old.begin() + 200 * 512)) << "the rest changed";
}

}  // namespace
