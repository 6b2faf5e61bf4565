// Byte-range transfers for the raw FAT access, whatever the native sector
// size: on the current disk through the disk access layer (whole native
// sectors through a bounce buffer, read-modify-write for partial sectors).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/types.h"
#include "program_support/disk_numbers.h"

// Reads the disk's geometry when the layer does not know its sector
// multiplier yet (call before opening the disk: the geometry read opens and
// closes it). False for a disk number outside the tables or without geometry.
bool EnsureSectorMultiplier(PhysicalDiskNumber disk);

// Reads or writes `length` bytes at byte `offset` of the current disk. False
// when any native sector transfer fails (nothing outside the buffer is touched).
bool ReadCurrentDiskBytes(uint64_t offset, void* buffer, size_t length);
bool WriteCurrentDiskBytes(uint64_t offset, const void* buffer, size_t length);
