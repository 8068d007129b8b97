#pragma once
// Internal to the save, and to its tests: finding and opening the target,
// and every look at its folder entry that decides where the save may write.
// This is where the save decides which file it may write and where its new
// file may go, so the argument for why that stays within what an overwrite
// (`cat new > target`) may do is written here, once, and every check it
// relies on is made in this file.
//
// The save never judges by a copy of the kernel's rules whether a link may
// be followed: it asks the kernel, whose answer holds in every user
// namespace, on idmapped mounts and under security modules, and stays right
// if the kernel's rules change.
//
// The first open. The target is opened by the name given, for writing as an
// overwrite opens it, but without creating or truncating anything
// (OpenTargetFile). The kernel follows every link on the way by its own
// rules (fs.protected_symlinks among them) and judges the access; where it
// refuses, the save is refused with its reason. What that open reached is
// the only existing file the save ever writes into. Where the kernel
// protects another user's regular file in a sticky folder, that open (which
// may not create) reaches it, and its owner can see it (an inotify open
// event, a lease broken), before the save is refused at step 4; an
// overwrite is refused before either.
//
// After the first open, these are the calls that name a path or follow a
// link; each is kept to the file the first open reached, or to the folder
// entry it leads to:
// 1. FindEntry opens the folder part of the name given (O_DIRECTORY, by the
//    kernel's rules, as the first open did), and walks the last name's
//    links by hand (FollowLink). Each link is pinned without following it
//    (O_PATH | O_NOFOLLOW), seen to be a link and read through that
//    descriptor, which is then let go (a walk holds at most two descriptors
//    of its own). Then the kernel is asked: the same name in the same
//    folder is opened following it (O_PATH, which opens nothing). That open
//    is the kernel's verdict on this link and on every link after it: any
//    error but ENOENT (EACCES where its protections forbid the link, ELOOP,
//    ...) refuses the save with that reason; a descriptor, or ENOENT (the
//    chain ends at a name not there yet), means the kernel follows. A look
//    right after it, that the name still holds the pinned link (not
//    following it), binds the verdict to the link read; where it holds
//    another, the name was changed and the save is refused. (In a sticky
//    world-writable folder, only the link's owner, the folder's owner or
//    root can have put another link there for the moment of the verdict,
//    and the kernel judges a link by its owner and its folder: such a link
//    gets the verdict the pinned one gets.) The folder part of what the
//    link holds is opened as above. The result is a folder descriptor and a
//    name in it: the entry.
// 2. Where the first open reached a file, the entry must hold that very
//    file (same device and inode, EntryOfOpenedFile); where it does not, or
//    the walk fails, the name was changed after the first open and the save
//    is refused, without another open. Only a file on which nothing could
//    have been judged at an entry is not walked: a pipe reached through
//    /proc (an object of a file system without folders), and the user's own
//    file whose last name is gone. Another user's file whose last name went
//    after the first open is refused: an overwrite's creating open would
//    have met the kernel's protections at that name.
// 3. Where the first open found nothing, the entry is where the new file
//    goes (the last link's target, as an overwrite would create it), and it
//    must still be free (EntryForNewFile). The new file is made there
//    without a name and linked at the commit without replacing anything
//    (temporary_file.h), so that it never takes a name another file has.
// 4. Only an open that may create meets the kernel's protections for files
//    in sticky folders (fs.protected_regular, fs.protected_fifos). Where the
//    entry of an existing target lies in a sticky folder, it is opened once
//    more with O_CREAT (CheckCreatingOpen): at the entry (its folder's
//    descriptor and its name) and with O_NOFOLLOW, so that it follows no
//    link and can create nothing anywhere but there. The kernel's answer
//    stands, and the file it opens must again be the first open's file.
//    Where the name was removed in the moment between 2 and 4, that open
//    leaves an empty file at the entry (the user's own, made as an overwrite
//    started then would make it), and the save is refused.
// 5. Later, the temporary file is made in the entry's folder (unnamed, at
//    "."; or, where the file system has no unnamed files, created under a
//    hidden name there, O_CREAT | O_EXCL, and removed there again), and the
//    commit links or renames only within that folder, by name and without
//    following links. An unnamed file is linked through /proc/self/fd, a
//    link to the save's own descriptor of it. Before a new file is linked,
//    the entry must still be free (EntryTaken, when the save is finished); a
//    rename over an existing file is made only where the entry still holds
//    the first open's file, looked at after the replacing file has its
//    hidden name and right before the rename (EntryHolds, not following a
//    link), so that the name the folder shows does not announce a moment in
//    which a change goes unseen.
//
// Besides, by name and opening nothing that is written: the stat that tells
// a FIFO without a reader and the one that tells a regular file under a
// lease, the retried first opens while a lease is waited for (each judged
// by the kernel as the first), the folder's own access check
// (FolderAllowsRename), and the reads of the kernel's settings under
// /proc/sys (fs.lease-break-time, kernel.overflowuid).
//
// Owners are compared in two places only: the user's own file whose last
// name is gone (step 2), and the way chooser's "the user's own file with one
// link" (save_way.h). They are compared as this user namespace (and an
// idmapped mount) shows them, and the effective user stands for the
// kernel's file-system user (the two differ only in a program that sets
// them apart, which this one never does). Every owner a namespace or a
// mount does not map shows as the overflow user (kernel.overflowuid), so an
// owner shown as that user is never the saving user, in any namespace: the
// user nobody, whose number it is, has its own nameless file refused and its
// own files written in place.
#include <sys/stat.h>

