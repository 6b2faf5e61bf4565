/*
 * Builds a simulated PC with three MBR disks, each holding one partition that starts 1 MiB in,
 * then boots it and sets the shared shell state to the program folder P: and English. Volume and
 * PutVolume cut a partition out of a disk image or write one back, using the start sector and
 * sector counts kept at construction. The destructor resets the shared shell, language and disk
 * records.
 */
#include "fixture_migrate_pc.h"

#include <gtest/gtest.h>

#include "disk/disk_context.h"
#include "program_support/language_table.h"
#include "program_support/shell_state.h"
#include "platform/core/text.h"
#include "platform/fs/file_api.h"
#include "platform/fs/volume_set.h"

namespace migrate_fixture {

using disk_fixture::DiskSpec;

MigratePc::MigratePc(const MigratePcOptions& o) {
  ShellState = ShellStateRecord{};
  DiskContext = DiskContextRecord{};
  ShellState.titleFontHeight = 15;
  ShellState.textFontHeight = 15;
  ShellState.messageCaption = u"Drummetworks";
  const uint32_t ss = o.sectorSize;
  // The partition begins 1 MiB into the disk: 2048 sectors of 512 bytes, or 256 sectors of 4096.
  start_ = kMiB / ss;
  const uint64_t sizes[3] = {o.sourceBytes, o.destinationBytes, o.destinationBytes};
  const char* fs[3] = {"ntfs", "ntfs", "fat32"};
  const uint8_t types[3] = {0x07, 0x07, 0x0C};
  const char* labels[3] = {"SOURCE", "NTFSDEST", "FATDEST"};
  for (int n = 0; n < 3; ++n) {
    // Each disk gets 2 MiB beyond its partition, so the 1 MiB lead-in and the partition both fit.
    pc.AddDisk(DiskSpec{.number = n, .sizeBytes = sizes[n] + 2 * kMiB, .sectorSize = ss,
                        .serial = "SN" + std::to_string(n)});
    // For example, the default 96 MiB at 512 bytes gives 196608 sectors.
    counts_[n] = sizes[n] / ss;
    pc.WriteMbr(n, {{.start = start_, .count = counts_[n], .mbrType = types[n], .fs = fs[n], .label = labels[n]}});
  }
  disk_fixture::MountProgramFolder(pc, pc.folder() + "/program");
  if (!o.machineIni.empty()) pc.AppendIni(o.machineIni);
  for (const auto& [section, key, value] : o.iniValues) pc.SetIni(section, key, value);
  pc.Boot();
  platform::fs::ReleaseAllDrivers();
  ShellState.programFolder = u"P:";
  UseLanguage("English");
}

MigratePc::~MigratePc() {
  platform::fs::ReleaseAllDrivers();
  ShellState = ShellStateRecord{};
  LanguageTable = LanguageTableRecord{};
  DiskContext = DiskContextRecord{};
}

void MigratePc::UseLanguage(const char* name) {
  ShellState.languageName = platform::to_utf16(name);
  LoadLanguageStrings();
}

std::string MigratePc::Volume(int n, const std::string& name) {
  platform::fs::ReleaseAllDrivers();
  return pc.ExtractVolume(n, start_, counts_[n], name);
}

void MigratePc::PutVolume(int n, const std::string& image) {
  platform::fs::ReleaseAllDrivers();
  const uint32_t ss = pc.SectorSize(n);
  // dd counts seek in blocks of bs, so seek=start_ lands at 1 MiB; notrunc keeps the rest of the
  // disk image.
  EXPECT_EQ(disk_fixture::Shell("dd if='" + image + "' of='" + pc.Image(n) + "' bs=" + std::to_string(ss) +
                                " seek=" + std::to_string(start_) + " conv=notrunc,sparse"),
            0);
}

}  // namespace migrate_fixture
