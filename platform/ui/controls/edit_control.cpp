// Edit fields.
#include "platform/ui/controls/edit_control.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <algorithm>

#include "platform/core/ascii_case.h"
#include "platform/core/error.h"
#include "platform/ui/controls/control_support.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"

namespace platform::ui {

using namespace control_support;

// Puts typed text over the selection after the style filters. Read-only refuses it; ES_NUMBER
// refuses the whole input if any unit is not an ASCII digit; single-line fields drop CR and LF;
// the case styles fold letters, lowercase last, so it wins when both are set. Returns true only
// when the text changed.
bool EditModel::type_text(Window& w, const std::u16string& typed) {
  if (w.style & ES_READONLY) return false;
  std::u16string text = typed;
  if (w.style & ES_NUMBER)
    for (char16_t c : text)
      if (c < u'0' || c > u'9') return false;
  if (!(w.style & ES_MULTILINE))
    text.erase(std::remove_if(text.begin(), text.end(), [](char16_t c) { return c == u'\r' || c == u'\n'; }),
               text.end());
  if (w.style & ES_UPPERCASE) text = platform::AsciiUpper(text);
  if (w.style & ES_LOWERCASE) text = platform::AsciiLower(text);
  int size = static_cast<int>(w.text.size());
  // The selection may run either way and past the text, so its ends are ordered and clamped first.
  int a = std::clamp(std::min(sel_start, sel_end), 0, size);
  int b = std::clamp(std::max(sel_start, sel_end), 0, size);
  // Nothing put over nothing (BackSpace at the start) changes nothing and tells no one.
  if (text.empty() && a == b) return false;
  // Room is the limit less what stays outside the selection: a limit of 10 with 8 units and 3
  // selected gives 10 - 5 = 5, so 7 typed units are cut to 5. No room refuses the whole input.
  long long room = static_cast<long long>(limit) - (size - (b - a));
  if (room <= 0) return false;
  if (static_cast<long long>(text.size()) > room) text.resize(static_cast<size_t>(room));
  w.text.replace(static_cast<size_t>(a), static_cast<size_t>(b - a), text);
  sel_start = sel_end = a + static_cast<int>(text.size());
  modified = true;
  NotifyWindowChanged(w);
  // A handler may destroy the control (and this model) while notified.
  HWND self = w.handle;
  NotifyParentCommand(w, EN_UPDATE);
  if (Window* still = FindWindowModel(self)) NotifyParentCommand(*still, EN_CHANGE);
  return true;
}

namespace {

// The kinds of characters a word step tells apart: a word is a run of one
// kind, so Ctrl+Right stops at the backslash of C:\Tools and between
// the kanji and the kana of Japanese text.
enum class CharKind { Blank, Punctuation, Letter, Hiragana, Katakana, Ideograph };

// Outside ASCII, the ideographic space is blank, and CJK and full-width punctuation and General
// Punctuation count as punctuation. Anything not listed, such as accented letters or full-width
// digits, counts as a letter.
CharKind kind_of(char16_t c) {
  if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x3000) return CharKind::Blank;
  if (c < 0x80) {
    const bool alnum = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
    return alnum ? CharKind::Letter : CharKind::Punctuation;
  }
  if ((c >= 0x3001 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) ||
      (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65) || (c >= 0x2000 && c <= 0x206F))
    return CharKind::Punctuation;
  if (c >= 0x3040 && c <= 0x309F) return CharKind::Hiragana;
  if ((c >= 0x30A0 && c <= 0x30FF) || (c >= 0xFF66 && c <= 0xFF9F)) return CharKind::Katakana;
  if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF)) return CharKind::Ideograph;
  return CharKind::Letter;
}

// Where Ctrl+Left and Ctrl+Right go from `at`: the start of the word
// before it, or the start of the next word (the end after the last one).
int word_step(const std::u16string& text, int at, bool forward) {
  const int size = static_cast<int>(text.size());
  auto kind = [&](int i) { return kind_of(text[static_cast<size_t>(i)]); };
  if (forward) {
    // Forward skips the run of the current kind, then any blanks after it; from 0 in C:\Tools this
    // stops at 1, before the colon.
    if (at < size && kind(at) != CharKind::Blank)
      for (const CharKind k = kind(at); at < size && kind(at) == k;) ++at;
    while (at < size && kind(at) == CharKind::Blank) ++at;
    return at;
  }
  while (at > 0 && kind(at - 1) == CharKind::Blank) --at;
  if (at > 0)
    for (const CharKind k = kind(at - 1); at > 0 && kind(at - 1) == k;) --at;
  return at;
}

