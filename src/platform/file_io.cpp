#include "platform/file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/free_deleter.h"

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
// and discarding a temporary file, and writing a target in place, happen
// under the lock.
struct TUnfinishedFiles {
  std::mutex Lock;
  std::vector<std::string> Paths;
  bool Ending = false;
};

TUnfinishedFiles& Unfinished() {
  static TUnfinishedFiles* files = new TUnfinishedFiles;  // never destroyed: used up to the last moment
  return *files;
}

// Takes path off the list; false when it was not there (a program that ends
// has removed the file).
bool Unlist(TUnfinishedFiles& files, const std::string& path) noexcept {
  const auto found = std::find(files.Paths.begin(), files.Paths.end(), path);
  if (found == files.Paths.end()) return false;
  found->swap(files.Paths.back());
  files.Paths.pop_back();
  return true;
}

const char* const kProgramEnding = "the program is ending";

// A file larger than the process's file size limit (ulimit -f) raises
// SIGXFSZ, whose default action ends the program on the spot and leaves the
// temporary file behind. Ignored, the write fails with EFBIG instead, and the
// save reports "File too large" and cleans up as after any other failure.
// Only the default action is replaced: a handler the program set stays.
void IgnoreFileSizeSignal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
  });
}

// Opens an existing file for writing as a plain overwrite would, but without
// truncating it; a FIFO without a reader fails (ENXIO) instead of blocking.
int OpenForWriting(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Writes all of data at offset: 0, or the errno of the write that failed.
int WriteAt(int fd, const uint8_t* data, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return 0;
}

// The temporary file is named after the target (".out.svg.vellumark-XXXXXX")
// so that one left by a killed process shows which file it belongs to. It
// lies in the target's folder, since rename() only moves within a file
// system; the target's part is shortened, never inside a UTF-8 sequence, to
// keep the name within the name limit.
std::string TemporaryPattern(const std::string& final_path) {
  constexpr std::string_view kSuffix = ".vellumark-XXXXXX";
  const size_t slash = final_path.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  size_t name_size = final_path.size() - name_start;
  const size_t room = NAME_MAX - 1 - kSuffix.size();
  if (name_size > room) {
    name_size = room;
    // Back off to the first byte of the sequence the cut falls in.
    while (name_size > 0 && (static_cast<uint8_t>(final_path[name_start + name_size]) & 0xC0) == 0x80) --name_size;
  }
  std::string pattern = final_path.substr(0, name_start);
  pattern += '.';
  pattern.append(final_path, name_start, name_size);
  pattern += kSuffix;
  return pattern;
}

}  // namespace

void DiscardUnfinishedFiles() noexcept {
  TUnfinishedFiles& files = Unfinished();
  std::lock_guard<std::mutex> lock(files.Lock);
  files.Ending = true;
  for (const std::string& path : files.Paths) ::unlink(path.c_str());
  files.Paths.clear();
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  const TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw TFileError("Cannot open file", path, SystemMessage(errno));
  std::vector<uint8_t> bytes;
  struct stat st {};
  if (::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    bytes.reserve(static_cast<size_t>(st.st_size));
  }
  uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw TFileError("Cannot read file", path, SystemMessage(errno));
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

void TAtomicFileSink::TTemporaryFile::Discard() noexcept {
  if (path_.empty()) return;
  TUnfinishedFiles& files = Unfinished();
  std::lock_guard<std::mutex> lock(files.Lock);
  if (Unlist(files, path_)) ::unlink(path_.c_str());
  path_.clear();
}

TAtomicFileSink::TAtomicFileSink(const std::string& target_path) : target_(target_path), final_path_(target_path) {
  IgnoreFileSizeSignal();
  // Saving over a link writes the file it points to, as a plain save would.
  if (const std::unique_ptr<char, TFreeDeleter> resolved(::realpath(target_.c_str(), nullptr)); resolved != nullptr) {
    final_path_ = resolved.get();
  }
  // A target the user may not write is refused as a plain overwrite would
  // refuse it, rather than replaced by a rename that the folder allows.
  const TUniqueFd existing(OpenForWriting(final_path_));
  struct stat st {};
  const bool usable = existing ? ::fstat(existing.Get(), &st) == 0 : errno == ENOENT;  // ENOENT: a new file
  if (!usable) throw TFileError("Cannot write file", target_, SystemMessage(errno));

  std::string pattern = TemporaryPattern(final_path_);
  std::string listed = pattern;  // the list's copy, made while no file exists
  {
    TUnfinishedFiles& files = Unfinished();
    std::lock_guard<std::mutex> lock(files.Lock);
    if (files.Ending) throw TFileError("Cannot create file", target_, kProgramEnding);
    files.Paths.reserve(files.Paths.size() + 1);
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      // A folder the user may not add files to can still hold a file the
      // user may change, and a plain overwrite would save it; so does this
      // save, in place. Only here: any other failure to create the file
      // (a missing folder, a full disk) would fail an overwrite as well, and
      // a non-regular target (a device, a FIFO) cannot be cut to length.
      if ((e == EACCES || e == EPERM) && existing && S_ISREG(st.st_mode)) {
        in_place_ = true;
        return;
      }
      throw TFileError("Cannot create file", target_, SystemMessage(e));
    }
    // Nothing below throws until the file is owned and listed.
    fd_.Reset(fd);
    std::copy(pattern.begin(), pattern.end(), listed.begin());
    files.Paths.push_back(std::move(listed));  // fits: reserved above
    temp_.path_ = std::move(pattern);
  }
  // mkostemp creates the file 0600: keep the permission bits of the file
  // being replaced, or give a new one the mode a plain create would. The
  // set-id and sticky bits are not carried over, as an editor's save drops
  // them too.
  const mode_t mode = existing ? (st.st_mode & 0777) : (0666 & ~CurrentUmask());
  if (::fchmod(fd_.Get(), mode) != 0) Fail("Cannot create file", errno);
  buffer_.reserve(kBufferSize);
}

