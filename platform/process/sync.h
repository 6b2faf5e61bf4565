// Events, mutexes (named ones shared by every process of the simulated PC),
// and critical sections.
//
// A named mutex is backed by a lock file in the machine folder
// (locks/<name>.lock) on which every host process that has the name open holds
// a shared flock, so a process of the same simulated PC that creates the name
// while any other has it open gets ERROR_ALREADY_EXISTS, and a process's hold
// goes away with it however it ends. The lock file is opened as the folder's
// other working files are (never through a link, only a regular file of its
// own); when it cannot be, CreateMutexW fails with ERROR_ACCESS_DENIED and the
// machine log names the file. Ownership (taken by a wait, or at creation)
// is tracked per thread inside one host process only, and kept until the
// mutex's last handle closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/core/access_rights.h"
#include "platform/core/error.h"
#include "platform/core/kobject.h"
#include "platform/core/types.h"

constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;
constexpr DWORD EVENT_MODIFY_STATE = 0x0002;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCWSTR name);
BOOL SetEvent(HANDLE event);

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCWSTR name);

namespace platform::process {
// The entries of DIR/locks checked at a program's start: none at most this many.
constexpr int kMaxLockFilesChecked = 4096;
// Whether DIR/locks (when it exists) is a folder of its own holding only lock
// files of their own (no link, FIFO, folder or second name); false with *why
// naming the first that is not.
bool CheckNamedObjectFiles(const std::filesystem::path& machine_folder, std::string* why);
}  // namespace platform::process

// The layout is private to this library; callers only declare and pass it.
struct CRITICAL_SECTION {
  void* impl;
  LONG reserved[8];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
