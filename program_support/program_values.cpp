#include "program_support/program_values.h"

#include "platform/core/fresh_state.h"
#include "program_support/shell_state.h"

CString& ProgramFolder = ShellState.programFolder;
bool WinPeMode = false;
DRUM_FRESH_STATE(WinPeMode);
