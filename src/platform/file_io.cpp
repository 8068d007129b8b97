#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/number_format.h"

namespace vellumark {
namespace {

constexpr size_t kBufferSize = 1 << 20;

// Stand for an errno where the program's ending refused an operation; where
// a FIFO had no reader (ENXIO alone reads "No such device or address");
// where the target's name came to lead to another file than the save's
// first open reached; where the temporary file cannot take what the old
// file has; and where the old file's name holds another file at the commit.
constexpr int kEnding = -1;
constexpr int kNoReader = -2;
constexpr int kNameChanged = -3;
constexpr int kNotCarried = -4;
constexpr int kNameMoved = -5;

std::string Reason(int error_number) {
  switch (error_number) {
    case kEnding: return "the program is ending";
    case kNoReader: return "No program is reading from this FIFO";
    case kNameChanged: return "the name was given to another file while the save was opening it";
    case kNotCarried: return "the new file cannot take what the old one has";
    case kNameMoved: return "the name holds another file now";
    default: return std::strerror(error_number);
  }
}

// The name of a temporary file in the target's folder:
// ".out.svg.vellumark-XXXXXX", so that one left by a killed process shows
// which file it belongs to. The target's name is shortened, never inside a
// UTF-8 sequence, to keep within the name limit.
std::string HiddenName(const std::string& name) {
  constexpr std::string_view kSuffix = ".vellumark-";
  constexpr size_t kRandomChars = 6;
  size_t kept = name.size();
  const size_t room = NAME_MAX - 1 - kSuffix.size() - kRandomChars;
  if (kept > room) {
    kept = room;
    // Back off to the first byte of the sequence the cut falls in.
    while (kept > 0 && (static_cast<uint8_t>(name[kept]) & 0xC0) == 0x80) --kept;
  }
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<uint64_t> counter{0};
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    bits = (static_cast<uint64_t>(::getpid()) << 32) ^ counter.fetch_add(0x9E3779B97F4A7C15u);
  }
  std::string hidden = ".";
  hidden.append(name, 0, kept);
  hidden += kSuffix;
  for (size_t i = 0; i < kRandomChars; ++i, bits /= sizeof kChars - 1) hidden += kChars[bits % (sizeof kChars - 1)];
  return hidden;
}

// Tries make, which returns an errno or 0, with new hidden names
// (HiddenName) until one is free (anything but EEXIST): its answer.
template <class TMake>
int UnderHiddenName(const std::string& name, TMake&& make) {
  for (int tries = 0; tries < 100; ++tries) {
    const int e = make(HiddenName(name));
    if (e != EEXIST) return e;
  }
  return EEXIST;
}

// Renames from over to in folder, or, without replace, gives from the name
// to only where no file has it: 0, or the errno of the failure (EEXIST for
// a name that is taken). Where the file system refuses RENAME_NOREPLACE
// (network and FUSE file systems), a link that cannot replace and an unlink
// do the same; only where it has no hard links either is the name checked
// and then renamed to, a moment in which another program could take it.
int Rename(int folder, const char* from, const char* to, bool replace) noexcept {
  if (replace) return ::renameat(folder, from, folder, to) == 0 ? 0 : errno;
  if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  if (::linkat(folder, from, folder, to, 0) == 0) {
    if (::unlinkat(folder, from, 0) == 0) return 0;
    // Neither name may stay a second link: the new one goes again.
    const int e = errno;
    ::unlinkat(folder, to, 0);
    return e;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  struct stat st {};
  if (::fstatat(folder, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(folder, from, folder, to) == 0 ? 0 : errno;
}

// The named temporary files of the saves under way, so that a program that
// ends while a save runs on another thread can remove them, and the gate that
// an ending program closes on every later create and commit. The lock is
// taken only inside these methods, each for its own length, and none of them
// calls out to code that could take it again: no caller ever holds it.
class TUnfinishedFiles {
 public:
  static TUnfinishedFiles& Get() {
    static TUnfinishedFiles* files = new TUnfinishedFiles;  // never destroyed: used up to the last moment
    return *files;
  }

  // Creates a file under a hidden name after name in folder and lists it:
  // its descriptor and name, or -1 and the errno (or kEnding) in error.
  int Create(int folder, const std::string& name, mode_t mode, std::string& hidden, int& error) {
    std::lock_guard<std::mutex> lock(lock_);
    if (ending_) {
      error = kEnding;
      return -1;
    }
    // Everything is reserved before the file exists, so that nothing throws
    // between its creation and its listing.
    paths_.reserve(paths_.size() + 1);
    std::string listed;
    listed.reserve(NAME_MAX);
    hidden.reserve(NAME_MAX);
    int fd = -1;
    error = UnderHiddenName(name, [&](const std::string& candidate) {
      fd = ::openat(folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
      if (fd < 0) return errno;
      hidden.assign(candidate);  // no allocation: at most NAME_MAX bytes
      listed.assign(candidate);
      return 0;
    });
    if (error != 0) return -1;
    paths_.push_back({folder, std::move(listed)});  // fits: reserved above
    return fd;
  }

  // Gives the listed file name in folder (see Rename) and unlists it: 0,
  // the errno of the failure, or kEnding when a program that ends has
  // removed it.
  int Place(int folder, const std::string& hidden, const std::string& name, bool replace) noexcept {
    std::lock_guard<std::mutex> lock(lock_);
    const auto found = Find(folder, hidden);
    if (found == paths_.end()) return kEnding;
    if (const int e = Rename(folder, hidden.c_str(), name.c_str(), replace)) return e;
    Unlist(found);
    return 0;
  }

  // Removes and unlists the file unless a program that ends has done so.
  void Discard(int folder, const std::string& hidden) noexcept {
    std::lock_guard<std::mutex> lock(lock_);
    const auto found = Find(folder, hidden);
    if (found == paths_.end()) return;
    ::unlinkat(folder, hidden.c_str(), 0);
    Unlist(found);
  }

  // Runs action, which returns an errno or 0, unless the program is ending
  // (kEnding then). An ending program waits until it is done, so that what
  // it puts in place is whole.
  template <class TAction>
  int RunUnlessEnding(TAction&& action) noexcept {
    std::lock_guard<std::mutex> lock(lock_);
    return ending_ ? kEnding : action();
  }

  bool Ending() noexcept {
    std::lock_guard<std::mutex> lock(lock_);
    return ending_;
  }

  void End() noexcept {
    std::lock_guard<std::mutex> lock(lock_);
    ending_ = true;
    for (const TListed& file : paths_) ::unlinkat(file.Folder, file.Name.c_str(), 0);
    paths_.clear();
  }

 private:
  struct TListed {
    int Folder;
    std::string Name;
  };

  std::vector<TListed>::iterator Find(int folder, const std::string& name) noexcept {
    return std::find_if(paths_.begin(), paths_.end(),
                        [&](const TListed& file) { return file.Folder == folder && file.Name == name; });
  }
  void Unlist(std::vector<TListed>::iterator found) noexcept {
    std::swap(*found, paths_.back());
    paths_.pop_back();
  }

  std::mutex lock_;
  std::vector<TListed> paths_;
  bool ending_ = false;
};

// Opens path for writing as an overwrite does, but without truncating it and,
// unless create is set, without creating it; a FIFO without a reader fails
// at once (ENXIO) instead of blocking. With create set, an existing file in a
// sticky folder meets the kernel's protections for such folders, which only
// a creating open meets.
int OpenForWriting(const std::string& path, bool create) {
  return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens a folder for looking up names in it, readable where it may be read
// (its flags can only be asked through such a descriptor).
int OpenFolder(int at, const std::string& path) {
  const int fd = ::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
  return ::openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Splits a path into its folder ("." for none) and its last name.
void SplitPath(std::string_view path, std::string& folder, std::string& name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    folder = ".";
    name = path;
    return;
  }
  folder = slash == 0 ? "/" : std::string(path.substr(0, slash));
  name = path.substr(slash + 1);
}

// The folder entry that opening path reaches: path's own, or, where path is
// a symbolic link, that of the last link's target, also when that does not
// exist yet (an overwrite creates it, and the link stays). The links are
// followed by hand only after the kernel has followed them for the open, and
// only to know where a new file goes and what a rename replaces: nothing is
// ever opened for writing by the path worked out here. 0 with the entry
// (exists tells whether something is there, and st what), or an errno.
int FindEntry(const std::string& path, TUniqueFd& folder, std::string& name, bool& exists, struct stat& st) {
  std::string folder_path;
  SplitPath(path, folder_path, name);
  folder.Reset(OpenFolder(AT_FDCWD, folder_path));
  if (!folder) return errno;
  for (int hops = 0; hops < 40; ++hops) {
    if (name.empty()) return EISDIR;
    if (::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return errno;
      exists = false;
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      return 0;
    }
    char link[PATH_MAX];
    const ssize_t n = ::readlinkat(folder.Get(), name.c_str(), link, sizeof link);
    if (n < 0) return errno;
    if (n == 0 || static_cast<size_t>(n) == sizeof link) return ENAMETOOLONG;
    SplitPath(std::string_view(link, static_cast<size_t>(n)), folder_path, name);
    TUniqueFd next(OpenFolder(folder.Get(), folder_path));
    if (!next) return errno;
    folder = std::move(next);
  }
  return ELOOP;
}

// Whether folder is sticky (or cannot be asked): the kernel's protections
// for files in sticky folders then apply, at whatever level it is set to.
bool Sticky(int folder) {
  struct stat st {};
  return ::fstat(folder, &st) != 0 || (st.st_mode & S_ISVTX) != 0;
}

// Whether the user may rename over a name in folder: it may be written, and
// it is neither append-only nor immutable (which allow no removal). Flags
// that cannot be read count as none.
bool FolderAllowsRename(int folder) {
  if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) return false;
  int flags = 0;
  if (::ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0) return true;
  return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;
}

// A failure that leaves the temporary file short of room, where overwriting
// the old file would need none.
bool NoRoom(int error_number) { return error_number == ENOSPC || error_number == EDQUOT; }

// A rename (or a new name) that the folder or the file system refuses where
// a write into the file would still be allowed: a sticky folder, a file
// mounted over the target, a refusal of the security module.
bool RenameRefused(int error_number) {
  return error_number == EPERM || error_number == EACCES || error_number == EBUSY || error_number == EXDEV;
}

// Reads what an attribute call gives into out: asked first for its size,
// then for the bytes, and again where it grew in between (ERANGE). 0, or the
// errno.
template <class TCall>
int ReadGrowing(std::string& out, TCall&& call) {
  for (int tries = 0; tries < 8; ++tries) {
    const ssize_t size = call(nullptr, 0);
    if (size < 0) return errno;
    out.resize(static_cast<size_t>(size));
    const ssize_t got = call(out.data(), out.size());
    if (got >= 0) {
      out.resize(static_cast<size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
  return ERANGE;
}

// The names of a file's extended attributes (none on a file system without
// them): 0, or an errno.
int ListAttributes(int fd, std::vector<std::string>& names) {
  std::string list;
  const int e = ReadGrowing(list, [fd](char* data, size_t size) { return ::flistxattr(fd, data, size); });
  if (e != 0 && e != ENOTSUP) return e;
  names.clear();
  for (size_t at = 0; at < list.size(); at += names.back().size() + 1) names.emplace_back(list.c_str() + at);
  return 0;
}

int ReadAttribute(int fd, const std::string& name, std::string& value) {
  return ReadGrowing(value, [&](char* data, size_t size) { return ::fgetxattr(fd, name.c_str(), data, size); });
}

// Gives the file `to` the extended attributes of the file `from`, ACLs and
// security labels among them: each of from's is set where its value
// differs, and each that `from` lacks (one the folder's default ACL gave) is
// removed. 0, or the errno of the first that could not be carried.
int CopyAttributes(int from, int to) {
  std::vector<std::string> from_names;
  std::vector<std::string> to_names;
  if (const int e = ListAttributes(from, from_names)) return e;
  if (const int e = ListAttributes(to, to_names)) return e;
  std::string value;
  std::string present;
  for (const std::string& name : from_names) {
    if (const int e = ReadAttribute(from, name, value)) return e;
    if (ReadAttribute(to, name, present) == 0 && present == value) continue;
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return errno;
  }
  for (const std::string& name : to_names) {
    if (std::find(from_names.begin(), from_names.end(), name) != from_names.end()) continue;
    if (::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) return errno;
  }
  return 0;
}

// Whether an inode flag call failed because the file system has no such
// flags.
bool NoInodeFlags(int error_number) {
  return error_number == ENOTTY || error_number == EOPNOTSUPP || error_number == EINVAL;
}

// Gives the file `to` the inode flags (chattr) of the file `from`: 0, or
// the errno of the failure.
int CopyInodeFlags(int from, int to) {
  int wanted = 0;
  if (::ioctl(from, FS_IOC_GETFLAGS, &wanted) != 0) return NoInodeFlags(errno) ? 0 : errno;
  int present = 0;
  if (::ioctl(to, FS_IOC_GETFLAGS, &present) != 0) return errno;
  if (present == wanted) return 0;
  return ::ioctl(to, FS_IOC_SETFLAGS, &wanted) == 0 ? 0 : errno;
}

// Gives the new file `to`, still empty, what a rename over the old file
// `from` (whose status is old) would otherwise change: the group, the
// extended attributes, the inode flags and the whole mode, in that order,
// since a change of group or ACL can clear set-ID bits. It is then
// truncated, as an overwrite's open truncates the old file, so that the
// kernel drops from it what it drops there (set-ID bits, for a user
// without CAP_FSETID), even where no byte is ever written. 0, or the errno
// of what could not be carried.
int CarryOver(int from, const struct stat& old, int to) {
  struct stat made {};
  if (::fstat(to, &made) != 0) return errno;
  if (made.st_gid != old.st_gid && ::fchown(to, static_cast<uid_t>(-1), old.st_gid) != 0) return errno;
  if (const int e = CopyAttributes(from, to)) return e;
  if (const int e = CopyInodeFlags(from, to)) return e;
  if (::fchmod(to, old.st_mode & 07777) != 0) return errno;
  return ::ftruncate(to, 0) == 0 ? 0 : errno;
}

// Links the unnamed file fd under name in folder: 0, or the errno.
int LinkUnnamed(int fd, int folder, const char* name) {
  char proc_path[64];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, proc_path, folder, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  const int e = errno;
  // Without /proc, only a user with CAP_DAC_READ_SEARCH can link it directly.
  if (e == ENOENT && ::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return 0;
  return e;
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

void IgnoreAtDefault(int signal_number) noexcept {
  struct sigaction current {};
  if (::sigaction(signal_number, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(signal_number, &ignore, nullptr);
}

}  // namespace

void IgnoreWriteSignals() noexcept {
  IgnoreAtDefault(SIGXFSZ);
  IgnoreAtDefault(SIGPIPE);
}

void DiscardUnfinishedFiles() noexcept { TUnfinishedFiles::Get().End(); }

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

int TAtomicFileSink::TTemporaryFile::Create(TEntry entry, bool may_name, mode_t named_mode) {
  Discard();
  entry_ = std::move(entry);
  // 0666, as a plain create asks: the kernel takes the umask or the
  // folder's default ACL from there.
  fd_.Reset(::openat(entry_.Folder.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
  if (fd_) return 0;
  int e = errno;
  // A file system without unnamed files (older kernels read O_TMPFILE as
  // O_DIRECTORY and answer EISDIR) gets a named one, unless the folder would
  // keep its name for good.
  if ((e == EOPNOTSUPP || e == EISDIR || e == EINVAL) && may_name) {
    fd_.Reset(TUnfinishedFiles::Get().Create(entry_.Folder.Get(), entry_.Name, named_mode, hidden_, e));
    if (fd_) return 0;
    hidden_.clear();
  }
  entry_ = TEntry();
  return e;
}

int TAtomicFileSink::TTemporaryFile::Place(bool replace) {
  const int folder = entry_.Folder.Get();
  const char* name = entry_.Name.c_str();
  int e = 0;
  if (!hidden_.empty()) {
    e = TUnfinishedFiles::Get().Place(folder, hidden_, entry_.Name, replace);
    if (e == 0 || e == kEnding) hidden_.clear();  // placed, or removed by the ending program
  } else if (!replace) {
    e = TUnfinishedFiles::Get().RunUnlessEnding([&]() noexcept { return LinkUnnamed(fd_.Get(), folder, name); });
  } else {
    // A rename is the one step that replaces a file whole, and it needs a
    // name to move: the file has one only for the moment between the two.
    e = UnderHiddenName(entry_.Name, [&](const std::string& hidden) {
      return TUnfinishedFiles::Get().RunUnlessEnding([&]() noexcept {
        if (const int link_error = LinkUnnamed(fd_.Get(), folder, hidden.c_str())) return link_error;
        if (::renameat(folder, hidden.c_str(), folder, name) == 0) return 0;
        const int rename_error = errno;
        ::unlinkat(folder, hidden.c_str(), 0);
        return rename_error;
      });
    });
  }
  if (e == 0) fd_.Reset();
  return e;
}

void TAtomicFileSink::TTemporaryFile::Discard() noexcept {
  // The name is unlisted and removed before its folder is closed.
  if (!hidden_.empty()) TUnfinishedFiles::Get().Discard(entry_.Folder.Get(), hidden_);
  hidden_.clear();
  fd_.Reset();
  entry_ = TEntry();
}

namespace {

std::function<void(const std::string&)>& AfterFirstOpenHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

}  // namespace

void SetAfterFirstOpenHook(std::function<void(const std::string& target)> hook) {
  AfterFirstOpenHook() = std::move(hook);
}

// The save's first open: the target by its name, for writing as an
// overwrite opens it, but without creating or truncating it, so that the
// kernel follows its links and judges the access by its own rules. The file
// it reached goes to target_file_ and its status to st; where nothing is
// there, target_file_ stays empty. Raises where the kernel refuses.
void TAtomicFileSink::OpenTargetFile(struct stat& st) {
  target_file_.Reset(OpenForWriting(target_, false));
  if (!target_file_) {
    int e = errno;
    if (e == ENOENT) return;
    struct stat found {};
    if (e == ENXIO && ::stat(target_.c_str(), &found) == 0 && S_ISFIFO(found.st_mode)) e = kNoReader;
    throw TFileError("Cannot write file", target_, Reason(e));
  }
  if (::fstat(target_file_.Get(), &st) != 0) {
    const int e = errno;
    throw TFileError("Cannot write file", target_, Reason(e));
  }
}

// Finds the folder entry that the target's name leads to: where a new file
// goes, or the one the file opened at the start (st) has, and with it what
// the way of the save is chosen from.
TSaveTargetFacts TAtomicFileSink::FindTargetEntry(const struct stat& st, TEntry& entry) {
  bool entry_exists = false;
  struct stat entry_st {};
  const int find_error = FindEntry(target_, entry.Folder, entry.Name, entry_exists, entry_st);
  TSaveTargetFacts facts;
  if (!target_file_) {
    // Nothing there, or a link to nothing: the file is made where the last
    // link points.
    if (find_error != 0) throw TFileError("Cannot create file", target_, Reason(find_error));
    if (entry_exists) throw TFileError("Cannot create file", target_, Reason(EEXIST));  // appeared meanwhile
    return facts;
  }
  const bool entry_known = find_error == 0 && entry_exists && SameFile(entry_st, st);
  if (!entry_known || Sticky(entry.Folder.Get())) MeetCreatingOpen(st);
  facts.Exists = true;
  facts.Regular = S_ISREG(st.st_mode);
  facts.OwnedWithOneLink = st.st_uid == ::geteuid() && st.st_nlink == 1;
  facts.Renamable = entry_known && FolderAllowsRename(entry.Folder.Get());
  return facts;
}

// Only an open that may create meets the kernel's protections in sticky
// folders. The target is opened so once more where its folder is sticky, or
// where its entry could not be matched to the file opened (so that its
// folder is unknown): the file exists, so nothing is made, and the kernel's
// answer stands. That open must reach the file that the first one reached
// (st), since the save writes into that one only; where the name has come
// to lead elsewhere, the save is refused.
void TAtomicFileSink::MeetCreatingOpen(const struct stat& st) {
  const TUniqueFd again(OpenForWriting(target_, true));
  struct stat reached {};
  if (!again || ::fstat(again.Get(), &reached) != 0) {
    const int e = errno;
    throw TFileError("Cannot write file", target_, Reason(e));
  }
  if (!SameFile(reached, st)) throw TFileError("Cannot write file", target_, Reason(kNameChanged));
}

TAtomicFileSink::TAtomicFileSink(const std::string& target_path) : target_(target_path) {
  if (TUnfinishedFiles::Get().Ending()) throw TFileError("Cannot create file", target_, Reason(kEnding));
  struct stat st {};
  OpenTargetFile(st);
  if (AfterFirstOpenHook()) AfterFirstOpenHook()(target_);
  TEntry entry;
  way_ = ChooseSaveWay(FindTargetEntry(st, entry));
  switch (way_) {
    case ESaveWay::NewFile: {
      const bool may_name = FolderAllowsRename(entry.Folder.Get());
      if (const int e = temp_.Create(std::move(entry), may_name, 0666)) {
        throw TFileError("Cannot create file", target_, Reason(e));
      }
      break;
    }
    case ESaveWay::Replace:
      PrepareReplacement(st, std::move(entry));
      break;
    case ESaveWay::InPlace:
    case ESaveWay::Stream:
      break;
  }
  if (!InMemory()) pending_.reserve(kBufferSize);
}

TAtomicFileSink::~TAtomicFileSink() = default;

// The new file takes over all that a rename would otherwise change, before
// its first byte (CarryOver); where anything cannot be carried, the file is
// written in place, which keeps it all.
void TAtomicFileSink::PrepareReplacement(const struct stat& old, TEntry entry) {
  // Private until it is the old file's: a named file could be read meanwhile.
  int e = temp_.Create(std::move(entry), true, 0600);
  if (e == 0 && CarryOver(target_file_.Get(), old, temp_.Fd()) != 0) e = kNotCarried;
  if (e != 0) FallBackOrFail("Cannot create file", e);
}

void TAtomicFileSink::Fail(const char* what, const std::string& reason) {
  state_ = EState::Failed;
  temp_.Discard();
  target_file_.Reset();
  std::vector<uint8_t>().swap(pending_);
  std::vector<uint8_t>().swap(document_);
  throw TFileError(what, target_, reason);
}

void TAtomicFileSink::Fail(const char* what, int error_number) { Fail(what, Reason(error_number)); }

// The one decision on a failure of the temporary file. Only a Replace save
// has an old file to write into instead, and it does so only where that
// write would not meet the same failure: the temporary file could not take
// what the old file has, found no room where overwriting needs none, or had
// its name or rename refused by the folder, the file system or a security
// module; or the old file's name holds another file by the commit.
void TAtomicFileSink::FallBackOrFail(const char* what, int error_number) {
  const bool writable_in_place = NoRoom(error_number) || RenameRefused(error_number) ||
                                 error_number == kNotCarried || error_number == kNameMoved;
  if (way_ != ESaveWay::Replace || !writable_in_place) Fail(what, error_number);
  FallBackToInPlace();
}

// What the temporary file holds is read back, the file let go at once (its
// room may be what the write in place needs), and the rest of the document
// kept in memory to be written over the old file on Commit().
void TAtomicFileSink::FallBackToInPlace() {
  std::vector<uint8_t> document;
  document.reserve(static_cast<size_t>(written_) + pending_.size());
  document.resize(static_cast<size_t>(written_));
  for (size_t done = 0; done < document.size();) {
    const ssize_t n = ::pread(temp_.Fd(), document.data() + done, document.size() - done, static_cast<off_t>(done));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      Fail("Cannot write file", n < 0 ? errno : EIO);
    }
    done += static_cast<size_t>(n);
  }
  document.insert(document.end(), pending_.begin(), pending_.end());
  document_ = std::move(document);
  std::vector<uint8_t>().swap(pending_);
  temp_.Discard();
  written_ = 0;
  way_ = ESaveWay::InPlace;
}

void TAtomicFileSink::Write(const void* data, size_t size) {
  if (state_ != EState::Open) throw TFileError("Cannot write file", target_, "file is closed");
  const auto* p = static_cast<const uint8_t*>(data);
  if (!InMemory() && pending_.size() + size > kBufferSize) Flush();
  if (!InMemory() && size >= kBufferSize) {
    WriteToTemporary(p, size);  // large blocks go straight to the file, without a copy
    if (!InMemory()) return;    // else a fallback took what came before, and this block follows
  }
  std::vector<uint8_t>& kept = InMemory() ? document_ : pending_;
  kept.insert(kept.end(), p, p + size);
}

// Writes data after what the temporary file holds; only pending_ or a block
// written past it (pending_ then empty) comes here, so that a fallback on a
// full disk carries everything before it.
void TAtomicFileSink::WriteToTemporary(const uint8_t* data, size_t size) {
  const int e = WriteAt(temp_.Fd(), data, size, static_cast<off_t>(written_));
  if (e == 0) {
    written_ += static_cast<int64_t>(size);
    return;
  }
  FallBackOrFail("Cannot write file", e);
}

void TAtomicFileSink::Flush() {
  WriteToTemporary(pending_.data(), pending_.size());
  pending_.clear();  // written, or carried into the document by a fallback
}

void TAtomicFileSink::CheckFileSizeLimit() {
  // A write the file size limit stops half-way would leave the file damaged
  // once the new document is longer than the limit: refused before the file
  // is touched.
  rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && document_.size() > limit.rlim_cur) {
    Fail("Cannot write file", EFBIG);
  }
}

void TAtomicFileSink::Finish() {
  if (state_ == EState::Finished) return;
  if (state_ != EState::Open) throw TFileError("Cannot write file", target_, "file is closed");
  if (!InMemory()) {
    Flush();
    std::vector<uint8_t>().swap(pending_);
  }
  if (!InMemory() && ::fsync(temp_.Fd()) != 0 && errno != EINVAL) FallBackOrFail("Cannot write file", errno);
  if (way_ == ESaveWay::NewFile) {
    // Saying now that the name has been taken (a folder put there, say)
    // keeps the other files of a set from being committed first.
    struct stat st {};
    const TEntry& entry = temp_.Entry();
    if (::fstatat(entry.Folder.Get(), entry.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      Fail("Cannot write file", S_ISDIR(st.st_mode) ? EISDIR : EEXIST);
    }
  }
  if (way_ == ESaveWay::InPlace) CheckFileSizeLimit();
  state_ = EState::Finished;
}

void TAtomicFileSink::CommitNew() {
  if (way_ == ESaveWay::Replace) {
    // The rename must replace the file opened at the start; where its name
    // now holds another, that file is left alone, and the one opened at the
    // start is written in place, as an overwrite that opened it then would.
    struct stat opened {};
    struct stat named {};
    const TEntry& entry = temp_.Entry();
    if (::fstat(target_file_.Get(), &opened) != 0 ||
        ::fstatat(entry.Folder.Get(), entry.Name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(opened, named)) {
      FallBackOrFail("Cannot write file", kNameMoved);
      return;
    }
  }
  if (const int e = temp_.Place(way_ == ESaveWay::Replace)) FallBackOrFail("Cannot write file", e);
}

void TAtomicFileSink::CommitInPlace() {
  CheckFileSizeLimit();
  const char* what = "Cannot write file";
  int e = TUnfinishedFiles::Get().RunUnlessEnding(
      [&]() noexcept { return WriteOverFile(target_file_.Get(), document_); });
  if (e == 0 && (e = target_file_.Close()) != 0) what = "Cannot close file";
  if (e != 0) Fail(what, e);
}

void TAtomicFileSink::CommitStream() {
  // Not under the lock: the reader of a FIFO may never come, and a program
  // that ends must not wait for it.
  const char* what = "Cannot write file";
  int e = TUnfinishedFiles::Get().Ending() ? kEnding : WriteThrough(target_file_.Get(), document_);
  if (e == 0 && (e = target_file_.Close()) != 0) what = "Cannot close file";
  if (e != 0) Fail(what, e);
}

void TAtomicFileSink::Commit() {
  Finish();
  if (!InMemory()) CommitNew();
  // CommitNew() may have moved the save in place.
  if (way_ == ESaveWay::InPlace) CommitInPlace();
  if (way_ == ESaveWay::Stream) CommitStream();
  temp_.Discard();
  target_file_.Reset();
  std::vector<uint8_t>().swap(document_);
  state_ = EState::Committed;
}

void RaiseOpenFileLimit() noexcept {
  rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

namespace {

// How many descriptors this process has open, limit where no other can be
// opened. Without /proc it cannot tell and says none: the saves' own opens
// then fail with the system's reason where there is no room.
size_t OpenDescriptorCount(rlim_t limit) {
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return errno == EMFILE || errno == ENFILE ? static_cast<size_t>(limit) : 0;
  size_t count = 0;
  while (const dirent* e = ::readdir(listing)) count += e->d_name[0] != '.';
  ::closedir(listing);
  return count - 1;  // the listing's own
}

}  // namespace

void CheckRoomForSaves(size_t saves) {
  rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  const size_t open = OpenDescriptorCount(limit.rlim_cur);
  const size_t left = limit.rlim_cur > open ? static_cast<size_t>(limit.rlim_cur - open) : 0;
  const size_t needed = saves * kSaveDescriptors;
  if (needed <= left) return;
  std::string message = "Cannot save these ";
  AppendInt(message, saves);
  message += " files together: saving them needs up to ";
  AppendInt(message, needed);
  message += " open files at once, and this program may open only ";
  AppendInt(message, left);
  message += " more (the system's limit of open files).";
  throw TError(message);
}

void WriteWholeFile(const std::string& path, const void* data, size_t size) {
  TAtomicFileSink sink(path);
  sink.Write(data, size);
  sink.Commit();
}

}  // namespace vellumark
