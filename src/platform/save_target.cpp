// The argument for each open, walk, reopen and look at the entry here (which
// calls name a path or follow a link after the first open, and what keeps
// them to the first open's file) is written once, in save_target.h.
#include "platform/save_target.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/error.h"
#include "platform/save_reasons.h"

namespace vellumark::save {
namespace {

// The most links one walk follows, as the kernel's own limit.
constexpr int kMaxLinks = 40;

// What the lease wait adds to the kernel's break time: the retries pause up
// to a tenth of a second, and the kernel breaks the lease on a later open.
constexpr std::chrono::seconds kLeaseWaitMargin(1);
// The longest break time the wait takes from the setting (a year), so that
// the deadline cannot overflow the clock.
constexpr long long kLongestLeaseBreak = 365LL * 24 * 3600;

// Opens a folder for looking up names in it, readable where it may be read
// (its flags, and a sync, need such a descriptor). The kernel follows the
// links in path by its own rules. A descriptor, or -1 with errno set.
int OpenFolder(int at, const std::string& path) {
  const int fd = ::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
  return ::openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Splits a path into its folder ("." for none) and its last name.
void SplitPath(std::string_view path, std::string& folder, std::string& name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    folder.assign(1, '.');
    name.assign(path);
    return;
  }
  if (slash == 0) {
    folder.assign(1, '/');
  } else {
    folder.assign(path.data(), slash);
  }
  name.assign(path.substr(slash + 1));
}

// The number a setting of the kernel's (a file under /proc/sys) holds, in
// value: whether it could be read. Opens one descriptor, for the moment of
// the read.
bool ReadSetting(const char* path, long long& value) noexcept {
  const TUniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
  if (!file) return false;
  // A number and its line end; a longer text is no setting of these.
  std::array<char, 32> text;
  size_t size = 0;
  for (ssize_t n; size < text.size() && (n = ::read(file.Get(), text.data() + size, text.size() - size)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    size += static_cast<size_t>(n);
  }
  if (size == text.size()) return false;
  long long read_value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + size, read_value);
  if (error != std::errc() || end == text.data()) return false;
  value = read_value;
  return true;
}

// The kernel's verdict on the link at name in folder, and on every link
// after it: the name opened as an overwrite's open would meet it, following
// links, and opening nothing (O_PATH). 0 where the kernel follows (a
// descriptor, or ENOENT where the chain ends at a name not there yet), the
// errno of its refusal otherwise (EACCES for a link its protections forbid,
// ELOOP, ...).
int KernelRefusal(int folder, const std::string& name) noexcept {
  const TUniqueFd reached(::openat(folder, name.c_str(), O_PATH | O_CLOEXEC));
  return reached || errno == ENOENT ? 0 : errno;
}

// One step of the walk, from the link at found.Entry (as an lstat saw it):
// pins the link without following it and reads it through that descriptor,
// lets the descriptor go (so that a walk holds no more than two of its own
// at any moment), asks the kernel whether it follows it (KernelRefusal), and
// looks that the name still holds the pinned link, so that the verdict is
// on the link read; then moves found.Entry to what it names. Whether the
// walk goes on there; where it stops, found says why: an error or a reason
// of the save's, something no longer a link at the entry (Exists), or
// nothing there any more.
bool FollowLink(TFoundEntry& found) {
  const int folder = found.Entry.Folder.Get();
  std::string& name = found.Entry.Name;
  char target[PATH_MAX];
  ssize_t n = 0;
  {
    const TUniqueFd link(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!link) {
      if (errno != ENOENT) found.Error = errno;  // ENOENT: the link went meanwhile
      return false;
    }
    if (::fstat(link.Get(), &found.Status) != 0) {
      found.Error = errno;
      return false;
    }
    if (!S_ISLNK(found.Status.st_mode)) {
      found.Exists = true;  // no longer a link: the entry holds a file
      return false;
    }
    n = ::readlinkat(link.Get(), "", target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) == sizeof target) {
      found.Error = n < 0 ? errno : n == 0 ? ENOENT : ENAMETOOLONG;
      return false;
    }
  }
  if (const int refused = KernelRefusal(folder, name)) {
    found.Error = refused;
    return false;
  }
  if (!EntryHolds(folder, name.c_str(), found.Status)) {
    found.Error = kSwappedDuringOpen;
    return false;
  }
  std::string folder_path;
  SplitPath(std::string_view(target, static_cast<size_t>(n)), folder_path, name);
  const int next = OpenFolder(folder, folder_path);
  if (next < 0) {
    found.Error = errno;
    return false;
  }
  found.Entry.Folder.Reset(next);
  return true;
}

// Whether the file opened (fd) lies on a pseudo file system without
// folders: a pipe reached through /proc (a socket there cannot be opened at
// all).
bool OnFileSystemWithoutFolders(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  return fs.f_type == PIPEFS_MAGIC || fs.f_type == SOCKFS_MAGIC || fs.f_type == ANON_INODE_FS_MAGIC;
}

// Whether path names a regular file now (following links).
bool RegularFileAt(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// How long the kernel lets a lease's holder keep an open waiting
// (fs.lease-break-time: 45 seconds unless set otherwise).
std::chrono::seconds LeaseBreakTime() {
  long long seconds = 45;
  ReadSetting("/proc/sys/fs/lease-break-time", seconds);
  return std::chrono::seconds(std::clamp(seconds, 0LL, kLongestLeaseBreak));
}

std::array<std::function<void()>, 3>& TestHooks() {
  static std::array<std::function<void()>, 3> hooks;
  return hooks;
}

}  // namespace

TUniqueFd OpenTargetFile(const std::string& path, struct stat& status) {
  // Without O_NONBLOCK, a FIFO without a reader would hold the save until
  // one comes; with it, a regular file under a lease is refused (EAGAIN)
  // where an overwrite waits. The refused open has asked the lease's holder
  // to let go, and the kernel lets an open through once it has, or once the
  // lease break time has passed: the open is tried again until then, and a
  // moment more. A file system that answers EAGAIN for another reason would
  // answer so for good, and is not waited for longer.
  using Clock = std::chrono::steady_clock;
  auto pause = std::chrono::milliseconds(1);
  std::optional<Clock::time_point> give_up;
  for (;;) {
    TUniqueFd file(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    int e = errno;
    if (file || e == ENOENT) {
      RunTestHook(ESaveMoment::AfterFirstOpen);
      if (!file || ::fstat(file.Get(), &status) == 0) return file;
      e = errno;
    } else if (e == EAGAIN && RegularFileAt(path)) {
      const Clock::time_point now = Clock::now();
      if (!give_up) give_up = now + LeaseBreakTime() + kLeaseWaitMargin;
      if (now < *give_up) {
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, *give_up - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
        continue;
      }
    } else if (e == ENXIO) {
      struct stat found {};
      if (::stat(path.c_str(), &found) == 0 && S_ISFIFO(found.st_mode)) e = kNoReader;
    }
    throw TFileError("Cannot write file", path, ReasonText(e));
  }
}

TFoundEntry FindEntry(const std::string& path) {
  TFoundEntry found;
  std::string folder_path;
  SplitPath(path, folder_path, found.Entry.Name);
  const int start = OpenFolder(AT_FDCWD, folder_path);
  if (start < 0) {
    found.Error = errno;
    return found;
  }
  found.Entry.Folder.Reset(start);
  for (int links = 0;; ++links) {
    const TEntry& entry = found.Entry;
    if (entry.Name.empty()) {
      found.Error = EISDIR;
      return found;
    }
    if (::fstatat(entry.Folder.Get(), entry.Name.c_str(), &found.Status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) found.Error = errno;
      return found;
    }
    if (!S_ISLNK(found.Status.st_mode)) {
      found.Exists = true;
      return found;
    }
    if (links == kMaxLinks) {
      found.Error = ELOOP;
      return found;
    }
    if (!FollowLink(found)) return found;
  }
}

TEntry EntryOfOpenedFile(const std::string& path, int opened, const struct stat& status) {
  if (OnFileSystemWithoutFolders(opened)) return TEntry();
  if (status.st_nlink == 0) {
    // The file lost its last name. Only the user's own file could never
    // have met a protection of the kernel's at a name (a creating open of
    // one's own file is always allowed); another user's file may have been
    // removed to keep it from that.
    if (IsSavingUser(status.st_uid)) return TEntry();
    throw TFileError("Cannot write file", path, ReasonText(kSwappedDuringOpen));
  }
  TFoundEntry found = FindEntry(path);
  if (found.Error != 0) throw TFileError("Cannot write file", path, ReasonText(found.Error));
  if (!found.Exists || !SameFile(found.Status, status)) {
    throw TFileError("Cannot write file", path, ReasonText(kSwappedDuringOpen));
  }
  return std::move(found.Entry);
}

TEntry EntryForNewFile(const std::string& path) {
  TFoundEntry found = FindEntry(path);
  if (found.Error != 0) throw TFileError("Cannot create file", path, ReasonText(found.Error));
  // Something took the name after the first open found it free.
  if (found.Exists) throw TFileError("Cannot create file", path, ReasonText(EEXIST));
  return std::move(found.Entry);
}

bool IsSavingUser(uid_t owner) noexcept {
  if (owner != ::geteuid()) return false;
  long long overflow = 0;
  return ReadSetting("/proc/sys/kernel/overflowuid", overflow) && owner != static_cast<uid_t>(overflow);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool Sticky(int folder) {
  struct stat st {};
  return ::fstat(folder, &st) != 0 || (st.st_mode & S_ISVTX) != 0;
}

void CheckCreatingOpen(const std::string& path, const TEntry& entry, const struct stat& status) {
  RunTestHook(ESaveMoment::BeforeCreatingOpen);
  const TUniqueFd again(::openat(entry.Folder.Get(), entry.Name.c_str(),
                                 O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!again) {
    int e = errno;
    if (e == ELOOP) e = kSwappedDuringOpen;  // a link stands at the entry now
    if (e == ENXIO) e = kNoReader;           // the FIFO's reader has left
    throw TFileError("Cannot write file", path, ReasonText(e));
  }
  struct stat reached {};
  if (::fstat(again.Get(), &reached) != 0) {
    const int e = errno;
    throw TFileError("Cannot write file", path, ReasonText(e));
  }
  if (!SameFile(reached, status)) throw TFileError("Cannot write file", path, ReasonText(kSwappedDuringOpen));
}

int EntryTaken(const TEntry& entry) {
  struct stat st {};
  if (::fstatat(entry.Folder.Get(), entry.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
}

bool EntryHolds(int folder, const char* name, const struct stat& file) {
  struct stat named {};
  return ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, file);
}

void SetTestHook(ESaveMoment moment, std::function<void()> hook) {
  TestHooks()[static_cast<size_t>(moment)] = std::move(hook);
}

void RunTestHook(ESaveMoment moment) {
  const std::function<void()>& hook = TestHooks()[static_cast<size_t>(moment)];
  if (hook) hook();
}

}  // namespace vellumark::save
