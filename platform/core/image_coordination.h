// Where the records about a disk image that every process using it must share
// live: the volumes' lock and change counts, and the snapshot table. They
// concern the image, not the machine folder that lists it, so two machine
// folders listing one image (or an image and a block device over it) meet in
// the same records.
//
// The records sit in one folder of the host per user, /tmp/drumsuite-images-UID
// (the same for every process of the user, whatever its environment), one file
// per image named after the image's host identity ("DEV-INO.volumes", the
// device and inode in hex) and one snapshot table. The folder must be a real
// folder owned by the user that nobody else may enter, and each file a regular
// file of the user with no other name: anything else (a link, a FIFO, a folder
// planted in a file's place, another user's folder) is refused by name, never
// followed.
//
// A record file outlives its image: the image's device and inode may go to
// another file later. So each file also keeps the image's birth stamp
// (ImageBirthStamp) and starts afresh when it belongs to an earlier file.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The folder (not made, not checked).
std::string ImageCoordinationFolder();

// Makes the folder when missing and checks it; false with *why naming it.
bool EnsureImageCoordinationFolder(std::string* why);

// Opens (creating it) the file `name` of the folder, read and write; -1 with
// *why naming the file and what is wrong with it.
int OpenImageCoordinationFile(const std::string& name, std::string* why);

// The name of an image's file of kind `kind` ("volumes"): "DEV-INO.kind".
std::string ImageCoordinationName(uint64_t device, uint64_t inode, const char* kind);

// What tells one file from another that later gets its device and inode (a
// deleted image's inode is soon given to a new file): the file's birth time
// and its inode's generation number, which no write changes. 0 when the
// host's file system keeps neither; then files cannot be told apart this way.
uint64_t ImageBirthStamp(const std::string& path);

}  // namespace platform
