/*
 * Keeps a table of module definitions registered by file name and hands out library handles for
 * them. LoadLibraryExW copies a registered definition into a reference-counted LoadedModule whose
 * address is the HMODULE. GetProcAddress, GetModuleFileNameW and FreeLibrary find that record
 * again by scanning the loaded table. The program image answers to a separate fixed handle and has
 * no record. Both tables are keyed by ModuleKey and guarded by one mutex.
 */
#include "platform/process/module.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/process/command_line.h"
#include "platform/process/machine_link.h"
#include "platform/process/process_context.h"
#include "platform/process/standins.h"

namespace platform::process {

namespace {

struct LoadedModule {
  std::u16string name;  // as registered
  ModuleDefinition definition;
  int references = 0;
};

// Both tables use the same key, so a module has to stay registered only until it is loaded; the
// loaded copy outlives unregistering.
struct Modules {
  std::mutex lock;
  std::map<std::u16string, ModuleDefinition> registered;          // upper-case file name
  std::map<std::u16string, std::unique_ptr<LoadedModule>> loaded;  // upper-case file name
};

Modules& modules() {
  // The heap object is never destroyed, so calls made during static destruction still find live
  // tables.
  static auto* m = new Modules;
  return *m;
}

// A stable, non-null handle value for the program image of each process.
HMODULE ProgramImageHandle() { return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x400000)); }

// "kernel32" becomes "KERNEL32.DLL", "foo." becomes "FOO" (it has a dot, so no ".dll" is added,
// then the dot is dropped), and "A.DLL " loses its trailing blank.
std::u16string ModuleKey(std::u16string name) {
  while (!name.empty() && (name.back() == u' ')) name.pop_back();
  name = FileNamePart(name);
  if (name.find(u'.') == std::u16string::npos) name += u".dll";
  if (!name.empty() && name.back() == u'.') name.pop_back();  // "name." means no extension
  return UpperCase(name);
}

// A linear scan comparing each record's address with the handle; callers hold the lock.
LoadedModule* FindLoaded(HMODULE module) {
  auto& m = modules();
  for (auto& [key, loaded] : m.loaded)
    if (reinterpret_cast<HMODULE>(loaded.get()) == module) return loaded.get();
  return nullptr;
}

}  // namespace

void RegisterModule(const std::u16string& file_name, ModuleDefinition definition) {
  auto& m = modules();
  std::lock_guard guard(m.lock);
  m.registered[ModuleKey(file_name)] = std::move(definition);
}

void UnregisterModule(const std::u16string& file_name) {
  auto& m = modules();
  std::lock_guard guard(m.lock);
  m.registered.erase(ModuleKey(file_name));
}

bool IsModuleRegistered(const std::u16string& file_name) {
  auto& m = modules();
  std::lock_guard guard(m.lock);
  return m.registered.count(ModuleKey(file_name)) > 0;
}

}  // namespace platform::process

using platform::fail;
using namespace platform::process;

HMODULE LoadLibraryExW(LPCWSTR file_name, HANDLE, DWORD) {
  EnsureStandardPrograms();
  if (!file_name || !*file_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string key = ModuleKey(file_name);
  auto& m = modules();
  std::lock_guard guard(m.lock);
  auto it = m.loaded.find(key);
  if (it == m.loaded.end()) {
    auto reg = m.registered.find(key);
    if (reg == m.registered.end()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    auto loaded = std::make_unique<LoadedModule>();
    // Keeps the caller's spelling, without the path, for GetModuleFileNameW.
    loaded->name = FileNamePart(file_name);
    loaded->definition = reg->second;
    it = m.loaded.emplace(key, std::move(loaded)).first;
  }
  // Each successful load counts once, so a module stays loaded until FreeLibrary is called as many
  // times.
  ++it->second->references;
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<HMODULE>(it->second.get());
}

HMODULE LoadLibraryW(LPCWSTR file_name) { return LoadLibraryExW(file_name, nullptr, 0); }

FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name) {
  if (!proc_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto& m = modules();
  std::lock_guard guard(m.lock);
  LoadedModule* loaded = FindLoaded(module);
  if (!loaded) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Ordinals (values below 0x10000 in place of a name) are not exported by the stand-ins.
  if (reinterpret_cast<uintptr_t>(proc_name) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  auto it = loaded->definition.exports.find(proc_name);
  if (it == loaded->definition.exports.end()) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return it->second;
}

BOOL FreeLibrary(HMODULE module) {
  auto& m = modules();
  std::lock_guard guard(m.lock);
  for (auto it = m.loaded.begin(); it != m.loaded.end(); ++it) {
    if (reinterpret_cast<HMODULE>(it->second.get()) != module) continue;
    // Erasing destroys the record, so the handle stops resolving from here on.
    if (--it->second->references == 0) m.loaded.erase(it);
    return TRUE;
  }
  // Reached only when no loaded record matched; the program image has no count and is never
  // unloaded.
  if (module == ProgramImageHandle()) return TRUE;
  return fail(ERROR_INVALID_HANDLE);
}

HMODULE GetModuleHandleW(LPCWSTR module_name) {
  if (!module_name) return ProgramImageHandle();
  std::u16string key = ModuleKey(module_name);
  auto& m = modules();
  std::lock_guard guard(m.lock);
  auto it = m.loaded.find(key);
  if (it != m.loaded.end()) return reinterpret_cast<HMODULE>(it->second.get());
  // The current program's own file name also resolves, to the image handle.
  if (key == ModuleKey(FileNamePart(CurrentProcessContext()->image_path))) return ProgramImageHandle();
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size) {
  std::u16string path;
  if (!module || module == ProgramImageHandle()) {
    path = CurrentProcessContext()->image_path;
  } else {
    auto& m = modules();
    std::lock_guard guard(m.lock);
    LoadedModule* loaded = FindLoaded(module);
    if (!loaded) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path = JoinPath(Machine().system_folder(), loaded->name);
  }
  if (!file_name || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // With 10 characters and size 8, seven are copied plus a terminator, and the call returns 8.
  if (path.size() >= size) {
    std::memcpy(file_name, path.data(), (size - 1) * sizeof(WCHAR));
    file_name[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(file_name, path.data(), path.size() * sizeof(WCHAR));
  file_name[path.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}
