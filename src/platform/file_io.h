#pragma once
// Files are opened only here, at the edge; everything else writes to sinks.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/byte_stream.h"
#include "platform/error.h"
#include "platform/unique_fd.h"

namespace vellumark {

// A file that could not be opened, created, read, written or closed. The
// message is "<what> <path>: <reason>"; the path and the system's reason are
// kept apart too, for callers that word the failure their own way.
class TFileError : public TError {
 public:
  TFileError(const std::string& what, const std::string& path, const std::string& reason)
      : TError(what + " " + path + ": " + reason), path_(path), reason_(reason) {}
  const std::string& Path() const { return path_; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
};

// Reads a whole file; raises TFileError "Cannot open file <path>: <reason>".
std::vector<uint8_t> ReadWholeFile(const std::string& path);

// What a save does to its target, for every file the program writes. The
// save ends with the target as a plain overwrite (`cat new > target`) would
// leave it, apart from when the new content arrives and what a failure
// leaves:
//
// - The target is opened by the name given, so that the kernel follows its
//   links by its own rules, and the save is refused wherever the kernel
//   refuses the open that an overwrite makes (O_WRONLY|O_CREAT), with the
//   kernel's reason: a file or folder the user may not write, a link, file
//   or FIFO another user left in a sticky folder (fs.protected_*, at
//   whatever level the kernel is set to), a folder in the target's place. A
//   FIFO that no program reads is refused at once. Nothing is created or
//   changed at the target before the whole document is ready.
// - A save writes only into the file its first open reached, or into a new
//   file of its own. Where the target is opened by its name once more (to
//   meet the kernel's protections in a sticky folder, or where its folder
//   entry cannot be matched to the file opened) and that open reaches
//   another file, the name was changed under the save: it is refused, and
//   nothing is written anywhere. (Where the name was removed between the
//   two opens, the second one leaves an empty file there, as an overwrite
//   started at that moment would.)
// - One of four ways is chosen at the start from what the target is
//   (ChooseSaveWay), and it holds unless a fallback below moves the save in
//   place:
//   * NewFile (no file yet, or a symbolic link to one that does not exist):
//     the document goes to a temporary file without a name in the folder the
//     file belongs in, which Commit() links under its name. The kernel gives
//     it the mode a plain create gives (from the umask, or from the folder's
//     default ACL). A name another program takes meanwhile is never
//     replaced: the commit fails with "File exists".
//   * Replace (the user's own regular file with one link, in a folder that
//     lets the user rename over it): the same, but before its first byte the
//     temporary file takes the old file's group, extended attributes (ACLs
//     among them), inode flags (chattr) and whole mode, set-ID and sticky
//     bits included, and is then truncated as an overwrite's open truncates,
//     so that the kernel drops on it exactly what it drops on an overwrite,
//     also for an empty document. Attributes the user cannot list (trusted.*,
//     or those a security module hides) cannot be carried: the renamed file
//     lacks them. Commit() gives the file a hidden name
//     (".NAME.vellumark-XXXXXX") and renames it over the old file at once.
//   * InPlace (any other regular file: another user's, one with more links,
//     one whose folder is read-only, append-only or immutable): the document
//     is kept in memory and written on Commit() through the descriptor
//     opened at the start, so the file keeps everything but its content. A
//     document larger than the file size limit is refused before the file is
//     touched; a failure while the file grows leaves it as it was; only a
//     failure while its old bytes are overwritten (an I/O error) leaves it
//     damaged, and so does a kill or crash during that write, as it does an
//     overwrite.
//   * Stream (a FIFO or a device): as InPlace, written as a stream; a failure
//     there leaves its reader with a part.
// - Fallback, from Replace to InPlace, one decision for every failure of the
//   temporary file: it is taken where writing into the old file would not
//   meet that failure (the temporary file cannot take what the old file
//   has, finds no room (ENOSPC, EDQUOT: overwriting the old bytes needs
//   none), or its name or rename is refused), and where the old file's name
//   has come to hold another file by the commit (that file is then left
//   alone, as an overwrite that opened the old one at the start would).
//   What the temporary file holds is read back into memory and the
//   temporary file let go at once.
// - A failure at any other point leaves the old file as it was. A kill or
//   crash leaves no temporary file behind, since it has no name: a replacing
//   one is named only for the moment between the link and the rename of its
//   commit, which a kill can leave, and only on a file system without
//   unnamed files is a named one used throughout, which a kill can leave
//   too.
// - A save holds up to kSaveDescriptors descriptors from its start until it
//   is committed or destroyed.
//
// Every failure raises TFileError with the system's reason. Writes past the
// file size limit fail only if SIGXFSZ is ignored, and writes into a FIFO
// whose reader has left only if SIGPIPE is (see IgnoreWriteSignals);
// otherwise they end the program.
enum class ESaveWay { NewFile, Replace, InPlace, Stream };

// What a save finds at its target, before it makes anything.
struct TSaveTargetFacts {
  bool Exists = false;            // the kernel opened a file at the target
  bool Regular = false;           // that file is a regular file (not a FIFO or a device)
  bool OwnedWithOneLink = false;  // the saving user's own file, with no second name
  bool Renamable = false;         // its folder entry is known, and the folder lets the user rename over it
};

ESaveWay ChooseSaveWay(const TSaveTargetFacts& facts) noexcept;

// The most descriptors one save holds at once: the target opened at the
// start, the folder its new file goes in, and that file.
inline constexpr size_t kSaveDescriptors = 3;

class TAtomicFileSink : public TByteSink {
 public:
  // Opens the target as described above and prepares the chosen way; raises
  // TFileError for a target that cannot be saved.
  explicit TAtomicFileSink(const std::string& target_path);
  ~TAtomicFileSink() override;  // discards the temporary file unless committed
  TAtomicFileSink(const TAtomicFileSink&) = delete;
  TAtomicFileSink& operator=(const TAtomicFileSink&) = delete;

