#include "mainapp/shell/instance_mutex.h"

#include "platform/core/error.h"
#include "platform/core/kobject.h"
#include "platform/process/sync.h"

InstanceMutex::InstanceMutex(LPCWSTR name) {
  mutex = CreateMutexW(nullptr, FALSE, name);
  lastError = GetLastError();
}

InstanceMutex::~InstanceMutex() {
  if (mutex) CloseHandle(mutex);
  mutex = nullptr;
}

// A guard that could not be made cannot tell whether another instance runs:
// the program then ends as a second instance would.
bool InstanceMutex::AlreadyExists() const { return lastError == ERROR_ALREADY_EXISTS || mutex == nullptr; }
