// CStatic, CButton, CEdit, CRichEditCtrl, CProgressCtrl and CSliderCtrl.
#include "platform/ui/controls/control_wrappers.h"

#include <algorithm>

#include "platform/core/error.h"
#include "platform/ui/message_queue.h"

using namespace platform::ui;

// Each wrapper either sends the control's own message to its window or, for bitmap getters and
// range calls, reads or writes the model that ModelOf finds on the window. When the window has no
// model of the expected type, a getter gives null or zero and a setter does nothing.
HBITMAP CStatic::SetBitmap(HBITMAP b) { return reinterpret_cast<HBITMAP>(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(b))); }
// Reads the bitmap from the static's model rather than asking the window; no model gives null.
HBITMAP CStatic::GetBitmap() const { auto* m = ModelOf<StaticModel>(m_hWnd); return m ? m->bitmap : nullptr; }

int CButton::GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
void CButton::SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
HBITMAP CButton::GetBitmap() const { auto* m = ModelOf<ButtonModel>(m_hWnd); return m ? m->bitmap : nullptr; }

void CEdit::SetLimitText(UINT max) { SendMessage(EM_LIMITTEXT, max); }

void CRichEditCtrl::SetSel(long start, long end) {
  // The rich edit takes its selection as a CHARRANGE passed by address in lParam, valid only for
  // the duration of the send.
  CHARRANGE r{static_cast<LONG>(start), static_cast<LONG>(end)};
  SendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
}
// SCF_SELECTION applies the format to the current selection only; the result is the control's own
// return value.
BOOL CRichEditCtrl::SetSelectionCharFormat(CHARFORMAT2W& f) { return static_cast<BOOL>(SendMessage(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&f))); }

// The low end travels in wParam and the high end in lParam, so both keep full int range.
void CProgressCtrl::SetRange32(int low, int high) { SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(low), high); }
void CProgressCtrl::GetRange(int& low, int& high) const {
  auto* m = ModelOf<ProgressModel>(m_hWnd);
  // Without a progress model both ends read as zero.
  low = m ? m->low : 0;
  high = m ? m->high : 0;
}
int CProgressCtrl::SetPos(int pos) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos))); }
int CProgressCtrl::GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
int CProgressCtrl::StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT)); }

// The third argument has no name and is never read; the range goes straight into the model, with
// no message and no repaint.
void CSliderCtrl::SetRange(int low, int high, BOOL) {
  if (auto* m = ModelOf<SliderModel>(m_hWnd)) {
    m->low = low;
    m->high = high;
    // The upper bound is max(low, high) so std::clamp always gets lo <= hi; for low 10 and high 5,
    // pos becomes 10.
    m->pos = std::clamp(m->pos, low, std::max(low, high));
  }
}
void CSliderCtrl::GetRange(int& low, int& high) const {
  auto* m = ModelOf<SliderModel>(m_hWnd);
  low = m ? m->low : 0;
  high = m ? m->high : 0;
}
// TRUE in wParam asks for a redraw, and the model clamps the value carried in lParam.
void CSliderCtrl::SetPos(int pos) { SendMessage(TBM_SETPOS, TRUE, pos); }
int CSliderCtrl::GetPos() const { return static_cast<int>(SendMessage(TBM_GETPOS)); }
