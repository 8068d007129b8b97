#pragma once
// Files are opened only here, at the edge; everything else writes to sinks.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/error.h"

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
// leaves a damaged file where the user had one. Every failure raises TError
// with the system's message; the temporary file is removed.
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
  // Holds no open file and no buffer afterwards; Write() is refused then.
  void Finish();
  // Finishes the file unless that is done, then moves it over the target.
  void Commit();

  const std::string& TargetPath() const { return target_; }
  // Where the bytes go until Commit(); for libraries that insist on a file
  // name of their own (write there, then Commit()).
  const std::string& TemporaryPath() const { return temp_; }

 private:
  void Flush();
  // Removes the temporary file unless it is gone already.
  void Discard() noexcept;
  void WriteAll(const uint8_t* data, size_t size);
  [[noreturn]] void Fail(const std::string& what, int error_number);

  std::string target_;
  std::string temp_;
  std::string final_path_;  // target_ with links resolved
  int fd_ = -1;
  bool finished_ = false;
  bool committed_ = false;
  std::vector<uint8_t> buffer_;
};

// For a program that ends while saves may still run on other threads:
// removes the temporary file of every TAtomicFileSink not yet committed and
// makes every later create or commit fail, so that no half-made file and no
// temporary one stays behind. A commit already under way completes first.
void DiscardUnfinishedFiles() noexcept;

// Writes bytes to path through a TAtomicFileSink.
void WriteWholeFile(const std::string& path, const void* data, size_t size);

}  // namespace vellumark