TAtomicFileSink::~TAtomicFileSink() = default;

void TAtomicFileSink::Fail(const std::string& what, const std::string& reason) {
  state_ = EState::Failed;
  fd_.Reset();
  temp_.Discard();
  std::vector<uint8_t>().swap(buffer_);
  throw TFileError(what, target_, reason);
}

void TAtomicFileSink::Fail(const std::string& what, int error_number) { Fail(what, SystemMessage(error_number)); }

void TAtomicFileSink::Write(const void* data, size_t size) {
  if (state_ != EState::Open) throw TFileError("Cannot write file", target_, "file is closed");
  const auto* p = static_cast<const uint8_t*>(data);
  if (in_place_) {
    buffer_.insert(buffer_.end(), p, p + size);  // the whole document, until Commit()
    return;
  }
  if (buffer_.size() + size > kBufferSize) Flush();
  if (size >= kBufferSize) {
    WriteAll(p, size);  // large blocks go straight to the file, without a copy
    return;
  }
  buffer_.insert(buffer_.end(), p, p + size);
}

void TAtomicFileSink::WriteAll(const uint8_t* data, size_t size) {
  if (const int e = WriteAt(fd_.Get(), data, size, static_cast<off_t>(written_))) Fail("Cannot write file", e);
  written_ += static_cast<int64_t>(size);
}

void TAtomicFileSink::Flush() {
  WriteAll(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void TAtomicFileSink::Finish() {
  if (state_ == EState::Finished) return;
  if (state_ != EState::Open) throw TFileError("Cannot write file", target_, "file is closed");
  if (in_place_) {
    FinishInPlace();
    return;
  }
  Flush();
  if (::fsync(fd_.Get()) != 0 && errno != EINVAL) Fail("Cannot write file", errno);
  if (const int e = fd_.Close()) Fail("Cannot close file", e);
  std::vector<uint8_t>().swap(buffer_);
  // rename() cannot put a file in a directory's place; saying so now keeps
  // the other files of a set from being committed first.
  struct stat st {};
  if (::stat(final_path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Fail("Cannot write file", EISDIR);
  state_ = EState::Finished;
}

// Nothing reaches the target before Commit(); what can be known now is
// whether the target still takes a write (a directory in its place fails
// here too).
void TAtomicFileSink::FinishInPlace() {
  const TUniqueFd fd(OpenForWriting(final_path_));
  if (!fd) Fail("Cannot write file", errno);
  state_ = EState::Finished;
}

// Called with the list's lock held, so that a program that ends waits until
// the target is whole. The order loses least on a failure: the bytes past the
// old end go first, since only they need new space (a full disk, a quota,
// the file size limit fail there), and when they fail the file is cut back
// to its old length, unchanged. The old bytes are overwritten next, which
// needs no new space on most file systems; only a failure there (an I/O
// error) leaves the target damaged. A shorter document cuts the file last,
// so that nothing is lost before the new bytes are in place.
void TAtomicFileSink::WriteInPlace() {
  TUniqueFd fd(OpenForWriting(final_path_));
  struct stat st {};
  if (!fd || ::fstat(fd.Get(), &st) != 0) Fail("Cannot write file", errno);
  const size_t size = buffer_.size();
  const size_t overwritten = std::min(size, static_cast<size_t>(st.st_size));
  if (size > overwritten) {
    if (const int e = WriteAt(fd.Get(), buffer_.data() + overwritten, size - overwritten, st.st_size)) {
      // Should the cut fail too, the old bytes are still intact, with some
      // of the new ones after them.
      [[maybe_unused]] const int cut = ::ftruncate(fd.Get(), st.st_size);
      Fail("Cannot write file", e);
    }
  }
  if (const int e = WriteAt(fd.Get(), buffer_.data(), overwritten, 0)) Fail("Cannot write file", e);
  if (::ftruncate(fd.Get(), static_cast<off_t>(size)) != 0) Fail("Cannot write file", errno);
  if (::fsync(fd.Get()) != 0 && errno != EINVAL) Fail("Cannot write file", errno);
  if (const int e = fd.Close()) Fail("Cannot close file", e);
}

void TAtomicFileSink::Commit() {
  Finish();
  TUnfinishedFiles& files = Unfinished();
  std::unique_lock<std::mutex> lock(files.Lock);
  if (in_place_) {
    // Once the program is ending no write over a target may begin. Fail()
    // takes no lock here: an in-place save has no temporary file.
    if (files.Ending) Fail("Cannot write file", kProgramEnding);
    WriteInPlace();
  } else {
    // Discarded by a program that is ending: nothing may replace the target now.
    if (std::find(files.Paths.begin(), files.Paths.end(), temp_.path_) == files.Paths.end()) {
      temp_.path_.clear();
      Fail("Cannot write file", kProgramEnding);
    }
    if (::rename(temp_.path_.c_str(), final_path_.c_str()) != 0) {
      const int e = errno;
      lock.unlock();
      Fail("Cannot write file", e);
    }
    Unlist(files, temp_.path_);
    temp_.path_.clear();
  }
  std::vector<uint8_t>().swap(buffer_);
  state_ = EState::Committed;
}

void WriteWholeFile(const std::string& path, const void* data, size_t size) {
  TAtomicFileSink sink(path);
  sink.Write(data, size);
  sink.Commit();
}

}  // namespace vellumark
