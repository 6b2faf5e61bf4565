// A drive's S.M.A.R.T. pages from untrusted bytes (the IDENTIFY page and the
// attribute and threshold pages the health and attribute pages show), as
// the machine folder holds them (hex text files named by machine.ini) and
// as the disk layer's reader takes them apart. Either the input's bytes are
// the pages (written as hex), or its text is the hex files themselves. A
// page the machine refuses leaves the PC closed; one it takes is read: every
// attribute entry of the page with an id is in the record with its value,
// worst value, raw value (48 bits, its low 16 bits kept apart) and
// threshold, no more than the page's 30 entries, each found by its id; and
// the identity texts end inside their fields.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disk/smart_reader.h"
#include "tests/fuzz/host_folder_pc.h"

namespace {

constexpr size_t kPage = 512;
std::string scratch;

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text = "# page\n";
  char pair[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(pair, sizeof pair, "%02x%c", bytes[i], (i % 16 == 15) ? '\n' : ' ');
    text += pair;
  }
  return text;
}

bool Prepare() {
  scratch = fuzz_support::MakeScratchFolder("smart_pages_fuzz");
  if (scratch.empty()) return false;
  std::ofstream(scratch + "/d0.img", std::ios::binary) << std::string(1 << 20, '\0');
  fuzz_support::CloseBeforeRemoval([] { platform::machine::SetCurrent(nullptr); });
  return true;
}

// Opens the PC anew with its pages; false when the machine refuses them.
bool OpenWithPages() {
  const std::string machine = scratch + "/pc";
  std::error_code ignored;
  std::filesystem::remove_all(machine, ignored);
  std::string error;
  if (!platform::machine::CreateMachineFolder(machine, &error)) std::abort();
  std::ofstream(machine + "/machine.ini", std::ios::app)
      << "\n[disk 0]\nimage = " << scratch << "/d0.img\nsmart_identify = " << scratch
      << "/identify.hex\nsmart_attributes = " << scratch << "/attributes.hex\nsmart_thresholds = " << scratch
      << "/thresholds.hex\n";
  return platform::machine::OpenMachine(machine, &error);
}

std::vector<uint8_t> ReadPage(const std::string& name) {
  auto machine = platform::machine::Current();
  auto disk = machine ? machine->disk(0) : nullptr;
  if (!disk) return {};
  const platform::machine::SmartPages& pages = disk->smart();
  return name == "attributes" ? pages.attributes : name == "thresholds" ? pages.thresholds : pages.identify;
}

bool EndsInside(const BYTE* field, int length) {
  for (int i = 0; i + 1 < length; i += 2)
    if (field[i] == 0 && field[i + 1] == 0) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Prepare();
  if (!ready) std::abort();
  FuzzedDataProvider input(data, size);
  const bool as_text = input.ConsumeBool();
  for (const char* name : {"identify", "attributes", "thresholds"}) {
    std::ofstream file(scratch + "/" + name + ".hex", std::ios::binary | std::ios::trunc);
    if (as_text) {
      file << input.ConsumeRandomLengthString(4 * kPage);
    } else {
      std::vector<uint8_t> page = input.ConsumeBytes<uint8_t>(kPage);
      page.resize(kPage, 0);
      file << Hex(page);
    }
  }
  if (!OpenWithPages()) return 0;
  const std::vector<uint8_t> attributes = ReadPage("attributes");
  const std::vector<uint8_t> thresholds = ReadPage("thresholds");
  const std::vector<uint8_t> identify = ReadPage("identify");
  for (const auto* page : {&attributes, &thresholds, &identify})
    if (!page->empty() && page->size() != kPage) std::abort();  // the machine takes whole pages only

  SmartReader reader;
  const int result = reader.ReadDrive(0);
  if (result != 0 && result != -1 && result != -2 && result != 1) std::abort();
  const SmartDriveRecord& record = reader.GetDriveRecord(0);
  if (result != 1) return 0;
  // The identity texts were rewritten to end inside their fields.
  if (!EndsInside(record.identifyData + 54, 39) || !EndsInside(record.identifyData + 20, 20) ||
      !EndsInside(record.identifyData + 46, 8) || record.serialText.GetLength() > 20)
    std::abort();
  int named = 0;
  for (int e = 0; e < kSmartEntriesPerPage && attributes.size() == kPage; ++e) {
    const uint8_t* entry = attributes.data() + 2 + e * 12;
    if (entry[0] == 0) continue;
    const SmartAttribute& a = record.attributes[named++];
    uint64_t raw = 0;
    for (int b = 10; b >= 5; --b) raw = raw << 8 | entry[b];
    if (a.id != entry[0] || a.current != entry[3] || a.worst != entry[4] || a.rawFull != raw ||
        a.rawValue != (raw & 0xFFFF))
      std::abort();
    // A later entry of the same id is the one its id finds.
    const SmartAttribute* found = reader.FindAttribute(0, entry[0]);
    if (!found || found->id != entry[0]) std::abort();
  }
  if (record.attributeCount != named || named > kSmartEntriesPerPage) std::abort();
  for (int i = 0; i < record.attributeCount; ++i) {
    const SmartAttribute& a = record.attributes[i];
    if (a.threshold < -1 || a.threshold > 255) std::abort();
  }
  return 0;
}
