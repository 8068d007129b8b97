#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace vellumark {
namespace {

constexpr size_t kBufferSize = 1 << 20;

std::string SystemMessage(int error_number) { return std::strerror(error_number); }

// The process's file creation mask, read without changing it (umask() can
// only read it by setting it, which would race with other threads).
mode_t CurrentUmask() {
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    unsigned mask = 0;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "Umask: %o", &mask) == 1) {
        std::fclose(f);
        return static_cast<mode_t>(mask);
      }
    }
    std::fclose(f);
  }
  return 022;
}

// The temporary files of the saves under way, so that a program that ends
// while a save runs on another thread can remove them. Creating, committing
// and discarding a temporary file happen under the lock.
struct TUnfinishedFiles {
  std::mutex Lock;
  std::unordered_set<std::string> Paths;
  bool Ending = false;
};

TUnfinishedFiles& Unfinished() {
  static TUnfinishedFiles* files = new TUnfinishedFiles;  // never destroyed: used up to the last moment
  return *files;
}

const char* const kProgramEnding = "the program is ending";

}  // namespace

void DiscardUnfinishedFiles() noexcept {
  TUnfinishedFiles& files = Unfinished();
  std::lock_guard<std::mutex> lock(files.Lock);
  files.Ending = true;
  for (const std::string& path : files.Paths) ::unlink(path.c_str());
  files.Paths.clear();
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw TFileError("Cannot open file", path, SystemMessage(errno));
  std::vector<uint8_t> bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    bytes.reserve(static_cast<size_t>(st.st_size));
  }
  uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      throw TFileError("Cannot read file", path, SystemMessage(e));
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return bytes;
}

TAtomicFileSink::TAtomicFileSink(const std::string& target_path) : target_(target_path) {
  // Saving over a link writes the file it points to, as a plain save would.
  std::string real_target = target_;
  if (char* resolved = ::realpath(target_.c_str(), nullptr)) {
    real_target = resolved;
    std::free(resolved);
  }
  // A short name in the target's folder: rename() only moves within a file
  // system, and a suffix on a long target name could exceed the name limit.
  const size_t slash = real_target.rfind('/');
  std::string pattern = (slash == std::string::npos ? std::string() : real_target.substr(0, slash + 1)) +
                        ".vellumark-XXXXXX";
  {
    TUnfinishedFiles& files = Unfinished();
    std::lock_guard<std::mutex> lock(files.Lock);
    if (files.Ending) throw TFileError("Cannot create file", target_, kProgramEnding);
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) throw TFileError("Cannot create file", target_, SystemMessage(errno));
    temp_ = pattern;
    files.Paths.insert(temp_);
  }
  final_path_ = real_target;
  // mkostemp creates the file 0600: keep the mode of the file being replaced,
  // or give a new one the mode a plain create would.
  struct stat st {};
  ::fchmod(fd_, ::stat(real_target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~CurrentUmask()));
  buffer_.reserve(kBufferSize);
}

TAtomicFileSink::~TAtomicFileSink() {
  if (fd_ >= 0) ::close(fd_);
  Discard();
}

void TAtomicFileSink::Discard() noexcept {
  if (temp_.empty()) return;
  TUnfinishedFiles& files = Unfinished();
  std::lock_guard<std::mutex> lock(files.Lock);
  if (files.Paths.erase(temp_) != 0) ::unlink(temp_.c_str());
  temp_.clear();
}

void TAtomicFileSink::Fail(const std::string& what, int error_number) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  Discard();
  throw TFileError(what, target_, SystemMessage(error_number));
}

void TAtomicFileSink::Write(const void* data, size_t size) {
  if (fd_ < 0) throw TFileError("Cannot write file", target_, "file is closed");
  const auto* p = static_cast<const uint8_t*>(data);
  if (buffer_.size() + size > kBufferSize) Flush();
  if (size >= kBufferSize) {
    WriteAll(p, size);  // large blocks go straight to the file, without a copy
    return;
  }
  buffer_.insert(buffer_.end(), p, p + size);
}

void TAtomicFileSink::WriteAll(const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("Cannot write file", errno);
    }
    done += static_cast<size_t>(n);
  }
}

void TAtomicFileSink::Flush() {
  WriteAll(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void TAtomicFileSink::Finish() {
  if (finished_) return;
  if (fd_ < 0) throw TFileError("Cannot write file", target_, "file is closed");
  Flush();
  if (::fsync(fd_) != 0 && errno != EINVAL) Fail("Cannot write file", errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) Fail("Cannot close file", errno);
  std::vector<uint8_t>().swap(buffer_);
  // rename() cannot put a file in a directory's place; saying so now keeps
  // the other files of a set from being committed first.
  struct stat st {};
  if (::stat(final_path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Fail("Cannot write file", EISDIR);
  finished_ = true;
}

void TAtomicFileSink::Commit() {
  if (committed_) throw TFileError("Cannot write file", target_, "file is closed");
  Finish();
  TUnfinishedFiles& files = Unfinished();
  std::unique_lock<std::mutex> lock(files.Lock);
  // Discarded by a program that is ending: nothing may replace the target now.
  if (files.Paths.count(temp_) == 0) {
    temp_.clear();
    throw TFileError("Cannot write file", target_, kProgramEnding);
  }
  if (::rename(temp_.c_str(), final_path_.c_str()) != 0) {
    const int e = errno;
    lock.unlock();
    Discard();
    throw TFileError("Cannot write file", target_, SystemMessage(e));
  }
  files.Paths.erase(temp_);
  temp_.clear();
  committed_ = true;
}

void WriteWholeFile(const std::string& path, const void* data, size_t size) {
  TAtomicFileSink sink(path);
  sink.Write(data, size);
  sink.Commit();
}

}  // namespace vellumark
