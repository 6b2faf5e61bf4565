// A boot store's device element (the binary "Element" value of 11000001 and
// 21000001) from untrusted bytes, decoded as the boot store tools and the
// clone's boot repair decode it. Only the two forms the boot manager knows
// are taken: the boot device (28 bytes) and a partition (88 bytes, MBR or
// GPT), their type, flags, size and style fields as the form says; what is
// taken is exactly what the fields hold, and writing it again gives a record
// that decodes to the same device and holds the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/process/bcd_store.h"

namespace {

using platform::process::BcdDevice;

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint64_t Le64(const uint8_t* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

bool Same(const BcdDevice& a, const BcdDevice& b) {
  return a.kind == b.kind && a.disk_signature == b.disk_signature && a.offset == b.offset &&
         std::memcmp(&a.disk_guid, &b.disk_guid, sizeof(GUID)) == 0 &&
         std::memcmp(&a.partition_guid, &b.partition_guid, sizeof(GUID)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);  // its own buffer: reads past it are caught
  const BcdDevice device = platform::process::DecodeBcdDevice(bytes.data(), bytes.size());
  if (device.kind == BcdDevice::Kind::Invalid) return 0;
  // What was taken is what the form's fields hold.
  if (Le32(data + 20) != 0 || Le32(data + 24) != size - 16) std::abort();
  std::vector<uint8_t> again;
  switch (device.kind) {
    case BcdDevice::Kind::Boot:
      if (size != platform::process::kBcdBootDeviceBytes || Le32(data + 16) != platform::process::kBcdDeviceBoot)
        std::abort();
      again = platform::process::BcdBootDevice();
      break;
    case BcdDevice::Kind::MbrPartition:
      if (size != platform::process::kBcdPartitionDeviceBytes || Le32(data + 16) != platform::process::kBcdDevicePartition ||
          Le32(data + 52) != 1 || device.offset != Le64(data + 32) || device.disk_signature != Le32(data + 56))
        std::abort();
      again = platform::process::BcdMbrPartitionDevice(device.disk_signature, device.offset);
      break;
    case BcdDevice::Kind::GptPartition:
      if (size != platform::process::kBcdPartitionDeviceBytes || Le32(data + 16) != platform::process::kBcdDevicePartition ||
          Le32(data + 52) != 0 || std::memcmp(&device.partition_guid, data + 32, 16) != 0 ||
          std::memcmp(&device.disk_guid, data + 56, 16) != 0)
        std::abort();
      again = platform::process::BcdGptPartitionDevice(device.disk_guid, device.partition_guid);
      break;
    case BcdDevice::Kind::Invalid:
      break;
  }
  if (again.size() != size || !Same(platform::process::DecodeBcdDevice(again.data(), again.size()), device)) std::abort();
  // The written record holds the same fields as the one read.
  for (size_t at : {16u, 20u, 24u}) {
    if (Le32(again.data() + at) != Le32(data + at)) std::abort();
  }
  if (size == platform::process::kBcdPartitionDeviceBytes &&
      (std::memcmp(again.data() + 52, data + 52, 4) != 0 ||
       (device.kind == BcdDevice::Kind::MbrPartition
            ? std::memcmp(again.data() + 32, data + 32, 8) != 0 || std::memcmp(again.data() + 56, data + 56, 4) != 0
            : std::memcmp(again.data() + 32, data + 32, 16) != 0 || std::memcmp(again.data() + 56, data + 56, 16) != 0)))
    std::abort();
  return 0;
}
