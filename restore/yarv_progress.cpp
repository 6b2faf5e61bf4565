#include <algorithm>
#include <ctime>

#include "disk/disk_tables.h"
#include "disk/listed_disks.h"
#include "disk/volume_formatter.h"
#include "platform/core/fresh_state.h"
#include "platform/core/text.h"
#include "platform/fs/file_api.h"
#include "platform/ui/message_map.h"
#include "program_support/boot_ini_fix.h"
#include "program_support/message_pump.h"
#include "program_support/running_system.h"
#include "restore/yarv_app.h"
#include "restore/yarv_pages.h"
#include "restore/yarv_settings.h"
#include "restore/yarv_state.h"

RestoreRunRecord RestoreRun;
bool ProgressPageOpen = false;
DRUM_FRESH_STATE(RestoreRun, ProgressPageOpen);

namespace {

CString LocalTimeText(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  localtime_r(&t, &parts);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &parts);
  return CString(platform::to_utf16(text).c_str());
}

CString SpanText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  CString text;
  text.Format(u"%02d:%02d:%02d", static_cast<int>(seconds / 3600 % 24), static_cast<int>(seconds / 60 % 60),
              static_cast<int>(seconds % 60));
  return text;
}

bool HasDiskItems() { return Archive().disk_records().size() > 1; }

CString ArchiveItemText() { return YarvText(HasDiskItems() ? 621 : 623); }

CString SelectedContentsText() {
  CString text;
  const auto& files = Archive().file_records();
  for (int k = 1; k < static_cast<int>(files.size()); ++k) {
    if (files[k].selection < 0) continue;
    text += CString(u"  ") + YarvText(523) + u":  " + Archive().FilePath(k).c_str() + u"," +
            FormatSizeText(files[k].size / 512) + u"\r\n";
  }
  const auto& folders = Archive().folder_records();
  for (int i = 1; i < static_cast<int>(folders.size()); ++i) {
    if (folders[i].kind <= 10) continue;
    text += CString(u"  ") + YarvText(500) + u": " + Archive().FolderPath(i).c_str() + u" " +
            (folders[i].size == -2 ? CString() : FormatSizeText(folders[i].size / 512)) + u"\r\n";
  }
  const auto& disks = Archive().disk_records();
  for (int j = 1; j < static_cast<int>(disks.size()); ++j) {
    if (disks[j].kind < 0) continue;
    CString line;
    if (disks[j].is_whole_disk()) {
      line.Format(u"  %s%d: ", YarvText(519).GetString(), disks[j].disk_number);
    } else {
      line.Format(u"  %s %c: ", YarvText(500).GetString(),
                  disks[j].drive_text.empty() ? u'?' : static_cast<wchar_t>(disks[j].drive_text[0]));
    }
    text += line + FormatSizeText(disks[j].extent_sectors()) + u"\r\n";
  }
  return text;
}

CString DestinationText(const CString& selected) {
  const auto& disks = Archive().disk_records();
  if (disks.size() > 1) {
    if (!DestinationDescription.IsEmpty()) return DestinationDescription;
    CString text;
    if (!disks[1].is_whole_disk()) {
      text.Format(u"%s%d %s(%s)", YarvText(603).GetString(), disks[1].disk_number,
                  YarvText(disks.back().is_whole_disk() ? 519 : 500).GetString(), disks.back().drive_text.c_str());
      return text;
    }
    for (size_t j = 1; j < disks.size(); ++j) {
      CString part;
      part.Format(u" %s %d", YarvText(disks[j].is_whole_disk() ? 519 : 500).GetString(), disks[j].disk_number);
      text += part;
    }
    return text;
  }
  const auto& folders = Archive().folder_records();
  if (folders.size() > 1 && folders[1].kind > 10) return DestinationDescription.IsEmpty() ? selected : DestinationDescription;
  return DestinationDescription.IsEmpty() ? CString(u"\r\n  ") : DestinationDescription + u"\\" + u"\r\n  ";
}

