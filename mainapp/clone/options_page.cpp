/*
 * Holds the scan, verify and change-SID check boxes. OnInitDialog loads them from CloneSettings,
 * and Next or Enter writes all three back before moving on. Back moves to the previous page and
 * leaves CloneSettings unchanged.
 */
#include "mainapp/clone/options_page.h"

#include "mainapp/records/clone_settings.h"
#include "platform/ui/message_map.h"
#include "program_support/language_table.h"

BEGIN_MESSAGE_MAP(COption, CDialog)
  ON_EN_SETFOCUS(page_header::kTitle, &COption::OnHeaderFocus)
  ON_EN_SETFOCUS(page_header::kSubtitle, &COption::OnHeaderFocus)
  ON_BN_CLICKED(COption::kNext, &COption::OnOptionNext)
  ON_BN_CLICKED(COption::kBack, &COption::OnBack)
END_MESSAGE_MAP()

COption::COption(CWnd* parent) : CDialog(IDD, parent), WizardPage(IDD) {}

BOOL COption::OnInitDialog() {
  CDialog::OnInitDialog();
  ApplyPageHeader(*this, fonts_, u"IDS_MOptionCap");
  static const std::pair<int, const char16_t*> kTexts[] = {
      {page_header::kTitle, u"IDS_MOptionH1"},
      {page_header::kSubtitle, u"IDS_MOptionH2"},
      {kGroup, u"IDS_optionsetting"},
      {kScan, u"IDS_RunBS"},
      {kScanDescription, u"IDS_BADSECTORDESC"},
      {kVerify, u"IDS_VERIFY"},
      {kVerifyDescription, u"IDS_VERIFYDESC"},
      {kSecondGroup, u"IDS_optionsetting"},
      {kChangeSid, u"IDS_RunSID"},
      {kBack, u"IDS_Back"},
      {kNext, u"IDS_Next"},
      {IDCANCEL, u"IDS_Cancel"},
  };
  // Each listed control gets its looked-up text, headers and buttons included.
  for (auto [id, key] : kTexts) SetDlgItemText(id, LookupString(key));
  CheckDlgButton(kChangeSid, CloneSettings.changeSid ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(kScan, CloneSettings.badSectorScan ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(kVerify, CloneSettings.verifyAfterCopy ? BST_CHECKED : BST_UNCHECKED);
  return TRUE;
}

// The page has no group box 1001: the header texts pass the focus to the
// options group instead.
void COption::OnHeaderFocus() {
  if (CWnd* group = GetDlgItem(kGroup)) group->SetFocus();
}

void COption::OnOptionNext() {
  CloneSettings.changeSid = IsDlgButtonChecked(kChangeSid) == BST_CHECKED ? 1 : 0;
  CloneSettings.badSectorScan = IsDlgButtonChecked(kScan) == BST_CHECKED ? 1 : 0;
  CloneSettings.verifyAfterCopy = IsDlgButtonChecked(kVerify) == BST_CHECKED ? 1 : 0;
  // The parent is read before EndDialog closes the page, and that pointer is the one handed to
  // GoNext.
  CWnd* parent = GetParent();
  EndDialog(IDOK);
  GoNext(parent);
}

// Enter acts as Next, so the boxes are saved as well.
void COption::OnOK() { OnOptionNext(); }

// Back does not save the check boxes.
void COption::OnBack() {
  CWnd* parent = GetParent();
  EndDialog(IDCANCEL);
  GoBack(parent);
}
