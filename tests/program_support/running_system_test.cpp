// The running system as the machine tells it, on simulated PCs whose OS
// facts and letters disagree on purpose: Windows whose drive is not C: and
// whose disk is not disk 0, a Windows with a drive X:, WinPE, and a boot
// drive named by the Setup key. What a program would take from a letter (X:
// means WinPE, C: is the system, disk 0 is the system disk) is wrong in each.
#include "program_support/running_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/disk/fixture_images.h"

namespace {

using disk_fixture::DiskSpec;
using disk_fixture::Part;
using disk_fixture::SimulatedPc;

constexpr uint64_t kMiB = 2048;  // 512-byte sectors

// Disk 0 without a table; disk 1 with C: (active) and D: as its two
// primaries; a host folder lettered X:. `windows` is the Windows folder,
// `winpe` the system's own word on WinPE, `bootDir` the Setup key's BootDir
// (none when empty).
void MakePc(SimulatedPc& pc, bool winpe, const std::string& windows, const std::u16string& bootDir) {
  pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = 64ull << 20, .serial = "SN0"});
  pc.AddDisk(DiskSpec{.number = 1, .sizeBytes = 96ull << 20, .serial = "SN1"});
  pc.WriteMbr(1, {Part{.start = kMiB, .count = 40 * kMiB, .mbrType = 0x06, .active = true, .fs = "fat16", .label = "ONE"},
                  Part{.start = 41 * kMiB, .count = 40 * kMiB, .mbrType = 0x06, .fs = "fat16", .label = "TWO"}});
  const std::string x = pc.folder() + "/x-drive";
  std::filesystem::create_directories(x + "/Windows/System32");
  pc.AppendIni("[mount x]\npath = X:\nhost = " + x);
  pc.SetIni("os", "winpe", winpe ? "yes" : "no");
  pc.SetIni("os", "windows_folder", windows);
  pc.SetIni("os", "system_folder", windows + "\\System32");
  pc.Boot();
  if (bootDir.empty()) return;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string value = bootDir;
  ASSERT_EQ(RegSetValueExW(key, u"BootDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(RunningSystem, FactsComeFromTheMachineWhateverTheLetters) {
  struct Case {
    const char* what;
    bool winpe;
    const char* windows;
    std::u16string bootDir;
    bool expectWinPe;
    WCHAR expectLetter;
    int expectDisk;          // -1: none
    std::u16string needed;   // the drives the running system needs, of C:, D:, E:, X:
  } cases[] = {
      {"Windows on D: of disk 1, disk 0 empty: D: and disk 1's active C:", false, "D:\\Windows", u"", false, u'D', 1,
       u"CD"},
      {"Windows on C: of disk 1: C: (its drive and the active partition)", false, "C:\\Windows", u"", false, u'C', 1,
       u"C"},
      {"a Windows on drive X: is no WinPE and runs from no disk", false, "X:\\Windows", u"", false, u'X', -1, u"X"},
      {"WinPE: only its own drive; no partition of a disk is the running one", true, "X:\\Windows", u"D:\\", true, u'X',
       -1, u"X"},
      {"WinPE whose Windows folder names C: all the same", true, "C:\\Windows", u"", true, u'C', -1, u"C"},
      {"the boot drive of the Setup key", false, "X:\\Windows", u"d:\\", false, u'X', -1, u"DX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedPc pc;
    MakePc(pc, c.winpe, c.windows, c.bootDir);
    EXPECT_EQ(IsRunningWinPE(), c.expectWinPe);
    EXPECT_EQ(RunningWindowsLetter(), c.expectLetter);
    EXPECT_EQ(RunningSystemDisk(), PhysicalDiskNumber{c.expectDisk});
    for (WCHAR letter : std::u16string(u"CDEX")) {
      const bool needed = c.needed.find(letter) != std::u16string::npos;
      EXPECT_EQ(IsRunningSystemDrive(letter), needed) << static_cast<char>(letter);
      EXPECT_EQ(IsRunningSystemDrive(static_cast<WCHAR>(letter | 0x20)), needed) << "lower-case "
                                                                                 << static_cast<char>(letter);
    }
    EXPECT_FALSE(IsRunningSystemDrive(0));
    EXPECT_FALSE(IsRunningSystemDrive(u'1'));
  }
}

}  // namespace