// Where files and folders go: the chosen folder, or the drive a file-level
// partition goes to; empty for their stored paths. The drive is the one the
// chosen row names ("DATA(F:)"), never a drive left from a choice the user
// took back by choosing the original location.
std::u16string FileDestination() {
  const auto& folders = Archive().folder_records();
  const CString chosen = DestinationDescription;
  if (folders.size() > 1 && folders[1].is_partition() && chosen.GetLength() >= 3 && chosen.Right(2) == u":)")
    return chosen.Mid(chosen.GetLength() - 3, 2).GetString();
  return chosen.GetString();
}

// A file-level partition's volume is formatted before its files are
// restored onto it: FAT32 kinds with FAT32 (quick), others with NTFS (full).
// Outside WinPE an NTFS volume on A: to C: is not formatted, nor, whatever
// its letter, a drive the running Windows needs (its Windows drive, its boot
// drive, the active partition of its disk): the files are restored into it
// as it is. False (with the reason in the report) when the
// volume cannot be formatted, and then nothing is restored there.
bool FormatRestoreTarget(CRestoreProgress& page, const CString& drive, int8_t kind, restore::RestoreReport& report) {
  const char16_t letter = drive.IsEmpty() ? 0 : static_cast<char16_t>(drive[0] & ~0x20);
  auto refuse = [&](const std::string& why) {
    report.errors.push_back(why);
    ++report.items_failed;
    return false;
  };
  if (letter < u'A' || letter > u'Z' || drive.GetLength() < 2 || drive[1] != u':')
    return refuse("the partition's drive \"" + platform::to_utf8(drive.GetString()) + "\" names no volume to format");
  // The archive's own volume is never formatted: it would be read from afterwards.
  if (!ProgramPath.IsEmpty() && (ProgramPath[0] & ~0x20) == letter)
    return refuse(std::string("the partition ") + static_cast<char>(letter) + ": holds the archive itself");
  const bool fat32 = kind == 11 || kind == 13;
  if (!fat32 && letter < u'D' && !WinPeMode) return true;
  if (IsRunningSystemDrive(letter)) return true;
  if (CWnd* busy = page.GetDlgItem(CRestoreProgress::kStatus)) busy->ShowWindow(SW_SHOW);
  PumpMessages(page.GetSafeHwnd());
  const int32_t index = letter - u'A';
  const uint8_t formatted = fat32 ? FormatFatVolume(index, 1, 1) : FormatNtfsVolume(index, 0, 0);
  if (CWnd* busy = page.GetDlgItem(CRestoreProgress::kStatus)) busy->ShowWindow(SW_HIDE);
  if (!formatted) return refuse(std::string("the partition ") + static_cast<char>(letter) + ": could not be formatted");
  return true;
}

// The model of the destination disk as the machine lists it, without blanks around.
CString ListedModelOfDisk(PhysicalDiskNumber disk) {
  CString model = ListedModel(ListedIndexOfPhysical(disk));
  model.Trim();
  return model;
}

// Whether two model texts name the same model. Blanks do not count: a
// model is its vendor and product texts, which archives store as they were
// read, padded or run together ("ACMETest Disk"), while the machine now
// joins them with one blank ("ACME Test Disk").
bool SameModelText(const CString& a, const CString& b) {
  CString x = a, y = b;
  x.Remove(u' ');
  y.Remove(u' ');
  return x == y;
}

// Marks the partition behind `drive` ("E:") as the active one of its disk.
// A logical drive or a disk without a table is left alone.
void ActivateRestoredVolume(const CString& drive, JobReport* job, restore::RestoreReport& report) {
  const char16_t letter = drive.IsEmpty() ? 0 : drive[0];
  const PhysicalDiskNumber disk = LetterPhysicalDisk(letter);
  int64_t start = 0, length = 0;
  int32_t slot = -1;
  if (disk.is_none() || !QueryLetterPartition(letter, start, length) ||
      restore::MakePartitionActive(disk, start, job, slot) == restore::ActivateResult::Failed) {
    report.errors.push_back("the partition " + platform::to_utf8(drive.Left(2).GetString()) +
                            " could not be made active");
    ++report.items_failed;
  }
}

}  // namespace

