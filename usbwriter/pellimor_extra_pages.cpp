/*
 * Holds Pellimor's format dialog and the source page of its wizard. FormatDriveNtfs and
 * FormatDriveFat32 fill the shared FormatRequest, run CCFormat modally and report the shared
 * FormatSucceeded flag. CSrc lists CD drives and the floppy drives A: and B:, or takes an image
 * file, and sets SourceIsoPath. Next is enabled only while DescribeIso describes that path. OnOK
 * stores the optional pass key, then moves to the next page.
 */
#include "usbwriter/pellimor_extra_pages.h"

#include "disk/disk_context.h"
#include "platform/core/process_exit.h"
#include "platform/fs/file_api.h"
#include "platform/storage/volume_api.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_map.h"
#include "program_support/language_table.h"
#include "usbwriter/branding_config.h"
#include "usbwriter/iso/iso_reader.h"
#include "usbwriter/pellimor_pages.h"
#include "usbwriter/usb_write.h"

namespace pellimor {

namespace {

bool RunFormatDialog(WCHAR letter, int32_t code, uint8_t fat32Flag) {
  // A letter outside A-Z is refused before any shared state changes.
  if (letter < u'A' || letter > u'Z') return false;
  FormatRequest = FormatRequestRecord{};
  FormatRequest.fileSystemCode = code;
  FormatRequest.driveIndex = letter - u'A';
  FormatRequest.fat32Flag = fat32Flag;
  // Cleared before the dialog runs, so a dialog that ends without setting it reads as failure.
  FormatSucceeded = 0;
  CCFormat dialog;
  dialog.DoModal();
  return FormatSucceeded != 0;
}

}  // namespace

CCFormat::CCFormat(CWnd* parent) : ::CCFormat(IDD, parent) {}

BOOL CCFormat::OnInitDialog() {
  ::CCFormat::OnInitDialog();
  CString title = LookupString(u"IDS_FORMATTING");
  // For driveIndex 4 the title ends in "E:".
  title.AppendChar(static_cast<WCHAR>(u'A' + FormatRequest.driveIndex));
  title += u":";
  SetWindowText(title);
  SetDlgItemText(IDCANCEL, LookupString(u"IDS_CANCEL"));
  return TRUE;
}

void CCFormat::OnCancel() {
  // Marks the run done and cancelled, then ends the dialog without calling the base class's
  // OnCancel.
  cancelled_ = true;
  FormatDone = 1;
  EndDialog(IDCANCEL);
}

bool FormatDriveNtfs(WCHAR letter) { return RunFormatDialog(letter, FS_NTFS, 0); }

bool FormatDriveFat32(WCHAR letter) { return RunFormatDialog(letter, 12, 1); }

}  // namespace pellimor

// ---- source page ----

BEGIN_MESSAGE_MAP(CSrc, CDialog)
  ON_CBN_SELCHANGE(CSrc::kDriveCombo, &CSrc::OnSelectDrive)
  ON_BN_CLICKED(CSrc::kImageButton, &CSrc::OnChooseImage)
  ON_BN_CLICKED(CSrc::kPassKeyCheck, &CSrc::OnPassKeyCheck)
  ON_BN_CLICKED(CSrc::kBack, &CSrc::OnBack)
END_MESSAGE_MAP()

CSrc::CSrc(CWnd* parent) : CDialog(IDD, parent), WizardPage(IDD) {}

void CSrc::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, kDriveCombo, drives_);
}

