#include "platform/file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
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

namespace vellumark {
namespace {

constexpr size_t kBufferSize = 1 << 20;

// Stands for an errno where the program's ending refused an operation.
constexpr int kEnding = -1;

std::string Reason(int error_number) {
  return error_number == kEnding ? "the program is ending" : std::strerror(error_number);
}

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
// while a save runs on another thread can remove them. The lock is taken
// only inside these methods, each for its own length, and none of them calls
// out to code that could take it again: no caller ever holds it.
class TUnfinishedFiles {
 public:
  static TUnfinishedFiles& Get() {
    static TUnfinishedFiles* files = new TUnfinishedFiles;  // never destroyed: used up to the last moment
    return *files;
  }

  // Creates a file from pattern with mkostemp and lists it: its descriptor,
  // or -1 and the errno (or kEnding) in error.
  int Create(std::string& pattern, int& error) {
    std::string listed = pattern;  // the list's copy, made while no file exists
    std::lock_guard<std::mutex> lock(lock_);
    if (ending_) {
      error = kEnding;
      return -1;
    }
    paths_.reserve(paths_.size() + 1);
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
      error = errno;
      return -1;
    }
    // Nothing below throws: the file is listed as soon as it exists.
    std::copy(pattern.begin(), pattern.end(), listed.begin());
    paths_.push_back(std::move(listed));  // fits: reserved above
    return fd;
  }

  // Renames path over target and unlists it: 0, the errno of the rename, or
  // kEnding when a program that ends has removed path.
  int MoveOver(const std::string& path, const std::string& target) noexcept {
    std::lock_guard<std::mutex> lock(lock_);
    const auto found = std::find(paths_.begin(), paths_.end(), path);
    if (found == paths_.end()) return kEnding;
    if (::rename(path.c_str(), target.c_str()) != 0) return errno;
    Unlist(found);
    return 0;
  }

  // Removes and unlists path unless a program that ends has done so.
  void Discard(const std::string& path) noexcept {
    std::lock_guard<std::mutex> lock(lock_);
    const auto found = std::find(paths_.begin(), paths_.end(), path);
    if (found == paths_.end()) return;
    ::unlink(path.c_str());
    Unlist(found);
  }

  // Runs write, which returns an errno or 0, unless the program is ending
  // (kEnding then). An ending program waits until it is done, so that the
  // file it writes is whole.
  template <class TWrite>
  int RunUnlessEnding(TWrite&& write) noexcept {
    std::lock_guard<std::mutex> lock(lock_);
    return ending_ ? kEnding : write();
  }

  bool Ending() noexcept {
    std::lock_guard<std::mutex> lock(lock_);
    return ending_;
  }

  void End() noexcept {
    std::lock_guard<std::mutex> lock(lock_);
    ending_ = true;
    for (const std::string& path : paths_) ::unlink(path.c_str());
    paths_.clear();
  }

 private:
  void Unlist(std::vector<std::string>::iterator found) noexcept {
    found->swap(paths_.back());
    paths_.pop_back();
  }

  std::mutex lock_;
  std::vector<std::string> paths_;
  bool ending_ = false;
};

// Opens an existing file for writing as a plain overwrite would, but without
// truncating it; a FIFO without a reader fails (ENXIO) instead of blocking.
int OpenForWriting(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file that opening path for writing reaches: path itself, or where its
// symbolic links lead, also when the last names a file that does not exist
// yet (an overwrite creates that file, and the link stays). A relative link
// is read from the folder the link is in. A loop is left for open() to
// report.
std::string FollowLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char link[PATH_MAX];
    const ssize_t n = ::readlink(current.c_str(), link, sizeof link);
    if (n <= 0 || static_cast<size_t>(n) == sizeof link) break;
    const std::string_view to(link, static_cast<size_t>(n));
    current = to.front() == '/' ? std::string(to) : FolderOf(current) + "/" + std::string(to);
  }
  return current;
}

// What a save finds at its target when it starts.
struct TTarget {
  std::string Path;     // the file to write: the target with its links followed
  TUniqueFd File;       // that file opened for writing; none: a new file
  struct stat Stat {};  // of File
};

// Raises TFileError for a target that a plain overwrite would refuse: one
// the user may not write, a folder, a FIFO without a reader, or a new file
// in a folder that takes none.
TTarget ExamineTarget(const std::string& target) {
  TTarget found;
  found.Path = FollowLinks(target);
  found.File.Reset(OpenForWriting(found.Path));
  if (found.File) {
    if (::fstat(found.File.Get(), &found.Stat) != 0) {
      const int e = errno;
      throw TFileError("Cannot write file", target, Reason(e));
    }
    return found;
  }
  const int e = errno;
  if (e != ENOENT) throw TFileError("Cannot write file", target, Reason(e));
  const std::string folder = FolderOf(found.Path);
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    const int folder_error = errno;
    throw TFileError("Cannot create file", target, Reason(folder_error));
  }
  return found;
}

