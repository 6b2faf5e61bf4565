// Fennick's wizard run headless from its start-up on a simulated PC: the
// agreement page's choices and Escape unwinding to it, the whole road from
// the agreement through the kit downloaded from the loopback server,
// installed by msiexec and built into an ISO (checked by isoinfo and xorriso)
// to Pellimor's start, pause and resume (also against servers whose partial
// answers start elsewhere), broken downloads that install nothing and name
// their cause, an unwritable download folder, a kit already present, and
// every page in English and Japanese with screenshots.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fennick_fixture.h"
#include "fixture_udf.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"

namespace {

namespace fs = std::filesystem;
using fennick_fixture::FennickPc;
using fennick_fixture::PauseRecordValue;
using platform::ui::Script;

constexpr const char* kDownloadFailed =
    "The deployment kit could not be downloaded. Check the network connection and try again.";

// Agreement accepted, on to the kit page.
Script ToKitPage() {
  Script s;
  s.expect_dialog(741).click(1011).click(1004).expect_dialog(964);
  return s;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(FennickPc, AgreementChoicesAndEscapeUnwinding) {
  Boot();
  Script s;
  s.expect_dialog(741)
      .expect_checked(1012)
      .expect_disabled(1004)
      .key("enter")  // decline ticked: Enter does not accept
      .click(1011)
      .expect_enabled(1004)
      .click(1012)
      .expect_disabled(1004)
      .click(1005)
      .answer("no")
      .click(1011)
      .click(1004)
      .expect_dialog(964)
      .key("escape")  // unwinds to start-up, which shows the agreement again with the choice kept
      .expect_dialog(741)
      .expect_checked(1011)
      .expect_enabled(1004)
      .click(1005)
      .answer("yes");
  auto run = Run(s);
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_TRUE(run.exited);
  EXPECT_NE(run.log.find("Do you want to quit Fennick?"), std::string::npos) << run.log;
  // Only the one Next press reached the kit page.
  const std::string opened = "dialog 964 \"Fennick\" opened";
  size_t first = run.log.find(opened);
  ASSERT_NE(first, std::string::npos) << run.log;
  EXPECT_EQ(run.log.find(opened, first + 1), std::string::npos) << run.log;
}

TEST_F(FennickPc, WholeRoadFromDownloadToPellimor) {
  Serve("full");
  Boot();
  Script s = ToKitPage();
  s.expect_disabled(1640)
      .expect_text(1009, "Download")
      .click(1009)
      .expect_enabled(1640)
      .expect_text(1013, "C:\\Program Files\\Windows AIK")
      .expect_disabled(1009)
      .click(1640)
      .expect_dialog(965)
      .click(1640)
      .expect_text(1652, "The Windows PE image was created successfully.")
      .expect_text(1640, "Finish")
      .expect_disabled(1653)
      .click(1640)
      .expect_dialog(1322)
      .key("escape")
      .key("enter")
      .expect_dialog(1322)
      .click(1004);
  auto run = Run(s);
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_TRUE(run.exited);
  // The image arrived whole; the pause record was cleared.
  EXPECT_TRUE(FileBytes(C("temp/KB3AIK_EN.iso")) == FileBytes(kitImage_));
  EXPECT_EQ(PauseRecordValue(u"CurLen"), "");
  std::string log = MachineLog();
  EXPECT_NE(log.find("installed \"c:\\temp\\Fennick\\wAIKX86.msi\" exit=0"), std::string::npos) << log;
  EXPECT_NE(log.find("started in \"C:\\Program Files\\Fennick\\Tools\""), std::string::npos) << log;
  // The collected image: bootable, labelled, the source and working folder gone.
  const std::string iso = Program("Tools/CD.iso");
  ASSERT_TRUE(fs::exists(iso));
  EXPECT_FALSE(fs::exists(C("yarv.iso")));
  EXPECT_FALSE(fs::exists(C("kozt_pe31")));
  std::string out;
  ASSERT_EQ(disk_fixture::Shell("isoinfo -d -i '" + iso + "'", &out), 0);
  EXPECT_NE(out.find("Volume id: FENNICK_PE\n"), std::string::npos) << out;
  ASSERT_EQ(disk_fixture::Shell("xorriso -indev '" + iso + "' -report_el_torito plain 2>&1", &out), 0);
  EXPECT_NE(out.find("El Torito boot img :   1  BIOS  y   none"), std::string::npos) << out;
  ASSERT_EQ(disk_fixture::Shell("isoinfo -f -J -i '" + iso + "'", &out), 0);
  for (const char* name : {"/bootmgr", "/sources/boot.wim", "/fennick/media.ini"})
    EXPECT_NE(out.find(name), std::string::npos) << name << "\n" << out;
  // The scripts were made from the English templates with the kit folder.
  std::string script = FileBytes(Program("Resources/1.cmd"));
  EXPECT_NE(script.find("call \"C:\\Program Files\\Windows AIK\\Tools\\PETools\\copype.cmd\" x86 C:\\kozt_pe31"),
            std::string::npos)
      << script;
}

// The whole road by keyboard alone, Enter pressing the drawn button that
// has the focus: Space accepts the agreement, Enter goes on, Enter on
// Download fetches and installs the kit (the focus then moves to Next),
// Enter goes on, Enter on Start builds the image, Enter on Finish opens the
// final page, where Space on its first button starts Pellimor.
TEST_F(FennickPc, KeyboardAloneWalksTheRoadWithEnter) {
  Serve("full");
  Boot();
  Script s;
  s.expect_dialog(741)
      .key("space")
      .expect_enabled(1004)
      .key("enter")
      .expect_dialog(964)
      .key("enter")
      .expect_enabled(1640)
      .key("enter")
      .expect_dialog(965)
      .key("enter")
      .expect_text(1652, "The Windows PE image was created successfully.")
      .key("enter")
      .expect_dialog(1322)
      .key("space");
  auto run = Run(s);
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_TRUE(run.exited);
  EXPECT_TRUE(FileBytes(C("temp/KB3AIK_EN.iso")) == FileBytes(kitImage_));
  EXPECT_TRUE(fs::exists(Program("Tools/CD.iso")));
  EXPECT_NE(MachineLog().find("started in \"C:\\Program Files\\Fennick\\Tools\""), std::string::npos) << MachineLog();
}

// On the build page Enter presses the focused drawn button, and a key that
// was not acted on is never acted on later as another: Enter on Start
// builds (the result line says so) and a following Space presses Finish;
// Enter on Skip skips without building; Enter on Back goes back.
struct EnterCase {
  const char* what;
  std::vector<std::string> keys;  // from Start, where the page opens
  bool built;
  int next_dialog;
};

class EnterOnBuildPage : public FennickPc, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(EnterOnBuildPage, PressesTheFocusedButton) {
  const EnterCase& c = GetParam();
  fs::create_directories(C("Program Files/Windows AIK"));
  Boot();
  Script s;
  s.expect_dialog(741).key("space").key("enter").answer("ok").expect_dialog(964).key("enter").expect_dialog(965);
  for (const std::string& k : c.keys) s.key(k);
  s.key("enter");
  if (c.built) s.expect_text(1652, "The Windows PE image could not be created.").key("space");
  s.expect_dialog(c.next_dialog).click(1005);
  if (c.next_dialog != 1322) s.answer("yes");
  auto run = Run(s);
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(fs::exists(Program("Resources/1.cmd")), c.built) << "the build scripts were made";
}

INSTANTIATE_TEST_SUITE_P(Buttons, EnterOnBuildPage,
                         ::testing::Values(EnterCase{"start", {}, true, 1322},
                                           EnterCase{"skip", {"shift+tab", "shift+tab"}, false, 1322},
                                           EnterCase{"back", {"shift+tab"}, false, 964}),
                         [](const ::testing::TestParamInfo<EnterCase>& info) { return std::string(info.param.what); });

TEST_F(FennickPc, PauseKeepsTheRecordAndResumeCompletesTheImage) {
  Serve("full");
  Boot();
  Script s = ToKitPage();
  s.click(1009)
      .expect_progress(1018, 1)  // the download is under way
      .click(1009)               // Pause, taken by the download loop at its next pass
      .expect_text(1009, "Resume")
      .expect_disabled(1640)
      .click(1005)
      .answer("yes");
  auto run = Run(s);
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_EQ(PauseRecordValue(u"downloadpath"), "c:\\temp");
  EXPECT_EQ(PauseRecordValue(u"CurUrl"),
            "download.kit-vendor.example/download/8/E/9/8E9BBC64-E6F8-457C-9B8D-F6C9A16E6D6A/KB3AIK_EN.iso");
  const std::string length = PauseRecordValue(u"CurLen");
  ASSERT_FALSE(length.empty());
  EXPECT_EQ(length.find_first_not_of("0123456789"), std::string::npos) << length;
  EXPECT_EQ(FileBytes(C("temp/KB3AIK_EN.iso")).size(), std::stoull(length));
  EXPECT_EQ(MachineLog().find("msiexec"), std::string::npos);

  // Within one run: pause, resume, and the image is whole.
  fennick_fixture::ResetFennickValues();
  Script again = ToKitPage();
  // The pause is taken once Browse is enabled again; Resume then continues
  // the file. A Resume pressed before the loop took the pause lets it go on.
  again.click(1009).expect_progress(1018, 1).click(1009).expect_text(1009, "Resume").expect_enabled(1638);
  again.click(1009).click(1009).click(1009).expect_enabled(1640).click(1005).answer("yes");
  run = Run(again);
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_TRUE(FileBytes(C("temp/KB3AIK_EN.iso")) == FileBytes(kitImage_));
  EXPECT_EQ(PauseRecordValue(u"CurLen"), "");
  EXPECT_TRUE(fs::exists(C("Program Files/Windows AIK/Tools/PETools/copype.cmd")));
}

// The vendor's server sends the kit image's address on with a plain
// redirect to a path of its own: the download follows it and the kit
// installs from the whole image.
TEST_F(FennickPc, DownloadFollowsTheServersRedirect) {
  Serve("redirect");
  Boot();
  Script s = ToKitPage();
  s.click(1009).expect_enabled(1640).expect_text(1013, "C:\\Program Files\\Windows AIK").click(1005).answer("yes");
  auto run = Run(s);
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_EQ(run.log.find(kDownloadFailed), std::string::npos) << run.log;
  EXPECT_TRUE(FileBytes(C("temp/KB3AIK_EN.iso")) == FileBytes(kitImage_));
  EXPECT_NE(MachineLog().find("redirected to http://download.kit-vendor.example"), std::string::npos) << MachineLog();
  EXPECT_NE(MachineLog().find("installed \"c:\\temp\\Fennick\\wAIKX86.msi\" exit=0"), std::string::npos);
}

// The server sends the first quarter of the image and then nothing: Pause
// is taken while the read waits (the button reads Resume, no failure is
// reported), and Resume fetches the rest, from which the kit installs.
TEST_F(FennickPc, PauseIsTakenWhileTheServerIsSilent) {
  Serve("stall");
  Boot();
  // The bar reaches this share when the quarter has arrived and not before
  // (the page reads 16 KiB at a time); the next read waits for the server.
  const uint64_t size = FileBytes(kitImage_).size(), sent = size / 4 / 16384 * 16384;
  ASSERT_GE(sent, 16384u);
  Script s = ToKitPage();
  s.click(1009)
      .expect_progress(1018, static_cast<int>(sent * 100 / size))
      .click(1009)
      .expect_text(1009, "Resume")
      .expect_enabled(1638)
      .click(1009)
      .expect_enabled(1640)
      .click(1005)
      .answer("yes");
  auto run = Run(s);
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_EQ(run.log.find(kDownloadFailed), std::string::npos) << run.log;
  EXPECT_TRUE(FileBytes(C("temp/KB3AIK_EN.iso")) == FileBytes(kitImage_));
  // The pause record was written with what had arrived, then cleared.
  EXPECT_EQ(PauseRecordValue(u"CurLen"), "");
  EXPECT_NE(MachineLog().find("from " + std::to_string(sent) + " via"), std::string::npos) << MachineLog();
}

// The installer package of the kit image as the page left it for msiexec,
// compared (cmp) with the package the image was made from.
void ExpectInstalledPackage(const std::string& package, const std::string& scratch) {
  const std::string want = scratch + "/wAIKX86.want";
  std::ofstream(want, std::ios::binary) << disk_fixture::Pattern(40000, 11);
  std::string out;
  EXPECT_EQ(disk_fixture::Shell("cmp '" + want + "' '" + package + "' 2>&1", &out), 0) << out;
}

// Paused, then resumed against a server that cannot resume and says so: its
// partial answer holds the whole image from byte 0 (Content-Range "bytes
// 0-..."). The bytes before the paused offset are not appended again: the
// image arrives byte for byte, and the kit installs from its package (cmp).
TEST_F(FennickPc, ResumeFromAServerThatStartsAtZeroKeepsTheImageWhole) {
  Serve("range-from-zero");
  Boot();
  Script s = ToKitPage();
  s.click(1009).expect_progress(1018, 1).click(1009).expect_text(1009, "Resume").expect_enabled(1638);
  s.click(1009).expect_enabled(1640).click(1005).answer("yes");
  auto run = Run(s);
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_TRUE(FileBytes(C("temp/KB3AIK_EN.iso")) == FileBytes(kitImage_)) << "the resumed image differs";
  EXPECT_NE(MachineLog().find("the server's part starts at 0"), std::string::npos) << MachineLog();
  EXPECT_NE(MachineLog().find("installed \"c:\\temp\\Fennick\\wAIKX86.msi\" exit=0"), std::string::npos);
  ExpectInstalledPackage(KitPackage("wAIKX86.msi"), scratch_.path);
}

// Resumed against a server whose partial answer starts after the paused
// offset: nothing of it goes into the image, the user is told that the
// server cannot continue the download, and the next Download fetches the
// image from its first byte; the kit installs from the whole image.
TEST_F(FennickPc, ResumeAnsweredWithALaterPartStartsAgainFromTheFirstByte) {
  Serve("range-later");
  Boot();
  Script s = ToKitPage();
  s.click(1009).expect_progress(1018, 1).click(1009).expect_text(1009, "Resume").expect_enabled(1638);
  s.click(1009)
      .answer("ok")
      .expect_text(1009, "Download")
      .expect_disabled(1640)
      .click(1009)
      .expect_enabled(1640)
      .click(1005)
      .answer("yes");
  auto run = Run(s);
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_NE(run.log.find("The download server cannot continue the download where it stopped."), std::string::npos)
      << run.log;
  EXPECT_TRUE(FileBytes(C("temp/KB3AIK_EN.iso")) == FileBytes(kitImage_)) << "the image differs";
  ExpectInstalledPackage(KitPackage("wAIKX86.msi"), scratch_.path);
}

struct BrokenCase {
  const char* what;
  const char* mode;          // the server's answer ("" = the server is gone)
  const char* served;        // the file name the server serves
  bool udf;                  // the served file is a kit image
  const char* message;
  const char* button;        // the Download button afterwards
  bool damaged = false;      // a kit image whose first package's data extent is marked not recorded
};

class BrokenDownload : public FennickPc, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenDownload, NothingIsInstalled) {
  const BrokenCase& c = GetParam();
  if (!c.udf) {
    kitImage_ = scratch_.file(c.served);
    std::ofstream(kitImage_, std::ios::binary) << disk_fixture::Pattern(70000, 5);
  }
  if (c.damaged) {
    MakeKitImage(c.served);
    std::vector<uint8_t> bytes = udf_fixture::ReadImage(kitImage_);
    const size_t entry = udf_fixture::EntryOf(bytes, udf_fixture::FindIdentifier(bytes, "wAIKX86.msi"));
    const size_t descriptor = entry + 176 + udf_fixture::Get32(bytes, entry + 168);
    udf_fixture::Put32(bytes, descriptor, udf_fixture::Get32(bytes, descriptor) | 1u << 30);
    udf_fixture::WriteImage(kitImage_, bytes);
  }
  Serve(*c.mode ? c.mode : "full", c.served);
  if (!*c.mode) server_->Stop();
  Boot();
  Script s = ToKitPage();
  s.click(1009).answer("ok").expect_text(1009, c.button).expect_disabled(1640).expect_enabled(1638).click(1005).answer(
      "yes");
  auto run = Run(s);
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_NE(run.log.find(c.message), std::string::npos) << run.log;
  EXPECT_EQ(MachineLog().find("msiexec"), std::string::npos) << MachineLog();
  EXPECT_FALSE(fs::exists(C("Program Files/Windows AIK")));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BrokenDownload,
    ::testing::Values(
        BrokenCase{"not_found", "full", "KB3AIK_JA.iso", true, kDownloadFailed, "Download"},
        BrokenCase{"truncated", "truncated", "KB3AIK_EN.iso", true, kDownloadFailed, "Resume"},
        BrokenCase{"no_length", "nolength", "KB3AIK_EN.iso", true,
                   "The download server did not say how large the kit's disc image is", "Download"},
        BrokenCase{"sixth_redirect", "redirect-loop", "KB3AIK_EN.iso", true,
                   "The download server sent the download on too many times", "Download"},
        BrokenCase{"redirect_to_unknown_host", "redirect-away", "KB3AIK_EN.iso", true,
                   "sent the download on to another server, which this computer cannot reach", "Download"},
        BrokenCase{"server_gone", "", "KB3AIK_EN.iso", true, kDownloadFailed, "Download"},
        BrokenCase{"not_a_kit_image", "full", "KB3AIK_EN.iso", false,
                   "The downloaded file is not a disc image of the deployment kit.", "Download"},
        BrokenCase{"damaged_kit_image", "full", "KB3AIK_EN.iso", true,
                   "The disc image of the deployment kit is damaged", "Download", true}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.what); });

