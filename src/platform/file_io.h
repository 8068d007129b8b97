#pragma once
// Files are opened only here, at the edge; everything else writes to sinks.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_stream.h"

namespace vellumark {

// Reads a whole file; raises TError "Cannot open file <path>: <reason>".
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

// Writes bytes to path through a TAtomicFileSink.
void WriteWholeFile(const std::string& path, const void* data, size_t size);

}  // namespace vellumark
