// What Pellimor reads at start-up from its folder, from untrusted bytes: the
// branding record "Resources\inf.dll" (any length around its 17,380 bytes)
// and the BIOS blob "Resources\*.mcd" (any length around its 65,535-byte
// limit), loaded on a throw-away PC under the headless driver, which answers
// the program's message. A record cut short ends the program after its
// message; a whole one gives the texts and flags it holds; a blob the
// record requires is loaded byte for byte when it is short enough and ends
// the program otherwise; one it does not require is read only when asked for.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/process_exit.h"
#include "platform/ui/headless_driver.h"
#include "tests/fuzz/host_folder_pc.h"
#include "usbwriter/branding/branding_record.h"
#include "usbwriter/branding_config.h"

namespace {

std::string host_folder;

bool Prepare() {
  return fuzz_support::OpenHostFolderPc("pellimor_start_fuzz", host_folder) &&
         std::filesystem::create_directories(host_folder + "/Resources");
}

// `length` bytes: the content, then zeros.
std::vector<uint8_t> Sized(std::vector<uint8_t> content, size_t length) {
  content.resize(length, 0);
  return content;
}

CString WithLineBreaks(const std::u16string& text) {
  CString out(text);
  out.Replace(u"\\n", u"\n");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Prepare();
  if (!ready) std::abort();
  FuzzedDataProvider input(data, size);
  const size_t record_length = kBrandingRecordSize - 64 + input.ConsumeIntegralInRange<size_t>(0, 128);
  const size_t blob_length = kBiosBlobMaxLength - 64 + input.ConsumeIntegralInRange<size_t>(0, 128);
  const bool with_blob = input.ConsumeBool();
  const std::vector<uint8_t> blob = Sized(input.ConsumeBytes<uint8_t>(256), blob_length);
  const std::vector<uint8_t> record = Sized(input.ConsumeRemainingBytes<uint8_t>(), record_length);
  std::ofstream(host_folder + "/Resources/inf.dll", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
  std::filesystem::remove(host_folder + "/Resources/bios.mcd");
  if (with_blob) {
    std::ofstream(host_folder + "/Resources/bios.mcd", std::ios::binary)
        .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
  }

  ProgramFolder = u"T:";
  BrandingFlags = 0;
  NeedBiosBlob = false;
  BiosBlobLength = 0;
  const BrandingFields fields = DecodeBrandingRecord(record);
  const bool needs_blob = record.size() >= kBrandingRecordSize && (fields.flags & kFlagNeedBiosBlob);
  // The program's messages are answered; without a blob file it would ask
  // for one, and the user cancels.
  platform::ui::Script script;
  script.answer(needs_blob && !with_blob ? "cancel" : "ok").answer("ok");
  platform::ui::DriverOptions options;
  std::ostringstream log;
  options.log = &log;
  options.real_grace_ms = 0;
  bool exited = false;
  {
    platform::ui::HeadlessSession session(script, options);
    platform::ScopedExitTrap trap;
    try {
      LoadBrandingConfig();
    } catch (const platform::ProcessExit&) {
      exited = true;
    } catch (const platform::ui::ScriptFailure&) {
      std::abort();  // a dialog the program must not show
    }
  }
  const bool blob_fits = with_blob && blob.size() <= kBiosBlobMaxLength;
  const bool should_end = record.size() < kBrandingRecordSize || (needs_blob && !blob_fits);
  if (exited != should_end) std::abort();
  if (exited) return 0;
  if (BrandCompany != WithLineBreaks(fields.company) || BrandProduct != WithLineBreaks(fields.product) ||
      BrandLanguage != CString(fields.language) || BrandingFlags != fields.flags ||
      NeedBiosBlob != ((fields.flags & kFlagNeedBiosBlob) != 0))
    std::abort();
  if (!NeedBiosBlob && BiosBlobLength != 0) std::abort();  // read only when required
  if (NeedBiosBlob && (BiosBlobLength != blob.size() || std::memcmp(BiosBlob, blob.data(), blob.size()) != 0))
    std::abort();
  if (with_blob) {
    BiosBlobLength = 0;
    if (LoadBiosBlob() != blob_fits) std::abort();
    if (blob_fits && (BiosBlobLength != blob.size() || std::memcmp(BiosBlob, blob.data(), blob.size()) != 0))
      std::abort();
  }
  return 0;
}
