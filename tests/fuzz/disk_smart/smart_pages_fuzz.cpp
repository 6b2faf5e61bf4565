// A drive's S.M.A.R.T. pages from untrusted bytes (the IDENTIFY page and the
// attribute and threshold pages the health and attribute pages show), as
// the machine takes them from hex text and as the disk layer's reader takes
// them apart. Either the input's bytes are the pages, or its text is the hex
// text of the pages' files. A page the machine refuses is never shown; one
// it takes is read: every attribute entry of the page with an id is in the
// record with its value, worst value, raw value (48 bits, its low 16 bits
// kept apart) and threshold, no more than the page's 30 entries, each found
// by its id; and the identity texts end inside their fields. The PC is
// opened once; each input only replaces the drive's pages, so a run tries
// thousands of inputs a second instead of opening a machine folder for each.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "disk/smart_reader.h"
#include "tests/fuzz/host_folder_pc.h"

namespace {

constexpr size_t kPage = 512;
std::string scratch;

bool Prepare() {
  scratch = fuzz_support::MakeScratchFolder("smart_pages_fuzz");
  if (scratch.empty()) return false;
  std::ofstream(scratch + "/d0.img", std::ios::binary) << std::string(1 << 20, '\0');
  fuzz_support::CloseBeforeRemoval([] { platform::machine::SetCurrent(nullptr); });
  const std::string machine = scratch + "/pc";
  std::string error;
  if (!platform::machine::CreateMachineFolder(machine, &error)) return false;
  std::ofstream(machine + "/machine.ini", std::ios::app) << "\n[disk 0]\nimage = " << scratch << "/d0.img\n";
  return platform::machine::OpenMachine(machine, &error);
}

std::shared_ptr<platform::machine::Disk> Drive() {
  auto machine = platform::machine::Current();
  return machine ? machine->disk(0) : nullptr;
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
  platform::machine::SmartPages pages;
  // The attribute page first: a short input then reaches the entries the
  // reader takes apart instead of the zeros a cut page is filled with.
  for (std::vector<uint8_t>* page : {&pages.attributes, &pages.thresholds, &pages.identify}) {
    if (as_text) {
      // What the machine refuses from a file it refuses here: the PC keeps no page.
      std::string error;
      if (!platform::machine::ParseSmartPage(input.ConsumeRandomLengthString(4 * kPage), "page", page, &error)) {
        if (error.empty()) std::abort();  // a refusal says why
        return 0;
      }
      if (page->size() != kPage) std::abort();  // the machine takes whole pages only
    } else {
      *page = input.ConsumeBytes<uint8_t>(kPage);
      page->resize(kPage, 0);
    }
  }
  const std::shared_ptr<platform::machine::Disk> drive = Drive();
  if (!drive) std::abort();
  drive->set_smart(pages);
  const std::vector<uint8_t>& attributes = pages.attributes;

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
