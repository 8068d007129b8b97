// The argument for each open, walk and reopen here (which calls name a path
// or follow a link after the first open, and what keeps them to the first
// open's file) is written once, in save_target.h.
#include "platform/save_target.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>

#include "platform/error.h"
#include "platform/save_reasons.h"

namespace vellumark::save {
namespace {

// The most links one walk follows, as the kernel's own limit.
constexpr int kMaxLinks = 40;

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

// Whether the kernel protects links in sticky world-writable folders
// (fs.protected_symlinks). Read afresh for every walk that meets a link,
// since it can be changed at any time; where it cannot be read, it counts as
// set, the usual setting.
bool ProtectedSymlinks() {
  const TUniqueFd setting(::open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC));
  char value = '1';
  if (setting && ::read(setting.Get(), &value, 1) != 1) value = '1';
  return value != '0';
}

// The kernel's rule for following a link (link, whose status is given) in
// folder, with fs.protected_symlinks set: only the link's owner may follow
// another user's link in a sticky world-writable folder, unless the folder's
// owner owns the link too. 0, or EACCES as the kernel answers.
int MayFollow(int folder, const struct stat& link) {
  if (link.st_uid == ::geteuid()) return 0;
  struct stat dir {};
  if (::fstat(folder, &dir) != 0) return errno;
  if ((dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return 0;
  if (dir.st_uid == link.st_uid) return 0;
  return EACCES;
}

// Whether the file opened (fd, with its status) has no entry in any folder:
// a pipe or another object of a pseudo file system without folders, reached
// through /proc, or a file whose last name is gone.
bool HasNoEntry(int fd, const struct stat& status) {
  if (status.st_nlink == 0) return true;
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  return fs.f_type == PIPEFS_MAGIC || fs.f_type == SOCKFS_MAGIC || fs.f_type == ANON_INODE_FS_MAGIC;
}

// Whether path names a regular file now (following links).
bool RegularFileAt(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::function<void(const std::string&)>& AfterFirstOpenHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

}  // namespace

TUniqueFd OpenTargetFile(const std::string& path, struct stat& status) {
  // Without O_NONBLOCK, a FIFO without a reader would hold the save until
  // one comes; with it, a regular file under a lease is refused (EAGAIN)
  // where an overwrite waits. The refused open has asked the lease's holder
  // to let go, and the kernel lets the open through once it has, or once the
  // lease break time (fs.lease-break-time) has passed: the open is tried
  // again until then.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    int e = errno;
    TUniqueFd file(fd);
    if (file) {
      if (::fstat(file.Get(), &status) == 0) return file;
      e = errno;
    } else if (e == ENOENT) {
      return file;
    } else if (e == EAGAIN && RegularFileAt(path)) {
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(100));
      continue;
    } else if (e == ENXIO) {
      struct stat found {};
      if (::stat(path.c_str(), &found) == 0 && S_ISFIFO(found.st_mode)) e = kNoReader;
    }
    throw TFileError("Cannot write file", path, Reason(e));
  }
}

TFoundEntry FindEntry(const std::string& path) {
  TFoundEntry found;
  std::string& name = found.Entry.Name;
  std::string folder_path;
  SplitPath(path, folder_path, name);
  const int start = OpenFolder(AT_FDCWD, folder_path);
  if (start < 0) {
    found.Error = errno;
    return found;
  }
  found.Entry.Folder.Reset(start);
  bool protected_links = false;
  bool setting_read = false;
  for (int links = 0; links <= kMaxLinks; ++links) {
    const int folder = found.Entry.Folder.Get();
    if (name.empty()) {
      found.Error = EISDIR;
      return found;
    }
    if (::fstatat(folder, name.c_str(), &found.Status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) found.Error = errno;
      return found;
    }
    if (!S_ISLNK(found.Status.st_mode)) {
      found.Exists = true;
      return found;
    }
    if (links == kMaxLinks) break;
    // The setting is read before the link is opened, so that a walk holds no
    // more than two descriptors of its own at any moment.
    if (!setting_read) protected_links = ProtectedSymlinks();
    setting_read = true;
    // The link that is judged is the link that is read: one descriptor of
    // it, made without following it.
    const int link_fd = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link_fd < 0) {
      if (errno != ENOENT) found.Error = errno;  // ENOENT: the link went meanwhile
      return found;
    }
    TUniqueFd link(link_fd);
    if (::fstat(link.Get(), &found.Status) != 0) {
      found.Error = errno;
      return found;
    }
    if (!S_ISLNK(found.Status.st_mode)) {
      found.Exists = true;  // no longer a link: the entry holds a file
      return found;
    }
    if (protected_links) {
      if (const int refused = MayFollow(folder, found.Status)) {
        found.Error = refused;
        return found;
      }
    }
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(link.Get(), "", target, sizeof target);
    if (n < 0) {
      found.Error = errno;
      return found;
    }
    if (n == 0 || static_cast<size_t>(n) == sizeof target) {
      found.Error = n == 0 ? ENOENT : ENAMETOOLONG;
      return found;
    }
    link.Reset();
    SplitPath(std::string_view(target, static_cast<size_t>(n)), folder_path, name);
    const int next = OpenFolder(folder, folder_path);
    if (next < 0) {
      found.Error = errno;
      return found;
    }
    found.Entry.Folder.Reset(next);
  }
  found.Error = ELOOP;
  return found;
}