CString RestoreContentsText() {
  const restore::ArchiveHeader& h = Archive().header();
  CString text = u"\r\n";
  auto line = [&](UINT label, const CString& value) { text += YarvText(label) + u": " + value + u"\r\n"; };
  RestoreRun.ArchiveItemLine = ArchiveItemText();
  line(466, Archive().catalog_path().c_str());
  line(624, LocalTimeText(h.backup_time));
  line(625, RestoreRun.ArchiveItemLine);
  line(626, ArchiveTypeText(h.type));
  line(448, CompressionText(h.compression));
  line(449, EncryptionText(h.encrypted));
  line(541, EncryptionText(static_cast<uint8_t>(h.split & 0xFF)));
  line(472, FormatSizeText(h.total_sectors));
  line(446, h.description.c_str());
  CString selected = SelectedContentsText();
  if (selected.IsEmpty()) selected = CurrentContentsLine;
  text += YarvText(627) + u":" + (SelectionText.IsEmpty() ? selected : SelectionText) + u"\r\n";
  CString destination = DestinationText(selected);
  if (selected.GetLength() >= 5 && selected.Right(5) == u":  \r\n") destination = CurrentContentsLine;
  if (destination.Left(2) == u"\r\n") destination = YarvText(799);
  RestoreRun.SummaryDestinationText = destination;
  text += YarvText(628) + u": " + destination + u"\r\n";
  return text;
}

// ---- progress page ----

BEGIN_MESSAGE_MAP(CRestoreProgress, CDialog)
  ON_BN_CLICKED(CRestoreProgress::kRestoreNow, &CRestoreProgress::OnRestoreNow)
  ON_BN_CLICKED(CRestoreProgress::kBack, &CRestoreProgress::OnBack)
  ON_EN_SETFOCUS(yarv_header::kTitle, &CRestoreProgress::OnTitleFocus)
  ON_EN_SETFOCUS(yarv_header::kSubtitle, &CRestoreProgress::OnTitleFocus)
  ON_WM_QUERYENDSESSION()
END_MESSAGE_MAP()

CRestoreProgress::CRestoreProgress(CWnd* parent) : CDialog(IDD, parent), WizardPage(IDD) { ProgressPageOpen = true; }
CRestoreProgress::~CRestoreProgress() { ProgressPageOpen = false; }

void CRestoreProgress::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, kBar, bar_);
}

BOOL CRestoreProgress::OnInitDialog() {
  CDialog::OnInitDialog();
  UseLanguageLibrary();
  SetTitleFonts(*this, titleFont_, subtitleFont_);
  SetWindowText(YarvText(422));
  SetDlgItemText(yarv_header::kTitle, YarvText(423));
  SetDlgItemText(yarv_header::kSubtitle, YarvText(424));
  SetDlgItemText(kIntro, YarvText(309) + YarvText(310));
  SetDlgItemText(kContentsGroup, YarvText(618));
  SetDlgItemText(kProgressGroup, YarvText(225));
  SetDlgItemText(kRemainingLabel, YarvText(226));
  SetDlgItemText(kElapsedLabel, YarvText(227));
  SetDlgItemText(kRestoringLabel, YarvText(314));
  SetDlgItemText(kTotalLabel, YarvText(612));
  SetDlgItemText(kAvailableLabel, YarvText(729));
  SetDlgItemText(kRestoreNow, YarvText(605));
  SetDlgItemText(kHide, YarvText(232));
  SetDlgItemText(IDCANCEL, YarvText(107));
  SetDlgItemText(kBack, YarvText(113));
  SetDlgItemText(kStatus, YarvText(744));
  ProgressStarted = false;
  BootIniFixRegistered = false;
  RestoreRun = RestoreRunRecord{};
  SetDlgItemText(kContents, RestoreContentsText());
  SetDlgItemText(kTotal, FormatSizeText(Archive().header().total_sectors));
  available_ = AvailableSectors();
  ShowFreeSpace(0);
  return TRUE;
}

