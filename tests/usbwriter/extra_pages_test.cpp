// The two pages Pellimor carries beside its wizard, run headless on a
// simulated PC: its format dialog formats a stick's volume as NTFS or FAT32
// on the shared worker (ntfsfix and fsck.fat agree), named "Formatting X:";
// the source page lists the optical and floppy drives, says when a drive
// holds no readable image, takes an ISO file instead, keeps at most 16
// characters of the pass key and goes on to the destination page.
#include "usbwriter/pellimor_extra_pages.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "disk/fixture_images.h"
#include "fixture_iso.h"
#include "platform/fs/volume_set.h"
#include "program_support/language_table.h"
#include "program_support/wizard_runner.h"
#include "usbwriter/branding_config.h"
#include "usbwriter/pellimor_pages.h"
#include "usbwriter/usb_disk_table.h"
#include "usbwriter/usb_write.h"

namespace {

using disk_fixture::DiskSpec;
using disk_fixture::Part;
using disk_fixture::Shell;

// Builds a 256 MiB disk (256 << 20 bytes) at disk index 1 that the simulated machine reports as
// removable and on the USB bus.
DiskSpec Stick() {
  DiskSpec stick{1, 256ull << 20};
  stick.bus = platform::machine::BusType::Usb;
  stick.vendor = "SanDisk";
  stick.product = "Cruzer";
  stick.removable = true;
  return stick;
}

TEST(PellimorFormatDialog, FormatsTheVolumeAsAsked) {
  // Each case pairs the file system choice with a check command. The extracted volume's path is
  // appended to that command, and the command must exit with 0.
  struct Case {
    bool ntfs;
    const char* oracle;
  } cases[] = {{true, "ntfsfix -n "}, {false, "fsck.fat -n "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oracle);
    // A fresh simulated PC for each case, so the second format starts from the FAT32 volume that
    // WriteMbr lays down rather than from the first case's result.
    disk_fixture::SimulatedPc pc;
    pc.AddDisk(DiskSpec{0, 64ull << 20});
    pc.AddDisk(Stick());
    // The system volume takes C:, which is formatted only under WinPE.
    pc.WriteMbr(0, {Part{2048, 100000, 0x0C, false, false, {}, {}, "fat32", "SYS"}});
    // The stick's partition starts at sector 2048 and has 400000 sectors; FindLetterForPartition
    // and ExtractVolume below use the same numbers.
    pc.WriteMbr(1, {Part{2048, 400000, 0x0C, false, false, {}, {}, "fat32", "STICK"}});
    pc.Boot();
    // Setting the language table lets the log show the caption prefix "Formatting ", which the
    // check below looks for.
    LanguageTable.strings = {u"IDS_FORMATTING", u"Formatting "};
    LanguageTable.languageLineCount = 1;
    // Finds the letter of the partition at sector 2048 on disk 1; -1 means it got none, and the
    // case stops there.
    int letter = FindLetterForPartition(2048, 1);
    ASSERT_NE(letter, -1);
    platform::ui::Script script;
    script.expect_dialog(997);
    bool formatted = false;
    // The format runs inside RunHeadless so the script can meet its dialog; the lambda captures by
    // reference to hand the result out.
    auto run = disk_fixture::RunHeadless(script, [&] {
      formatted = c.ntfs ? pellimor::FormatDriveNtfs(static_cast<WCHAR>(letter))
                         : pellimor::FormatDriveFat32(static_cast<WCHAR>(letter));
    });
    ASSERT_EQ(run.failure, "") << run.log;
    EXPECT_TRUE(formatted) << run.log;
    // For letter 'E' this expects the log line: dialog 997 "Formatting E:" opened.
    std::string caption = std::string("dialog 997 \"Formatting ") + static_cast<char>(letter) + ":\" opened";
    EXPECT_NE(run.log.find(caption), std::string::npos) << run.log;
    EXPECT_EQ(FormatRequest.fileSystemCode, c.ntfs ? 7 : 12);
    // Drivers are released before extraction, so the volume is read from the disk image only after
    // the simulated file system has let go of it.
    platform::fs::ReleaseAllDrivers();
    std::string volume = pc.ExtractVolume(1, 2048, 400000, "stick.vol");
    std::string out;
    EXPECT_EQ(Shell(c.oracle + volume + " 2>&1", &out), 0) << out;
    if (!c.ntfs) {
      std::string boot;
      // Bytes 82 to 89 of a FAT32 boot sector hold the eight-character type string; head -c 90
      // followed by tail -c 8 keeps exactly those bytes.
      Shell("head -c 90 " + volume + " | tail -c 8", &boot);
      EXPECT_EQ(boot, "FAT32   ");
    }
  }
}

TEST(PellimorSourcePage, ListsDrivesTakesAnImageAndItsPassKey) {
  disk_fixture::SimulatedPc pc;
  iso_fixture::TempFolder scratch;
  pc.AddDisk(DiskSpec{0, 64ull << 20});
  pc.AddDisk(Stick());
  // Three host folders back the mounted drives: an empty CD drive, an empty floppy drive and a
  // fixed drive that holds the ISO.
  for (const char* folder : {"cd", "floppy", "isos"}) std::filesystem::create_directories(scratch.file(folder));
  pc.AppendIni("\n[mount cd]\npath = D:\nhost = " + scratch.file("cd") + "\ndrive_type = cdrom\n");
  pc.AppendIni("\n[mount floppy]\npath = A:\nhost = " + scratch.file("floppy") + "\ndrive_type = removable\n");
  pc.AppendIni("\n[mount iso]\npath = I:\nhost = " + scratch.file("isos") + "\ndrive_type = fixed\n");
  iso_fixture::IsoSpec spec;
  spec.files = {{"/README.TXT", "source"}};
  spec.volumeId = "SOURCE_CD";
  iso_fixture::MakeIso(spec, scratch.file("isos/test.iso"));
  pc.Boot();
  // PassKey starts with leftover text, so the final check proves that the typed key replaced it.
  WriteBootLoader = true;
  PassKey = u"left over";
  // Picking each empty drive brings up the no-disc message, answered with ok. The page's button 1
  // stays disabled until an ISO on I: is chosen. Clicking 1022 enables field 1392, where 19
  // characters are typed. Button 1 then leads to dialog 140, which is left with 2.
  platform::ui::Script script;
  script.expect_dialog(177)
      .expect_disabled(1)
      .expect_disabled(1392)
      .select_text(1029, "Floppy Drive: A:")
      .answer("ok")
      .select_text(1029, "CD Drive: D:")
      .answer("ok")
      .expect_disabled(1)
      .click(1030)
      .choose("I:\\test.iso")
      .expect_enabled(1)
      .click(1022)
      .expect_enabled(1392)
      .type(1392, "0123456789abcdefXYZ")
      .click(1)
      .expect_dialog(140)
      .click(2);
  auto run = disk_fixture::RunHeadless(script, [] {
    WizardRunner wizard;
    PushPellimorPages(wizard);
    PushSourcePage(wizard);
    wizard.Run(CSrc::IDD, nullptr);
  });
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_TRUE(run.exited);
  size_t first = run.log.find("No CD or DVD is found. Please insert the disc and try it again");
  ASSERT_NE(first, std::string::npos) << run.log;
  // Searching again from just past the first hit requires the message a second time: once for A:
  // and once for D:.
  EXPECT_NE(run.log.find("No CD or DVD is found", first + 1), std::string::npos) << "once per drive";
  EXPECT_EQ(SourceIsoPath, u"I:\\test.iso");
  // Only the first 16 of the 19 typed characters survive.
  EXPECT_EQ(PassKey, u"0123456789abcdef");
  // PassKey is global state, so it is cleared to keep the key from reaching later tests.
  PassKey = u"";
}

}  // namespace