TEST_F(FennickPc, UnwritableDownloadFolderIsReported) {
  Serve("full");
  std::ofstream(C("temp")) << "a file where the folder should be";
  Boot();
  Script s = ToKitPage();
  s.click(1009).answer("ok").expect_text(1009, "Download").click(1005).answer("yes");
  auto run = Run(s);
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_NE(run.log.find("The download folder c:\\temp cannot be written."), std::string::npos) << run.log;
  EXPECT_EQ(FileBytes(C("temp")), "a file where the folder should be");
}

TEST_F(FennickPc, KitPresentIsAnnouncedOnceAndEscapeUnwindsEveryPage) {
  fs::create_directories(C("Program Files/Windows AIK"));
  Boot();
  Script s;
  s.expect_dialog(741)
      .click(1011)
      .click(1004)
      .answer("ok")  // shown while the kit page starts
      .expect_dialog(964)
      .expect_text(1013, "C:\\Program Files\\Windows AIK")
      .expect_disabled(1009)
      .expect_enabled(1640)
      .key("enter")
      .expect_dialog(965)
      .click(1003)  // Back: a new kit page, without the message
      .expect_dialog(964)
      .expect_enabled(1640)
      .key("escape")
      .expect_dialog(741)  // every page unwound; start-up shows the agreement again
      .key("escape");
  auto run = Run(s);
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_FALSE(run.exited);
  size_t first = run.log.find("already installed");
  ASSERT_NE(first, std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("already installed", first + 1), std::string::npos) << run.log;
}

