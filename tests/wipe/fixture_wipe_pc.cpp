/*
 * Builds a simulated PC for the wipe tests and inspects its disk images. The constructor resets
 * the shared records and lays out three disks with MBR partitions. It assembles the language files
 * into a host folder mounted as P:, boots the machine and loads English. The destructor clears
 * those records again, plus the language table. Hash and IsZero read image bytes through shell
 * tools, and RunPage drives a dialog headlessly.
 */
#include "fixture_wipe_pc.h"

#include <filesystem>
#include <sstream>

#include "disk/disk_context.h"
#include "mainapp/records/clone_settings.h"
#include "platform/core/text.h"
#include "platform/fs/volume_set.h"
#include "platform/ui/dialog.h"
#include "program_support/language_table.h"
#include "program_support/shell_state.h"

namespace wipe_fixture {

namespace fs = std::filesystem;
using disk_fixture::DiskSpec;
using disk_fixture::Part;
using disk_fixture::Shell;

// `beforeBoot` runs once the disks and the P: mount exist but before Boot, so anything it changes
// is in place when the machine starts.
WipePc::WipePc(const std::function<void(disk_fixture::SimulatedPc&)>& beforeBoot) {
  ShellState = ShellStateRecord{};
  DiskContext = DiskContextRecord{};
  DiskListRows = DiskListRowsRecord{};
  CloneSettings = CloneSettingsRecord{};
  ShellState.titleFontHeight = 15;
  ShellState.textFontHeight = 15;
  ShellState.messageCaption = u"Drummetworks";

  pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = 64 * kMiB, .product = "System Disk", .serial = "SN0"});
  pc.WriteMbr(0, {{.start = 2048, .count = 40 * 2048, .mbrType = 0x06, .active = true, .fs = "fat16", .label = "SYS",
                   .files = {{"/WINDOWS/SYSTEM32/KERNEL32.DLL", "x"}}}});
  pc.AddDisk(DiskSpec{.number = 1, .sizeBytes = 96 * kMiB, .sectorSize = 4096, .product = "Big Sector Disk",
                      .serial = "SN1"});
  // The pattern must fill the disk before WriteMbr, or it would overwrite the partition table.
  pc.WriteBytes(1, 0, disk_fixture::Pattern(96 * kMiB, 1));
  pc.AddDisk(DiskSpec{.number = 2, .sizeBytes = 64 * kMiB, .product = "Small Disk", .serial = "SN2"});
  pc.WriteBytes(2, 0, disk_fixture::Pattern(64 * kMiB, 2));
  // Sectors per MiB on 4096-byte sectors: 1048576 / 4096 = 256, so the partitions start at 1, 21
  // and 41 MiB and are 20 MiB each.
  const uint64_t s4 = kMiB / 4096;
  pc.WriteMbr(1, {{.start = 1 * s4, .count = 20 * s4, .mbrType = 0x07, .fs = "ntfs", .label = "ONE"},
                  {.start = 21 * s4, .count = 20 * s4, .mbrType = 0x07, .fs = "ntfs", .label = "TWO"},
                  {.start = 41 * s4, .count = 20 * s4, .mbrType = 0x07, .fs = "ntfs", .label = "THREE"}});
  pc.WriteMbr(2, {{.start = 2048, .count = 20 * 2048, .mbrType = 0x06, .fs = "fat16", .label = "FOUR"},
                  {.start = 21 * 2048, .count = 20 * 2048, .mbrType = 0x06, .fs = "fat16", .label = "FIVE"}});

  const std::string program = ProgramFolder();
  fs::create_directories(program + "/Resources");
  const std::string lang = std::string(std::getenv("DRUM_SOURCE_DIR")) + "/resources/lang/";
  // Concatenates NNN.txt with the sorted *.NNN.txt files, turns line ends into CRLF and writes
  // UTF-16LE as Resources/NNN.dll.
  for (std::string c : {"001", "081"})
    Shell("cat " + lang + c + ".txt $(ls " + lang + "*." + c + ".txt | sort) | sed 's/\\r$//; s/$/\\r/' | iconv -f UTF-8 -t UTF-16LE > " +
          program + "/Resources/" + c + ".dll");
  pc.AppendIni("\n[mount P]\npath = P:\nhost = " + program + "\ndrive_type = remote\n");
  if (beforeBoot) beforeBoot(pc);
  pc.Boot();
  platform::fs::ReleaseAllDrivers();
  ShellState.programFolder = u"P:";
  UseLanguage("English");
}

WipePc::~WipePc() {
  ShellState = ShellStateRecord{};
  LanguageTable = LanguageTableRecord{};
  DiskContext = DiskContextRecord{};
  DiskListRows = DiskListRowsRecord{};
  CloneSettings = CloneSettingsRecord{};
}

void WipePc::UseLanguage(const char* name) {
  ShellState.languageName = platform::to_utf16(name);
  LoadLanguageStrings();
}

std::string WipePc::Hash(int disk, uint64_t offset, uint64_t bytes) {
  std::string out;
  // tail's start is 1-based, so byte `offset` 0 is position 1; `out` receives sha256sum's whole
  // line.
  Shell("tail -c +" + std::to_string(offset + 1) + " '" + pc.Image(disk) + "' | head -c " + std::to_string(bytes) +
            " | sha256sum",
        &out);
  return out;
}

bool WipePc::IsZero(int disk, uint64_t offset, uint64_t bytes) {
  // The image skips `offset` bytes and /dev/zero none; exit status 0 means all `bytes` compared
  // bytes are zero.
  return Shell("cmp -i " + std::to_string(offset) + ":0 -n " + std::to_string(bytes) + " '" + pc.Image(disk) +
               "' /dev/zero") == 0;
}

std::string RunPage(CDialog& page, const platform::ui::Script& script, const std::string& screenshots) {
  const platform::ui::DriverOptions defaults;
  auto run = disk_fixture::RunHeadless(script, [&] { page.DoModal(); }, [&](platform::ui::DriverOptions& options) {
    options.screenshots_dir = screenshots;
    // Only the screenshot folder changes; the grace time stays the driver's default.
    options.real_grace_ms = defaults.real_grace_ms;
  });
  return test_support::FailureReport(run);
}

}  // namespace wipe_fixture
