/*
 * Builds the simulated PC that Fennick's wizard tests run on. SetUp lays out drive C: in a scratch
 * folder and copies the staged install into it. Serve points the kit vendor's host at a loopback
 * server that hands out a UDF kit image. Boot writes the settings record, boots the PC, wires
 * start-up, registers the version block and a Pellimor.exe that only logs, and clears Fennick's
 * process-wide values. Both SetUp and Serve add sections to the PC's ini, which tests do before
 * calling Boot. Run then drives the app's start-up headless under a script.
 */
#include "fennick_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixture_udf.h"
#include "pebuilder/fennick_pages.h"
#include "pebuilder/fennick_support.h"
#include "pebuilder/kit_page.h"
#include "platform/core/text.h"
#include "platform/process/machine_link.h"
#include "platform/process/process.h"
#include "platform/process/process_context.h"
#include "platform/process/version_block.h"
#include "platform/registry/registry.h"
#include "platform/startup/startup.h"
#include "platform/ui/resources.h"

namespace fennick_fixture {

namespace fs = std::filesystem;

const std::string kStage = std::string(DRUM_BUILD_DIR) + "/stage/Fennick";

// Fennick keeps these values for the whole process, so a test that runs twice calls this between
// runs to start again at the agreement.
void ResetFennickValues() {
  ProgramFolder.Empty();
  UiLanguage.Empty();
  LngTable.clear();
  ProductCaption.Empty();
  BrowseResultFolder.Empty();
  BrowseStartFolder.Empty();
  WinPeLanguage.Empty();
  AgreementAccepted = false;
  BuildStarted = false;
  IsoReady = false;
  DownloadState = 0;
  DownloadTotal = 0;
  DownloadedBytes = 0;
  KitInstalledThisRun = false;
  BackFromBuildPage = false;
}

std::string PauseRecordValue(const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Downloader", 0, KEY_READ, &key) != ERROR_SUCCESS) return "<none>";
  char16_t buffer[512] = {};
  // Two bytes are held back so the buffer keeps its final zero; the byte count is halved into
  // UTF-16 units, e.g. 16 bytes become 8 characters.
  DWORD bytes = sizeof(buffer) - 2, type = 0;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return "<none>";
  return platform::to_utf8(std::u16string(buffer, bytes / 2));
}

void FennickPc::SetUp() {
  fs::create_directories(C("Windows/System32"));
  fs::create_directories(C("Program Files"));
  fs::copy(kStage, Program(""), fs::copy_options::recursive);
  // Mounts the scratch "c" folder as fixed drive C:, so the install copied above appears under
  // C:\Program Files\Fennick.
  pc_.AppendIni("\n[mount c]\npath = C:\nhost = " + scratch_.file("c") + "\ndrive_type = fixed\n");
}

void FennickPc::TearDown() { server_.reset(); }

void FennickPc::MakeKitImage(const std::string& name) {
  kitImage_ = scratch_.file(name);
  std::vector<udf_fixture::TreeFile> tree = {
      {"wAIKX86.msi", disk_fixture::Pattern(40000, 11)},
      {"wAIKAMD64.msi", disk_fixture::Pattern(50000, 12)},
      {"Docs/readme.txt", "Windows deployment kit\r\n"},
  };
  udf_fixture::MakeGenisoUdf(tree, kitImage_);
  udf_fixture::StampImplementation(kitImage_, kKitTool);
}

void FennickPc::Serve(const std::string& mode, const std::string& name, int requests) {
  // The image is made only when none is set, so a test that wrote its own file into kitImage_ (a
  // damaged image or one that is not a kit) is served as it is.
  if (kitImage_.empty()) MakeKitImage(name);
  server_ = std::make_unique<http_fixture::LoopbackServer>(kitImage_, requests, 120, mode);
  // An ASSERT here returns from Serve only; the test goes on unless it checks for the failure
  // itself.
  ASSERT_NE(server_->port(), 0);
  pc_.AppendIni("\n[network]\ndownload.kit-vendor.example = " + server_->endpoint() + "\n");
}

void FennickPc::Boot(const std::string& language) {
  ASSERT_EQ(disk_fixture::Shell(std::string(DRUM_BUILD_DIR) + "/tools/settings_record/settings_record '" +
                                Program("Resources/inf.dll") + "' --language " + language +
                                " --text1 Corvelware --text2 Fennick --text3 FNK-0001 --number 1"),
            0);
  pc_.Boot();
  // As the program's start-up does: the folder chooser sees the PC's files,
  // and the program file carries the compiled-in version block.
  platform::startup::ConnectLayers();
  const std::u16string image = u"C:\\Program Files\\Fennick\\Fennick.exe";
  platform::process::SetProgramImage(image, u"\"" + image + u"\"");
  if (const auto* version = platform::ui::FindBinaryResource(platform::ui::kVersionResource, 1))
    platform::process::RegisterVersionBlock(image, std::vector<uint8_t>(version->data, version->data + version->size));
  ResetFennickValues();
  // The stub writes its current folder to machine.log, where tests look for "started in" to see
  // that Pellimor was launched.
  platform::process::RegisterProgram(u"Pellimor.exe", [](const platform::process::ProgramStart& start) -> DWORD {
    platform::process::MachineLog("Pellimor started in \"" + platform::to_utf8(start.current_folder) + "\"");
    return 0;
  });
}

disk_fixture::HeadlessRun FennickPc::Run(const platform::ui::Script& script, const std::string& shots) {
  return disk_fixture::RunHeadless(
      script,
      [] {
        // Each run builds a fresh app object; state outside it carries over between runs unless
        // ResetFennickValues clears it.
        CFennickApp app;
        app.SetProgramPath(u"C:\\Program Files\\Fennick\\Fennick.exe");
        app.InitInstance();
      },
      [shots](platform::ui::DriverOptions& options) {
        if (!shots.empty()) options.screenshots_dir = shots;
      });
}

std::string FennickPc::MachineLog() const {
  // If machine.log does not exist, this returns an empty string.
  std::ifstream in(pc_.folder() + "/machine.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace fennick_fixture