int64_t CRestoreProgress::AvailableSectors() {
  // Files and folders: the drive of the chosen folder, else of the first
  // selected item's own path.
  std::u16string drive = FileDestination();
  if (drive.empty()) {
    const auto& files = Archive().file_records();
    for (size_t k = 1; k < files.size() && drive.empty(); ++k)
      if (files[k].selection >= 0) drive = Archive().FilePath(static_cast<int>(k));
    const auto& folders = Archive().folder_records();
    for (size_t i = 1; i < folders.size() && drive.empty(); ++i)
      if (folders[i].kind >= 0) drive = Archive().FolderPath(static_cast<int>(i));
  }
  if (drive.size() >= 2 && drive[1] == u':') {
    const std::u16string root = drive.substr(0, 2) + u"\\";
    DWORD per_cluster = 0, bytes = 0, free_clusters = 0, clusters = 0;
    if (!GetDiskFreeSpaceW(root.c_str(), &per_cluster, &bytes, &free_clusters, &clusters)) return -1;
    return static_cast<int64_t>(per_cluster) * free_clusters * (bytes / 512);
  }
  // Disks and partitions: the room of the first selected item's destination.
  const auto& disks = Archive().disk_records();
  for (size_t j = 1; j < disks.size(); ++j) {
    if (disks[j].kind < 0) continue;
    if (j >= DiskItemTargets.size() || DiskItemTargets[j].TargetDisk.is_none()) return -1;
    const restore::DiskTarget& target = DiskItemTargets[j];
    if (target.size_sectors > 0) return target.size_sectors;
    const uint64_t size = ListedSize(ListedIndexOfPhysical(target.TargetDisk));
    return size > static_cast<uint64_t>(target.TargetStart) ? static_cast<int64_t>(size) - target.TargetStart : -1;
  }
  return -1;
}

// The room left: what the page found at the start, less what was written.
void CRestoreProgress::ShowFreeSpace(int64_t done) {
  if (available_ < 0) {
    SetDlgItemText(kAvailable, u"-");
    return;
  }
  const int64_t RemainingSpace = std::max<int64_t>(available_ - done, 0);
  SetDlgItemText(kAvailable, FormatSizeText(RemainingSpace));
}

void CRestoreProgress::OnTitleFocus() {
  if (CWnd* group = GetDlgItem(kProgressGroup)) group->SetFocus();
}

BOOL CRestoreProgress::OnQueryEndSession() { return AllowEndSession(GetSafeHwnd()) ? TRUE : FALSE; }

void CRestoreProgress::OnRestoreNow() {
  PasskeyAttempts = 0;
  if (Archive().header().encrypted) {
    UseOwnModule();
    CEncryption passkey(nullptr);
    passkey.DoModal();
    UseLanguageLibrary();
  }
  RestoreRun.RestoreCancelled = false;
  for (int id : {kBack, kRestoreNow})
    if (CWnd* button = GetDlgItem(id)) button->EnableWindow(FALSE);
  if (CWnd* busy = GetDlgItem(kRestoringLabel)) busy->ShowWindow(SW_SHOW);
  if (PasskeyAttempts == -1) {
    UseOwnModule();
    EndDialog(IDCANCEL);
    return;
  }
  RestoreRunning = true;
  RunRestore();
  RestoreRunning = false;
}

void CRestoreProgress::ShowCopied(uint64_t units) {
  const int64_t done = static_cast<int64_t>(units);
  shown_ = done;
  if (bar_.GetSafeHwnd()) bar_.SetPos(static_cast<int>(std::min<int64_t>(done, INT32_MAX)));
  ProgressStarted = true;
  SetDlgItemText(kRestored, FormatSizeText(done));
  ShowFreeSpace(done);
  const int64_t elapsed = static_cast<int64_t>(std::time(nullptr)) - RestoreRun.RestoreStartTime;
  SetDlgItemText(kElapsed, SpanText(elapsed));
  if (done > 0) {
    const double estimate = static_cast<double>(elapsed) * Archive().header().total_sectors / static_cast<double>(done);
    SetDlgItemText(kRemaining,
                   estimate >= static_cast<double>(elapsed) ? SpanText(static_cast<int64_t>(estimate) - elapsed)
                                                            : SpanText(elapsed));
  }
}

