// Yarv's wizard run headless from its start-up on simulated PCs: files
// restored into a new folder from archives of every compression, encrypted
// or not (the passkey page with a wrong and a right passkey), read back by
// mtools; the overwrite prompt's answers; a partition item at its original
// place and a whole disk onto another disk chosen in the disk chooser,
// compared by cmp and sfdisk; the refusals of the selection page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixture_yarv.h"
#include "platform/core/text.h"
#include "platform/fs/volume_set.h"
#include "restore/yarv_pages.h"
#include "restore/yarv_state.h"
#include "tests/support/text_pattern.h"

namespace {

using disk_fixture::Shell;
using yarv_fixture::Bytes;
using yarv_fixture::MachineLog;
using yarv_fixture::PartitionOfD;
using yarv_fixture::YarvPc;

// Prints one file of a FAT image through mtools and returns what was captured; MTOOLS_SKIP_CHECK=1
// keeps mtools from refusing images it finds inconsistent. The exit status is ignored, so a
// missing file shows up as a content mismatch in the caller's comparison.
std::string Mtype(const std::string& image, const std::string& path) {
  std::string out;
  Shell("MTOOLS_SKIP_CHECK=1 mtype -i " + image + " ::" + path, &out);
  return out;
}

// Builds one archive file entry with fixed timestamps, so every run produces the same archive;
// creation and access copy the write time. Callers pass 0x21 where the read-only bit must survive
// the restore, which is checked later with mattrib.
archive_writer::FileEntry File(const std::u16string& path, const std::string& data, uint32_t attributes = 0x20) {
  archive_writer::FileEntry f;
  f.path = path;
  f.data = Bytes(data);
  f.attributes = attributes;
  f.times.write = 133000000000000000ull;
  f.times.creation = f.times.access = f.times.write;
  return f;
}

// One archive form to restore; name becomes the instance suffix chosen in INSTANTIATE_TEST_SUITE_P
// below.
struct FileCase {
  const char* name;
  restore::Compression compression;
  const char* passkey;  // null: not encrypted
};

class FileRestore : public ::testing::TestWithParam<FileCase> {};

// Builds the archive in the chosen form, walks the selection, progress and summary pages, then
// reads both files back from D:'s image and checks the volume with fsck.
TEST_P(FileRestore, FilesLandInTheNewFolderAsStored) {
  const FileCase& c = GetParam();
  YarvPc y;
  archive_writer::Options o;
  o.compression = c.compression;
  // Only a non-null passkey turns on encryption; the option is UTF-16 while the case holds UTF-8.
  if (c.passkey) o.passkey = platform::to_utf16(c.passkey);
  const std::string big = disk_fixture::Pattern(100000, 7);  // more than three blocks
  // The second file carries 0x21 so that the read-only check further down has something to find;
  // the two trailing lists, used for folder and partition or disk entries by other tests here,
  // stay empty.
  y.Install(o, {File(u"C:\\data\\notes.txt", "restored notes"), File(u"C:\\data\\big.bin", big, 0x21)}, {}, {});
  platform::ui::Script s;
  // Both rows must already be ticked when the page opens; Start only moves on once a destination
  // is typed, as SelectionPage shows.
  s.expect_dialog(CRestore1::IDD)
      .expect_checked(CRestore1::kList, 0)
      .expect_checked(CRestore1::kList, 1)
      .type(CRestore1::kDestination, "D:\\Restored")
      .click(CRestore1::kStart)
      .expect_dialog(CRestoreProgress::IDD)
      .click(CRestoreProgress::kRestoreNow);
  // The passkey page appears only for encrypted archives: a wrong passkey must leave the page open
  // with the mismatch message before the right one is accepted.
  if (c.passkey) {
    s.expect_dialog(CEncryption::IDD)
        .type(CEncryption::kPasskey, "not it")
        .click(IDOK)
        .expect_text(CEncryption::kMessage, "The passkey you entered does not match.\nPlease enter the passkey again.")
        .type(CEncryption::kPasskey, c.passkey)
        .click(IDOK);
  }
  s.expect_dialog(CRestoreProgressSummary::IDD)
      .expect_text(229, "Completed Successfully")
      .click(CRestoreProgressSummary::kFinish);
  // An empty failure means every expectation in the script was met in order; the log is printed
  // otherwise.
  auto run = y.Run(s);
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_TRUE(run.exited);
  // VolumeD gives an image of D: taken after the run, which the host's mtools and fsck read
  // directly.
  const std::string d = y.VolumeD();
  EXPECT_EQ(Mtype(d, "/Restored/notes.txt"), "restored notes");
  // EXPECT_TRUE on == so that a mismatch prints a short note rather than both 100000-byte strings.
  EXPECT_TRUE(Mtype(d, "/Restored/big.bin") == big) << "big.bin differs";
  std::string attributes;
  // mattrib prints the attribute letters before the name; an R shows the read-only bit from 0x21
  // was restored.
  Shell("MTOOLS_SKIP_CHECK=1 mattrib -i " + d + " ::/Restored/big.bin", &attributes);
  EXPECT_NE(attributes.find("R"), std::string::npos) << attributes;
  std::string fsck;
  // fsck.fat -n only checks and never repairs; a zero exit means the restore left the FAT32 volume
  // consistent.
  EXPECT_EQ(Shell("fsck.fat -n " + d + " 2>&1", &fsck), 0) << fsck;
}

// Unencrypted and uncompressed, RLE with a passkey, zlib with a passkey; the lambda names each
// instance, e.g. Forms/FileRestore.FilesLandInTheNewFolderAsStored/zlib_encrypted.
INSTANTIATE_TEST_SUITE_P(Forms, FileRestore,
                         ::testing::Values(FileCase{"plain", restore::Compression::None, nullptr},
                                           FileCase{"rle_encrypted", restore::Compression::Rle, "open sesame"},
                                           FileCase{"zlib_encrypted", restore::Compression::Zlib, "secret"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The archive is encrypted with "right", and every attempt in the script types "wrong".
TEST(PasskeyPage, FiveWrongPasskeysEndTheAttemptAndWriteNothing) {
  YarvPc y;
  archive_writer::Options o;
  o.passkey = u"right";
  y.Install(o, {File(u"C:\\data\\a.txt", "never written")}, {}, {});
  platform::ui::Script s;
  s.expect_dialog(CRestore1::IDD)
      .type(CRestore1::kDestination, "D:\\Out")
      .click(CRestore1::kStart)
      .expect_dialog(CRestoreProgress::IDD)
      .click(CRestoreProgress::kRestoreNow)
      .expect_dialog(CEncryption::IDD);
  // Attempts one to four leave OK enabled so the user may try again.
  for (int i = 0; i < 4; ++i) s.type(CEncryption::kPasskey, "wrong").click(IDOK).expect_enabled(IDOK);
  // The fifth wrong passkey ends the attempt: the message changes, OK is disabled, and only Cancel
  // leaves the page.
  s.type(CEncryption::kPasskey, "wrong")
      .click(IDOK)
      .expect_text(CEncryption::kMessage, "The process is cancelled. Please try again later.")
      .expect_disabled(IDOK)
      .click(IDCANCEL);
  auto run = y.Run(s);
  ASSERT_EQ(run.failure, "") << run.log;
  // No dialog with id 184 may appear in the log after the refused passkeys.
  EXPECT_EQ(run.log.find("dialog 184"), std::string::npos) << run.log;
  std::string out;
  // mdir exits non-zero because the folder D:\Out was never created: nothing was written.
  EXPECT_NE(Shell("MTOOLS_SKIP_CHECK=1 mdir -i " + y.VolumeD() + " ::/Out", &out), 0) << out;
}

struct OverwriteCase {
  const char* name;
  // Control id clicked on the overwrite prompt; the cases below pass 6, 3, 7 and IDCANCEL.
  int button;             // of the prompt
  const char* kept;       // what D:\Restored\a.txt holds afterwards
  const char* new_copy;   // what a.txt.new holds, null when none
};

class OverwritePrompt : public ::testing::TestWithParam<OverwriteCase> {};

TEST_P(OverwritePrompt, AnswersDecideWhatIsWritten) {
  const OverwriteCase& c = GetParam();
  YarvPc y;
  y.Install({}, {File(u"C:\\data\\a.txt", "from the archive")}, {}, {});
  // The fixture's script brings the run up to the point where D:\Restored\a.txt is about to be
  // written.
  platform::ui::Script s = yarv_fixture::RestoreNowToFolder("D:\\Restored");
  // The prompt's text is compared verbatim, with the CRLF breaks around the full target path.
  s.expect_dialog(CBit::IDD)
      .expect_text(1013, "There is a same name of file or folder in the destination.\r\nD:\\Restored\\a.txt\r\nDo you "
                         "want to overwrite it?")
      .click(c.button);
  if (c.button == IDCANCEL) {
    // The run stops: the page stays with only Cancel left.
    s.expect_dialog(CRestoreProgress::IDD).expect_disabled(CRestoreProgress::kBack).click(IDCANCEL).answer("yes");
  } else {
    // Every answer except Cancel lets the run finish at the summary page.
    s.expect_dialog(CRestoreProgressSummary::IDD).click(CRestoreProgressSummary::kFinish);
  }
  // D:\Restored\a.txt exists before the run.
  y.pc().WriteMbr(1, {disk_fixture::Part{.start = YarvPc::kDStart, .count = YarvPc::kDCount, .mbrType = 0x0C,
                                         .fs = "fat32", .label = "DATA",
                                         .files = {{"/RESTORED/A.TXT", "old contents"}}}});
  auto run = y.Run(s);
  ASSERT_EQ(run.failure, "") << run.log;
  const std::string d = y.VolumeD();
  // Yes and Yes to all replace the old contents; No and Cancel keep them.
  EXPECT_EQ(Mtype(d, "/Restored/a.txt"), c.kept);
  std::string listing;
  // A bare listing of the folder, searched for a .new entry and shown when a check fails.
  Shell("MTOOLS_SKIP_CHECK=1 mdir -b -i " + d + " ::/Restored", &listing);
  // Only the No answer writes the archive's copy beside the old file as a.txt.new.
  if (c.new_copy) EXPECT_EQ(Mtype(d, "/Restored/a.txt.new"), c.new_copy) << listing;
  else EXPECT_EQ(listing.find(".new"), std::string::npos) << listing;
}

// Each answer paired with the contents a.txt must hold and the .new copy expected, if any.
INSTANTIATE_TEST_SUITE_P(Answers, OverwritePrompt,
                         ::testing::Values(OverwriteCase{"yes", 6, "from the archive", nullptr},
                                           OverwriteCase{"yes_to_all", 3, "from the archive", nullptr},
                                           OverwriteCase{"no", 7, "old contents", "from the archive"},
                                           OverwriteCase{"cancel", IDCANCEL, "old contents", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DamagedArchive, ACutCatalogueIsNamedAndNothingIsListed) {
  YarvPc y;
  y.Install({}, {File(u"C:\\data\\a.txt", "a")}, {}, {});
  // The program file ends inside the archive's header.
  std::filesystem::resize_file(y.scratch().file("program/Yarv.exe"), 36 + 300);
  platform::ui::Script s;
  // The first answer dismisses the error box; the selection page still opens and is cancelled.
  s.answer("ok").expect_dialog(CRestore1::IDD).click(IDCANCEL);
  auto run = y.Run(s);
  ASSERT_EQ(run.failure, "") << run.log;
  // The log must name the failure and the program file, spelled Yarv.EXE there.
  EXPECT_NE(run.log.find("The archive cannot be read:"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("Yarv.EXE"), std::string::npos) << run.log;
}

TEST(LogOff, WhileRestoringTheUserIsAskedAndNoKeepsTheRun) {
  YarvPc y;
  // 3 << 20 is 3 MiB, large enough that the run is still going when the second log-off arrives.
  const std::string big = disk_fixture::Pattern(3 << 20, 9);
  y.Install({}, {File(u"C:\\data\\big.bin", big)}, {}, {});
  platform::ui::Script s;
  s.expect_dialog(CRestore1::IDD)
      .type(CRestore1::kDestination, "D:\\Restored")
      .click(CRestore1::kStart)
      .expect_dialog(CRestoreProgress::IDD)
      .logoff()  // before the run: nobody asks
      .click(CRestoreProgress::kRestoreNow)
      .logoff()
      .answer("no")
      .expect_dialog(CRestoreProgressSummary::IDD)
      .expect_text(229, "Completed Successfully")
      .click(CRestoreProgressSummary::kFinish);
  auto run = y.Run(s);
  ASSERT_EQ(run.failure, "") << run.log;
  // The question's position in the log anchors the order checks that follow.
  const size_t asked = run.log.find("Corvel Yarv is now working for some backup processes.");
  ASSERT_NE(asked, std::string::npos) << run.log;
  EXPECT_NE(run.log.find("logoff allowed"), std::string::npos) << run.log;
  // The log-off before the run was allowed without asking, so it must come before the question.
  EXPECT_LT(run.log.find("logoff allowed"), asked) << run.log;
  // The refusal is looked for only after the question.
  EXPECT_NE(run.log.find("logoff refused", asked), std::string::npos) << run.log;
  // The refused log-off did not cut the file short.
  EXPECT_TRUE(Mtype(y.VolumeD(), "/Restored/big.bin") == big);
}

// Cancel clicked while the restore runs: the page asks, and the run stops at
// its next block. The file being written is not left behind, the next one is
// never begun, and the summary reads Aborted.
TEST(ProgressPage, CancelDuringTheRunStopsItAtTheNextBlock) {
  YarvPc y;
  const std::string big = disk_fixture::Pattern(3 << 20, 9);
  // later.txt comes after big.bin in the archive, so finding it absent shows the next file was
  // never begun.
  y.Install({}, {File(u"C:\\data\\big.bin", big), File(u"C:\\data\\later.txt", "later")}, {}, {});
  platform::ui::Script s;
  s.expect_dialog(CRestore1::IDD)
      .type(CRestore1::kDestination, "D:\\Restored")
      .click(CRestore1::kStart)
      .expect_dialog(CRestoreProgress::IDD)
      .click(CRestoreProgress::kRestoreNow)
      .click(IDCANCEL)
      .answer("yes")
      .expect_dialog(CRestoreProgressSummary::IDD)
      .expect_text(229, "Aborted")
      .click(CRestoreProgressSummary::kFinish);
  auto run = y.Run(s);
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_NE(run.log.find("Are you sure to cancel the restoration?"), std::string::npos) << run.log;
  std::string listing;
  // -b -s gives a bare, recursive listing of the whole volume, so a leftover anywhere is caught.
  Shell("MTOOLS_SKIP_CHECK=1 mdir -b -s -i " + y.VolumeD() + " ::/", &listing);
  EXPECT_EQ(listing.find("big.bin"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("later.txt"), std::string::npos) << listing;
  // No entry with "yarv" in its name may remain anywhere on D: after the cancelled run.
  EXPECT_EQ(listing.find("yarv"), std::string::npos) << listing;
}

TEST(SelectionPage, RefusalsKeepThePageAndMarkNothing) {
  YarvPc y;
  y.Install({}, {File(u"C:\\data\\a.txt", "a"), File(u"C:\\data\\b.txt", "b")}, {}, {});
  platform::ui::Script s;
  s.expect_dialog(CRestore1::IDD)
      .click(CRestore1::kStart)
      .answer("ok")  // no destination chosen
      .expect_dialog(CRestore1::IDD)
      .type(CRestore1::kDestination, "D:\\Only")
      .click(1061)  // Deselect All
      .click(CRestore1::kStart)
      .answer("ok")  // nothing selected
      .expect_dialog(CRestore1::IDD)
      .tick(CRestore1::kList, 1)
      .click(CRestore1::kStart)
      .expect_dialog(CRestoreProgress::IDD)
      .click(CRestoreProgress::kBack)
      .expect_dialog(CRestore1::IDD)
      .expect_checked(CRestore1::kList, 1)
      .tick(CRestore1::kList, 0)
      .click(CRestore1::kStart)
      .expect_dialog(CRestoreProgress::IDD)
      .click(CRestoreProgress::kRestoreNow)
      .expect_dialog(CRestoreProgressSummary::IDD)
      .click(CRestoreProgressSummary::kFinish);
  auto run = y.Run(s);
  ASSERT_EQ(run.failure, "") << run.log;
  // Each refusal's message must have been shown once in the log.
  EXPECT_NE(run.log.find("Please select the destination and click Next button."), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("Nothing selected."), std::string::npos) << run.log;
  // The row unticked at the first Start and ticked again after Back is restored.
  const std::string d = y.VolumeD();
  // Both files land in D:\Only, the destination typed before the first refusal, so that text
  // survived the refusals and Back.
  EXPECT_EQ(Mtype(d, "/Only/a.txt"), "a");
  EXPECT_EQ(Mtype(d, "/Only/b.txt"), "b");
}

TEST(FilePartitionRestore, TheVolumeIsFormattedThenFilled) {
  YarvPc y;
  // D: holds a file the backup did not have: the format removes it.
  y.pc().WriteMbr(1, {disk_fixture::Part{.start = YarvPc::kDStart, .count = YarvPc::kDCount, .mbrType = 0x0C,
                                         .fs = "fat32", .label = "DATA", .files = {{"/STALE.TXT", "stale"}}}});
  archive_writer::FolderEntry volume;
  volume.kind = 11;  // a FAT32 partition backed up file by file
  volume.components = {u"D:"};
  // Each entry names its path as components from the drive down; the folder entries leave
  // is_folder at its default.
  archive_writer::FolderEntry docs;
  docs.kind = 11;
  docs.components = {u"D:", u"docs"};
  archive_writer::FolderEntry file;
  file.kind = 11;
  // The only file entry, at D:\docs\plan.txt, with its data and attributes.
  file.components = {u"D:", u"docs", u"plan.txt"};
  file.is_folder = false;
  file.data = Bytes("the plan");
  file.attributes = 0x20;
  // Folder entries go in the third list; the file and partition lists stay empty.
  y.Install({}, {}, {volume, docs, file}, {});
  // The fixture's script restores the archive's items to the places they came from.
  platform::ui::Script s = yarv_fixture::RestoreNowAtOriginalPlace();
  s.expect_dialog(CRestoreProgressSummary::IDD)
      .expect_text(229, "Completed Successfully")
      .click(CRestoreProgressSummary::kFinish);
  auto run = y.Run(s);
  ASSERT_EQ(run.failure, "") << run.log;
  const std::string d = y.VolumeD();
  EXPECT_EQ(Mtype(d, "/docs/plan.txt"), "the plan");
  std::string listing;
  Shell("MTOOLS_SKIP_CHECK=1 mdir -b -i " + d + " ::/", &listing);
  // The stale root file is gone, so D: was formatted before being filled.
  EXPECT_EQ(listing.find("STALE"), std::string::npos) << listing;
  std::string fsck;
  // The formatted and refilled volume passes a read-only fsck.
  EXPECT_EQ(Shell("fsck.fat -n " + d + " 2>&1", &fsck), 0) << fsck;
}

TEST(PartitionRestore, OriginalPlaceIsWrittenBackAndTheMachineRestarts) {
  // Each run builds a PC whose disks use the given sector size, so D:'s start in disk sectors
  // changes with it.
  for (uint32_t sector_size : {512u, 4096u}) {
    SCOPED_TRACE(sector_size);
    YarvPc y(sector_size);
    // The archive holds D: as another PC had it: other files.
    std::string source = y.scratch().file("source.img");
    // mkfs.fat -C counts 1 KiB blocks, so kDCount 512-byte sectors make kDCount / 2 blocks: an
    // image exactly D:'s size.
    ASSERT_EQ(Shell("rm -f " + source + " && mkfs.fat -F 32 -n BACKUP -C " + source + " " +
                    std::to_string(YarvPc::kDCount / 2) + " >/dev/null"),
              0);
    std::ofstream(y.scratch().file("hello.txt")) << "from the backup";
    // The image has one file that D: lacks, proving later that the whole volume was replaced.
    ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + source + " " + y.scratch().file("hello.txt") + " ::/HELLO.TXT"), 0);
    archive_writer::Options o;
    o.compression = restore::Compression::Zlib;
    // PartitionOfD wraps the image as a partition item for D:'s start and length; it goes in the
    // fourth list.
    y.Install(o, {}, {}, {PartitionOfD(source, YarvPc::kDStart, YarvPc::kDCount)});
    platform::ui::Script s = yarv_fixture::RestoreNowAtOriginalPlace();
    s.answer("yes")  // overwrite the partition
        .expect_dialog(CRestoreProgressSummary::IDD)
        .expect_text(229, "Completed Successfully")
        .click(CRestoreProgressSummary::kFinish)
        .answer("ok");
    auto run = y.Run(s);
    ASSERT_EQ(run.failure, "") << run.log;
    EXPECT_TRUE(run.exited);
    EXPECT_NE(run.log.find("To complete the restoration, the application will reboot the system."), std::string::npos)
        << run.log;
    // The simulated machine's log records the reboot the program asked for and its reason code.
    EXPECT_NE(MachineLog(y).find("kind=reboot"), std::string::npos) << MachineLog(y);
    EXPECT_NE(MachineLog(y).find("reason=0x80020003"), std::string::npos) << MachineLog(y);
    const std::string d = y.VolumeD();
    std::string out;
    // Every byte but the geometry fields of the boot sector and its backup,
    // which name D:'s start (in the disk's sectors) as hidden sectors.
    EXPECT_EQ(yarv_fixture::RestoredVolumeDiffers(source, d, 0, static_cast<uint32_t>(YarvPc::kDStart * 512 / sector_size)),
              "");
    EXPECT_EQ(Mtype(d, "/HELLO.TXT"), "from the backup");
    // The partition table line for D: must still carry type c after the restore.
    Shell("sfdisk -d " + y.pc().Image(1) + " | grep '^/'", &out);
    EXPECT_NE(out.find("type=c"), std::string::npos) << out;
  }
}

TEST(DiskRestore, WholeDiskGoesToTheDiskChosenInTheChooser) {
  YarvPc y;
  // Two blank 96 MiB disks join disk 1 as numbers 2 and 3, so the chooser offers more than one
  // target.
  y.pc().AddDisk({.number = 2, .sizeBytes = 96ull << 20});
  y.pc().AddDisk({.number = 3, .sizeBytes = 96ull << 20});
  // The archive: disk 1's first sectors (its table and D:).
  const uint64_t sectors = YarvPc::kDStart + YarvPc::kDCount;
  archive_writer::DiskEntry disk;
  disk.record.kind = 1;
  disk.record.disk_number = 1;
  disk.record.model = u"ACME Test Disk";
  // The length is stored in units of 16065 sectors plus a remainder: with D: at 2048 for 100000
  // sectors, as the table check below expects, 102048 sectors give 6 full units and 5658 more.
  disk.record.sectors_per_unit = 16065;
  disk.record.full_units = static_cast<int32_t>(sectors / 16065);
  disk.record.last_unit_sectors = static_cast<int32_t>(sectors % 16065);
  // The archive is read straight from disk 1's image file.
  disk.source_path = y.pc().Image(1);
  archive_writer::Options o;
  o.compression = restore::Compression::Zlib;
  y.Install(o, {}, {}, {disk});
  platform::ui::Script s;
  s.expect_dialog(CRestore1::IDD)
      .click(CRestore1::kChoose)
      .expect_dialog(CDiskSelect::IDD)
      // Rows: Drive0, its partition C:, Drive1, its partition D:, Drive2, Drive3.
      // A partition row is unticked at once (OK would take it first).
      .tick(CDiskSelect::kList, 3)
      .tick(CDiskSelect::kList, 5)
      .click(IDOK)
      .expect_dialog(CRestore1::IDD)
      .expect_text(CRestore1::kDestination, "Drive3")
      .click(CRestore1::kStart)
      .expect_dialog(CRestoreProgress::IDD)
      .click(CRestoreProgress::kRestoreNow)
      .answer("yes")  // replace the disk's partitions
      .expect_dialog(CRestoreProgressSummary::IDD)
      .click(CRestoreProgressSummary::kFinish)
      .answer("ok");
  auto run = y.Run(s);
  ASSERT_EQ(run.failure, "") << run.log;
  // A disk restore ends with a shutdown, not the reboot of a partition restore.
  EXPECT_NE(MachineLog(y).find("kind=shutdown"), std::string::npos) << MachineLog(y);
  // The simulated drivers release the disk images before the host's cmp reads them.
  platform::fs::ReleaseAllDrivers();
  std::string out;
  // Disk 3's first bytes, as many as the archive held, must match disk 1 exactly.
  EXPECT_EQ(Shell("cmp -n " + std::to_string(sectors * 512) + " " + y.pc().Image(1) + " " + y.pc().Image(3), &out), 0)
      << out;
  // Disk 2 untouched.
  EXPECT_EQ(Shell("cmp -n 1048576 " + y.pc().Image(2) + " /dev/zero", &out), 0) << out;
  std::string table;
  Shell("sfdisk -d " + y.pc().Image(3) + " | grep '^/'", &table);
  // The copied table on disk 3 keeps D:'s start, size and type.
  EXPECT_NE(table.find("start=        2048, size=      100000, type=c"), std::string::npos) << table;
}

// The progress page shows the room where the files go before the restore
// starts: the free space of D:, as mtools counts it on the volume's bytes.
TEST(ProgressPage, AvailableSpaceIsTheFreeSpaceOfTheDestinationDrive) {
  YarvPc y;
  y.Install({}, {File(u"C:\\data\\a.txt", "restored")}, {}, {});
  // Boot brings up the simulated PC first, so D:'s image can be taken before the run.
  y.Boot();
  std::string listing;
  // The listing ends with mtools' count of free bytes on D:.
  Shell("MTOOLS_SKIP_CHECK=1 mdir -i " + y.VolumeD("before.img") + " ::/", &listing);
  test_support::PatternMatch m;
  // The capture allows spaces because mdir groups the digits with them; they are stripped below.
  ASSERT_TRUE(test_support::Search(listing, "([0-9 ]+) bytes free", &m)) << listing;
  std::string digits;
  for (char c : m[1])
    if (c != ' ') digits += c;
  // FormatSizeText takes 512-byte sectors, so the byte count is divided by 512.
  const int64_t free_sectors = std::stoll(digits) / 512;
  platform::ui::Script s;
  s.expect_dialog(CRestore1::IDD)
      .type(CRestore1::kDestination, "D:\\Restored")
      .click(CRestore1::kStart)
      .expect_dialog(CRestoreProgress::IDD)
      .expect_text(CRestoreProgress::kAvailable, platform::to_utf8(FormatSizeText(free_sectors).GetString()))
      .click(CRestoreProgress::kRestoreNow)
      .expect_dialog(CRestoreProgressSummary::IDD)
      .click(CRestoreProgressSummary::kFinish);
  auto run = y.Run(s);
  ASSERT_EQ(run.failure, "") << run.log;
}

}  // namespace