// One character on from `at`: a character beyond the 16-bit range (a rare
// kanji) is a pair of code units that the caret never splits.
int character_step(const std::u16string& text, int at, bool forward) {
  const int size = static_cast<int>(text.size());
  auto unit = [&](int i) { return text[static_cast<size_t>(i)]; };
  if (forward) {
    // A high surrogate followed by a low one is stepped over as a unit; an unpaired surrogate
    // moves one unit.
    if (at >= size) return size;
    return (at + 1 < size && unit(at) >= 0xD800 && unit(at) <= 0xDBFF && unit(at + 1) >= 0xDC00 && unit(at + 1) <= 0xDFFF)
               ? at + 2
               : at + 1;
  }
  if (at <= 0) return 0;
  return (at >= 2 && unit(at - 1) >= 0xDC00 && unit(at - 1) <= 0xDFFF && unit(at - 2) >= 0xD800 && unit(at - 2) <= 0xDBFF)
             ? at - 2
             : at - 1;
}

// The start (or end) of the line `at` lies in; the whole text for a single line.
int line_bound(const std::u16string& text, int at, bool end) {
  const int size = static_cast<int>(text.size());
  if (end) {
    while (at < size && text[static_cast<size_t>(at)] != u'\r' && text[static_cast<size_t>(at)] != u'\n') ++at;
    return at;
  }
  while (at > 0 && text[static_cast<size_t>(at - 1)] != u'\n') --at;
  return at;
}

}  // namespace

bool EditModel::key_down(Window& w, UINT key) {
  const int size = static_cast<int>(w.text.size());
  // The stored selection is clamped first, so every step below indexes inside the text.
  sel_start = std::clamp(sel_start, 0, size);
  sel_end = std::clamp(sel_end, 0, size);
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  const bool control = GetKeyState(VK_CONTROL) < 0;
  const int low = std::min(sel_start, sel_end), high = std::max(sel_start, sel_end);
  // sel_end is the moving end: it becomes the new caret, and without Shift the anchor sel_start
  // follows it.
  int caret = sel_end;
  switch (key) {
    case VK_LEFT:
    case VK_RIGHT: {
      const bool forward = key == VK_RIGHT;
      if (control)
        caret = word_step(w.text, caret, forward);
      else if (!shift && low != high)
        caret = forward ? high : low;  // an arrow first collapses the selection to its side
      else
        caret = character_step(w.text, caret, forward);
      break;
    }
    case VK_HOME:
    case VK_END: {
      const bool end = key == VK_END;
      // Ctrl, or a single-line field, sends Home and End to the ends of the whole text.
      const bool whole = control || !(w.style & ES_MULTILINE);
      caret = whole ? (end ? size : 0) : line_bound(w.text, caret, end);
      break;
    }
    case VK_DELETE:
      if (w.style & ES_READONLY) return true;
      // With nothing selected, Delete selects the next character (both units of a surrogate pair)
      // and removes it. At the end it does nothing, and read-only fields still consume the key.
      if (low == high) {
        if (high >= size) return true;
        sel_start = low;
        sel_end = character_step(w.text, high, true);
      }
      type_text(w, u"");
      return true;
    default:
      return false;
  }
  sel_end = caret;
  if (!shift) sel_start = caret;
  NotifyWindowChanged(w);
  return true;
}

