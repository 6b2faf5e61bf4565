// The keyboard's state as the input a thread reads: which of Shift, Ctrl
// and Alt were held when each input message was made (the views and the
// headless driver say so as they post it), read back with GetKeyState.
#pragma once

#include "platform/ui/winuser.h"

constexpr UINT VK_CONTROL = 0x11;
constexpr UINT VK_MENU = 0x12;  // Alt
constexpr UINT MK_CONTROL = 0x8;

// Negative while the key (VK_SHIFT, VK_CONTROL, VK_MENU) was held when the
// input message the calling thread last retrieved was made.
SHORT GetKeyState(int key);

namespace platform::ui {

// Which of Shift, Ctrl and Alt were held when an input message was made.
enum HeldKeys : unsigned {
  kNoKeysHeld = 0,
  kShiftHeld = 1,
  kControlHeld = 2,
  kAltHeld = 4,
};

}  // namespace platform::ui