TEntry EntryOfOpenedFile(const std::string& path, int opened, const struct stat& status) {
  if (HasNoEntry(opened, status)) return TEntry();
  TFoundEntry found = FindEntry(path);
  if (found.Error != 0) throw TFileError("Cannot write file", path, Reason(found.Error));
  if (!found.Exists || !SameFile(found.Status, status)) {
    throw TFileError("Cannot write file", path, Reason(kSwappedDuringOpen));
  }
  return std::move(found.Entry);
}

TEntry EntryForNewFile(const std::string& path) {
  TFoundEntry found = FindEntry(path);
  if (found.Error != 0) throw TFileError("Cannot create file", path, Reason(found.Error));
  // Something took the name after the first open found it free.
  if (found.Exists) throw TFileError("Cannot create file", path, Reason(EEXIST));
  return std::move(found.Entry);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool Sticky(int folder) {
  struct stat st {};
  return ::fstat(folder, &st) != 0 || (st.st_mode & S_ISVTX) != 0;
}

void MeetCreatingOpen(const std::string& path, const TEntry& entry, const struct stat& status) {
  const int fd = ::openat(entry.Folder.Get(), entry.Name.c_str(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    int e = errno;
    if (e == ELOOP) e = kSwappedDuringOpen;  // a link stands at the entry now
    if (e == ENXIO) e = kNoReader;           // the FIFO's reader has left
    throw TFileError("Cannot write file", path, Reason(e));
  }
  const TUniqueFd again(fd);
  struct stat reached {};
  if (::fstat(again.Get(), &reached) != 0) {
    const int e = errno;
    throw TFileError("Cannot write file", path, Reason(e));
  }
  if (!SameFile(reached, status)) throw TFileError("Cannot write file", path, Reason(kSwappedDuringOpen));
}

bool FolderAllowsRename(int folder) {
  if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) return false;
  int flags = 0;
  if (::ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0) return true;
  return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;
}

ESaveWay ChooseSaveWay(const TSaveTargetFacts& facts) noexcept {
  if (!facts.Exists) return ESaveWay::NewFile;
  if (!facts.Regular) return ESaveWay::Stream;
  // A rename changes nothing but the content only over the user's own file
  // with no second name (that name would keep the old content), where the
  // rename is allowed; the group and attributes are settled once the new
  // file exists.
  if (facts.OwnedWithOneLink && facts.Renamable) return ESaveWay::Replace;
  return ESaveWay::InPlace;
}

void SetAfterFirstOpenHook(std::function<void(const std::string& target)> hook) {
  AfterFirstOpenHook() = std::move(hook);
}

void RunAfterFirstOpenHook(const std::string& target) {
  if (AfterFirstOpenHook()) AfterFirstOpenHook()(target);
}

}  // namespace vellumark::save
