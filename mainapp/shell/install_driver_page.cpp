/*
 * Runs the driver page. OnInitDialog labels it from the language table and disables Install.
 * Browse puts the chosen .inf file into the shared driverInfPath and driverInfName and enables
 * Install for a path ending in "inf". Install runs kDriverLoader with that path: success shows a
 * message and closes the page with IDOK, failure shows a message and leaves the page open for
 * another try. Cancel ends the page with IDCANCEL.
 */
#include "mainapp/shell/install_driver_page.h"

#include "platform/core/fresh_state.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_map.h"
#include "program_support/language_table.h"
#include "program_support/process_runners.h"
#include "program_support/shell_state.h"

// These keep the last choice after the page closes. The page's own path field is filled only by
// Browse, and a new page starts with Install disabled.
CString driverInfPath;
CString driverInfName;
DRUM_FRESH_STATE(driverInfPath, driverInfName);

BEGIN_MESSAGE_MAP(CInstallDriver, CDialog)
  ON_BN_CLICKED(kInstallButton, &CInstallDriver::OnInstallDriver)
  ON_BN_CLICKED(IDCANCEL, &CInstallDriver::OnClose)
  ON_BN_CLICKED(kBrowseButton, &CInstallDriver::OnBrowseDriver)
END_MESSAGE_MAP()

CInstallDriver::CInstallDriver(CWnd* parent) : CDialog(IDD, parent) {}

BOOL CInstallDriver::OnInitDialog() {
  CDialog::OnInitDialog();
  // The icon resource has the number of the menu command that opens the page.
  icon_ = LoadIconW(AfxGetInstanceHandle(), reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(kPageIcon)));
  SetIcon(icon_, TRUE);
  SetIcon(icon_, FALSE);
  if (CWnd* install = GetDlgItem(kInstallButton)) install->EnableWindow(FALSE);
  SetPageHeaderFonts(*this, header_fonts_);
  const CString caption = LookupString(u"IDS_InstallDrvCAP");
  SetWindowText(caption);
  SetDlgItemText(kTitle, caption);
  SetDlgItemText(kSubtitle, LookupString(u"IDS_InstallDrvH1"));
  SetDlgItemText(kInstruction, LookupString(u"IDS_InstallDrvDesc"));
  SetDlgItemText(kBrowseButton, LookupString(u"IDS_Browse"));
  SetDlgItemText(kInstallButton, LookupString(u"IDS_InstallDrv"));
  SetDlgItemText(IDCANCEL, LookupString(u"IDS_Cancel"));
  return TRUE;
}

void CInstallDriver::OnBrowseDriver() {
  // A cancelled picker clears both globals, so the path field is emptied as well.
  CFileDialog picker(TRUE, nullptr, nullptr, OFN_HIDEREADONLY, u"Driver Files (*.inf)|*.inf|", nullptr);
  if (picker.DoModal() == IDOK) {
    driverInfPath = picker.GetPathName();
    driverInfName = picker.GetFileName();
  } else {
    driverInfPath = CString();
    driverInfName = CString();
  }
  SetDlgItemText(kPathField, driverInfPath);
  // Exactly a lower-case "inf" ending enables the install; nothing disables it.
  const int length = driverInfPath.GetLength();
  if (length >= 3 && driverInfPath.Mid(length - 3) == CString(u"inf")) {
    if (CWnd* install = GetDlgItem(kInstallButton)) install->EnableWindow(TRUE);
  }
}

void CInstallDriver::OnInstallDriver() {
  // The loader string ends in a blank so the path follows as its argument; only a true result is
  // treated as a successful load.
  if (RunProcessAndWait(kDriverLoader, driverInfPath)) {
    MessageBoxW(GetSafeHwnd(), LookupString(u"IDS_RAIDDriverLoadSuccess"), ShellState.messageCaption, MB_OK);
    EndDialog(IDOK);
  } else {
    MessageBoxW(GetSafeHwnd(), LookupString(u"IDS_RAIDDriverLoadFail"), ShellState.messageCaption, MB_OK);
  }
}
