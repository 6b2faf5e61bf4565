/*
 * Default bodies for the optional features of VolumeDriver, used by drivers that do not override
 * them. Most answer ERROR_NOT_SUPPORTED. allocated_ranges and list_streams call the driver's own
 * stat, so a missing item still reports stat's error. The exact-spelling creators fall back to
 * create_link, create_folder or create_file.
 */
#include "platform/fs/volume_driver.h"

#include "platform/core/error.h"

namespace platform::fs {

DWORD VolumeDriver::set_short_name(const VolumePath&, const std::u16string&) { return ERROR_NOT_SUPPORTED; }
DWORD VolumeDriver::allocated_ranges(const VolumePath& path, std::vector<AllocatedRange>* ranges) {
  // The list is cleared first, so any failure leaves it empty.
  ranges->clear();
  FileInfo info;
  if (DWORD e = stat(path, &info)) return e;
  if (info.attributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_ACCESS_DENIED;
  // The whole file is one span: a 5000-byte file gives {0, 5000}, and an empty file gives no span.
  if (info.size) ranges->push_back({0, info.size});
  return ERROR_SUCCESS;
}
DWORD VolumeDriver::set_sparse(const VolumePath&) { return ERROR_NOT_SUPPORTED; }
DWORD VolumeDriver::set_compressed(const VolumePath&) { return ERROR_NOT_SUPPORTED; }
DWORD VolumeDriver::list_streams(const VolumePath& path, std::vector<StreamInfo>* streams) {
  streams->clear();
  FileInfo info;
  // No streams are listed, but stat's result is returned, so a missing path fails instead of
  // appearing to have no streams.
  return stat(path, &info);
}
DWORD VolumeDriver::open_stream(const VolumePath&, const std::u16string&, bool, bool, std::unique_ptr<OpenFile>*) {
  return ERROR_NOT_SUPPORTED;
}
DWORD VolumeDriver::create_link(const VolumePath&, const VolumePath&) { return ERROR_NOT_SUPPORTED; }
DWORD VolumeDriver::create_link_exact(const VolumePath& existing, const VolumePath& link) {
  return create_link(existing, link);
}
DWORD VolumeDriver::get_security(const VolumePath&, std::vector<uint8_t>*) { return ERROR_NOT_SUPPORTED; }
DWORD VolumeDriver::set_security(const VolumePath&, const std::vector<uint8_t>&) { return ERROR_NOT_SUPPORTED; }
// Without reparse support no item can be a reparse point, so reading one answers
// ERROR_NOT_A_REPARSE_POINT rather than not supported.
DWORD VolumeDriver::get_reparse_point(const VolumePath&, std::vector<uint8_t>*) { return ERROR_NOT_A_REPARSE_POINT; }
DWORD VolumeDriver::set_reparse_point(const VolumePath&, const std::vector<uint8_t>&) { return ERROR_NOT_SUPPORTED; }
DWORD VolumeDriver::create_exact(const VolumePath& path, DWORD attributes, bool folder) {
  return folder ? create_folder(path) : create_file(path, attributes);
}
DWORD VolumeDriver::get_extended_attributes(const VolumePath&, std::vector<ExtendedAttribute>*) {
  return ERROR_NOT_SUPPORTED;
}
DWORD VolumeDriver::set_extended_attributes(const VolumePath&, const std::vector<ExtendedAttribute>&) {
  return ERROR_NOT_SUPPORTED;
}
DWORD VolumeDriver::get_object_id(const VolumePath&, std::vector<uint8_t>*) { return ERROR_NOT_SUPPORTED; }
DWORD VolumeDriver::set_object_id(const VolumePath&, const std::vector<uint8_t>&) { return ERROR_NOT_SUPPORTED; }

}  // namespace platform::fs
