// The platform formatter: FormatEx as fmifs.dll exports it, and SHFormatDrive.
//
// A volume is formatted by Debian's own tools on a sparse scratch file of the
// volume's size (mkfs.fat, mkntfs, with the partition's hidden-sector count
// and geometry), whose written ranges are then copied onto the volume. On a
// system from Windows Vista on, NTFS, FAT32 and FAT16 volumes of 512-byte sectors
// get boot code that starts the boot manager (platform/fs/boot), as the
// system's own format gives them, in place of the tools' stub. A full
// format also clears every non-zero byte of the volume first. Progress goes
// to the callback as percent steps; the done report carries success or
// failure (unknown volume, locked volume, unsupported file system or cluster
// size, a size the file system cannot hold, a write fault, a cancel).
#pragma once

#include <functional>
#include <string>

#include "platform/core/types.h"

// Callback command codes the programs look at.
constexpr DWORD FMIFS_PROGRESS = 0;  // ActionInfo: DWORD* percent
constexpr DWORD FMIFS_DONE = 11;     // ActionInfo: BOOLEAN* success

// Media types callers pass.
constexpr DWORD FMIFS_REMOVABLE_MEDIA = 11;
constexpr DWORD FMIFS_FIXED_MEDIA = 12;

// Returns TRUE to let the format go on.
using PFMIFSCALLBACK = BOOLEAN (*)(DWORD command, DWORD sub_action, PVOID action_info);

void FormatEx(WCHAR* drive_root, DWORD media_type, WCHAR* file_system, WCHAR* label, BOOL quick, DWORD cluster_size,
              PFMIFSCALLBACK callback);

constexpr UINT SHFMT_ID_DEFAULT = 0xFFFF;
constexpr UINT SHFMT_OPT_FULL = 0x0001;
constexpr DWORD SHFMT_ERROR = 0xFFFFFFFF;
constexpr DWORD SHFMT_CANCEL = 0xFFFFFFFE;
constexpr DWORD SHFMT_NOFORMAT = 0xFFFFFFFD;

// The shell's format dialog, answered as a user who formats the drive as NTFS
// with the options given. Returns SHFMT_ID_DEFAULT on success, SHFMT_ERROR on failure.
DWORD SHFormatDrive(HWND owner, UINT drive, UINT format_id, UINT options);

namespace platform::fs {

// Where a format keeps its scratch image while it runs: the host's scratch
// folder (HostTempFolder, $TMPDIR or /tmp).
std::string FormatScratchFolder();

// The room a format of a volume of `volume_bytes` with `sector_bytes`
// sectors takes in that folder while it runs, with some to spare: what the
// tools write of the file system's own structures (for NTFS its log file and
// cluster bitmap, for FAT its two tables) into the sparse scratch image.
// `file_system` as FormatEx takes it ("NTFS", "FAT32", "FAT"); a
// `cluster_bytes` of 0 is the tools' default.
uint64_t FormatScratchBytes(const std::u16string& file_system, uint64_t volume_bytes, uint32_t sector_bytes,
                            uint32_t cluster_bytes = 0);

// The boot sector's 32-bit hidden-sector field of a volume that starts at
// native sector `start`: the start itself, or, for a volume at or past
// sector 2^32, the field's largest value, as the system's own format writes
// it (the field cannot hold the start; nothing finds the volume by it).
uint32_t HiddenSectorsField(uint64_t start);

// Whether FormatEx can make `file_system` ("NTFS", "FAT32", "FAT") on a
// volume of `volume_bytes` with `sector_bytes` sectors and clusters of
// `cluster_bytes` (0: the tools' default), by the same rules the format
// itself applies before it writes anything.
bool CanFormat(const std::u16string& file_system, uint64_t volume_bytes, uint32_t sector_bytes,
               uint32_t cluster_bytes = 0);

// The room free for this process in the host folder `folder`; false when
// the folder cannot be asked (it does not exist, or is no folder).
bool HostFolderFreeBytes(const std::string& folder, uint64_t* free_bytes);

}  // namespace platform::fs