// The kit page opens on Next (the kit is there), not on the hidden Back,
// so Enter goes on; every Tab moves a focus mark one can see (the page's
// read-only texts are no stops: they pass the focus on to Cancel, which
// kept Tab from ever leaving Cancel): each picture differs from the one
// before it.
TEST_F(FennickPc, KitPageOpensOnNextAndTabsShowTheirFocus) {
  fs::create_directories(C("Program Files/Windows AIK"));
  Boot();
  const std::string shots = ::testing::TempDir() + "fennick-tabs";
  fs::remove_all(shots);
  fs::create_directories(shots);
  Script s;
  s.expect_dialog(741).click(1011).click(1004).answer("ok").expect_dialog(964);
  s.key("enter").expect_dialog(965).click(1003).expect_dialog(964).screenshot("kit-0.png");
  for (int i = 1; i <= 3; ++i) s.key("tab").screenshot("kit-" + std::to_string(i) + ".png");
  s.key("escape").expect_dialog(741).key("escape");
  auto run = Run(s, shots);
  ASSERT_EQ(run.failure, "") << run.log;
  std::string before = FileBytes(shots + "/kit-0.png");
  ASSERT_FALSE(before.empty());
  for (int i = 1; i <= 3; ++i) {
    const std::string now = FileBytes(shots + "/kit-" + std::to_string(i) + ".png");
    EXPECT_FALSE(now.empty());
    EXPECT_TRUE(now != before) << "Tab " << i << " changed nothing one can see";
    before = now;
  }
}

