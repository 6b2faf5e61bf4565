/*
 * Switches to the system wait cursor and later restores the cursor it replaced, kept in
 * SavedCursor.
 */
#include "program_support/wait_cursor.h"

#include "platform/core/fresh_state.h"
#include "platform/ui/winuser.h"

namespace {

HCURSOR SavedCursor = nullptr;
DRUM_FRESH_STATE(SavedCursor);

}  // namespace

void SetWaitCursor() { SavedCursor = SetCursor(LoadCursorW(nullptr, IDC_WAIT)); }

void RestoreCursor() { SetCursor(SavedCursor); }