bool EditModel::handle(Window& w, UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (message) {
    case WM_SETTEXT:
      // A null lParam sets an empty text, and the modified flag is cleared.
      w.text = lp ? reinterpret_cast<LPCWSTR>(lp) : u"";
      // The caret waits after the text, so typing goes on from its end.
      sel_start = sel_end = static_cast<int>(w.text.size());
      modified = false;
      NotifyWindowChanged(w);
      Invalidate(w, true, false);
      // Edits report programmatic changes too, as the platform does.
      {
        HWND self = w.handle;
        // The handle is kept so EN_CHANGE goes out only if the EN_UPDATE handler left the control
        // alive.
        NotifyParentCommand(w, EN_UPDATE);
        if (Window* still = FindWindowModel(self)) NotifyParentCommand(*still, EN_CHANGE);
      }
      result = TRUE;
      return true;
    case WM_CHAR: {
      char16_t c = static_cast<char16_t>(wp);
      if (c == 0x08) {
        if (w.style & ES_READONLY) return true;
        // Backspace with no selection first widens it one character back, then deletes it; at
        // position 0, type_text finds nothing to do.
        if (sel_start == sel_end && sel_start > 0) sel_start = character_step(w.text, sel_start, false);
        type_text(w, u"");
      } else if (c == 0x01) {  // Ctrl+A
        sel_start = 0;
        sel_end = static_cast<int>(w.text.size());
        NotifyWindowChanged(w);
      } else if (c >= 0x20 || c == u'\r' || c == u'\t') {
        // Enter arrives as CR and is typed as LF, which a single-line field then drops. Tab is
        // typed as a character; other control codes are ignored.
        type_text(w, std::u16string(1, c == u'\r' ? u'\n' : c));
      }
      result = 0;
      return true;
    }
    case WM_KEYDOWN:
      if (!key_down(w, static_cast<UINT>(wp))) return false;
      result = 0;
      return true;
    case WM_SETFOCUS:
      NotifyParentCommand(w, EN_SETFOCUS);
      result = 0;
      return true;
    case WM_KILLFOCUS:
      NotifyParentCommand(w, EN_KILLFOCUS);
      result = 0;
      return true;
    case WM_LBUTTONDOWN:
      SetFocus(w.handle);
      result = 0;
      return true;
    case EM_SETSEL: {
      int size = static_cast<int>(w.text.size());
      int a = static_cast<int>(static_cast<LONG_PTR>(wp)), b = static_cast<int>(lp);
      // A start of -1 drops the selection and puts the caret at the end. An end of -1, or one past
      // the text, means the end, so (2, -1) on 5 units selects 2 to 5.
      if (a == -1) { sel_start = sel_end = size; result = 0; return true; }
      if (b == -1 || b > size) b = size;
      sel_start = std::clamp(a, 0, size);
      sel_end = std::clamp(b, 0, size);
      result = 0;
      return true;
    }
    case EM_GETSEL: {
      const int low = std::min(sel_start, sel_end), high = std::max(sel_start, sel_end);
      // The ends go back in order, low first, through either pointer and packed into the result's
      // two words.
      if (wp) *reinterpret_cast<DWORD*>(wp) = static_cast<DWORD>(low);
      if (lp) *reinterpret_cast<DWORD*>(lp) = static_cast<DWORD>(high);
      result = MAKELONG(static_cast<WORD>(low), static_cast<WORD>(high));
      return true;
    }
    case EM_REPLACESEL: {
      DWORD saved = w.style;
      // The read-only and number filters are lifted for the call and the style is put back after;
      // the limit, case and line filters still apply.
      w.style &= ~(ES_READONLY | ES_NUMBER);  // programs may always replace
      type_text(w, lp ? reinterpret_cast<LPCWSTR>(lp) : u"");
      w.style = saved;
      result = 0;
      return true;
    }
    case EM_LIMITTEXT:
      // Zero sets the largest limit, 0x7FFFFFFE, and larger values are capped to it.
      limit = wp ? static_cast<int>(std::min<WPARAM>(wp, 0x7FFFFFFE)) : 0x7FFFFFFE;
      result = 0;
      return true;
    case EM_SETREADONLY:
      if (wp) w.style |= ES_READONLY;
      else w.style &= ~ES_READONLY;
      NotifyWindowChanged(w);
      result = TRUE;
      return true;
  }
  return false;
}

void EditModel::draw(Window& w, QPainter& p) {
  QRect box = client_qrect(w);
  bool grey = (w.style & ES_READONLY) || !w.enabled();
  p.fillRect(box, grey ? QColor(240, 240, 240) : Qt::white);
  p.setPen(QColor(122, 122, 122));
  p.drawRect(box.adjusted(0, 0, -1, -1));
  set_font(p, w);
  p.setPen(w.enabled() ? Qt::black : QColor(109, 109, 109));
  // A password shows one U+25CF per UTF-16 unit, so a surrogate pair shows two dots.
  std::u16string shown = (w.style & ES_PASSWORD) ? std::u16string(w.text.size(), u'\u25CF') : w.text;
  int align = (w.style & ES_RIGHT) ? Qt::AlignRight : (w.style & ES_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft;
  // Single-line text is centred vertically; multiline text starts at the top and wraps.
  int flags = align | ((w.style & ES_MULTILINE) ? (Qt::AlignTop | Qt::TextWordWrap) : Qt::AlignVCenter);
  p.drawText(box.adjusted(3, 1, -3, -1), flags, qs(shown));
}

}  // namespace platform::ui
