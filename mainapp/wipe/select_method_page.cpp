/*
 * Implements the method page. It lists each row of kWipeMethods with its name and short
 * description, keeps the ticked row in SelectedWipeMethod (0-based, -1 for none), and shows that
 * row's long description. Next is enabled only while a row is ticked. ready_ and own_change_ make
 * the list handler skip the notifications raised while OnInitDialog fills the list and while the
 * handler unticks the other rows. Next ends the dialog with IDOK and moves on, and Back ends it
 * with IDCANCEL and returns to the target page.
 */
#include "mainapp/wipe/select_method_page.h"

#include <algorithm>

#include "mainapp/wipe/deletion_state.h"
#include "mainapp/wipe/wipe_methods.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_map.h"
#include "program_support/language_table.h"
#include "program_support/shell_state.h"

BEGIN_MESSAGE_MAP(CSelectDeleteMethod, CDialog)
  ON_BN_CLICKED(kNext, &CSelectDeleteMethod::OnNext)
  ON_BN_CLICKED(kBack, &CSelectDeleteMethod::OnBack)
  ON_NOTIFY(LVN_ITEMCHANGED, kList, &CSelectDeleteMethod::OnListItemChanged)
END_MESSAGE_MAP()

CSelectDeleteMethod::CSelectDeleteMethod(CWnd* parent) : CDialog(IDD, parent), WizardPage(IDD) {}

CListCtrl* CSelectDeleteMethod::List() { return dynamic_cast<CListCtrl*>(GetDlgItem(kList)); }

BOOL CSelectDeleteMethod::OnInitDialog() {
  CDialog::OnInitDialog();
  ready_ = false;
  own_change_ = true;
  ApplyPageHeader(*this, fonts_, u"IDS_DelMethodCap");
  SetDlgItemText(kTitle, LookupString(u"IDS_DelMethodH1"));
  SetDlgItemText(kSubtitle, LookupString(u"IDS_DelMethodH2"));
  SetDlgItemText(kGroup, LookupString(u"IDS_DelMethod1"));
  SetDlgItemText(kInstruction, LookupString(u"IDS_DelMethod2") + u" " + LookupString(u"IDS_DelMethod3"));
  SetDlgItemText(kBack, LookupString(u"IDS_Back"));
  SetDlgItemText(kNext, LookupString(u"IDS_Next"));
  SetDlgItemText(IDCANCEL, LookupString(u"IDS_Cancel"));
  if (CListCtrl* list = List()) {
    list->SetExtendedStyle(LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES);
    // The details take what the names leave of the list's width, so that
    // the longest (the four-pass method's) is not cut at the list's edge.
    RECT box{};
    list->GetClientRect(&box);
    constexpr int kNameWidth = 180;
    // The details column takes the rest of the client width, at least 200. A width of 600 gives
    // 600 - 180 - 4 = 416, while a width of 300 gives 116, which is raised to 200.
    const int detailWidth = std::max<int>(box.right - box.left - kNameWidth - 4, 200);
    list->InsertColumn(0, LookupString(u"IDS_AlgoName"), LVCFMT_LEFT, kNameWidth);
    list->InsertColumn(1, LookupString(u"IDS_AlgoDetail"), LVCFMT_LEFT, detailWidth);
    // The GetAlgo* texts take 1-based numbers, so method n sits in row n - 1.
    for (int n = 1; n <= kWipeMethodCount; ++n) {
      list->InsertItem(n - 1, GetAlgoName(n));
      list->SetItemText(n - 1, 1, GetAlgoSmallDesc(n));
    }
    // The earlier choice is ticked again. Any value outside the rows, such as -1, becomes -1, and
    // Next stays disabled.
    if (SelectedWipeMethod >= 0 && SelectedWipeMethod < kWipeMethodCount) list->SetCheck(SelectedWipeMethod, TRUE);
    else SelectedWipeMethod = -1;
  }
  own_change_ = false;
  ready_ = true;
  ShowMethod();
  return TRUE;
}

void CSelectDeleteMethod::ShowMethod() {
  const bool chosen = SelectedWipeMethod >= 0;
  // GetAlgoDesc is 1-based, hence the + 1.
  SetDlgItemText(kDescription, chosen ? GetAlgoDesc(SelectedWipeMethod + 1) : CString());
  if (CWnd* next = GetDlgItem(kNext)) next->EnableWindow(chosen);
}

void CSelectDeleteMethod::OnListItemChanged(NMHDR* header, LRESULT* result) {
  *result = 0;
  if (!ready_ || own_change_) return;
  const CheckBoxChange what = CheckBoxChangeOf(header);
  // Changes that do not touch a check box, such as a change of focus or selection, are ignored.
  if (what == CheckBoxChange::None) return;
  const int row = reinterpret_cast<const NMLISTVIEW*>(header)->iItem;
  CListCtrl* list = List();
  if (!list || row < 0 || row >= kWipeMethodCount) return;
  own_change_ = true;
  if (what == CheckBoxChange::Ticking) {
    // UntickOtherRows runs with own_change_ set. The untick notifications it raises then return
    // here and are skipped, so they do not reset SelectedWipeMethod to -1.
    UntickOtherRows(*list, row);
    SelectedWipeMethod = row;
  } else {
    // Unticking the chosen row leaves no method and disables Next.
    SelectedWipeMethod = -1;
  }
  own_change_ = false;
  ShowMethod();
}

void CSelectDeleteMethod::OnNext() {
  if (SelectedWipeMethod == -1) {
    MessageBoxW(GetSafeHwnd(), LookupString(u"IDS_Nomethod"), ShellState.messageCaption, MB_OK);
    return;
  }
  EndDialog(IDOK);
  GoNext(nullptr);
}

void CSelectDeleteMethod::OnOK() { OnNext(); }

void CSelectDeleteMethod::OnBack() {
  // Ending with IDCANCEL before GoBack lets the wizard reopen the target page.
  EndDialog(IDCANCEL);
  GoBack(nullptr);
}
