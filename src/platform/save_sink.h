#pragma once
// Every file the program writes is saved through a TSaveSink. What a save
// does to its target, in one account:
//
// The save ends with the target as a plain overwrite (`cat new > target`)
// would leave it, apart from when the new content arrives and what a
// failure leaves.
//
// - Who may write what. The target is opened by the name given, so that the
//   kernel follows its links by its own rules, and the save is refused
//   wherever the kernel refuses the open that an overwrite makes
//   (O_WRONLY|O_CREAT), with the kernel's reason: a file or folder the user
//   may not write, a link, file or FIFO another user left in a sticky folder
//   (fs.protected_*, at whatever level the kernel is set to), a folder in
//   the target's place. A FIFO that no program reads is refused at once; a
//   file under a lease is waited for, as an overwrite waits, until the
//   kernel's lease break time has passed (and a moment more): a file system
//   that keeps answering as a lease does fails the save then. Nothing is
//   created or changed at the target before the whole document is ready
//   (but for the empty file below).
// - One file. A save writes only into the file its first open reached, or
//   into a new file of its own at the folder entry that open leads to. Each
//   link it must follow by itself, the kernel judges (the save opens the
//   link's name following it, opening nothing, and the kernel's refusal is
//   the save's), and where an owner decides what the save does, one shown
//   as the overflow user is never taken for the saving user. Where the name
//   is changed after the first open, so that it leads elsewhere, the save is
//   refused and writes nothing anywhere; only where the name of an existing
//   file in a sticky folder is removed in the moment before the save's
//   creating open does that open leave an empty file there, as an overwrite
//   started then would. save_target.h gives the argument, call by call.
// - Another user's FIFO, device or regular file in a sticky folder, which
//   the kernel protects only against an open that may create: the save's
//   first open (which may not create) has reached it before the second is
//   refused, so that a FIFO's reader sees an end of file at once, a device
//   sees an open and a close, and the owner of a regular file can see the
//   open (an inotify open event, a lease broken, which the save waits for).
//   An overwrite is refused before any of these. None is written a byte.
// - One of four ways is chosen at the start from what the target is, and it
//   holds unless a fallback below moves the save in place:
//   * NewFile (no file yet, or a symbolic link to one that does not exist):
//     the document goes to a temporary file without a name in the folder the
//     file belongs in, which Commit() links under its name. The kernel gives
//     it the mode a plain create gives (from the umask, or from the folder's
//     default ACL). A name another program takes meanwhile is never
//     replaced: the save fails with "File exists".
//   * Replace (the user's own regular file with one link, in a folder that
//     lets the user rename over it): the same, but before its first byte the
//     temporary file takes what a rename would otherwise change (the group,
//     extended attributes, inode flags and whole mode: file_metadata.h), and
//     is truncated as an overwrite's open truncates, so that the kernel drops
//     on it what it drops on an overwrite. Attributes the user cannot list
//     (trusted.*, or those a security module hides) cannot be carried: the
//     renamed file lacks them. Commit() gives the file a hidden name
//     (".NAME.vellumark-XXXXXX") and renames it over the old file at once.
//   * InPlace (any other regular file: another user's, one shown as the
//     overflow user's (nobody's own among them), one with more links, one
//     whose folder is read-only, append-only or immutable): the document
//     is kept in memory and written on Commit() through the descriptor
//     opened at the start, so the file keeps everything but its content.
//     This way is not atomic. A document larger than the file size limit is
//     refused before the file is touched. Where the file system can reserve
//     room, the room of the whole document is reserved when the save is
//     finished, keeping the file's size, so that a disk without it fails the
//     save before the file's content changes. The reservation is itself a
//     change, even where the save then fails: on some file systems (ext4,
//     tmpfs) it sets the file's modification time, and for a saver other
//     than root the kernel drops the set-user-ID and set-group-ID bits, as
//     for any write; a failed save gives back what it reserved past the
//     file's end, a kill after the reservation keeps it. Where the file
//     system cannot reserve (ext2, NFSv3, many FUSE file systems), nothing
//     is, and a full disk is met while the file is written. On a
//     copy-on-write file system (btrfs) the reservation does not cover
//     overwriting the blocks the file has, so a disk short of room fails the
//     save part-way through the old bytes, where an overwrite, which
//     truncates first, would fit. A failure while the file grows leaves its
//     old content, but a failure while its old bytes are overwritten (an I/O
//     error, a full copy-on-write disk) leaves it damaged, and so does a kill
//     or crash at any moment of the write (the old bytes followed by part of
//     the new document, or part of each), as it does an overwrite.
//   * Stream (a FIFO or a device): as InPlace, written as a stream; a failure
//     there leaves its reader with a part.
// - Fallback, from Replace to InPlace, one decision for every failure of the
//   temporary file: it is taken where writing into the old file would not
//   meet that failure (the temporary file cannot take what the old file
//   has, finds no room (ENOSPC, EDQUOT: overwriting the old bytes needs
//   none but on a copy-on-write disk), or its name or rename is refused),
//   and where the old file's name
//   has come to hold another file by the commit (that file is then left
//   alone, as an overwrite that opened the old one at the start would).
//   What the temporary file holds is read back into memory and the
//   temporary file let go at once (no room is reserved for a fallback at
//   the commit). A new file has no old one to fall back to: its failure is
//   the save's.
// - A failure of a new or replacing file leaves the old file as it was. A
//   kill or crash leaves no temporary file behind where the file system has
//   unnamed files: a replacing one is named only for the moment between the
//   link and the rename of its commit, which a kill can leave. Where it has none
//   (FUSE and network file systems, vfat), the temporary file has a hidden
//   name for the whole save, and a kill leaves that name.
// - Once a new or replacing file is in place, its folder is synced, so that
//   a save reported done keeps its name through a crash; a set of saves
//   syncs each folder once, after its last commit (CommitSaves). A folder the
//   user may search but not read yields no descriptor that can be synced,
//   so a crash soon after a save there can lose the new name. A file written
//   in place is synced itself.
// - Descriptors: a save holds, from its start until it is committed or
//   destroyed, its target as opened at the start (none for a new file), the
//   folder its new file goes in and that file: 2 for a new file, 3 for a
//   replace, 1 in place or into a stream; while it opens, for a moment, up
//   to 3 (CheckRoomForSaves counts them).
//
// Every failure raises TFileError with the system's reason. Writes past the
// file size limit fail only if SIGXFSZ is ignored, and writes into a FIFO
// whose reader has left only if SIGPIPE is (see IgnoreWriteSignals);
// otherwise they end the program.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/error.h"
#include "platform/save_way.h"
#include "platform/temporary_file.h"
#include "platform/unique_fd.h"