BOOL CSrc::OnInitDialog() {
  CDialog::OnInitDialog();
  SetPageIcon(this);
  SetWindowText(LookupString(u"IDS_CAPTION"));
  SetHeadingFonts(this, &titleFont_, &textFont_);
  SetDlgItemText(pellimor_header::kTitle, LookupString(u"IDS_SRCTITLE"));
  SetDlgItemText(pellimor_header::kSubtitle, LookupString(u"IDS_SRCTITLE1"));
  SetDlgItemText(kDriveLabel, LookupString(u"IDS_SRCDRIVE"));
  SetDlgItemText(kImageButton, LookupString(u"IDS_SRCFILE"));
  SetDlgItemText(kDescriptionLabel, LookupString(u"IDS_CONFIRM"));
  SetDlgItemText(kPassKeyCheck, LookupString(u"IDS_PASSKEY"));
  SetDlgItemText(IDOK, LookupString(u"IDS_NXT"));
  SetDlgItemText(IDCANCEL, LookupString(u"IDS_CANCEL"));
  SetDlgItemText(kBack, LookupString(u"IDS_BK"));
  drives_.ResetContent();
  // Row 0 is this prompt, so driveRoots_[k] belongs to combo row k + 1, the index OnSelectDrive
  // relies on.
  drives_.AddString(LookupString(u"IDS_SRCSELECT"));
  int rows = 0;
  DWORD letters = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(letters & (1u << i))) continue;
    CString root;
    root.AppendChar(static_cast<WCHAR>(u'A' + i));
    root += u":\\";
    UINT type = GetDriveTypeW(root);
    CString row;
    if (type == DRIVE_CDROM) {
      row = u"CD Drive: ";
    } else if (type == DRIVE_REMOVABLE && i < 2) {
      row = u"Floppy Drive: ";
    } else {
      continue;
    }
    row += root.Left(2);
    drives_.AddString(row);
    // Kept as "D:" without the backslash, ready to be joined to the device prefix.
    driveRoots_[rows++] = root.Left(2);
  }
  drives_.SetCurSel(0);
  if (CEdit* key = static_cast<CEdit*>(GetDlgItem(kPassKeyEdit))) {
    key->LimitText(kPassKeyLength);
    key->EnableWindow(FALSE);
  }
  // The pass key and Next start cleared until a readable image is chosen.
  PassKey.Empty();
  if (CWnd* next = GetDlgItem(IDOK)) next->EnableWindow(FALSE);
  return TRUE;
}

bool CSrc::ShowDescription() {
  // An empty path gives an empty description, which disables Next; the return value says whether
  // the image could be described.
  CString description = SourceIsoPath.IsEmpty() ? CString() : DescribeIso();
  SetDlgItemText(kDescription, description);
  if (CWnd* next = GetDlgItem(IDOK)) next->EnableWindow(!description.IsEmpty());
  return !description.IsEmpty();
}

void CSrc::OnSelectDrive() {
  int row = drives_.GetCurSel();
  // Row 0 (the prompt) and -1 (no selection) both clear the source.
  if (row < 1) {
    SourceIsoPath.Empty();
    ShowDescription();
    return;
  }
  // The disc itself, read as an image through its volume device.
  SourceIsoPath = u"\\\\.\\" + driveRoots_[row - 1];
  if (!ShowDescription()) {
    // Cleared so OnOK will not go on with a drive that could not be read.
    SourceIsoPath.Empty();
    MessageBoxW(GetSafeHwnd(), u"No CD or DVD is found. Please insert the disc and try it again",
                LookupString(u"IDS_PRODNAME"), MB_OK);
  }
}

void CSrc::OnChooseImage() {
  // The drive list returns to the prompt, so a drive and a file are never both shown as chosen.
  drives_.SetCurSel(0);
  ChooseIsoFile();
  // Whatever path ChooseIsoFile leaves is kept only if it can be described.
  if (!ShowDescription()) SourceIsoPath.Empty();
}

void CSrc::OnPassKeyCheck() {
  bool on = IsDlgButtonChecked(kPassKeyCheck) == BST_CHECKED;
  if (CWnd* key = GetDlgItem(kPassKeyEdit)) key->EnableWindow(on);
}

void CSrc::OnOK() {
  // Enter with no usable image does nothing.
  if (SourceIsoPath.IsEmpty()) return;
  PassKey.Empty();
  if (IsDlgButtonChecked(kPassKeyCheck) == BST_CHECKED) {
    GetDlgItemText(kPassKeyEdit, PassKey);
    PassKey = PassKey.Left(kPassKeyLength);
  }
  // The page's dialog ends before the wizard moves on.
  EndDialog(IDOK);
  GoNext(nullptr);
}

void CSrc::OnBack() {
  EndDialog(IDCANCEL);
  GoBack(nullptr);
}

void PushSourcePage(WizardRunner& wizard) {
  wizard.Push<CSrc>({.next = CThird::IDD, .back = CPellimorDlg::IDD});
}

void CSrc::OnCancel() {
  EndDialog(IDCANCEL);
  // Cancel on this page ends the whole program with exit code 0.
  ExitProcess(0);
}