// Whether renaming a new file over the existing regular file st changes
// nothing but the content: it has no second name that would keep the old
// content, and the user owns it (the new file's owner). The group is settled
// once the new file exists.
bool RenameKeepsAllButContent(const struct stat& st) { return st.st_nlink == 1 && st.st_uid == ::geteuid(); }

// A rename that the folder or the file system refuses where a write into the
// file would still be allowed: a sticky folder, a file mounted over the
// target.
bool RenameRefused(int error_number) {
  return error_number == EPERM || error_number == EACCES || error_number == EBUSY || error_number == EXDEV;
}

// Writes all of data at offset: 0, or the errno of the write that failed.
int WriteAt(int fd, const uint8_t* data, size_t size, off_t offset) noexcept {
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

// Writes document over the regular file fd: 0, or the errno of the failure.
// The order loses least on a failure: the bytes past the old end go first,
// since only they need new space (a full disk, a quota fail there), and when
// they fail the file is cut back to its old length, unchanged. The old bytes
// are overwritten next, which needs no new space on most file systems; only a
// failure there (an I/O error) leaves the file damaged. A shorter document
// cuts the file last, so that nothing is lost before the new bytes are in
// place.
int WriteOverFile(int fd, const std::vector<uint8_t>& document) noexcept {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  const size_t size = document.size();
  const size_t overwritten = std::min(size, static_cast<size_t>(st.st_size));
  if (size > overwritten) {
    if (const int e = WriteAt(fd, document.data() + overwritten, size - overwritten, st.st_size)) {
      // Should the cut fail too, the old bytes are still intact, with some
      // of the new ones after them.
      [[maybe_unused]] const int cut = ::ftruncate(fd, st.st_size);
      return e;
    }
  }
  if (const int e = WriteAt(fd, document.data(), overwritten, 0)) return e;
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return errno;
  if (::fsync(fd) != 0 && errno != EINVAL) return errno;
  return 0;
}

// Writes document through a FIFO or a device from where it stands, as a
// plain overwrite would: 0, or the errno of the failure. The descriptor was
// opened without blocking, so that a FIFO without a reader is refused at
// once; the write itself waits for the reader.
int WriteThrough(int fd, const std::vector<uint8_t>& document) noexcept {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  for (size_t done = 0; done < document.size();) {
    const ssize_t n = ::write(fd, document.data() + done, document.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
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

void IgnoreFileSizeSignal() noexcept {
  struct sigaction current {};
  if (::sigaction(SIGXFSZ, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

void DiscardUnfinishedFiles() noexcept { TUnfinishedFiles::Get().End(); }

void CheckSaveTarget(const std::string& path) { ExamineTarget(path); }

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  const TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    const int e = errno;
    throw TFileError("Cannot open file", path, Reason(e));
  }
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
      const int e = errno;
      if (e == EINTR) continue;
      throw TFileError("Cannot read file", path, Reason(e));
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

TUniqueFd TAtomicFileSink::TTemporaryFile::Create(std::string pattern, int& error) {
  const int fd = TUnfinishedFiles::Get().Create(pattern, error);
  if (fd < 0) return TUniqueFd();
  TUniqueFd owned(fd);
  path_ = std::move(pattern);
  return owned;
}

int TAtomicFileSink::TTemporaryFile::MoveOver(const std::string& target) {
  const int e = TUnfinishedFiles::Get().MoveOver(path_, target);
  if (e == 0 || e == kEnding) path_.clear();  // renamed, or removed by the ending program
  return e;
}

void TAtomicFileSink::TTemporaryFile::Discard() noexcept {
  if (path_.empty()) return;
  TUnfinishedFiles::Get().Discard(path_);
  path_.clear();
}

TAtomicFileSink::TAtomicFileSink(const std::string& target_path) : target_(target_path) {
  if (TUnfinishedFiles::Get().Ending()) throw TFileError("Cannot create file", target_, Reason(kEnding));
  TTarget target = ExamineTarget(target_);
  final_path_ = std::move(target.Path);
  const bool exists = static_cast<bool>(target.File);
  const struct stat& st = target.Stat;
  if (exists && !S_ISREG(st.st_mode)) {
    // A rename would put a plain file in the place of a FIFO or a device: it
    // is written through the descriptor opened now, since the reader of a
    // FIFO sees its end whenever the last writer closes it.
    in_place_ = stream_ = true;
    fd_ = std::move(target.File);
    return;
  }
  if (exists && !RenameKeepsAllButContent(st)) {
    in_place_ = true;
    return;
  }
  target.File.Reset();
  int error = 0;
  fd_ = temp_.Create(TemporaryPattern(final_path_), error);
  if (!fd_) {
    // A folder that takes no new file can still hold a file the user may
    // change, and a plain overwrite would save it; so does this save, in
    // place. Any other failure to create the file (a missing folder, a full
    // disk) would fail an overwrite as well.
    if (exists && (error == EACCES || error == EPERM)) {
      in_place_ = true;
      return;
    }
    throw TFileError("Cannot create file", target_, Reason(error));
  }
  // The new file takes the old one's group: where the user may not give it
  // that group, the rename would change it, so the file is written in place.
  if (exists && ::fchown(fd_.Get(), static_cast<uid_t>(-1), st.st_gid) != 0) {
    fd_.Reset();
    temp_.Discard();
    in_place_ = true;
    return;
  }
  // mkostemp creates the file 0600: keep the permission bits of the file
  // being replaced, or give a new one the mode a plain create would. The
  // set-id and sticky bits are not carried over, as an editor's save drops
  // them too.
  const mode_t mode = exists ? (st.st_mode & 0777) : (0666 & ~CurrentUmask());
  if (::fchmod(fd_.Get(), mode) != 0) {
    const int e = errno;
    Fail("Cannot create file", e);
  }
  buffer_.reserve(kBufferSize);
}

TAtomicFileSink::~TAtomicFileSink() = default;

void TAtomicFileSink::Fail(const char* what, const std::string& reason) {
  state_ = EState::Failed;
  fd_.Reset();
  temp_.Discard();
  std::vector<uint8_t>().swap(buffer_);
  throw TFileError(what, target_, reason);
}

void TAtomicFileSink::Fail(const char* what, int error_number) { Fail(what, Reason(error_number)); }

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
    // Nothing reaches the target before Commit(); what can be known now is
    // whether it still takes the write (a directory in its place fails here
    // too). A FIFO or a device holds its descriptor from the start.
    if (!stream_) OpenInPlace();
    state_ = EState::Finished;
    return;
  }
  Flush();
  if (::fsync(fd_.Get()) != 0) {
    const int e = errno;
    if (e != EINVAL) Fail("Cannot write file", e);
  }
  if (const int e = fd_.Close()) Fail("Cannot close file", e);
  std::vector<uint8_t>().swap(buffer_);
  // rename() cannot put a file in a directory's place; saying so now keeps
  // the other files of a set from being committed first.
  struct stat st {};
  if (::stat(final_path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Fail("Cannot write file", EISDIR);
  state_ = EState::Finished;
}

TUniqueFd TAtomicFileSink::OpenInPlace() {
  TUniqueFd fd(OpenForWriting(final_path_));
  if (!fd) {
    const int e = errno;
    Fail("Cannot write file", e);
  }
  // A write the file size limit stops half-way would leave the file damaged
  // once the new document is longer than the limit: refused before the file
  // is touched.
  rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && buffer_.size() > limit.rlim_cur) {
    Fail("Cannot write file", EFBIG);
  }
  return fd;
}

void TAtomicFileSink::CommitInPlace() {
  const char* what = "Cannot write file";
  int e = 0;
  if (stream_) {
    // Not under the lock: the reader of a FIFO may never come, and a
    // program that ends must not wait for it.
    e = TUnfinishedFiles::Get().Ending() ? kEnding : WriteThrough(fd_.Get(), buffer_);
    if (e == 0 && (e = fd_.Close()) != 0) what = "Cannot close file";
  } else {
    TUniqueFd fd = OpenInPlace();
    e = TUnfinishedFiles::Get().RunUnlessEnding([&]() noexcept { return WriteOverFile(fd.Get(), buffer_); });
    if (e == 0 && (e = fd.Close()) != 0) what = "Cannot close file";
  }
  if (e != 0) Fail(what, e);
}

void TAtomicFileSink::Commit() {
  Finish();
  if (!in_place_) {
    const int e = temp_.MoveOver(final_path_);
    if (e != 0 && !RenameRefused(e)) Fail("Cannot write file", e);
    if (e != 0) {
      // Where the rename is refused but the file may still be written (a
      // file mounted over the target), a plain overwrite succeeds; so does
      // this save, in place, from the finished temporary file.
      try {
        buffer_ = ReadWholeFile(temp_.Path());
      } catch (const TFileError& error) {
        Fail("Cannot write file", error.Reason());
      }
      temp_.Discard();
      in_place_ = true;
    }
  }
  if (in_place_) CommitInPlace();
  std::vector<uint8_t>().swap(buffer_);
  state_ = EState::Committed;
}

void WriteWholeFile(const std::string& path, const void* data, size_t size) {
  TAtomicFileSink sink(path);
  sink.Write(data, size);
  sink.Commit();
}

}  // namespace vellumark
