// Reading a small file that someone else may have put there: a machine
// folder's machine.ini, registry.reg or S.M.A.R.T. page; and opening the
// working files the programs write there.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Reads the whole of `path` into *text when it is a regular file of at most
// `limit` bytes. Anything else is refused at once with a message in *error
// naming the file and why: a FIFO (which would block), a device such as
// /dev/zero (which never ends), a file over the limit (refused by its size
// before a byte is read, or as soon as it grows past it while being read).
bool ReadBoundedFile(const std::string& path, size_t limit, std::string* text, std::string* error);

// Opens a working file of a machine folder that the programs write (a log, a
// lock, a table, a file about to replace another) with `flags` (O_RDWR,
// O_CREAT, O_APPEND, O_EXCL ...; new files get mode 0644): never through a
// symbolic link, never waiting on a FIFO, and only a regular file that has
// no other name, since a hard link would carry the writes to a file outside
// the folder. The descriptor blocks as usual once open. -1 with *error
// naming the file and why.
int OpenWorkingFile(const std::string& path, int flags, std::string* error);

}  // namespace platform
