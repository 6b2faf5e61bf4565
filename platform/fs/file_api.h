// The file API on paths: CreateFileW and friends over the volume drivers.
//
// Open files and find handles are kernel objects (see platform/core/kobject.h),
// so ReadFile, WriteFile, SetFilePointer(Ex), GetFileSize(Ex), SetEndOfFile,
// FlushFileBuffers, DeviceIoControl and CloseHandle work on them. Device names
// go to the storage layer and "\\.\pipe\..." names to the handler registered
// for that prefix.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/core/kobject.h"
#include "platform/core/types.h"
#include "platform/fs/volume_driver.h"
#include "platform/storage/ioctl.h"

// ---- Records ---------------------------------------------------------------

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;      // +0x00
  FILETIME ftCreationTime;     // +0x04
  FILETIME ftLastAccessTime;   // +0x0c
  FILETIME ftLastWriteTime;    // +0x14
  DWORD nFileSizeHigh;         // +0x1c
  DWORD nFileSizeLow;          // +0x20
  DWORD dwReserved0;           // +0x24 reparse tag when FILE_ATTRIBUTE_REPARSE_POINT is set
  DWORD dwReserved1;           // +0x28
  WCHAR cFileName[MAX_PATH];   // +0x2c
  WCHAR cAlternateFileName[14];  // +0x234
};                               // 0x250 bytes
static_assert(sizeof(WIN32_FIND_DATAW) == 0x250);
static_assert(offsetof(WIN32_FIND_DATAW, cFileName) == 0x2c);
static_assert(offsetof(WIN32_FIND_DATAW, cAlternateFileName) == 0x234);
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;     // +0x00
  FILETIME ftCreationTime;    // +0x04
  FILETIME ftLastAccessTime;  // +0x0c
  FILETIME ftLastWriteTime;   // +0x14
  DWORD nFileSizeHigh;        // +0x1c
  DWORD nFileSizeLow;         // +0x20
};                            // 0x24 bytes
static_assert(sizeof(WIN32_FILE_ATTRIBUTE_DATA) == 0x24);

enum STREAM_INFO_LEVELS { FindStreamInfoStandard = 0, FindStreamInfoMaxInfoLevel = 1 };

struct WIN32_FIND_STREAM_DATA {
  LARGE_INTEGER StreamSize;        // +0x00
  WCHAR cStreamName[MAX_PATH + 36];  // +0x08 ":name:$DATA", "::$DATA" for the file's own data
};                                 // 0x258 bytes
static_assert(sizeof(WIN32_FIND_STREAM_DATA) == 0x258);

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0, GetFileExMaxInfoLevel = 1 };

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;      // +0x00
  FILETIME ftCreationTime;     // +0x04
  FILETIME ftLastAccessTime;   // +0x0c
  FILETIME ftLastWriteTime;    // +0x14
  DWORD dwVolumeSerialNumber;  // +0x1c
  DWORD nFileSizeHigh;         // +0x20
  DWORD nFileSizeLow;          // +0x24
  DWORD nNumberOfLinks;        // +0x28
  DWORD nFileIndexHigh;        // +0x2c
  DWORD nFileIndexLow;         // +0x30
};                             // 0x34 bytes
static_assert(sizeof(BY_HANDLE_FILE_INFORMATION) == 0x34);

using SECURITY_INFORMATION = DWORD;
using PSECURITY_DESCRIPTOR = void*;
constexpr SECURITY_INFORMATION OWNER_SECURITY_INFORMATION = 0x00000001;
constexpr SECURITY_INFORMATION GROUP_SECURITY_INFORMATION = 0x00000002;
constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x00000004;
constexpr SECURITY_INFORMATION SACL_SECURITY_INFORMATION = 0x00000008;
// With DACL_SECURITY_INFORMATION: the DACL does (or does not) inherit from the parent.
constexpr SECURITY_INFORMATION PROTECTED_DACL_SECURITY_INFORMATION = 0x80000000;
constexpr SECURITY_INFORMATION UNPROTECTED_DACL_SECURITY_INFORMATION = 0x20000000;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x00000001;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x00000002;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x00000008;

