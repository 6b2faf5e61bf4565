/*
 * References bind the programs' names to ShellState's fields, so writes through either agree.
 */
#include "program_support/program_values.h"

#include "program_support/shell_state.h"

CString& ProgramFolder = ShellState.programFolder;
bool& WinPeMode = ShellState.winPEMode;
