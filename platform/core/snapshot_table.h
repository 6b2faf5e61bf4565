// Copy-on-write snapshots of ranges of disk images, shared by every process
// that uses the image, whatever machine folder it runs on.
//
// Taking a snapshot copies nothing: the snapshot reads the live image, except
// for the blocks written since it was taken, whose old bytes the writer (any
// process of the PC, through FileBlockDevice) saves to the snapshot's side
// store before it overwrites them. The side store holds only those blocks.
//
// Where the records live: with a machine folder, each image's own table,
// "DEV-INO.snapshots" in the host's folder of image records
// (image_coordination.h) beside the image's volume records, so that every
// process writing the image finds its snapshots, from any machine folder;
// without a machine folder one table private to the process. An image whose
// table cannot be used (a folder, a link or a FIFO in its place, no room, no
// write access) gets no snapshot, and the programs refuse to start naming it.
//
// The side store and its block map are unnamed host files (the host's
// temporary folder) held open by the process that took the snapshot; writers
// of other processes reach them through /proc/PID/fd/N. They go when the
// snapshot is released or its process dies: nothing is ever left behind in a
// folder. A writer lets go of a released or dead snapshot's files at its next
// write.
//
// A snapshot never costs a writer its write: when the old bytes cannot be
// kept (the side store's file system is full, its files cannot be reached),
// the writer gives the snapshot up and writes all the same. From then on
// every read of the snapshot fails with ERROR_DISK_FULL, so its owner learns
// that the frozen view is gone instead of reading a mix of old and new. The
// map is allocated whole when the snapshot is taken, so no write into it can
// meet a full file system (on tmpfs that would be a SIGBUS).
//
// A table, 4096 bytes (host byte order; the file never leaves the host):
//   header
//   +0x00 u32 magic "SNAP"
//   +0x04 u32 version (1)
//   +0x08 u64 records in use (a writer with nothing attached and this 0 skips the table)
//   +0x10 u64 generation, bumped by every take and release
//   (64 bytes)
//   records at 64 + 64 * i, i < 63
//   +0x00 u64 owner process id (0: free)
//   +0x08 u64 image device (st_dev)
//   +0x10 u64 image inode (st_ino)
//   +0x18 u64 first byte of the range in the image
//   +0x20 u64 length of the range in bytes
//   +0x28 u32 side store descriptor in the owner
//   +0x2c u32 block map descriptor in the owner
//   +0x30 u64 generation the record was made at
//   +0x38 u64 given up: 0 while the snapshot holds, else 1 + the errno of
//             what ended it (its side store could not grow, a writer could
//             not reach its files)
//   (64 bytes)
// The owner holds an open-file-description write lock on its record's 64
// bytes for the snapshot's life; a record whose bytes nobody has locked
// belongs to a dead process and is swept by the next take. The header's 64
// bytes are locked (write) while records change and (read) while they are read.
//
// Block map: +0x00 u64 blocks in the side store, +0x08 u64 zero, then one u32 per
// kSnapshotBlock block of the range: 0 while the live image still holds the
// snapshot's bytes, else 1 + the block's slot in the side store (slot n at
// byte n * kSnapshotBlock). Savers lock the map's first 8 bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/block_device.h"
#include "platform/core/types.h"

namespace platform {

constexpr uint64_t kSnapshotBlock = 4096;

// With a machine folder (`folder` not empty), this process's image writes
// and snapshots use each image's own table; without one, a table private to
// the process. When the folder of image records cannot be used, or an image's
// table cannot, SnapshotTableFault says why and TakeSnapshot refuses with
// ERROR_CANTOPEN.
void UseSnapshotTable(const std::string& folder);
// Whether the table of the image at `image_path` can be used (it is made
// when missing); false with *why naming the file.
bool CheckSnapshotTable(const std::string& image_path, std::string* why);
// Why the table UseSnapshotTable was last given cannot be used; empty when it can.
std::string SnapshotTableFault();

// True when some snapshot may cover an image this process writes: then
// SaveBeforeWrite must run before each write. Cheap (no system call).
bool SnapshotsMayCover();

// Saves, for every snapshot of image `key` that covers part of
// [offset, offset + length), the old bytes of each block the write changes
// and that no earlier write saved. `live_fd` reads the image's current bytes.
// A snapshot whose old bytes cannot be kept is given up (see above); the
// write goes ahead either way.
void SaveBeforeWrite(const BackingFile& key, int live_fd, uint64_t offset, const void* data, size_t length);

// Takes a snapshot of `live` (a device over a host image: a disk or a window
// onto one) as it is now. Null with *error set when `live` is not backed by a
// host image (ERROR_NOT_SUPPORTED), the table is full (ERROR_TOO_MANY_OPEN_FILES)
// or the side store and its map cannot be made (ERROR_DISK_FULL). The returned
// device is read-only; destroying it releases the snapshot.
std::shared_ptr<BlockDevice> TakeSnapshot(std::shared_ptr<BlockDevice> live, DWORD* error);

// True when `device` is a snapshot that was given up (see above); *why (when
// given) then says why, naming the side store's folder.
bool SnapshotGivenUp(const BlockDevice& device, std::string* why = nullptr);

}  // namespace platform