namespace vellumark {

class TSaveSink : public TByteSink {
 public:
  // Opens the target as described above and prepares the chosen way; raises
  // TFileError for a target that cannot be saved.
  explicit TSaveSink(const std::string& target_path);
  ~TSaveSink() override;  // discards the temporary file unless committed
  TSaveSink(const TSaveSink&) = delete;
  TSaveSink& operator=(const TSaveSink&) = delete;

  void Write(const void* data, size_t size) override;
  // Writes out what is buffered and syncs the temporary file (in place:
  // checks the document against the file size limit and reserves its room
  // on the disk), and makes sure that
  // nothing stands where a new file goes: every failure a save can meet
  // short of the link, the rename or the write in place happens here, so
  // that the files of a set can all be finished before any of them is
  // committed. Write() is refused afterwards. A finished save keeps its
  // descriptors until it is committed or destroyed.
  void Finish();
  // Finishes the file unless that is done, puts it in place and syncs its
  // folder.
  void Commit();

  ESaveWay Way() const { return way_; }
  const std::string& TargetPath() const { return target_; }

 private:
  friend void CommitSaves(const std::vector<TSaveSink*>& saves);
  enum class EState { Open, Finished, Committed, Failed };

  bool InMemory() const { return way_ == ESaveWay::InPlace || way_ == ESaveWay::Stream; }
  void PrepareReplacement(save::TEntry entry);
  void WriteToTemporary(const uint8_t* data, size_t size);
  void Flush();
  void CheckFileSizeLimit();
  void ReserveRoomInPlace();
  void GiveRoomBack() noexcept;
  // Every failure of the temporary file goes through here: the save goes on
  // in place where that is allowed (see above), and fails otherwise.
  void FallBackOrFail(const char* what, int error_number);
  void FallBackToInPlace();
  // Commit() but for the folder's sync: the folder of a file placed stays
  // held until SyncFolder() or ReleaseFolder().
  void PutInPlace();
  void CommitNew();
  void CommitInPlace();
  void CommitStream();
  // The folder a file was placed in: synced and let go, or only let go.
  // None for a file written in place.
  int PlacedFolder() const { return state_ == EState::Committed ? temp_.Entry().Folder.Get() : -1; }
  void SyncFolder();
  void ReleaseFolder() { temp_.Discard(); }
  // Why Write() or Commit() cannot go on in the state the save is in.
  const char* RefusalReason() const;
  // Closes and discards what the save holds and raises TFileError.
  [[noreturn]] void Fail(const char* what, const std::string& reason);
  [[noreturn]] void Fail(const char* what, int error_number);

  std::string target_;
  ESaveWay way_ = ESaveWay::NewFile;
  EState state_ = EState::Open;
  TUniqueFd target_file_;     // the existing target, opened at the start (none: NewFile)
  struct stat opened_ {};     // its status then
  bool room_reserved_past_end_ = false;  // InPlace: room reserved past the file's end, not yet written
  save::TTemporaryFile temp_;  // NewFile and Replace: the new file and where it goes
  int64_t written_ = 0;       // bytes in the temporary file
  std::vector<uint8_t> pending_;   // NewFile and Replace: bytes not yet in the temporary file
  std::vector<uint8_t> document_;  // InPlace and Stream: the whole document, until Commit()
};

// Commits the saves of a set in the order given (each finished first, unless
// it is), then syncs each folder a file was placed in, once. A failure
// stops the commits: the saves before it are in place (and their folders
// synced all the same), those after it are not.
void CommitSaves(const std::vector<TSaveSink*>& saves);

// Raises TError, before anything is opened, where this process cannot hold
// the saves of targets open at once within its limit of open files (see
// OpenFilesLeft): what each will hold is judged from what stands at its
// target now, as the account above counts it, and the last one opened may
// need up to 3 for a moment. The message names how many files there are,
// how many descriptors they need and how many are left. A judgement made
// before the opens: where the targets change meanwhile, an open can still
// meet the limit, and the set then fails with "Too many open files".
void CheckRoomForSaves(const std::vector<std::string>& targets);

// For a program that ends while saves may still run on other threads:
// removes the named temporary file of every save not yet committed (an
// unnamed one goes with the process) and makes every later create or commit
// fail, so that no half-made file and no temporary one stays behind. A
// commit already under way, a write in place into a regular file included,
// completes first; a write into a FIFO or a device is not waited for, since
// its reader may never come.
void DiscardUnfinishedFiles() noexcept;

// Writes bytes to path through a TSaveSink.
void WriteWholeFile(const std::string& path, const void* data, size_t size);

}  // namespace vellumark
