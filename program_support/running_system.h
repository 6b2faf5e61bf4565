// The running system as the machine itself tells it, for every program:
// whether it is WinPE (the system's own facts), the drive of the running
// Windows, the physical disk that drive lies on (as its volume answers for
// it), and whether a drive is one the running Windows needs. Never taken
// from the letter a program runs from, a registry value naming a folder, or
// a disk number.
#pragma once

#include "platform/core/types.h"
#include "program_support/disk_numbers.h"

// True when the running system is WinPE.
bool IsRunningWinPE();

// The upper-case drive letter of the running Windows' folder; 0 when the
// folder names no drive.
WCHAR RunningWindowsLetter();

// The physical disk the running Windows lies on: the disk of its Windows
// drive's volume. kNoPhysicalDisk under WinPE (the system runs from its own
// medium) and when that drive lies on no disk of the machine.
PhysicalDiskNumber RunningSystemDisk();

// Whether drive `letter` (either case) is one the running Windows needs: its
// Windows drive, its boot drive (the Setup key's BootDir), or the volume of
// the active partition of the disk it runs from. Under WinPE only its own
// drive counts: no partition of a disk is the running one.
bool IsRunningSystemDrive(WCHAR letter);