constexpr DWORD FSCTL_DELETE_REPARSE_POINT = CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 43, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(FSCTL_DELETE_REPARSE_POINT == 0x000900AC);
// Out: the item's FILE_OBJECTID_BUFFER; ERROR_FILE_NOT_FOUND when it has no object id.
constexpr DWORD FSCTL_GET_OBJECT_ID = CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 39, METHOD_BUFFERED, FILE_ANY_ACCESS);
// In: a FILE_OBJECTID_BUFFER for an item without one (a volume holds each id once).
constexpr DWORD FSCTL_SET_OBJECT_ID = CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 38, METHOD_BUFFERED, FILE_SPECIAL_ACCESS);
static_assert(FSCTL_GET_OBJECT_ID == 0x0009009C);
static_assert(FSCTL_SET_OBJECT_ID == 0x00090098);

struct FILE_OBJECTID_BUFFER {
  BYTE ObjectId[16];      // +0x00
  BYTE ExtendedInfo[48];  // +0x10 birth volume id, birth object id, domain id
};                        // 0x40 bytes
static_assert(sizeof(FILE_OBJECTID_BUFFER) == 0x40);

// ---- Extended attributes (the native calls) ------------------------------------

using NTSTATUS = LONG;
constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005);
constexpr NTSTATUS STATUS_NO_MORE_EAS = static_cast<NTSTATUS>(0x80000012);
constexpr NTSTATUS STATUS_EA_LIST_INCONSISTENT = static_cast<NTSTATUS>(0x80000014);
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023);
constexpr NTSTATUS STATUS_EAS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC000004F);
constexpr NTSTATUS STATUS_NO_EAS_ON_FILE = static_cast<NTSTATUS>(0xC0000052);
constexpr NTSTATUS STATUS_DISK_FULL = static_cast<NTSTATUS>(0xC000007F);
constexpr NTSTATUS STATUS_MEDIA_WRITE_PROTECTED = static_cast<NTSTATUS>(0xC00000A2);
constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001);
constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BB);
constexpr NTSTATUS STATUS_NOT_SAME_DEVICE = static_cast<NTSTATUS>(0xC00000D4);
inline bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }

struct IO_STATUS_BLOCK {
  NTSTATUS Status;          // +0x00
  ULONG_PTR Information;    // +0x08 bytes handed back
};

// One record of a list of extended attributes: the name's NUL and the value
// follow the name; NextEntryOffset is 0 in the last record.
struct FILE_FULL_EA_INFORMATION {
  ULONG NextEntryOffset;  // +0x00
  UCHAR Flags;            // +0x04 0x80: FILE_NEED_EA
  UCHAR EaNameLength;     // +0x05
  USHORT EaValueLength;   // +0x06
  char EaName[1];         // +0x08
};
static_assert(offsetof(FILE_FULL_EA_INFORMATION, EaName) == 8);

enum FILE_INFORMATION_CLASS { FileLinkInformation = 11 };

// A further name for an open file (FileLinkInformation): FileName is the
// full native path ("\??\C:\folder\name"), FileNameLength its bytes.
struct FILE_LINK_INFORMATION {
  BOOLEAN ReplaceIfExists;  // +0x00
  HANDLE RootDirectory;     // +0x08
  ULONG FileNameLength;     // +0x10
  WCHAR FileName[1];        // +0x14
};
static_assert(offsetof(FILE_LINK_INFORMATION, FileName) == 0x14);

// ---- Calls -----------------------------------------------------------------

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags_and_attributes, HANDLE template_file);
BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryW(LPCWSTR name);
BOOL DeleteFileW(LPCWSTR name);
BOOL MoveFileW(LPCWSTR from, LPCWSTR to);
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists);
// A further name `link` for the file `existing` on the same volume (a hard
// link). ERROR_NOT_SAME_DEVICE across volumes, ERROR_NOT_SUPPORTED where the
// file system has no hard links (FAT), ERROR_ALREADY_EXISTS when taken.
BOOL CreateHardLinkW(LPCWSTR link, LPCWSTR existing, LPSECURITY_ATTRIBUTES security);

// The extended attributes of the open file or folder, the whole list at once
// (ReturnSingleEntry FALSE, no EaList, no EaIndex; RestartScan TRUE):
// STATUS_NO_EAS_ON_FILE when it has none, STATUS_BUFFER_OVERFLOW (nothing
// copied) when they do not fit, STATUS_EAS_NOT_SUPPORTED on a file system
// that keeps none (FAT).
NTSTATUS NtQueryEaFile(HANDLE file, IO_STATUS_BLOCK* status, PVOID buffer, ULONG length, BOOLEAN return_single_entry,
                       PVOID ea_list, ULONG ea_list_length, ULONG* ea_index, BOOLEAN restart_scan);
