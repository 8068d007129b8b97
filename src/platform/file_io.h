#pragma once
// Files are opened only here, at the edge; everything else writes to sinks.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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
// - A target the user may not write is refused before anything is made, with
//   the system's reason, and so is a folder in the target's place or a FIFO
//   no program reads. A symbolic link is followed, also to a file that does
//   not exist yet, and stays.
// - Through a temporary file: a new file, or a regular file with one link,
//   owned by the user, whose group the new file can take, is written to a
//   temporary file beside it that is renamed over it only on Commit(). A
//   failure at any point leaves the old file as it was. The new file keeps
//   the old one's owner, group and permission bits (not its set-id and
//   sticky bits); a new file gets the mode a plain create gives it.
// - In place: any other target (another user's file, a file with more than
//   one link, a FIFO, a device), and a file whose folder refuses the
//   temporary file or the rename, is written into once the whole document is
//   ready, on Commit(); the document is kept in memory until then. A regular
//   file keeps everything but its content. A document larger than the file
//   size limit is refused before the file is touched; a failure while the
//   file grows leaves it as it was; only a failure while its old bytes are
//   overwritten (an I/O error, or a full disk on a file system that does not
//   overwrite in place) leaves it damaged. A FIFO or a device takes the
//   document as a stream: a failure there leaves its reader with a part.
//
// Every failure raises TFileError with the system's reason and removes the
// temporary file. Writes past the file size limit fail only if SIGXFSZ is
// ignored (see IgnoreFileSizeSignal); otherwise they end the program.
class TAtomicFileSink : public TByteSink {
 public:
  // Examines the target as described above and makes the temporary file;
  // raises TFileError for a target that cannot be saved.
  explicit TAtomicFileSink(const std::string& target_path);
  ~TAtomicFileSink() override;  // discards the temporary file unless committed
  TAtomicFileSink(const TAtomicFileSink&) = delete;
  TAtomicFileSink& operator=(const TAtomicFileSink&) = delete;

  void Write(const void* data, size_t size) override;
  // Writes out what is buffered, syncs and closes the temporary file (in
  // place: checks that the target still takes a write of this size), and
  // makes sure that a directory does not stand in the target's place: every
  // failure a save can meet short of the rename or the write in place
  // happens here, so that the files of a set can all be finished before any
  // of them is committed. Holds no buffer afterwards (in place: keeps the
  // document); Write() is refused then.
  void Finish();
  // Finishes the file unless that is done, then moves it over the target or
  // writes it into the target.
  void Commit();

  const std::string& TargetPath() const { return target_; }

 private:
  // The temporary file: listed among the unfinished files (see
  // DiscardUnfinishedFiles) from its creation until it is renamed over the
  // target, and removed with its owner otherwise.
  class TTemporaryFile {
   public:
    TTemporaryFile() = default;
    ~TTemporaryFile() { Discard(); }
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;

    // Creates and lists a file named after pattern (mkostemp's "XXXXXX"
    // last): its descriptor, or none and the errno of the failure in error.
    TUniqueFd Create(std::string pattern, int& error);
    // Renames the file over target and unlists it: 0, or the errno of the
    // failure (the file stays).
    int MoveOver(const std::string& target);
    // Removes and unlists the file unless it is gone already.
    void Discard() noexcept;
    const std::string& Path() const { return path_; }

   private:
    std::string path_;  // empty: no file
  };

  enum class EState { Open, Finished, Committed, Failed };

  void Flush();
  void WriteAll(const uint8_t* data, size_t size);
  // In place into a regular file: the target opened for the write, once it
  // is known to take a document of this size.
  TUniqueFd OpenInPlace();
  void CommitInPlace();
  // Closes and discards what the save holds and raises TFileError. Called
  // with no lock held.
  [[noreturn]] void Fail(const char* what, const std::string& reason);
  [[noreturn]] void Fail(const char* what, int error_number);

  std::string target_;
  std::string final_path_;  // target_ with links followed
  bool in_place_ = false;
  bool stream_ = false;  // in place into a FIFO or a device: no offsets, no length
  EState state_ = EState::Open;
  TTemporaryFile temp_;
  TUniqueFd fd_;         // the temporary file while it is written; a FIFO or device until Commit()
  int64_t written_ = 0;  // bytes in the temporary file
  std::vector<uint8_t> buffer_;
};

// Raises the TFileError that a TAtomicFileSink for path would raise when it
// is made, without making anything: a set of files checks every target
// before it makes the first.
void CheckSaveTarget(const std::string& path);

// Makes a write past the file size limit (ulimit -f) fail with EFBIG ("File
// too large") instead of ending the program through SIGXFSZ, so that a save
// over the limit fails and cleans up like any other. Called once at the
// start of every program that saves files. Only the default action is
// replaced: a handler the program set stays.
void IgnoreFileSizeSignal() noexcept;

// For a program that ends while saves may still run on other threads:
// removes the temporary file of every TAtomicFileSink not yet committed and
// makes every later create or commit fail, so that no half-made file and no
// temporary one stays behind. A commit already under way, a write in place
// into a regular file included, completes first; a write into a FIFO or a
// device is not waited for, since its reader may never come.
void DiscardUnfinishedFiles() noexcept;

// Writes bytes to path through a TAtomicFileSink.
void WriteWholeFile(const std::string& path, const void* data, size_t size);

}  // namespace vellumark