TEST_F(FennickPc, BrowseTakesOnlyAKitFolder) {
  fs::create_directories(C("Kits/Windows AIK"));
  Boot();
  Script s = ToKitPage();
  s.click(1638)
      .choose("C:\\Kits\\Windows AIK")
      .expect_text(1013, "C:\\Kits\\Windows AIK")
      .expect_enabled(1640)
      .click(1638)
      .choose("C:\\temp")  // not a kit folder: Next goes off, the edit keeps its text
      .expect_disabled(1640)
      .expect_text(1013, "C:\\Kits\\Windows AIK")
      .key("enter")  // Enter presses Browse, which has the focus, not the disabled Next
      .choose("C:\\temp")
      .expect_disabled(1640)
      .expect_dialog(964)
      .click(1005)
      .answer("yes");
  auto run = Run(s);
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_EQ(run.log.find("dialog 965"), std::string::npos) << run.log;
}

TEST_F(FennickPc, FailedBuildKeepsNothingAndSaysSo) {
  // A kit folder without the kit's tools: the scripts fail, no image is made.
  fs::create_directories(C("Program Files/Windows AIK"));
  std::ofstream(C("yarv.iso")) << "left over from another build";
  Boot();
  Script s;
  s.expect_dialog(741)
      .click(1011)
      .click(1004)
      .answer("ok")
      .expect_dialog(964)
      .click(1640)
      .expect_dialog(965)
      .click(1640)
      .expect_text(1652, "The Windows PE image could not be created.")
      .click(1640)
      .expect_dialog(1322)
      .expect_text(1651,
                   "No Windows PE image was created.\n\nYou can still start Pellimor, the USB boot-media writer, "
                   "with an image of your own.")
      .expect_text(1005, "Cancel")
      .click(1005);
  auto run = Run(s);
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_TRUE(run.exited);
  EXPECT_FALSE(fs::exists(Program("Tools/CD.iso")));
  EXPECT_EQ(MachineLog().find("started in"), std::string::npos);
}