// Sets the listed extended attributes on the open file or folder (each name
// replaced or added; a record with an empty value removes that name).
NTSTATUS NtSetEaFile(HANDLE file, IO_STATUS_BLOCK* status, PVOID buffer, ULONG length);
// FileLinkInformation alone (no RootDirectory, ReplaceIfExists FALSE): gives
// the open file a further name on its volume (a hard link). The name is
// looked up as the handle was opened: with FILE_FLAG_POSIX_SEMANTICS only an
// item of that very spelling takes it, and on NTFS the link is made beside a
// name differing from it in case alone; otherwise a name of any case takes
// it. STATUS_OBJECT_NAME_COLLISION when taken, STATUS_NOT_SAME_DEVICE across
// volumes, STATUS_NOT_SUPPORTED where the file system has no hard links
// (FAT), STATUS_ACCESS_DENIED for a folder.
NTSTATUS NtSetInformationFile(HANDLE file, IO_STATUS_BLOCK* status, PVOID information, ULONG length,
                              FILE_INFORMATION_CLASS information_class);

DWORD GetFileAttributesW(LPCWSTR name);
BOOL GetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info);
BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* last_access, const FILETIME* last_write);
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info);
BOOL SetFileShortNameW(HANDLE file, LPCWSTR short_name);

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
BOOL FindClose(HANDLE find);
// The data streams of a file or folder: a file's own data ("::$DATA") first,
// then its named streams (":name:$DATA"). ERROR_HANDLE_EOF when there is none
// (a folder without named streams); FindClose ends the search.
HANDLE FindFirstStreamW(LPCWSTR name, STREAM_INFO_LEVELS level, LPVOID data, DWORD flags);
BOOL FindNextStreamW(HANDLE find, LPVOID data);

DWORD GetShortPathNameW(LPCWSTR name, LPWSTR buffer, DWORD size);
BOOL SetCurrentDirectoryW(LPCWSTR name);

BOOL GetFileSecurityW(LPCWSTR name, SECURITY_INFORMATION requested, PSECURITY_DESCRIPTOR descriptor, DWORD size,
                      LPDWORD needed);
BOOL SetFileSecurityW(LPCWSTR name, SECURITY_INFORMATION which, PSECURITY_DESCRIPTOR descriptor);

BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR label, DWORD label_size, LPDWORD serial, LPDWORD max_component,
                           LPDWORD flags, LPWSTR file_system, DWORD file_system_size);
BOOL SetVolumeLabelW(LPCWSTR root, LPCWSTR label);
BOOL GetDiskFreeSpaceW(LPCWSTR root, LPDWORD sectors_per_cluster, LPDWORD bytes_per_sector, LPDWORD free_clusters,
                       LPDWORD total_clusters);
BOOL GetDiskFreeSpaceExW(LPCWSTR folder, PULARGE_INTEGER free_to_caller, PULARGE_INTEGER total,
                         PULARGE_INTEGER total_free);

namespace platform::fs {

// Names under a prefix such as u"\\\\.\\pipe\\" go to a handler (named pipes).
using NamespaceHandler = std::function<HANDLE(const std::u16string& name, DWORD access, DWORD share,
                                              DWORD disposition, DWORD flags)>;
void RegisterNamespaceHandler(const std::u16string& prefix, NamespaceHandler handler);

// FSCTL_GET_NTFS_VOLUME_DATA for a volume handle (the storage layer's volume
// objects call this with the volume's GUID path). Fills `out` (at least 96
// bytes, NTFS_VOLUME_DATA_BUFFER) and sets *returned.
BOOL QueryNtfsVolumeData(const std::u16string& volume_guid_path, void* out, DWORD out_size, DWORD* returned);

// The current folder of this process (a full path), as SetCurrentDirectoryW sets it.
std::u16string CurrentDirectory();

// Copies `size` bytes of the file `from`, starting at `from_offset`, into the
// file `to` at its file pointer and moves that pointer on, as ReadFile and
// WriteFile through a buffer would, but as one copy made by the host (no
// bytes through the caller). *done is short only when `from` ends. FALSE with
// ERROR_NOT_SUPPORTED, nothing written, where the host cannot make the copy
// (a file inside a disk image, a write-through or append-only handle): the
// caller then moves the bytes itself.
BOOL CopyFileRange(HANDLE from, uint64_t from_offset, HANDLE to, DWORD size, DWORD* done);

}  // namespace platform::fs
