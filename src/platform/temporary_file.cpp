#include "platform/temporary_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/save_target.h"

namespace vellumark::save {
namespace {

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

// Gives from the name to in folder only where no file has it: 0, or the
// errno of the failure (EEXIST for a name that is taken). Where
// RENAME_NOREPLACE is refused (EINVAL from network and FUSE file systems,
// and from this C library where the kernel has no renameat2: it reports
// ENOSYS so), a link that cannot replace and an unlink do the same; only
// where there are no hard links either is the name checked and then renamed
// to, a moment in which another program could take it.
int RenameNoReplace(int folder, const char* from, const char* to) noexcept {
  if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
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

// Renames from over to in folder where to still holds the file replaced: 0,
// kOldFileLostItsName, or the rename's errno. The look comes once from has
// its name, right before the rename.
int RenameOver(int folder, const char* from, const char* to, const struct stat& replaced) noexcept {
  RunTestHook(ESaveMoment::BeforeReplacingRename);
  if (!EntryHolds(folder, to, replaced)) return kOldFileLostItsName;
  return ::renameat(folder, from, folder, to) == 0 ? 0 : errno;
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

}  // namespace

TUnfinishedFiles& TUnfinishedFiles::Get() {
  static TUnfinishedFiles* files = new TUnfinishedFiles;  // never destroyed: used up to the last moment
  return *files;
}

int TUnfinishedFiles::Create(int folder, const std::string& name, mode_t mode, std::string& hidden, int& error) {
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

int TUnfinishedFiles::Place(int folder, const std::string& hidden, const std::string& name,
                            const struct stat* replaced) noexcept {
  std::lock_guard<std::mutex> lock(lock_);
  const auto found = Find(folder, hidden);
  if (found == paths_.end()) return kEnding;
  const int e = replaced != nullptr ? RenameOver(folder, hidden.c_str(), name.c_str(), *replaced)
                                    : RenameNoReplace(folder, hidden.c_str(), name.c_str());
  if (e != 0) return e;
  Unlist(found);
  return 0;
}

void TUnfinishedFiles::Discard(int folder, const std::string& hidden) noexcept {
  std::lock_guard<std::mutex> lock(lock_);
  const auto found = Find(folder, hidden);
  if (found == paths_.end()) return;
  ::unlinkat(folder, hidden.c_str(), 0);
  Unlist(found);
}

bool TUnfinishedFiles::Ending() noexcept {
  std::lock_guard<std::mutex> lock(lock_);
  return ending_;
}

void TUnfinishedFiles::End() noexcept {
  std::lock_guard<std::mutex> lock(lock_);
  ending_ = true;
  for (const TListed& file : paths_) ::unlinkat(file.Folder, file.Name.c_str(), 0);
  paths_.clear();
}

std::vector<TUnfinishedFiles::TListed>::iterator TUnfinishedFiles::Find(int folder, const std::string& name) noexcept {
  return std::find_if(paths_.begin(), paths_.end(),
                      [&](const TListed& file) { return file.Folder == folder && file.Name == name; });
}

void TUnfinishedFiles::Unlist(std::vector<TListed>::iterator found) noexcept {
  std::swap(*found, paths_.back());
  paths_.pop_back();
}

int TTemporaryFile::Create(TEntry entry, bool may_name, mode_t named_mode) {
  Discard();
  entry_ = std::move(entry);
  // 0666, as a plain create asks: the kernel takes the umask or the
  // folder's default ACL from there.
  const int fd = ::openat(entry_.Folder.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  int e = errno;
  fd_.Reset(fd);
  if (fd_) return 0;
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

int TTemporaryFile::Place(const struct stat* replaced) {
  const int folder = entry_.Folder.Get();
  const char* name = entry_.Name.c_str();
  int e = 0;
  if (!hidden_.empty()) {
    e = TUnfinishedFiles::Get().Place(folder, hidden_, entry_.Name, replaced);
    if (e == 0 || e == kEnding) hidden_.clear();  // placed, or removed by the ending program
  } else if (replaced == nullptr) {
    e = TUnfinishedFiles::Get().RunUnlessEnding([&]() noexcept { return LinkUnnamed(fd_.Get(), folder, name); });
  } else {
    // A rename is the one step that replaces a file whole, and it needs a
    // name to move: the file has one only for the moment between the two.
    e = UnderHiddenName(entry_.Name, [&](const std::string& hidden) {
      return TUnfinishedFiles::Get().RunUnlessEnding([&]() noexcept {
        if (const int link_error = LinkUnnamed(fd_.Get(), folder, hidden.c_str())) return link_error;
        const int rename_error = RenameOver(folder, hidden.c_str(), name, *replaced);
        if (rename_error != 0) ::unlinkat(folder, hidden.c_str(), 0);
        return rename_error;
      });
    });
  }
  if (e == 0) fd_.Reset();
  return e;
}

void TTemporaryFile::Discard() noexcept {
  // The name is unlisted and removed before its folder is closed.
  if (!hidden_.empty()) TUnfinishedFiles::Get().Discard(entry_.Folder.Get(), hidden_);
  hidden_.clear();
  fd_.Reset();
  entry_ = TEntry();
}

}  // namespace vellumark::save
