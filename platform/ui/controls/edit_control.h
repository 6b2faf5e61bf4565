// Single- and multi-line edit fields.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/control_model.h"
#include "platform/ui/gdi.h"

constexpr UINT EM_GETSEL = 0x00B0;
constexpr UINT EM_SETSEL = 0x00B1;
constexpr UINT EM_REPLACESEL = 0x00C2;
constexpr UINT EM_LIMITTEXT = 0x00C5;
constexpr UINT EM_SETREADONLY = 0x00CF;

namespace platform::ui {

class EditModel : public ControlModel {
 public:
  // The selection: sel_start is where it was begun (the anchor), sel_end
  // where the caret stands; equal when nothing is selected.
  int sel_start = 0;
  int sel_end = 0;
  int limit = 0x7FFFFFFE;
  bool modified = false;
  bool handle(Window&, UINT, WPARAM, LPARAM, LRESULT&) override;
  void draw(Window&, QPainter&) override;
  // Replaces the selection as typing would; false when the control refuses.
  bool type_text(Window& w, const std::u16string& text);

 private:
  // The editing keys: Left, Right, Home and End move the caret (with Shift
  // they stretch the selection, with Ctrl they go by words or to the ends),
  // Delete removes the selection or the character after the caret. False
  // for keys the field leaves.
  bool key_down(Window& w, UINT key);
};

}  // namespace platform::ui