// The pump waits for the first block counted, as the remaining time does.
void CRestoreProgress::Serve() {
  if (shown_ > 0) PumpMessages(GetSafeHwnd());
}

bool CRestoreProgress::IsCancelled() { return RestoreRun.RestoreCancelled; }

JobAnswer CRestoreProgress::Ask(const JobQuestion& question) {
  if (question.kind == JobAsk::YesAllNoCancel) {
    // The overwrite prompt about the file the question names.
    OverwritePromptText = YarvText(673) + u"\r\n" + question.text + u"\r\n" + YarvText(674);
    UseOwnModule();
    CBit prompt(nullptr);
    prompt.DoModal();
    UseLanguageLibrary();
    switch (OverwriteChoice) {
      case 1: return JobAnswer::Yes;
      case 2: return JobAnswer::YesToAll;
      case 3: return JobAnswer::No;
      default: return JobAnswer::Cancel;
    }
  }
  const CString text = question.textId ? YarvText(question.textId) : question.text;
  if (question.kind == JobAsk::YesNo)
    return YarvMessage(GetSafeHwnd(), text, MB_YESNO | MB_ICONINFORMATION) == IDYES ? JobAnswer::Yes : JobAnswer::No;
  YarvMessage(GetSafeHwnd(), text, MB_OK);
  return JobAnswer::Ok;
}

void CRestoreProgress::RunRestore() {
  restore::RestoreReport& report = RestoreRun.report;
  FolderChooserPath = GetParentPath(CString(Archive().catalog_path().c_str()));
  const restore::ArchiveResult opened = Archive().OpenArchiveChain([this](const std::u16string& volume) {
    // A missing volume: the user finds its folder, or cancels the run.
    CString ask = YarvText(687);
    ask += u"\r\n";
    ask += volume.c_str();
    if (YarvMessage(GetSafeHwnd(), ask, MB_OKCANCEL | MB_ICONINFORMATION) != IDOK)
      return std::optional<std::u16string>();
    do {
      UseOwnModule();
      CBit1 chooser(nullptr);
      const INT_PTR answer = chooser.DoModal();
      UseLanguageLibrary();
      if (answer != IDOK) return std::optional<std::u16string>();
    } while (FolderChooserPath.IsEmpty());
    return std::optional<std::u16string>(FolderChooserPath.GetString());
  });
  if (CWnd* hidden = GetDlgItem(kArchiveName)) hidden->SetWindowText(Archive().archive_name().c_str());
  if (bar_.GetSafeHwnd()) {
    bar_.SetRange32(0, std::max(1, Archive().header().total_sectors));
    bar_.SetPos(0);
  }
  RestoreRun.RestoreStartTime = static_cast<int64_t>(std::time(nullptr));

  shown_ = 0;

  if (opened != restore::ArchiveResult::Ok) {
    if (opened == restore::ArchiveResult::VolumeCancelled) report.cancelled = true;
    report.errors.push_back(Archive().error_detail());
    ++report.items_failed;
  } else {
    // Every selected disk and partition item is checked before anything of
    // the run is written: its target, and that every unit of it has its
    // source in the archive (in a chain: in one of its members), whole in
    // the archive's files. One that fails leaves every disk and file as it was.
    const auto& disks = Archive().disk_records();
    bool checked = true;
    if (disks.size() > 1) {
      Archive().set_member_count(Archive().chain_index() + 1);
      if (Archive().LoadBlockTable() != restore::ArchiveResult::Ok) {
        if (Archive().last_result() == restore::ArchiveResult::VolumeCancelled) report.cancelled = true;
        report.errors.push_back(Archive().error_detail());
        ++report.items_failed;
        checked = false;
      }
      for (int j = 1; checked && j < static_cast<int>(disks.size()) && !report.cancelled; ++j)
        if (disks[j].kind >= 0 &&
            !restore::CheckDiskItem(Archive(), j,
                                    j < static_cast<int>(DiskItemTargets.size()) ? DiskItemTargets[j]
                                                                                : restore::DiskTarget{},
                                    report))
          checked = false;
    }
    std::u16string folder = FileDestination();
    Archive().set_member_count(Archive().chain_index());
    if (checked && !report.cancelled) restore::RestoreFiles(Archive(), folder, this, report);
    const auto& folders = Archive().folder_records();
    bool folders_go = checked;
    if (checked && folders.size() > 1 && folders[1].is_partition() && folders[1].kind >= 0 &&
        !report.RestoreStopped && !report.cancelled) {
      // At the original place the partition's own drive.
      CString drive = folder.empty() ? CString(Archive().FolderPath(1).c_str()).Left(2) : CString(folder.c_str()).Left(2);
      folders_go = FormatRestoreTarget(*this, drive, folders[1].kind, report);
      if (folder.empty()) folder = drive.GetString();
    }
    if (folders_go) {
      restore::RestoreBasicPartition(Archive(), folder, this, report);
      // A partition backed up file by file as an active one is made active again.
      if (folders.size() > 1 && folders[1].is_partition() && folders[1].kind >= 13 && !report.cancelled &&
          !report.RestoreStopped)
        ActivateRestoredVolume(CString(folder.c_str()), this, report);
    }
    if (checked && disks.size() > 1 && !report.cancelled && !report.RestoreStopped) RestorePartitions(report);
    Archive().CloseChainMembers();
  }
  RestoreRun.RestoreCancelled = RestoreRun.RestoreCancelled || report.cancelled;
  if (report.message_text) {
    CString told = report.message_prefix.c_str();
    if (!told.IsEmpty()) told += u" ";
    YarvMessage(GetSafeHwnd(), told + YarvText(static_cast<UINT>(report.message_text)), MB_OK);
  }
  if (!report.errors.empty()) {
    CString all;
    for (const std::string& e : report.errors) all += CString(u"\r\n") + platform::to_utf16(e).c_str();
    CString message;
    message.Format(YarvText(900).GetString(), all.GetString());
    if (!report.succeeded() || report.items_failed) YarvMessage(GetSafeHwnd(), message, MB_OK | MB_ICONEXCLAMATION);
  }
  if (report.RestoreStopped) {
    if (CWnd* back = GetDlgItem(kBack)) back->EnableWindow(FALSE);
    return;
  }
  UseOwnModule();
  EndDialog(IDCANCEL);
  GoNext(nullptr);
}

