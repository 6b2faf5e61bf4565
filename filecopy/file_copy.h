// The file and folder copying that the clone's file-level copy and the
// migration share: a file's security (owner, group, access-control list with
// its protection from inheritance, and audit list), attributes and times, a
// folder's metadata, and the chunk loop that moves a file's data.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/cstring.h"
#include "platform/core/types.h"
#include "platform/fs/file_api.h"

// Chunk size of the file copies (4 MiB).
constexpr DWORD kCopyChunkBytes = 4u << 20;

// A drive path in its literal "\\?\" form ("C:\a" -> "\\?\C:\a"; "C:" ->
// "\\?\C:"), so that a name ending in a dot or a blank names that very item
// and not the one without them; every other path as it is. The copies
// read and make their items by such paths.
CString LiteralPath(const CString& path);
// The path as the user knows it: "\\?\C:\a" -> "C:\a"; others as they are.
CString UserPath(const CString& path);
// `folder` + "\" + `name`, with one separator also after a root ("E:\").
CString ChildPath(const CString& folder, const CString& name);
// Whether `name` can name a file at all through the file calls: not empty,
// not "." or "..", none of < > : " / \ | ? * and no control character.
// Linux and WSL write such names on NTFS; the copies list them.
bool IsFileCallName(const CString& name);

// The copies one walk makes in one destination folder. Each source entry
// gets its copy under its own name, or none: an item that an earlier entry of
// the walk made there is never written over or merged into, also where the
// destination's file system takes two names as one (FAT ignores case and
// holds no name ending in a dot or a blank). NTFS holds names that differ
// only in case as names of their own, and each entry gets its own item
// there. An item of the name from before the walk (an earlier migration
// into the same folder) is replaced (a file) or added to (a folder).
class FolderCopies {
 public:
  enum class Result {
    Made = 0,         // the copy is there under the entry's name (new, or replacing an older item)
    NameTaken = 1,    // an earlier entry's copy holds the name on this file system
    NameNotHeld = 2,  // the destination's file system cannot hold the name
    Failed = 3,       // it could not be made (GetLastError tells why)
  };
  // A file open for reading and writing (`flags` as CreateFileW takes
  // them), new or emptied; INVALID_HANDLE_VALUE unless Made.
  Result CreateFile(const CString& path, DWORD flags, HANDLE* file);
  Result CreateFolder(const CString& path);
  // A name of this folder that the walk made by other means (a hard link).
  void Claim(const CString& path);
  // Whether the walk made `path`'s name in this folder.
  bool Holds(const CString& path) const;

 private:
  // Makes the item of `path` with `create_new` (a CREATE_NEW open, true
  // when it made the item). Where the name is taken, the item that holds it
  // decides: one an earlier entry made gives NameTaken; one from before the
  // walk is handed to `take_older` (true when the copy may use it).
  Result Make(const CString& path, const std::function<bool()>& create_new, const std::function<bool()>& take_older);
  std::set<std::u16string> made_;  // the names as they are spelled
};

// Calls `each` with the path of every item below `folder` (files and
// folders, "." and ".." left out), at most kFolderDepthLimit levels down:
// what a folder that was not copied held, for the list of items not copied.
void ForEachItemBelow(const CString& folder, const std::function<void(const CString& path)>& each);

// What an item holds beyond its data, security, attributes and times, kept
// where the destination's file system keeps it.
enum ItemExtra : unsigned {
  kExtraNone = 0,
  kExtraAttributes = 1,  // extended attributes (WSL's LXUID, LXGID, LXMOD ...)
  kExtraObjectId = 2,
  kExtraReparsePoint = 4,  // of a kind other than a junction or symbolic link
};
// Copies the extended attributes, the object id and a reparse point that is
// not a link (a WSL link, a cloud-files placeholder: kept as it is) of the
// open `source` onto its open copy; `entry` is the source's listing entry.
// Returns the extras the source has that the copy could not take.
unsigned CopyItemExtras(HANDLE source, HANDLE destination, const WIN32_FIND_DATAW& entry);
// The same by paths (folders, a volume's root).
unsigned CopyItemExtras(const CString& source, const CString& destination, const WIN32_FIND_DATAW& entry);
// The language key that names an extra the copy could not keep.
const char16_t* ItemExtraKey(unsigned extra);

// The owner, group, discretionary access-control list and audit list (SACL,
// read under the security privilege; left out where it cannot be read) of a
// file or folder as a self-relative descriptor; empty when it cannot be read.
std::vector<BYTE> ReadFileDacl(const CString& path);
// Writes a descriptor read by ReadFileDacl (the parts it holds, the DACL's
// protection included); nothing for an empty one. False when the descriptor
// holds an audit list that could not be written (the other parts are
// written without it); other failures are not told.
bool WriteFileDacl(const CString& path, const std::vector<BYTE>& descriptor);

// Gives an existing folder (or file) the listing entry's attributes and its
// creation, last-access and last-write times, and the source's security.
// `withHandle`, when set, runs on the open item before its times are set (the
// clone gives folders their short names there). Failures are ignored (the
// item itself is already there), but for the audit list: false when the
// source's could not be written (WriteFileDacl).
bool CopyFolderMetadata(const CString& source, const CString& destination, const WIN32_FIND_DATAW& entry,
                        const std::function<void(HANDLE)>& withHandle = {});

