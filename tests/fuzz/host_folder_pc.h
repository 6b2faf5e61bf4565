// Throw-away simulated PCs for fuzz targets, in scratch folders that go when
// the run ends: one with what a target adds to its machine.ini, or one whose
// T: drive is a host folder the target writes its input into (read the way
// the programs read files).
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/machine/demo.h"
#include "platform/machine/machine.h"
#include "tests/fuzz/scratch_folder.h"

namespace fuzz_support {

// Makes the machine folder "pc" in `scratch` with `ini` appended to its
// machine.ini and opens it as the current machine.
inline bool OpenMachineIn(const std::string& scratch, const std::string& ini) {
  const std::string machine = scratch + "/pc";
  std::string error;
  if (!platform::machine::CreateMachineFolder(machine, &error)) return false;
  std::ofstream(machine + "/machine.ini", std::ios::app) << ini;
  CloseBeforeRemoval([] { platform::machine::SetCurrent(nullptr); });
  return platform::machine::OpenMachine(machine, &error);
}

// The same in a new scratch folder named after `name`; `scratch` gets it.
inline bool OpenScratchMachine(const std::string& name, const std::string& ini, std::string& scratch) {
  scratch = MakeScratchFolder(name);
  return !scratch.empty() && OpenMachineIn(scratch, ini);
}

// The PC with T: on `host_folder`, a folder of a new scratch folder.
inline bool OpenHostFolderPc(const std::string& name, std::string& host_folder) {
  const std::string scratch = MakeScratchFolder(name);
  if (scratch.empty()) return false;
  host_folder = scratch + "/t";
  return ::mkdir(host_folder.c_str(), 0755) == 0 &&
         OpenMachineIn(scratch, "\n[mount t]\npath = T:\nhost = " + host_folder + "\n");
}

}  // namespace fuzz_support
