#pragma once
// Internal to the save, and to its tests: finding and opening the target.
// This is where the save decides which file it may write and where its new
// file may go, so the argument for why that stays within what an overwrite
// (`cat new > target`) may do is written here, once.
//
// The first open. The target is opened by the name given, for writing as an
// overwrite opens it, but without creating or truncating anything
// (OpenTargetFile). The kernel follows every link on the way by its own
// rules (fs.protected_symlinks among them) and judges the access; where it
// refuses, the save is refused with its reason. What that open reached is
// the only existing file the save ever writes into.
//
// After the first open, these calls name a path or follow a link, and
// nothing else does:
// 1. FindEntry opens the folder part of the name given (O_DIRECTORY, by the
//    kernel's rules, as the first open did), and walks the last name's
//    links by hand: each link is opened without following it (O_PATH |
//    O_NOFOLLOW), judged as the kernel judges a link it follows (MayFollow:
//    with fs.protected_symlinks set, another user's link in a sticky
//    world-writable folder whose owner is not the link's owner is refused,
//    EACCES), and read through that same descriptor; the folder part of
//    what it holds is opened as above. The result is a folder descriptor and
//    a name in it: the entry.
// 2. Where the first open reached a file, the entry must hold that very
//    file (same device and inode, EntryOfOpenedFile); where it does not, or
//    the walk fails, the name was changed after the first open and the save
//    is refused, without another open. A file that has no entry in any
//    folder (a pipe reached through /proc, a deleted file) is not walked at
//    all: there is nothing to reopen and nothing to rename over.
// 3. Where the first open found nothing, the entry is where the new file
//    goes (the last link's target, as an overwrite would create it), and it
//    must still be free (EntryForNewFile). The new file is made there
//    without a name and linked at the commit without replacing anything
//    (temporary_file.h), so that it never takes a name another file has.
// 4. Only an open that may create meets the kernel's protections for files
//    in sticky folders (fs.protected_regular, fs.protected_fifos). Where the
//    entry of an existing target lies in a sticky folder, it is opened once
//    more with O_CREAT (MeetCreatingOpen): at the entry (its folder's
//    descriptor and its name) and with O_NOFOLLOW, so that it follows no
//    link and can create nothing anywhere but there. The kernel's answer
//    stands, and the file it opens must again be the first open's file.
//    (Where the name was removed in the moment between 2 and 4, that open
//    leaves an empty file at the entry, as an overwrite started then would.)
// 5. Later, the commit renames or links only within the entry's folder, by
//    name and without following links; a rename over an existing file is
//    made only after checking that the entry still holds the first open's
//    file (save_sink.cpp).
//
// Two more looks by name only word a failure or decide whether to wait: the
// stat that tells a FIFO without a reader, and the one that tells a file
// under a lease (OpenTargetFile). Neither opens anything.
#include <sys/stat.h>

#include <functional>
#include <string>

#include "platform/folder_entry.h"
#include "platform/save_sink.h"
#include "platform/unique_fd.h"

namespace vellumark::save {

// The save's first open, described above. The file it reached, with its
// status in status; empty where nothing is there. A regular file under a
// lease (held by a file server on this machine) is waited for, as an
// overwrite waits, until its holder lets it go or the kernel breaks it.
// Raises TFileError where the kernel refuses.
TUniqueFd OpenTargetFile(const std::string& path, struct stat& status);

// What the walk of step 1 found.
struct TFoundEntry {
  int Error = 0;       // 0, or the errno that stopped the walk
  TEntry Entry;        // the folder and the name in it
  bool Exists = false;  // something is at the entry (Status tells what)
  struct stat Status {};
};
TFoundEntry FindEntry(const std::string& path);

// Step 2: the entry that holds the file the first open reached (opened,
// with its status); an entry without a folder where that file has none.
// Raises TFileError where the name leads elsewhere now.
TEntry EntryOfOpenedFile(const std::string& path, int opened, const struct stat& status);

// Step 3: the free entry where a new file goes. Raises TFileError where it
// cannot be found or is no longer free.
TEntry EntryForNewFile(const std::string& path);

// Whether two statuses are of one file: the same inode on the same device
// (two file systems number their inodes alike).
bool SameFile(const struct stat& a, const struct stat& b);

// Whether folder is sticky (or cannot be asked): the kernel's protections
// for files in sticky folders then apply, at whatever level it is set to.
bool Sticky(int folder);

// Step 4, for an entry in a sticky folder. Raises TFileError where the
// kernel refuses, or where the entry holds another file than status's.
void MeetCreatingOpen(const std::string& path, const TEntry& entry, const struct stat& status);

// Whether the user may rename over a name in folder: it may be written, and
// it is neither append-only nor immutable (which allow no removal). Flags
// that cannot be read count as none.
bool FolderAllowsRename(int folder);

// What a save finds at its target, before it makes anything.
struct TSaveTargetFacts {
  bool Exists = false;            // the kernel opened a file at the target
  bool Regular = false;           // that file is a regular file (not a FIFO or a device)
  bool OwnedWithOneLink = false;  // the saving user's own file, with no second name
  bool Renamable = false;         // its folder entry is known, and the folder lets the user rename over it
};

// The way of a save, from what it found (see save_sink.h).
ESaveWay ChooseSaveWay(const TSaveTargetFacts& facts) noexcept;

// For tests only: a function every save calls right after its first open of
// the target, so that a test can change what the target's name holds at
// that moment. Empty (as in the program): none.
void SetAfterFirstOpenHook(std::function<void(const std::string& target)> hook);
void RunAfterFirstOpenHook(const std::string& target);

}  // namespace vellumark::save