#include <functional>
#include <string>

#include "platform/folder_entry.h"
#include "platform/unique_fd.h"

namespace vellumark::save {

// The save's first open, described above. The file it reached, with its
// status in status; empty where nothing is there. A regular file under a
// lease (held by a file server on this machine) is waited for, as an
// overwrite waits, until its holder lets it go or the kernel breaks it: at
// most the lease break time (fs.lease-break-time, read when the wait
// starts) and a moment more. Raises TFileError where the kernel refuses, or
// where the wait ends without the open.
TUniqueFd OpenTargetFile(const std::string& path, struct stat& status);

// What the walk of step 1 found.
struct TFoundEntry {
  int Error = 0;       // 0, or the errno (or kSwappedDuringOpen) that stopped the walk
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

// Whether a file of owner (as this namespace shows it) is the saving
// user's own: never an owner shown as the overflow user, nor where
// kernel.overflowuid cannot be read (the save cannot tell it then).
bool IsSavingUser(uid_t owner) noexcept;

// Whether two statuses are of one file: the same inode on the same device
// (two file systems number their inodes alike).
bool SameFile(const struct stat& a, const struct stat& b);

// Whether folder is sticky (or cannot be asked): the kernel's protections
// for files in sticky folders then apply, at whatever level it is set to.
bool Sticky(int folder);

// Step 4, for an entry in a sticky folder. Raises TFileError where the
// kernel refuses, or where the entry holds another file than status's.
void CheckCreatingOpen(const std::string& path, const TEntry& entry, const struct stat& status);

// Step 5, before a new file is linked at entry: 0 where nothing stands
// there (or it cannot be told), EISDIR for a folder, EEXIST for anything
// else.
int EntryTaken(const TEntry& entry);

// Step 5, right before a rename over name in folder: whether that name
// still holds file (not following a link).
bool EntryHolds(int folder, const char* name, const struct stat& file);

// For tests only: the moments of a save at which a test may change what the
// target's name holds.
enum class ESaveMoment {
  AfterFirstOpen,         // the first open has answered; the file's status is taken next
  BeforeCreatingOpen,     // the creating open of step 4 is next
  BeforeReplacingRename,  // the replacing file has its name in the folder; the look at the entry is next
};
// Sets the function a save calls at moment (empty, as in the program: none).
void SetTestHook(ESaveMoment moment, std::function<void()> hook);
void RunTestHook(ESaveMoment moment);

}  // namespace vellumark::save