// Gives a copied link its source's attributes and times (of the link itself,
// not of what it points at); failures are ignored.
void CopyLinkMetadata(const CString& destination, const WIN32_FIND_DATAW& entry);

// Copies the named (alternate) data streams of the file or folder `source`
// onto the existing `destination`, through `buffer`. False when the source
// has a stream the destination did not take whole (its file system holds
// none, or a write failed).
bool CopyStreams(const CString& source, const CString& destination, std::vector<BYTE>& buffer);

// Makes the new, empty `destination` compressed when the listing entry of its
// source is, so the data written next is compressed as the source's was.
// False when the destination cannot hold it.
bool CopyCompression(HANDLE destination, const WIN32_FIND_DATAW& entry);

// Whether the volume holding `path` keeps access-control lists (NTFS) where
// FAT keeps none: what a copy from the one to the other cannot carry.
bool KeepsSecurity(const CString& path);
// Whether the volume holding `path` keeps reparse points (links) (NTFS).
bool KeepsLinks(const CString& path);

// Gives the open copied item the short (8.3) name the listing entry shows
// for its source, when it has one of its own; a name taken in the folder is
// left as it is.
void CopyShortName(HANDLE item, const WIN32_FIND_DATAW& entry);
// The same by path, for a file whose handle is closed.
void CopyShortName(const CString& path, const WIN32_FIND_DATAW& entry);

// Whether a tree walk leaves out a directory entry `name`: "." and "..", and
// the system's own items, which only the volume's root holds: the page,
// hibernation and swap files (pagefile.sys, hiberfil.sys, swapfile.sys) and
// the folders System Volume Information and the recycle bins ($Recycle.Bin,
// RECYCLER in any case; the old systems' Recycled or RECYCLED). A user's file or folder of a similar
// name, or of the same name below the root, is copied.
bool IsSkippedEntry(const CString& name, bool isFolder, bool atVolumeRoot);

// Every entry a search for `pattern` finds, read before the caller walks
// them (so no search stays open while a walk descends). False when the
// search cannot be opened (GetLastError tells why).
bool ReadListing(const CString& pattern, std::vector<WIN32_FIND_DATAW>& entries);

// Moves an open file's position to `offset` from its start.
bool SeekTo(HANDLE file, uint64_t offset);

// The size a listing entry gives.
uint64_t EntrySize(const WIN32_FIND_DATAW& entry);

// Files with several names (hard links) met during one walk: the first name
// met is copied, each later name becomes a link to that copy where the
// destination can hold one.
class HardLinkTable {
 public:
  enum class Outcome {
    Copy = 0,            // not a further name of a copied file: copy it
    Linked = 1,          // made a link to the earlier copy; nothing to copy
    LinkNotHeld = 2,     // the destination holds no hard links: copy it, and say so
  };
  void clear() { copies_.clear(); }
  // `source` is the open source file about to be copied to `destination`.
  // A file with several names is remembered under its first copy; a later
  // name of it is linked to that copy. A link that cannot be made for any
  // other reason (the earlier copy is gone) gives Copy.
  Outcome link_or_copy(HANDLE source, const CString& destination);

 private:
  std::map<std::pair<DWORD, uint64_t>, CString> copies_;  // (volume serial, file index) -> first copy
};

// How the chunk loop hands each chunk on and reports progress.
struct ChunkCopyHooks {
  // Takes `count` bytes read at `offset` (writes or compares them); returns
  // the bytes it handled.
  std::function<DWORD(const BYTE* data, DWORD count, uint64_t offset)> put;
  // After a chunk was put whole: false stops the copy (a failed check).
  std::function<bool(const BYTE* data, DWORD count, uint64_t offset)> check;
  // After every second chunk, with the bytes read so far.
  std::function<void(uint64_t done)> every_second_chunk;
  // Asked after each chunk; true stops the copy.
  std::function<bool()> aborted;
};

enum class ChunkCopyResult { Done = 0, Aborted = 1, ShortPut = 2, CheckFailed = 3 };

// Reads `source` from its current position to its end, or `limit` bytes, in
// chunks of the buffer's size; a failed read is tried again three times from
// the same place. `bytes` ends as the bytes read (a read no attempt serves
// ends the loop like the end of the file: compare with the expected size).
ChunkCopyResult CopyChunks(HANDLE source, std::vector<BYTE>& buffer, const ChunkCopyHooks& hooks, uint64_t& bytes,
                           uint64_t limit = UINT64_MAX);

// Copies the data of the open `source` (its listing entry `entry`) into the
// new, empty `destination` through `hooks`, whose put writes at the
// destination's current position. A sparse source is copied range by range
// onto a destination made sparse too, so its holes take no space; where the
// destination keeps no sparse files every byte is written. `bytes` ends as the
// bytes read and `expected` as the bytes the source holds (the file's size, or
// the sum of a sparse file's ranges): a copy is whole when they are equal.
ChunkCopyResult CopyFileData(HANDLE source, HANDLE destination, const WIN32_FIND_DATAW& entry,
                             std::vector<BYTE>& buffer, const ChunkCopyHooks& hooks, uint64_t& bytes,
                             uint64_t& expected);