  void Write(const void* data, size_t size) override;
  // Writes out what is buffered and syncs the temporary file (in place:
  // checks the document against the file size limit), and makes sure that
  // nothing stands where a new file goes: every failure a save can meet
  // short of the link, the rename or the write in place happens here, so
  // that the files of a set can all be finished before any of them is
  // committed. Write() is refused afterwards. A finished save keeps its
  // descriptors until it is committed or destroyed.
  void Finish();
  // Finishes the file unless that is done, then puts it in place.
  void Commit();

  ESaveWay Way() const { return way_; }
  const std::string& TargetPath() const { return target_; }

 private:
  // Where a NewFile or Replace save puts its file: a folder, and a name in it.
  struct TEntry {
    TUniqueFd Folder;
    std::string Name;
  };
  // The new file of a NewFile or Replace save, with the entry it goes to:
  // unnamed, or, where the file system has no unnamed files, named and
  // listed among the unfinished files (see DiscardUnfinishedFiles) until it
  // is placed. It owns the entry, so that the folder a named file lies in
  // stays open for as long as the name is listed.
  class TTemporaryFile {
   public:
    TTemporaryFile() = default;
    ~TTemporaryFile() { Discard(); }
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;

    // Makes the file in entry's folder and keeps entry. Where it must have
    // a name, it is named after entry's name and made with named_mode, if
    // may_name allows (a folder that allows no removal would keep the
    // name). 0, or the errno of the failure (nothing kept).
    int Create(TEntry entry, bool may_name, mode_t named_mode);
    // Puts the file at its entry: gives it the entry's name, never taking
    // it from another file, or, with replace, renames it over what is
    // there. 0, or the errno of the failure (the file stays where it was),
    // or the code of the program's ending.
    int Place(bool replace);
    // Closes and removes the file unless it is placed, and lets the entry go.
    void Discard() noexcept;
    int Fd() const { return fd_.Get(); }
    const TEntry& Entry() const { return entry_; }

   private:
    TEntry entry_;
    TUniqueFd fd_;
    std::string hidden_;  // the file's name in the entry's folder; empty: none
  };

  enum class EState { Open, Finished, Committed, Failed };

  bool InMemory() const { return way_ == ESaveWay::InPlace || way_ == ESaveWay::Stream; }
  void OpenTargetFile(struct stat& st);
  TSaveTargetFacts FindTargetEntry(const struct stat& st, TEntry& entry);
  void MeetCreatingOpen(const struct stat& st);
  void PrepareReplacement(const struct stat& old, TEntry entry);
  void WriteToTemporary(const uint8_t* data, size_t size);
  void Flush();
  void CheckFileSizeLimit();
  // Every failure of the temporary file goes through here: the save goes on
  // in place where that is allowed (see above), and fails otherwise.
  void FallBackOrFail(const char* what, int error_number);
  void FallBackToInPlace();
  void CommitNew();
  void CommitInPlace();
  void CommitStream();
  // Closes and discards what the save holds and raises TFileError.
  [[noreturn]] void Fail(const char* what, const std::string& reason);
  [[noreturn]] void Fail(const char* what, int error_number);

  std::string target_;
  ESaveWay way_ = ESaveWay::NewFile;
  EState state_ = EState::Open;
  TUniqueFd target_file_;  // the existing target, opened at the start (none: NewFile)
  TTemporaryFile temp_;    // NewFile and Replace: the new file and where it goes
  int64_t written_ = 0;    // bytes in the temporary file
  std::vector<uint8_t> pending_;   // NewFile and Replace: bytes not yet in the temporary file
  std::vector<uint8_t> document_;  // InPlace and Stream: the whole document, until Commit()
};

// Makes a write past the file size limit (ulimit -f) fail with EFBIG ("File
// too large") instead of ending the program through SIGXFSZ, and a write into
// a FIFO or pipe whose reader has gone fail with EPIPE ("Broken pipe")
// instead of ending it through SIGPIPE, so that such a save fails and cleans
// up like any other. Called first thing in the main of every program that
// saves files (the program, the test and benchmark programs), where it can be
// seen. Only a signal at its default action is changed: a handler the
// program set stays.
void IgnoreWriteSignals() noexcept;

// For a program that ends while saves may still run on other threads:
// removes the named temporary file of every TAtomicFileSink not yet
// committed (an unnamed one goes with the process) and makes every later
// create or commit fail, so that no half-made file and no temporary one
// stays behind. A commit already under way, a write in place
// into a regular file included, completes first; a write into a FIFO or a
// device is not waited for, since its reader may never come.
void DiscardUnfinishedFiles() noexcept;

// Raises this process's soft limit of open files to its hard limit, so that
// a set of saves held open together (an OBJ export with many textures) is
// not stopped by the low soft limit most systems start programs with.
// Called first thing in the main of every program that saves files, beside
// IgnoreWriteSignals. Safe only in a program that never uses select().
void RaiseOpenFileLimit() noexcept;

// Raises TError before anything is opened where this process cannot hold
// saves saves open at once (kSaveDescriptors each) within its limit of open
// files, naming how many the saves need and how many are left.
void CheckRoomForSaves(size_t saves);

// For tests only: a function every save calls right after its first open of
// the target, so that a test can change what the target's name holds at
// that moment. Empty (as in the program): none.
void SetAfterFirstOpenHook(std::function<void(const std::string& target)> hook);

// Writes bytes to path through a TAtomicFileSink.
void WriteWholeFile(const std::string& path, const void* data, size_t size);

}  // namespace vellumark
