// Sliders (track bars).
#pragma once

#include <string>
#include <vector>

#include "platform/ui/control_model.h"
#include "platform/ui/gdi.h"

constexpr UINT TB_LINEUP = 0;
constexpr UINT TB_LINEDOWN = 1;
constexpr UINT TB_PAGEUP = 2;
constexpr UINT TB_PAGEDOWN = 3;
constexpr UINT TB_THUMBPOSITION = 4;
constexpr UINT TB_TOP = 6;
constexpr UINT TB_BOTTOM = 7;
constexpr UINT TB_ENDTRACK = 8;
constexpr UINT TBM_SETPAGESIZE = WM_USER + 21;
constexpr UINT TBM_SETLINESIZE = WM_USER + 23;

namespace platform::ui {

class SliderModel : public ControlModel {
 public:
  int low = 0, high = 100, pos = 0;
  int line = 1;   // an arrow key's step
  int page = -1;  // Page Up and Page Down's step; -1: a fifth of the range
  bool handle(Window&, UINT, WPARAM, LPARAM, LRESULT&) override;
  void draw(Window&, QPainter&) override;
  // A user's drag ending at `value`: scroll messages and NM_RELEASEDCAPTURE.
  void drag_to(Window& w, int value);

 private:
  // The keys of a slider: the arrows step by `line`, Page Up and Page Down
  // by `page`, Home and End go to the ends; each move sends its scroll
  // code and TB_ENDTRACK to the parent. False for keys the slider leaves.
  bool key_down(Window& w, UINT key);
};

}  // namespace platform::ui