// The disk pass: every selected disk and partition item, each confirmed
// before its target is touched, onto the place Start's checks gave it.
void CRestoreProgress::RestorePartitions(restore::RestoreReport& report) {
  const auto& disks = Archive().disk_records();
  Archive().set_member_count(Archive().chain_index() + 1);
  for (int j = 1; j < static_cast<int>(disks.size()) && !report.cancelled; ++j) {
    if (disks[j].kind < 0) continue;
    // Each item is confirmed before its target is touched; a No ends the run there.
    if (YarvMessage(GetSafeHwnd(), YarvText(disks[j].kind <= 1 ? 675 : 629), MB_YESNO | MB_ICONINFORMATION) !=
        IDYES) {
      report.cancelled = true;
      break;
    }
    if (!restore::RestoreDiskItem(Archive(), j, DiskItemTargets.at(j), this, report)) continue;
    RestoreRun.DiskRestoreDone = true;
    if (disks[j].kind <= 4) RestoreRun.RestoreOutcome = 8;
    else if (disks[j].kind == 6) RestoreRun.RestoreOutcome = BootIniFixRegistered ? 9 : 12;
    else RestoreRun.RestoreOutcome = 10;
    // A system partition on another model of disk: Windows takes a new disk signature.
    if (disks[j].kind == 6 && report.made_active &&
        !SameModelText(CString(disks[1].model.c_str()), ListedModelOfDisk(DiskItemTargets[j].TargetDisk))) {
      if (ClearDiskSignature(DiskItemTargets[j].TargetDisk)) RestoreRun.RestoreOutcome = 9;
      else report.errors.push_back("the disk signature of the destination could not be cleared");
    }
  }
}