struct LanguageCase {
  const char* language;
  const char* folder;
  const char* accept;
  const char* welcome;  // the Japanese text names the product and its version itself
  const char* final_text;
};

class EveryPage : public FennickPc, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(EveryPage, OpensWithItsTextsAndScreenshots) {
  const LanguageCase& c = GetParam();
  Serve("full", c.language == std::string("English") ? "KB3AIK_EN.iso" : "KB3AIK_JA.iso");
  Boot(c.language);
  const std::string shots = std::string(DRUM_BUILD_DIR) + "/screenshots/fennick/" + c.folder;
  fs::create_directories(shots);
  Script s;
  s.expect_dialog(741)
      .expect_text(1011, c.accept)
      .expect_text(1033, c.welcome)
      .screenshot("agreement.png")
      .click(1011)
      .screenshot("agreement-accepted.png")
      .click(1004)
      .expect_dialog(964)
      .screenshot("kit.png")
      .click(1009)
      .expect_enabled(1640)
      .screenshot("kit-installed.png")
      .click(1640)
      .expect_dialog(965)
      .screenshot("build.png")
      .click(1640)
      .expect_text(1652, c.final_text)
      .screenshot("build-done.png")
      .click(1640)
      .expect_dialog(1322)
      .screenshot("final.png")
      .click(1005);
  auto run = Run(s, shots);
  ASSERT_EQ(run.failure, "") << run.log;
  for (const char* png : {"agreement.png", "kit.png", "kit-installed.png", "build.png", "build-done.png", "final.png"})
    EXPECT_GT(fs::file_size(shots + "/" + png), 1000u) << png;
}

INSTANTIATE_TEST_SUITE_P(
    Languages, EveryPage,
    ::testing::Values(
        LanguageCase{"English", "en", "I &accept the terms of the license agreement",
                     "Fennick builds a Windows PE boot image with the Windows deployment kit. Please read the "
                     "agreement below before you go on.",
                     "The Windows PE image was created successfully."},
        LanguageCase{"Japanese", "ja", "使用許諾契約書に同意します(&A)",
                     "Fennick 1.0.0.1 は Windows 展開キットを使って Windows PE の起動イメージを作成します。"
                     "続行する前に、下の契約書をお読みください。",
                     "Windows PE イメージが正常に作成されました。"}),
    [](const ::testing::TestParamInfo<LanguageCase>& info) { return std::string(info.param.folder); });

}  // namespace
