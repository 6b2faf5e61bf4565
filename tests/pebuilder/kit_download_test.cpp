// The deployment kit's download and extraction driven without the page, on
// a simulated PC whose kit server is the loopback test server, through a
// report that records what they tell: the stages in order with their
// results, the bar, the status lines and the questions. A Pause asked
// between chunks and one asked while the server is silent each leave the
// bytes received in the file and the pause record; the resumed download
// completes the image byte for byte (cmp against the image the server
// serves), and the extracted installer package is compared with its source
// the same way. A file that is no kit image is said so, and fails the
// extraction's stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fennick_fixture.h"
#include "pebuilder/fennick_support.h"
#include "pebuilder/kit_download.h"
#include "platform/core/text.h"
#include "platform/fs/file_api.h"

namespace {

namespace fs = std::filesystem;
using fennick_fixture::FennickPc;
using fennick_fixture::PauseRecordValue;

// Records the download's and the extraction's report. A Pause is asked
// once the bar reaches `pauseAt` (between chunks), or, with `pauseInWait`,
// only at the second serve after the bar got there: the first is the
// download's own before its next read, the second comes from inside the
// wait for a server that has gone silent.
class KitReport : public JobReport {
 public:
  void SetProgressRange(int32_t high) override { ranges.push_back(high); }
  void SetProgressPos(int32_t position) override {
    positions.push_back(position);
    servesSincePos = 0;
  }
  void ShowStatus(const CString& text) override { statuses.push_back(platform::to_utf8(text.str())); }
  void Repaint(JobRepaint how) override { repaints += how == JobRepaint::LaterErased; }
  void Serve() override {
    ++serves;
    ++servesSincePos;
  }
  bool IsCancelled() override {
    if (pauseAt < 0 || positions.empty() || positions.back() < pauseAt) return false;
    return !pauseInWait || servesSincePos >= 2;
  }
  JobAnswer Ask(const JobQuestion& question) override {
    questions.push_back(platform::to_utf8(question.text.str()));
    owners.push_back(question.owner);
    return question.unattended;
  }
  // "name:Done" or "name:Failed(detail)" of each top stage, in order.
  std::string Stages() const {
    std::string out;
    for (const JobStage& stage : stages()) {
      out += platform::to_utf8(stage.name.str());
      out += stage.result == JobStage::Result::Done     ? ":Done"
             : stage.result == JobStage::Result::Failed ? ":Failed"
                                                        : ":Running";
      if (!stage.detail.IsEmpty()) out += "(" + platform::to_utf8(stage.detail.str()) + ")";
      out += " ";
    }
    return out;
  }
  int64_t pauseAt = -1;
  bool pauseInWait = false;
  int servesSincePos = 0;
  int serves = 0;
  int repaints = 0;
  std::vector<int32_t> ranges;
  std::vector<int32_t> positions;
  std::vector<std::string> statuses;
  std::vector<std::string> questions;
  std::vector<JobOwner> owners;
};

class KitDownload : public FennickPc {
 protected:
  // The PC booted with the server in `mode`; the download's folder as the
  // page makes it.
  void Start(const std::string& mode) {
    Serve(mode);
    Boot();
    UiLanguage = u"English";
    DownloadFolder = u"c:\\temp";
    CreateDirectoryW(DownloadFolder, nullptr);
  }
  std::string Downloaded() const { return C("temp/KB3AIK_EN.iso"); }
  uint64_t ImageSize() const { return fs::file_size(kitImage_); }
  // cmp's verdict on two host files: "" when they are equal.
  static std::string Compare(const std::string& a, const std::string& b) {
    std::string out;
    return disk_fixture::Shell("cmp '" + a + "' '" + b + "' 2>&1", &out) == 0 ? "" : out + " ";
  }
  void PauseAndResume(const std::string& mode, bool inWait);
};

TEST_F(KitDownload, WholeImageArrivesAndItsKitIsExtracted) {
  Start("full");
  KitReport report;
  ASSERT_EQ(DownloadKitImage(&report, true), DownloadResult::kComplete);
  ASSERT_TRUE(ExtractKitImage(&report));
  EXPECT_EQ(report.Stages(), "download:Done extraction:Done ");
  EXPECT_EQ(Compare(kitImage_, Downloaded()), "");
  // The bar spans the image; its positions only grow, to the image's end.
  ASSERT_EQ(report.ranges.front(), static_cast<int32_t>(ImageSize()));
  ASSERT_FALSE(report.positions.empty());
  int32_t last = 0;
  size_t download_positions = 0;
  for (int32_t p : report.positions) {
    if (p < last) break;  // the extraction's bar starts anew
    last = p;
    ++download_positions;
  }
  EXPECT_EQ(last, static_cast<int32_t>(ImageSize()));
  EXPECT_GE(report.serves, static_cast<int>(download_positions)) << "the page was served before every chunk";
  // The first status is the download's, the extraction's follows it, and
  // each was repainted over the background.
  ASSERT_GE(report.statuses.size(), 2u);
  EXPECT_EQ(report.statuses.front(), "IDS_DOWNLOADING 0 KB /" + std::to_string(ImageSize() / 1024) + " KB ");
  EXPECT_NE(std::find(report.statuses.begin(), report.statuses.end(), "IDS_EXTRACTISO"), report.statuses.end());
  EXPECT_GE(report.repaints, 2);
  EXPECT_TRUE(report.questions.empty());
  std::ofstream(scratch_.file("want.msi"), std::ios::binary) << disk_fixture::Pattern(40000, 11);
  EXPECT_EQ(Compare(scratch_.file("want.msi"), KitPackage("wAIKX86.msi")), "");
}

// Paused between chunks from the server in `mode`, or (`inWait`) while
// the server is silent: the bytes received stay in the file and the pause
// record names them; the resume completes the image.
void KitDownload::PauseAndResume(const std::string& mode, bool inWait) {
  Start(mode);
  // The stalling server sends the first quarter (whole 16 KiB reads of it) and then nothing.
  const int64_t quarter = static_cast<int64_t>(ImageSize() / 4 / 16384 * 16384);
  ASSERT_GE(quarter, 16384);
  KitReport paused;
  paused.pauseAt = quarter;
  paused.pauseInWait = inWait;
  ASSERT_EQ(DownloadKitImage(&paused, true), DownloadResult::kPaused);
  EXPECT_EQ(paused.Stages(), "download:Done(paused) ");
  const uint64_t kept = fs::file_size(Downloaded());
  EXPECT_EQ(kept, static_cast<uint64_t>(DownloadedBytes));
  EXPECT_GE(DownloadedBytes, quarter);
  EXPECT_LT(static_cast<uint64_t>(DownloadedBytes), ImageSize());
  if (inWait) EXPECT_EQ(DownloadedBytes, quarter) << "the pause came while the server was silent";
  EXPECT_EQ(PauseRecordValue(u"CurLen"), std::to_string(kept));
  EXPECT_EQ(PauseRecordValue(u"downloadpath"), "c:\\temp");
  EXPECT_EQ(PauseRecordValue(u"CurUrl"),
            "download.kit-vendor.example/download/8/E/9/8E9BBC64-E6F8-457C-9B8D-F6C9A16E6D6A/KB3AIK_EN.iso");

  KitReport resumed;
  ASSERT_EQ(DownloadKitImage(&resumed, false), DownloadResult::kComplete);
  EXPECT_EQ(resumed.Stages(), "download:Done ");
  ASSERT_FALSE(resumed.positions.empty());
  EXPECT_GT(resumed.positions.front(), static_cast<int32_t>(kept)) << "the resume went on from the bytes kept";
  EXPECT_EQ(Compare(kitImage_, Downloaded()), "");
}

TEST_F(KitDownload, PauseBetweenChunksKeepsTheBytesAndResumeCompletesTheImage) { PauseAndResume("full", false); }

TEST_F(KitDownload, PauseWhileTheServerIsSilentKeepsTheBytesAndResumeCompletesTheImage) {
  PauseAndResume("stall", true);
}

// Without a server the download fails in its stage; a file that is no kit
// image is said so to the page (an OK note) and fails the extraction.
TEST_F(KitDownload, FailuresEndTheirStagesAndAreSaid) {
  Start("full");
  server_->Stop();
  KitReport report;
  EXPECT_EQ(DownloadKitImage(&report, true), DownloadResult::kOffline);
  std::ofstream(Downloaded(), std::ios::binary) << std::string(300000, 'x');
  EXPECT_FALSE(ExtractKitImage(&report));
  EXPECT_EQ(report.Stages(), "download:Failed(no connection to the server) extraction:Failed(IDS_UDFNTFOUND) ");
  ASSERT_EQ(report.questions, std::vector<std::string>{"IDS_UDFNTFOUND"});
  EXPECT_EQ(report.owners.front(), JobOwner::Page);
  EXPECT_FALSE(fs::exists(KitPackage("wAIKX86.msi")));
}

}  // namespace