void CRestoreProgress::OnCancel() {
  const bool asked_570 = ProgressStarted && HasDiskItems();
  if (YarvMessage(GetSafeHwnd(), YarvText(asked_570 ? 570 : 798), MB_YESNO | MB_ICONINFORMATION) == IDNO) return;
  RestoreRun.RestoreCancelled = true;
  UseOwnModule();
  EndDialog(IDCANCEL);
}

void CRestoreProgress::OnBack() {
  UseOwnModule();
  EndDialog(IDCANCEL);
  GoBack(nullptr);
}

// ---- summary ----

BEGIN_MESSAGE_MAP(CRestoreProgressSummary, CDialog)
  ON_BN_CLICKED(CRestoreProgressSummary::kFinish, &CRestoreProgressSummary::OnFinish)
END_MESSAGE_MAP()

CRestoreProgressSummary::CRestoreProgressSummary(CWnd* parent) : CDialog(IDD, parent) {}

BOOL CRestoreProgressSummary::OnInitDialog() {
  CDialog::OnInitDialog();
  UseLanguageLibrary();
  SetTitleFonts(*this, titleFont_, subtitleFont_);
  const restore::ArchiveHeader& h = Archive().header();
  SetWindowText(YarvText(425));
  SetDlgItemText(yarv_header::kTitle, YarvText(426));
  SetDlgItemText(yarv_header::kSubtitle, YarvText(427));
  SetDlgItemText(kGroup, YarvText(318));
  SetDlgItemText(kArchiveNameLabel, YarvText(316));
  SetDlgItemText(kArchiveSizeLabel, YarvText(782));
  SetDlgItemText(kBackupTimeLabel, YarvText(783));
  SetDlgItemText(kArchiveTypeLabel, YarvText(218));
  SetDlgItemText(kTotalTimeLabel, YarvText(237));
  SetDlgItemText(kDestinationLabel, YarvText(695));
  SetDlgItemText(kItemLabel, YarvText(696));
  SetDlgItemText(kStatusLabel, YarvText(615));
  SetDlgItemText(kBack, YarvText(113));
  SetDlgItemText(kNext, YarvText(112));
  SetDlgItemText(kFinish, YarvText(173));
  SetDlgItemText(IDCANCEL, YarvText(107));
  SetDlgItemText(kArchiveName, Archive().catalog_path().c_str());
  SetDlgItemText(kArchiveSize, FormatSizeText(h.total_sectors));
  SetDlgItemText(kBackupTime, LocalTimeText(h.backup_time));
  SetDlgItemText(kArchiveType, ArchiveTypeText(h.type));
  SetDlgItemText(kDestination, RestoreRun.SummaryDestinationText);
  SetDlgItemText(kItem, RestoreRun.ArchiveItemLine);
  SetDlgItemText(kTotalTime, SpanText(static_cast<int64_t>(std::time(nullptr)) - RestoreRun.RestoreStartTime));
  // A run with failed items is no success, whether or not it was cancelled;
  // one that restored nothing at all stopped before it began.
  const restore::RestoreReport& report = RestoreRun.report;
  const bool nothing = report.items_failed > 0 && report.items_restored == 0;
  const UINT status = RestoreRun.RestoreCancelled || nothing ? 617 : report.items_failed ? 902 : 616;
  SetDlgItemText(kStatus, YarvText(status));
  return TRUE;
}

void CRestoreProgressSummary::OnFinish() {
  if (!RestoreRun.DiskRestoreDone || RestoreRun.RestoreCancelled) {
    UseOwnModule();
    EndDialog(IDCANCEL);
    return;
  }
  UINT text = 810;
  bool restart = true;
  if (RestoreRun.RestoreOutcome == 8) {
    text = WinPeMode ? 816 : 806;
    restart = false;
  } else if (RestoreRun.RestoreOutcome == 9) {
    text = WinPeMode ? 817 : 807;
  }
  AfxMessageBox(YarvText(text), MB_OK);
  if (WinPeMode) return;
  ShutDownMachine(restart);
  UseOwnModule();
  EndDialog(IDCANCEL);
}
