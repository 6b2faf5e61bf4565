// Start-up values of the programs outside the disk-cloning shell (Pellimor,
// Yarv, Fennick), each program's own in its own process: defined once here,
// so that a build linking two of the programs' libraries still links.
#pragma once

#include "platform/core/cstring.h"

// Folder of the program file, no trailing backslash (Pellimor, Fennick): the
// very ShellState.programFolder the shared helpers (language files, tools)
// read, under the name these programs use.
extern CString& ProgramFolder;
// True when the program runs under WinPE (Yarv, Fennick): the very
// ShellState.winPEMode that the disk routines these programs share with the
// disk-cloning shell read (the formatter formats A: to C: only under WinPE),
// so that one program has one WinPE flag, set from what the running system
// says (IsRunningWinPE, running_system.h), never from a drive letter.
extern bool& WinPeMode;
