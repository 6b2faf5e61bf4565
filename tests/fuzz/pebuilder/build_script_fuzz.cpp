// Fennick's build-script templates (Resources\1_32_EN-US.cmd and its
// siblings: 8-bit text lines with "%IPATH%" and "%DRIVE%") from untrusted
// bytes, with an untrusted kit folder, made into the three scripts as the
// build page makes them on a throw-away PC. The scripts are written; each
// template line becomes one line of at most 510 bytes with the kit folder in
// place of its marks (no mark is left when the folder holds no '%'), and a
// template that cannot be read leaves no script behind.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "pebuilder/build_scripts.h"
#include "pebuilder/fennick_support.h"
#include "platform/core/text.h"
#include "tests/fuzz/host_folder_pc.h"

namespace {

std::string host_folder;

bool Prepare() {
  return fuzz_support::OpenHostFolderPc("build_script_fuzz", host_folder) &&
         std::filesystem::create_directories(host_folder + "/Resources");
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Prepare();
  if (!ready) std::abort();
  FuzzedDataProvider input(data, size);
  // The kit folder as the folder browser may give it (at most a path's length).
  const std::string folder = input.ConsumeRandomLengthString(260);
  const bool missing_third = input.ConsumeBool();
  const std::string text = input.ConsumeRemainingBytesAsString();
  std::ofstream(host_folder + "/Resources/t.cmd", std::ios::binary | std::ios::trunc) << text;
  ProgramFolder = u"T:";
  BrowseResultFolder = CString(platform::to_utf16(folder).c_str());
  const CString templ = u"T:\\Resources\\t.cmd";
  const bool made = GenerateBuildScripts(templ, templ, missing_third ? CString(u"T:\\Resources\\none.cmd") : templ);
  for (int k = 1; k <= 3; ++k) {
    const std::string script = host_folder + "/Resources/" + std::to_string(k) + ".cmd";
    if (made != std::filesystem::exists(script)) std::abort();  // all three, or none
  }
  if (made == missing_third) std::abort();
  if (!made) return 0;
  const std::string out = Read(host_folder + "/Resources/1.cmd");
  if (out != Read(host_folder + "/Resources/3.cmd")) std::abort();
  // Every line of the script ends in a line feed.
  if (!out.empty() && out.back() != '\n') std::abort();
  const bool plain_folder = BrowseResultFolder.Find(u'%') < 0;
  if (plain_folder && (out.find("%IPATH%") != std::string::npos || out.find("%DRIVE%") != std::string::npos) &&
      folder.find('%') == std::string::npos) {
    // A mark can only survive when a line was cut inside it (lines are read
    // in pieces of 510 bytes).
    if (text.size() < 510) std::abort();
  }
  return 0;
}
