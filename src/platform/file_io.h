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

// A buffered sink that writes to a temporary file beside the target and moves
// it over the target only on Commit(), so a failed or abandoned write never
// leaves a damaged file where the user had one. Every failure raises
// TFileError with the system's reason; the temporary file is removed.
//
// The save honours the target as a plain overwrite would: a target the user
// may not write is refused before anything is created, a link is followed
// (the file it points to is replaced, the link stays), and a replaced file
// keeps its permission bits.
//
// In place: when the folder refuses a new file but the target exists and
// may be written (an editable file in a read-only folder), the document is
// kept in memory and written over the target by Commit(). Then Finish() only
// checks that the target still takes a write, and it cannot see what may
// fail while the bytes are written (a full disk, the file size limit, an I/O
// error); those raise in Commit(). A failure that comes from the file growing
// leaves the old file as it was; a later one leaves it damaged.
class TAtomicFileSink : public TByteSink {
 public:
  explicit TAtomicFileSink(const std::string& target_path);
  ~TAtomicFileSink() override;  // discards the temporary file unless committed
  TAtomicFileSink(const TAtomicFileSink&) = delete;
  TAtomicFileSink& operator=(const TAtomicFileSink&) = delete;

  void Write(const void* data, size_t size) override;
  // Writes out what is buffered, syncs and closes the temporary file, and
  // makes sure that a directory does not stand in the target's place: every
  // failure a save can meet short of the rename itself happens here, so that
  // the files of a set can all be finished before any of them is committed.
  // Holds no open file and no buffer afterwards (in place: keeps the
  // document, see above); Write() is refused then.
  void Finish();
  // Finishes the file unless that is done, then moves it over the target
  // (in place: writes it over the target).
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

    // Removes and unlists the file unless it is gone already.
    void Discard() noexcept;
    const std::string& Path() const { return path_; }

   private:
    friend class TAtomicFileSink;
    std::string path_;  // empty: no file
  };

  enum class EState { Open, Finished, Committed, Failed };

  void Flush();
  void WriteAll(const uint8_t* data, size_t size);
  void FinishInPlace();
  void WriteInPlace();
  // Closes and discards what the save holds and raises TFileError.
  [[noreturn]] void Fail(const std::string& what, const std::string& reason);
  [[noreturn]] void Fail(const std::string& what, int error_number);

  std::string target_;
  std::string final_path_;  // target_ with links resolved
  bool in_place_ = false;
  EState state_ = EState::Open;
  TTemporaryFile temp_;
  TUniqueFd fd_;     // the temporary file while it is written
  int64_t written_ = 0;  // bytes in the temporary file
  std::vector<uint8_t> buffer_;
};

// For a program that ends while saves may still run on other threads:
// removes the temporary file of every TAtomicFileSink not yet committed and
// makes every later create or commit fail, so that no half-made file and no
// temporary one stays behind. A commit already under way, an in-place write
// included, completes first.
void DiscardUnfinishedFiles() noexcept;

// Writes bytes to path through a TAtomicFileSink.
void WriteWholeFile(const std::string& path, const void* data, size_t size);

}  // namespace vellumark
