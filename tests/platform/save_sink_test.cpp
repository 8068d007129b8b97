// File output: TSaveSink replaces a file only when it is complete, and
// a save fails only where a plain overwrite would fail too.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/process_limits.h"
#include "platform/save_sink.h"
#include "platform/save_target.h"
#include "platform/unique_fd.h"
#include "support/as_user.h"
#include "support/open_files.h"
#include "support/test_tools.h"
#include "platform/save_test_tools.h"

namespace vellumark {
namespace {

// While set (not 0), every allocation of at least this many bytes fails, as
// on a machine out of memory.
std::atomic<size_t> g_fail_allocations_from{0};

}  // namespace
}  // namespace vellumark

void* operator new(std::size_t size) {
  const size_t limit = vellumark::g_fail_allocations_from.load(std::memory_order_relaxed);
  if (limit != 0 && size >= limit) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Out of line, so that the compiler does not see a free() of what it knows as
// new's memory.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vellumark {
namespace {

namespace fs = std::filesystem;

using test::ExitWithOutcome;
using test::FileErrorText;
using test::Inode;
using test::ReadFile;
using test::WayName;
using test::WriteFile;
using TempDir = test::TScratchDirTest;
using test::GiveToChildUser;
using test::TKernelSetting;
using test::TReadOnlyFolder;
using test::TSetting;

class TFailLargeAllocations {
 public:
  explicit TFailLargeAllocations(size_t from) { g_fail_allocations_from = from; }
  ~TFailLargeAllocations() { g_fail_allocations_from = 0; }
};

size_t OpenDescriptors() {
  return size_t(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

mode_t Mode(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Lowers this process's limit on the size of a file it writes.
bool LimitFileSize(rlim_t bytes) {
  rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  limit.rlim_cur = bytes;
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// --- Replacing a file only when it is complete -------------------------------

TEST_F(TempDir, CommitReplacesTargetAndLeavesNoTemporary) {
  const auto target = dir_ / "out.txt";
  WriteWholeFile(target, "old", 3);
  {
    TSaveSink sink(target);
    sink.WriteText("new ");
    std::string big(3 << 20, 'x');  // larger than the buffer
    sink.Write(big.data(), big.size());
    EXPECT_EQ(ReadFile(target), "old") << "target must not change before Commit";
    sink.Commit();
  }
  EXPECT_EQ(ReadFile(target).size(), 4u + (3u << 20));
  EXPECT_EQ(FileCount(), 1u);
}

TEST_F(TempDir, AbandonedWriteKeepsTheOldFile) {
  const auto target = dir_ / "out.txt";
  WriteWholeFile(target, "old", 3);
  {
    TSaveSink sink(target);
    sink.WriteText("half of a new file");
  }  // no Commit: as when a writer raises half-way
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(FileCount(), 1u);
}

// A set of files is finished before any is committed; until its commit a
// file has no name in the folder, and committing only puts it in place.
TEST_F(TempDir, FinishedFilesWaitForCommitWithoutAName) {
  const auto a = dir_ / "a.txt";
  const auto b = dir_ / "b.txt";
  WriteWholeFile(a, "old a", 5);
  {
    TSaveSink sink_a(a);
    TSaveSink sink_b(b);
    sink_a.WriteText("new a");
    sink_b.WriteText("new b");
    sink_a.Finish();
    sink_b.Finish();
    EXPECT_THROW(sink_a.WriteText("more"), TError);
    EXPECT_EQ(ReadFile(a), "old a") << "target must not change before Commit";
    EXPECT_EQ(Listing(), std::vector<std::string>{"a.txt"});
    sink_a.Commit();
    sink_b.Commit();
    EXPECT_THROW(sink_a.Commit(), TFileError);
  }
  EXPECT_EQ(ReadFile(a), "new a");
  EXPECT_EQ(ReadFile(b), "new b");
  EXPECT_EQ(FileCount(), 2u);
}

// A folder where the file should go is refused before anything is made, and
// one that takes the target's place during the save fails when the file is
// finished, not only when it is renamed; neither leaves anything behind.
TEST_F(TempDir, FolderAtTheTargetIsRefused) {
  const auto target = dir_ / "taken";
  fs::create_directory(target);
  EXPECT_EQ(FileErrorText([&] { TSaveSink sink(target); }),
            "Cannot write file " + target.string() + ": Is a directory");
  EXPECT_EQ(Listing(), std::vector<std::string>{"taken"});

  fs::remove(target);
  TSaveSink sink(target);
  sink.WriteText("x");
  fs::create_directory(target);
  EXPECT_EQ(FileErrorText([&] { sink.Finish(); }), "Cannot write file " + target.string() + ": Is a directory");
  EXPECT_EQ(Listing(), std::vector<std::string>{"taken"});
  // What the save says afterwards is why it cannot go on.
  const std::string failed = "Cannot write file " + target.string() + ": the save has failed";
  EXPECT_EQ(FileErrorText([&] { sink.WriteText("more"); }), failed);
  EXPECT_EQ(FileErrorText([&] { sink.Commit(); }), failed);
}

TEST_F(TempDir, MissingFolderRaisesWithSystemMessage) {
  const auto target = dir_ / "no such folder" / "out.txt";
  try {
    TSaveSink sink(target);
    FAIL() << "expected an error";
  } catch (const TFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + target.string() + ": No such file or directory");
    EXPECT_EQ(e.Path(), target.string());
    EXPECT_EQ(e.Reason(), "No such file or directory");
  }
}

// --- Permission bits ---------------------------------------------------------

// A new file gets what a plain create gives it under the umask; a replaced
// file keeps its permission bits (the table below compares the set-ID and
// sticky bits with an overwrite, which depends on who writes).
TEST_F(TempDir, SavedFileGetsTheModeAPlainSaveGives) {
  struct TCase {
    const char* Name;
    mode_t Umask;
    mode_t OldMode;  // 0: no old file
    mode_t Expected;
  };
  const TCase cases[] = {
      {"new file, umask 022", 022, 0, 0644},
      {"new file, umask 077", 077, 0, 0600},
      {"new file, umask 002", 002, 0, 0664},
      {"replaced 0640", 022, 0640, 0640},
      {"replaced 0600", 022, 0600, 0600},
      {"replaced 0755 under umask 077", 077, 0755, 0755},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto target = dir_ / "mode.txt";
    fs::remove(target);
    if (c.OldMode != 0) {
      WriteFile(target, "old");
      ASSERT_EQ(::chmod(target.c_str(), c.OldMode), 0);
      ASSERT_EQ(Mode(target), c.OldMode);
    }
    const mode_t old_mask = ::umask(c.Umask);
    WriteWholeFile(target, "new", 3);
    ::umask(old_mask);
    EXPECT_EQ(Mode(target), c.Expected);
    EXPECT_EQ(ReadFile(target), "new");
  }
}

// --- Choosing the way --------------------------------------------------------

// Only the user's own single-link regular file whose folder lets the user
// rename over it is replaced by a rename; any other file is written into.
TEST(ChooseSaveWay, FromWhatTheTargetIs) {
  struct TCase {
    const char* Name;
    save::TSaveTargetFacts Facts;
    ESaveWay Expected;
  };
  const TCase cases[] = {
      {"nothing there", {}, ESaveWay::NewFile},
      {"a FIFO or device", {.Exists = true, .OwnedWithOneLink = true, .Renamable = true}, ESaveWay::Stream},
      {"own file, one link, renamable", {true, true, true, true}, ESaveWay::Replace},
      {"another user's file or a second link", {true, true, false, true}, ESaveWay::InPlace},
      {"a folder that allows no rename", {true, true, true, false}, ESaveWay::InPlace},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(save::ChooseSaveWay(c.Facts), c.Expected);
  }
}

// --- What a save leaves, compared with a plain overwrite -----------------------

// The extended attributes of an entry, ACLs among them, as "name=hex".
std::string Attributes(const fs::path& path) {
  char names[4096];
  const ssize_t size = ::llistxattr(path.c_str(), names, sizeof names);
  std::vector<std::string> shown;
  for (ssize_t at = 0; at < size; at += ssize_t(std::strlen(names + at)) + 1) {
    char value[1024];
    const ssize_t n = ::lgetxattr(path.c_str(), names + at, value, sizeof value);
    std::string text = std::string(names + at) + "=";
    for (ssize_t i = 0; i < n; ++i) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", unsigned(uint8_t(value[i])));
      text += hex;
    }
    shown.push_back(text);
  }
  std::sort(shown.begin(), shown.end());
  std::string out;
  for (const std::string& one : shown) out += " " + one;
  return out;
}

// One entry as the tests compare it: type, owner, group, mode, link count,
// inode flags (chattr), extended attributes and content; for a symbolic
// link, where it points.
std::string Describe(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) {
    // A link of /proc to a pipe names the pipe by its number, which differs
    // between the twins.
    const std::string to = fs::read_symlink(path).string();
    return "link to " + (to.rfind("pipe:", 0) == 0 ? std::string("a pipe") : to);
  }
  char ids[64];
  std::snprintf(ids, sizeof ids, " %u:%u %04o", unsigned(st.st_uid), unsigned(st.st_gid), unsigned(st.st_mode & 07777));
  const std::string attributes = Attributes(path);
  if (S_ISDIR(st.st_mode)) return std::string("folder") + ids + attributes;
  if (S_ISFIFO(st.st_mode)) return std::string("fifo") + ids;
  if (S_ISCHR(st.st_mode)) {
    return "char device " + std::to_string(major(st.st_rdev)) + "," + std::to_string(minor(st.st_rdev)) + ids;
  }
  if (!S_ISREG(st.st_mode)) return "another kind of file";
  std::string flags;
  const TUniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  int inode_flags = 0;
  if (file && ::ioctl(file.Get(), FS_IOC_GETFLAGS, &inode_flags) == 0 && inode_flags != 0) {
    char hex[32];
    std::snprintf(hex, sizeof hex, " flags=%x", unsigned(inode_flags));
    flags = hex;
  }
  const std::string content = ReadFile(path);
  const std::string shown = content.size() <= 40 ? "\"" + content + "\""
                                                 : std::to_string(content.size()) + " bytes, hash " +
                                                       std::to_string(std::hash<std::string>{}(content));
  return std::string("file") + ids + " links=" + std::to_string(st.st_nlink) + flags + attributes + " " + shown;
}

// Writes text to a file of /proc in one write, as the kernel takes a map of
// users: what went wrong, or nothing.
std::string WriteProcFile(const std::string& path, const std::string& text) {
  const TUniqueFd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!file || ::write(file.Get(), text.data(), text.size()) != ssize_t(text.size())) {
    return "cannot write " + path + ": " + std::strerror(errno);
  }
  return "";
}

// Gives the user namespace of process pid the map of users map, and the same
// map of groups, from outside it, as a container runtime does: what went
// wrong, or nothing.
std::string WriteUserMaps(pid_t pid, const char* map) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::string failure = WriteProcFile(proc + "/uid_map", map);
  if (failure.empty()) failure = WriteProcFile(proc + "/gid_map", map);
  return failure;
}

// A new user namespace with the map of users (and groups) map, held by a
// descriptor, made by a child that ends once it is held; none where it
// cannot be made, and why in failure.
TUniqueFd UserNamespaceWithMap(const char* map, std::string& failure) {
  int hold[2];
  int made[2];
  if (::pipe2(hold, O_CLOEXEC) != 0 || ::pipe2(made, O_CLOEXEC) != 0) {
    failure = "pipe: " + std::string(std::strerror(errno));
    return TUniqueFd();
  }
  TUniqueFd hold_read(hold[0]);
  TUniqueFd hold_write(hold[1]);
  TUniqueFd made_read(made[0]);
  TUniqueFd made_write(made[1]);
  const pid_t child = ::fork();
  if (child < 0) {
    failure = "fork: " + std::string(std::strerror(errno));
    return TUniqueFd();
  }
  if (child == 0) {
    hold_write.Reset();
    made_read.Reset();
    const char answer = ::unshare(CLONE_NEWUSER) == 0 ? '.' : '!';
    if (::write(made_write.Get(), &answer, 1) == 1) {
      char c = 0;
      while (::read(hold_read.Get(), &c, 1) > 0) {
      }
    }
    std::_Exit(0);
  }
  made_write.Reset();
  TUniqueFd users;
  char answer = 0;
  if (::read(made_read.Get(), &answer, 1) != 1 || answer != '.') {
    failure = "no user namespace here";
  } else if (failure = WriteUserMaps(child, map); failure.empty()) {
    users.Reset(::open(("/proc/" + std::to_string(child) + "/ns/user").c_str(), O_RDONLY | O_CLOEXEC));
    if (!users) failure = "cannot hold the user namespace: " + std::string(std::strerror(errno));
  }
  hold_write.Reset();  // the child ends
  ::waitpid(child, nullptr, 0);
  return users;
}

// The surroundings of one target, made in a folder of their own that belongs
// to the saving user. As root, files get the owners a row names; otherwise
// every file is this user's.
class TScene {
 public:
  explicit TScene(const fs::path& dir) : dir_(dir) {
    fs::create_directory(dir_);
    Own(dir_, 0755, test::ChildUser(), test::ChildGroup());
  }
  ~TScene() {
    append_only_.reset();
    for (auto point = mounts_.rbegin(); point != mounts_.rend(); ++point) ::umount2(point->c_str(), MNT_DETACH);
    ::chmod(dir_.c_str(), 0755);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  TScene(const TScene&) = delete;
  TScene& operator=(const TScene&) = delete;

  fs::path Path(const std::string& name) const { return name.front() == '/' ? fs::path(name) : dir_ / name; }

  void Folder(mode_t mode, uid_t uid = test::ChildUser(), gid_t gid = test::ChildGroup()) { Own(dir_, mode, uid, gid); }
  void Subfolder(const std::string& name, uid_t uid = test::ChildUser(), mode_t mode = 0755) {
    fs::create_directory(dir_ / name);
    Own(dir_ / name, mode, uid, GroupOf(uid));
  }
  void File(const std::string& name, const std::string& content, mode_t mode, uid_t uid = test::ChildUser(),
            gid_t gid = test::ChildGroup()) {
    WriteFile(dir_ / name, content);
    Own(dir_ / name, mode, uid, gid);
  }
  void HardLink(const std::string& name, const std::string& existing) {
    ASSERT_EQ(::link((dir_ / existing).c_str(), (dir_ / name).c_str()), 0);
  }
  void Link(const std::string& name, const std::string& to, uid_t uid = test::ChildUser()) {
    fs::create_symlink(to, dir_ / name);
    if (test::RunningAsRoot()) {
      ASSERT_EQ(::lchown((dir_ / name).c_str(), uid, GroupOf(uid)), 0);
    }
  }
  // A FIFO, with a reader that stays until the scene ends unless with_reader
  // is false.
  void Fifo(const std::string& name, bool with_reader = true, uid_t uid = test::ChildUser(), mode_t mode = 0644) {
    ASSERT_EQ(::mkfifo((dir_ / name).c_str(), 0644), 0);
    Own(dir_ / name, mode, uid, GroupOf(uid));
    if (with_reader) reader_.Reset(::open((dir_ / name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  }
  // The file's owner holds it open and reads it to the end of the scene,
  // whatever becomes of its name.
  void HoldOpen(const std::string& name) { holder_.Reset(::open((dir_ / name).c_str(), O_RDONLY | O_CLOEXEC)); }
  // A pipe whose write end is descriptor number (reached as
  // /proc/self/fd/<number>), made by uid, with a reader that stays until the
  // scene ends.
  void Pipe(int number, uid_t uid = test::ChildUser()) {
    int ends[2];
    if (::fcntl(number, F_GETFD) != -1 || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
      unavailable_ = "descriptor " + std::to_string(number) + " is taken";
      return;
    }
    reader_.Reset(ends[0]);
    const TUniqueFd writer(ends[1]);
    // A pipe is its maker's, and reached through /proc only by its owner
    // (and root).
    if (test::RunningAsRoot() && ::fchown(writer.Get(), uid, GroupOf(uid)) != 0) {
      unavailable_ = "cannot give the pipe to its maker: " + std::string(std::strerror(errno));
      return;
    }
    if (::dup2(writer.Get(), number) != number) {
      unavailable_ = "cannot make descriptor " + std::to_string(number) + ": " + std::strerror(errno);
      return;
    }
    pipe_writer_.Reset(number);
  }
  void BindMount(const std::string& from, const std::string& onto) {
    if (::mount((dir_ / from).c_str(), (dir_ / onto).c_str(), nullptr, MS_BIND, nullptr) != 0) {
      unavailable_ = "cannot bind-mount a file here: " + std::string(std::strerror(errno));
      return;
    }
    mounts_.push_back(dir_ / onto);
  }
  // The folder from, mounted again on the folder onto through an idmapped
  // mount whose map of users is map: every owner the map leaves out shows
  // there as the overflow user, as in a user namespace, while the saving
  // process stays in this one.
  void IdmappedMount(const std::string& from, const std::string& onto, const char* map) {
    std::string failure;
    const TUniqueFd users = UserNamespaceWithMap(map, failure);
    if (!users) {
      unavailable_ = failure;
      return;
    }
    const TUniqueFd tree(static_cast<int>(
        ::syscall(SYS_open_tree, AT_FDCWD, (dir_ / from).c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC)));
    mount_attr attributes {};
    attributes.attr_set = MOUNT_ATTR_IDMAP;
    attributes.userns_fd = static_cast<uint64_t>(users.Get());
    if (!tree || ::syscall(SYS_mount_setattr, tree.Get(), "", AT_EMPTY_PATH, &attributes, sizeof attributes) != 0 ||
        ::syscall(SYS_move_mount, tree.Get(), "", AT_FDCWD, (dir_ / onto).c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
      unavailable_ = "the kernel makes no idmapped mount here: " + std::string(std::strerror(errno));
      return;
    }
    mounts_.push_back(dir_ / onto);
  }
  // The scene's folder becomes a file system of its own of this size.
  void SmallDisk(const std::string& size) {
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
      unavailable_ = "cannot mount a tmpfs here: " + std::string(std::strerror(errno));
      return;
    }
    mounts_.push_back(dir_);
    Own(dir_, 0755, test::ChildUser(), test::ChildGroup());
  }
  // A subfolder that is a small file system of its own, as the scene's
  // folder is after SmallDisk: the two number their files alike, so that a
  // file on each can have the same inode number.
  void SecondSmallDisk(const std::string& name) {
    Subfolder(name);
    const fs::path path = dir_ / name;
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") != 0) {
      unavailable_ = "cannot mount a tmpfs here: " + std::string(std::strerror(errno));
      return;
    }
    mounts_.push_back(path);
    Own(path, 0755, test::ChildUser(), test::ChildGroup());
  }
  // Makes sure that two files have the same inode number (on two disks).
  void SameInodeNumber(const std::string& a, const std::string& b) {
    if (Inode(Path(a)) != Inode(Path(b))) unavailable_ = "the two disks do not number " + a + " and " + b + " alike";
  }
  // The folder takes new names but lets none go.
  void AppendOnlyFolder() {
    append_only_.emplace(dir_);
    if (!append_only_->Unavailable().empty()) unavailable_ = append_only_->Unavailable();
  }
  // An ACL entry on a file, or with default_entry on the folder for new files.
  void Acl(const std::string& name, const std::string& entry, bool default_entry = false) {
    const test::TCommandResult result = test::RunCommand(std::string("setfacl ") + (default_entry ? "-d " : "") +
                                                         "-m " + entry + " " + test::Q(Path(name)) + " 2>&1");
    if (result.Status != 0) unavailable_ = "cannot set an ACL (setfacl, from scripts/setup): " + result.Output;
  }
  // Inode flags on a file, as chattr takes them ("+d +A").
  void Flags(const std::string& name, const std::string& flags) {
    const test::TCommandResult result = test::RunCommand("chattr " + flags + " " + test::Q(Path(name)) + " 2>&1");
    if (result.Status != 0) unavailable_ = "cannot set inode flags here: " + result.Output;
  }
  void Attribute(const std::string& name, const std::string& key, const std::string& value) {
    if (::setxattr(Path(name).c_str(), key.c_str(), value.data(), value.size(), 0) != 0) {
      unavailable_ = "cannot set an extended attribute here: " + std::string(std::strerror(errno));
    }
  }

  // Why the scene could not be made; empty when it was.
  const std::string& Unavailable() const { return unavailable_; }

  // Every entry below the folder, what the reader of the FIFO or pipe has
  // received, what the holder of a file reads in it, and the target when it
  // lies outside the folder.
  std::string Snapshot(const fs::path& target) {
    std::string out = Entries(dir_, "");
    if (target.string().rfind(dir_.string() + "/", 0) != 0) out += target.string() + ": " + Describe(target) + "\n";
    if (reader_) {
      char buffer[4096];
      for (ssize_t n; (n = ::read(reader_.Get(), buffer, sizeof buffer)) > 0;) read_.append(buffer, size_t(n));
      out += "the reader has \"" + read_ + "\"\n";
    }
    if (holder_) {
      std::string held;
      char buffer[4096];
      for (ssize_t n; (n = ::pread(holder_.Get(), buffer, sizeof buffer, off_t(held.size()))) > 0;) {
        held.append(buffer, size_t(n));
      }
      out += "the holder reads \"" + held + "\"\n";
    }
    return out;
  }

 private:
  // The child user's group for the child user's entries, else the user's own.
  static gid_t GroupOf(uid_t uid) { return uid == test::ChildUser() ? test::ChildGroup() : uid; }
  static std::string Entries(const fs::path& folder, const std::string& prefix) {
    std::string out;
    for (const std::string& name : test::TScratchDir::ListingOf(folder)) {
      out += prefix + name + ": " + Describe(folder / name) + "\n";
      if (fs::is_directory(fs::symlink_status(folder / name))) out += Entries(folder / name, prefix + name + "/");
    }
    return out;
  }
  static void Own(const fs::path& path, mode_t mode, uid_t uid, gid_t gid) {
    if (test::RunningAsRoot()) {
      ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
    }
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }

  fs::path dir_;
  std::vector<fs::path> mounts_;
  std::optional<test::TAppendOnlyFolder> append_only_;
  TUniqueFd reader_;
  TUniqueFd pipe_writer_;
  TUniqueFd holder_;
  std::string read_;
  std::string unavailable_;
};

// Why a save whose target's name was changed after its first open is refused.
constexpr const char* kSwapped = "the name was changed to lead elsewhere while the save was opening it";

struct TTargetRow {
  const char* Name;
  bool NeedsRoot = false;             // makes files of other users, mounts, or file flags
  bool SavedByRoot = false;           // the save and the overwrite run as root, not as the child user
  gid_t SavingGroup = test::kChildGid;  // the child user's group, where root makes the child user
  uid_t SavingUser = test::kChildUid;  // the child user, where root makes it
  TSetting Setting = {};              // the kernel setting the row runs at (see TKernelSetting)
  // The save runs where the kernel's settings cannot be read (/proc/sys/fs
  // hidden).
  bool SettingsHidden = false;
  // The save runs in a new user namespace with this map of users (and of
  // groups), written from outside it as a container runtime writes it, as
  // its root or as NamespaceUser in it. Every owner the map leaves out
  // shows there as the overflow user. The Change then runs outside it.
  const char* NamespaceMap = nullptr;
  uid_t NamespaceUser = 0;
  std::function<void(TScene&)> Make = {};  // the target and its surroundings
  std::string Target = "out.svg";     // in the scene's folder, or a full path
  std::string Document = "new document";
  rlim_t FileSizeLimit = 0;  // 0: none
  size_t OpenFilesLeft = 0;  // how many more files the save may open; 0: as many as the process may
  // What another program changes at the target's name, run by the saving
  // user at a moment of the save's (ChangeAt: SetTestHook); on the twin,
  // right after the overwrite's open, or, with OverwriteAfterTheChange,
  // right before it, so that the twin shows what an overwrite started at
  // that moment does.
  std::function<void(const fs::path& target)> Change = {};
  save::ESaveMoment ChangeAt = save::ESaveMoment::AfterFirstOpen;
  bool OverwriteAfterTheChange = false;
  // Run by the saving user after the document is written, before Finish();
  // on the twin, after the overwrite (or in place of it, for a row that
  // fails).
  std::function<void(const fs::path& target)> BeforeFinish = {};
  // Where a save that must fail while an overwrite would not (or fails
  // otherwise) fails ("start", "finish", "commit"), and its message around
  // the path. nullptr: the save does what an overwrite does, and where the
  // overwrite is refused, the save is refused at the start with the
  // overwrite's reason.
  const char* FailsAt = nullptr;
  const char* What = "";
  const char* Reason = "";
};

// Moves the target aside (to "moved.svg") and puts a link to `to` in its
// place.
void SwapForALink(const fs::path& target, const std::string& to) {
  ::rename(target.c_str(), (target.parent_path() / "moved.svg").c_str());
  ::symlink(to.c_str(), target.c_str());
}

// Another user (kOtherUser, or uid) puts a link to `to` at path. Run as root.
void PlantOthersLink(const fs::path& path, const std::string& to, uid_t uid = test::kOtherUser) {
  ::symlink(to.c_str(), path.c_str());
  ::lchown(path.c_str(), uid, uid);
}

// The user a row needs besides the child and kOtherUser (bin).
constexpr uid_t kThirdUser = 2;

// The overflow user (kernel.overflowuid, unless set otherwise): the owner a
// user namespace or an idmapped mount shows for every user it does not map,
// and the number of the user nobody.
constexpr uid_t kOverflowUser = 65534;

// The maps of users a user namespace gets: only its root, and its root and
// 65,536 users besides (the overflow user among them), as a container
// runtime makes it.
constexpr const char* kRootOnlyMap = "0 0 1";
constexpr const char* kContainerMap = "0 0 1\n1 100000 65536\n";

// The descriptor number at which a row's pipe is reached.
constexpr int kPipeNumber = 900;

const std::vector<TTargetRow>& TargetRows() {
  using test::ChildUser;
  using test::kForeignGroup;
  using test::kOtherUser;
  using test::kSharedGroup;
  const auto read_only_folder = [](TScene& s) { s.Folder(0555); };
  const auto file_of_40_kib_on_a_disk_of_64 = [](TScene& s) {
    s.SmallDisk("64k");
    s.File("out.svg", std::string(40 << 10, 'o'), 0644);
  };
  // Another user's link at the target, to a new name in "root only".
  const auto plant_a_link_into_the_root_only_folder = [](const fs::path& target) {
    PlantOthersLink(target, "root only/new.svg");
  };
  const auto sticky_folder_beside_a_root_only_one = [](TScene& s) {
    s.Folder(01777, 0, 0);
    s.Subfolder("root only", 0);
  };
  const auto nobodys_own_file_held_open = [](TScene& s) {
    s.Folder(0755, kOverflowUser, kOverflowUser);
    s.File("out.svg", "old", 0644, kOverflowUser, kOverflowUser);
    s.HoldOpen("out.svg");
  };
  const auto sticky_folder_of_one_user_beside_a_root_only_one = [](TScene& s) {
    s.Folder(01777, kOtherUser, kOtherUser);
    s.Subfolder("root only", 0);
  };
  // A third user puts a link at the target, to a new name in "root only".
  const auto plant_another_users_link_into_the_root_only_folder = [](const fs::path& target) {
    PlantOthersLink(target, "root only/new.svg", kThirdUser);
  };
  const auto others_file_in_a_sticky_group_folder = [](TScene& s) {
    s.Folder(01775, 0, kSharedGroup);
    s.File("out.svg", "theirs", 0666, kOtherUser, kOtherUser);
  };
  static const std::vector<TTargetRow> rows = {
      // Saves that succeed, by a new file or in place.
      {.Name = "no file yet", .Make = [](TScene&) {}},
      {.Name = "the user's file, mode 0640", .Make = [](TScene& s) { s.File("out.svg", "old", 0640); }},
      {.Name = "the user's file in a group the user is in besides its own",
       .NeedsRoot = true,
       .Make = [](TScene& s) { s.File("out.svg", "old", 0664, ChildUser(), kSharedGroup); }},
      {.Name = "the user's file in a group the user is not in",
       .NeedsRoot = true,
       .Make = [](TScene& s) { s.File("out.svg", "old", 0666, ChildUser(), kForeignGroup); }},
      {.Name = "another user's 0664 file in a shared group folder",
       .NeedsRoot = true,
       .Make =
           [](TScene& s) {
             s.Folder(0775, kOtherUser, kSharedGroup);
             s.File("out.svg", "old", 0664, kOtherUser, kSharedGroup);
           }},
      {.Name = "a file with a second hard link",
       .Make =
           [](TScene& s) {
             s.File("out.svg", "old", 0644);
             s.HardLink("other name.svg", "out.svg");
           }},
      {.Name = "a FIFO with a reader", .Make = [](TScene& s) { s.Fifo("out.svg"); }},
      {.Name = "a device node", .Make = [](TScene&) {}, .Target = "/dev/null"},
      {.Name = "a symbolic link to a file",
       .Make =
           [](TScene& s) {
             s.File("real.svg", "old", 0640);
             s.Link("out.svg", "real.svg");
           }},
      {.Name = "a symbolic link to a file that does not exist yet",
       .Make = [](TScene& s) { s.Link("out.svg", "missing.svg"); }},
      {.Name = "a chain of links into another folder, to a file that does not exist yet",
       .Make =
           [](TScene& s) {
             s.Subfolder("elsewhere");
             s.Link("out.svg", "hop.svg");
             s.Link("hop.svg", "elsewhere/missing.svg");
           }},
      {.Name = "a symbolic link, longer than a file name may be, to a file that does not exist yet",
       .Make = [](TScene& s) { s.Link("out.svg", test::Repeat("./", 200) + "missing.svg"); }},
      {.Name = "a new file in a folder the user may write and search but not read (it cannot be synced)",
       .Make = [](TScene& s) { s.Folder(0333); }},
      {.Name = "a pipe reached through /proc/self/fd",
       .Make = [](TScene& s) { s.Pipe(kPipeNumber); },
       .Target = "/proc/self/fd/" + std::to_string(kPipeNumber)},
      // A pipe has no name at which anything could be judged, whoever made it.
      {.Name = "root's save into a pipe another user made, reached through /proc/self/fd",
       .NeedsRoot = true,
       .SavedByRoot = true,
       .Make = [](TScene& s) { s.Pipe(kPipeNumber, kOtherUser); },
       .Target = "/proc/self/fd/" + std::to_string(kPipeNumber)},
      // Where the user's own file loses its name after the first open, there
      // is no name at which the kernel could have refused anything: it is
      // written, as an overwrite writes into the file it opened.
      {.Name = "the user's own file, whose name the user removes right after the save opens it",
       .Make =
           [](TScene& s) {
             s.File("out.svg", "old", 0644);
             s.HoldOpen("out.svg");
           },
       .Change = [](const fs::path& target) { ::unlink(target.c_str()); }},
      // Only an owner shown as the overflow user is never taken for the
      // saving user (a user namespace or an idmapped mount shows every user
      // it does not map so), not even by the user nobody, whose number it
      // is: nobody's own nameless file is refused, and nobody's own files
      // are written in place.
      {.Name = "nobody's own file (the overflow user's number), whose name nobody removes right after nobody's save "
               "opens it",
       .NeedsRoot = true,
       .SavingGroup = kOverflowUser,
       .SavingUser = kOverflowUser,
       .Make = nobodys_own_file_held_open,
       .Change = [](const fs::path& target) { ::unlink(target.c_str()); },
       .FailsAt = "start",
       .What = "Cannot write file",
       .Reason = kSwapped},
      {.Name = "nobody's own file, held open by a reader, saved by nobody: written in place, so the reader reads "
               "the new document, as after an overwrite",
       .NeedsRoot = true,
       .SavingGroup = kOverflowUser,
       .SavingUser = kOverflowUser,
       .Make = nobodys_own_file_held_open},
      {.Name = "another user's writable file in a sticky world-writable folder, unprotected",
       .NeedsRoot = true,
       .Setting = {"protected_regular", "0"},
       .Make =
           [](TScene& s) {
             s.Folder(01777, 0, 0);
             s.File("out.svg", "old", 0666, kOtherUser, kOtherUser);
           }},
      {.Name = "a writable file in a read-only folder",
       .Make =
           [](TScene& s) {
             s.File("out.svg", "old old old old", 0640);
             s.Folder(0555);
           }},
      {.Name = "a file mounted over the target, where the rename is refused",
       .NeedsRoot = true,
       .Make =
           [](TScene& s) {
             s.File("out.svg", "old", 0644);
             s.File("mounted.svg", "mounted", 0644);
             s.BindMount("mounted.svg", "out.svg");
           }},
      {.Name = "a file written in place that turns read-only before the save is finished (opened before)",
       .Make =
           [](TScene& s) {
             s.File("out.svg", "old", 0644);
             s.HardLink("other name.svg", "out.svg");
           },
       .BeforeFinish = [](const fs::path& target) { ::chmod(target.c_str(), 0444); }},
      // The name is looked at after the replacing file has its hidden name,
      // which a program watching the folder sees: a name changed then is
      // seen, and the file opened at the start is written in place.
      {.Name = "the user's file, moved aside for another once the replacing file has its hidden name",
       .Make =
           [](TScene& s) {
             s.File("out.svg", "old", 0644);
             s.File("other.svg", "other", 0644);
           },
       .Change =
           [](const fs::path& target) {
             ::rename(target.c_str(), (target.parent_path() / "moved.svg").c_str());
             ::rename((target.parent_path() / "other.svg").c_str(), target.c_str());
           },
       .ChangeAt = save::ESaveMoment::BeforeReplacingRename},
      // The look at the name follows no link: a link put there leads to the
      // old file, but the name no longer holds it, and an overwrite writes
      // through the link.
      {.Name = "the user's file, moved aside once the replacing file has its hidden name, with a link to it put "
               "at its name",
       .Make = [](TScene& s) { s.File("out.svg", "old", 0644); },
       .Change = [](const fs::path& target) { SwapForALink(target, "moved.svg"); },
       .ChangeAt = save::ESaveMoment::BeforeReplacingRename},
      {.Name = "the user's file, with another file renamed over it before the save is finished",
       .Make =
           [](TScene& s) {
             s.File("out.svg", "old", 0644);
             s.File("other.svg", "other", 0644);
           },
       .BeforeFinish =
           [](const fs::path& target) {
             ::rename((target.parent_path() / "other.svg").c_str(), target.c_str());
           }},
      {.Name = "in place, a document exactly at the file size limit",
       .Make =
           [](TScene& s) {
             s.File("out.svg", "old", 0644);
             s.Folder(0555);
           },
       .Document = std::string(4096, 'n'),
       .FileSizeLimit = 4096},
      // What a rename must carry over, and what the kernel drops on a write.
      {.Name = "the user's file with an ACL",
       .Make =
           [](TScene& s) {
             s.File("out.svg", "old", 0640);
             s.Acl("out.svg", "u:1:rw");
           }},
      {.Name = "the user's file with an extended attribute",
       .Make =
           [](TScene& s) {
             s.File("out.svg", "old", 0644);
             s.Attribute("out.svg", "user.tag", "blue");
           }},
      {.Name = "the user's file, mode 2644", .Make = [](TScene& s) { s.File("out.svg", "old", 02644); }},
      {.Name = "the user's file, mode 1644", .Make = [](TScene& s) { s.File("out.svg", "old", 01644); }},
      {.Name = "the user's file, mode 6755 (set-ID bits the write drops)",
       .Make = [](TScene& s) { s.File("out.svg", "old", 06755); }},
      {.Name = "the user's file, mode 6755, saved with an empty document (the truncation drops set-ID bits)",
       .Make = [](TScene& s) { s.File("out.svg", "old", 06755); },
       .Document = ""},
      {.Name = "the user's file with inode flags (chattr +d +A)",
       .Make =
           [](TScene& s) {
             s.File("out.svg", "old", 0644);
             s.Flags("out.svg", "+d +A");
           }},
      {.Name = "the user's file with a security attribute that root set",
       .NeedsRoot = true,
       .Make =
           [](TScene& s) {
             s.File("out.svg", "old", 0644);
             s.Attribute("out.svg", "security.vellumark", "label");
           }},
      {.Name = "the user's 0640 file in a folder with a default ACL",
       .Make =
           [](TScene& s) {
             s.File("out.svg", "old", 0640);
             s.Acl(".", "u:1:rw", true);
           }},
      {.Name = "root's own file, mode 4755, saved by root",
       .NeedsRoot = true,
       .SavedByRoot = true,
       .Make = [](TScene& s) { s.File("out.svg", "old", 04755, 0, 0); }},
      {.Name = "a new file in a folder with a default ACL",
       .Make = [](TScene& s) { s.Acl(".", "u:1:rw", true); }},
      // Disks and folders that leave a rename no room.
      {.Name = "the user's file on a disk with room for the new document only once the old one is gone",
       .NeedsRoot = true,
       .Make = file_of_40_kib_on_a_disk_of_64,
       .Document = std::string(40 << 10, 'n')},
      {.Name = "the user's file on a disk with room for the new document only once the temporary file is gone",
       .NeedsRoot = true,
       .Make = file_of_40_kib_on_a_disk_of_64,
       .Document = std::string(44 << 10, 'n')},
      {.Name = "a new file in an append-only folder",
       .NeedsRoot = true,
       .Make = [](TScene& s) { s.AppendOnlyFolder(); }},
      {.Name = "the user's file in an append-only folder",
       .NeedsRoot = true,
       .Make =
           [](TScene& s) {
             s.File("out.svg", "old old old", 0644);
             s.AppendOnlyFolder();
           }},
      // In a sticky world-writable folder, what another user left there is
      // refused where the kernel protects it, and written otherwise.
      {.Name = "another user's link in a sticky world-writable folder to the user's own file",
       .NeedsRoot = true,
       .Setting = {"protected_symlinks", "1"},
       .Make =
           [](TScene& s) {
             s.Folder(01777, 0, 0);
             s.Subfolder("home");
             s.File("home/own.txt", "the user's own", 0644);
             s.Link("out.svg", "home/own.txt", test::kOtherUser);
           }},
      // ... and followed wherever the kernel follows it.
      {.Name = "the user's own link in a sticky world-writable folder of root's, the user in a group of another "
               "number",
       .NeedsRoot = true,
       .SavingGroup = kSharedGroup,
       .Setting = {"protected_symlinks", "1"},
       .Make =
           [](TScene& s) {
             s.Folder(01777, 0, 0);
             s.File("real.svg", "old", 0644);
             s.Link("out.svg", "real.svg");
           }},
      {.Name = "the folder owner's link in a sticky world-writable folder to the user's own file",
       .NeedsRoot = true,
       .Setting = {"protected_symlinks", "1"},
       .Make =
           [](TScene& s) {
             s.Folder(01777, kOtherUser, kOtherUser);
             s.Subfolder("home");
             s.File("home/own.txt", "the user's own", 0644);
             s.Link("out.svg", "home/own.txt", kOtherUser);
           }},
      {.Name = "another user's link in a world-writable folder without the sticky bit to the user's own file",
       .NeedsRoot = true,
       .Setting = {"protected_symlinks", "1"},
       .Make =
           [](TScene& s) {
             s.Folder(0777, 0, 0);
             s.Subfolder("home");
             s.File("home/own.txt", "the user's own", 0644);
             s.Link("out.svg", "home/own.txt", kOtherUser);
           }},
      {.Name = "another user's link in a sticky group-writable folder to the user's own file",
       .NeedsRoot = true,
       .Setting = {"protected_symlinks", "1"},
       .Make =
           [](TScene& s) {
             s.Folder(01775, 0, kSharedGroup);
             s.Subfolder("home");
             s.File("home/own.txt", "the user's own", 0644);
             s.Link("out.svg", "home/own.txt", kOtherUser);
           }},
      {.Name = "another user's 0666 file in a sticky world-writable folder",
       .NeedsRoot = true,
       .Setting = {"protected_regular", "1"},
       .Make =
           [](TScene& s) {
             s.Folder(01777, 0, 0);
             s.File("out.svg", "theirs", 0666, kOtherUser, kOtherUser);
           }},
      {.Name = "another user's FIFO with their reader in a sticky world-writable folder",
       .NeedsRoot = true,
       .Setting = {"protected_fifos", "1"},
       .Make =
           [](TScene& s) {
             s.Folder(01777, 0, 0);
             s.Fifo("out.svg", true, kOtherUser, 0666);
           }},
      {.Name = "another user's 0666 file in a sticky group-writable folder, protected at level 1",
       .NeedsRoot = true,
       .Setting = {"protected_regular", "1"},
       .Make = others_file_in_a_sticky_group_folder},
      {.Name = "another user's 0666 file in a sticky group-writable folder, protected at level 2",
       .NeedsRoot = true,
       .Setting = {"protected_regular", "2"},
       .Make = others_file_in_a_sticky_group_folder},
      {.Name = "another user's FIFO with their reader in a sticky group-writable folder, protected at level 2",
       .NeedsRoot = true,
       .Setting = {"protected_fifos", "2"},
       .Make =
           [](TScene& s) {
             s.Folder(01775, 0, kSharedGroup);
             s.Fifo("out.svg", true, kOtherUser, 0666);
           }},
      // A save writes only into the file its first open reached: where the
      // name leads elsewhere by the time it is opened again, the save is
      // refused and nothing is written anywhere (an overwrite, which opens
      // once, would write into the file moved away).
      {.Name = "root's save into a user's file that the user swaps, right after the save opens it, "
               "for a link to a file only root may read",
       .NeedsRoot = true,
       .SavedByRoot = true,
       .Make =
           [](TScene& s) {
             s.File("out.svg", "old", 0644);
             s.File("secret.txt", "root's secret", 0600, 0, 0);
           },
       .Change = [](const fs::path& target) { SwapForALink(target, "secret.txt"); },
       .FailsAt = "start",
       .What = "Cannot write file",
       .Reason = kSwapped},
      {.Name = "the user's own file, swapped right after the save opens it for a link to another of the user's files",
       .Make =
           [](TScene& s) {
             s.File("out.svg", "old", 0644);
             s.File("other.svg", "other", 0644);
           },
       .Change = [](const fs::path& target) { SwapForALink(target, "other.svg"); },
       .FailsAt = "start",
       .What = "Cannot write file",
       .Reason = kSwapped},
      // Another user's file whose name goes right after the first open has
      // lost the name at which the kernel judges an overwrite's creating
      // open: the save is refused, and writes nothing into it.
      {.Name = "root's save of another user's 0666 file in a sticky world-writable folder, held open by its "
               "owner, who removes its name right after the save opens it",
       .NeedsRoot = true,
       .SavedByRoot = true,
       .Make =
           [](TScene& s) {
             s.Folder(01777, 0, 0);
             s.File("out.svg", "theirs", 0666, kOtherUser, kOtherUser);
             s.HoldOpen("out.svg");
           },
       .Change = [](const fs::path& target) { ::unlink(target.c_str()); },
       .FailsAt = "start",
       .What = "Cannot write file",
       .Reason = kSwapped},
      {.Name = "root's save of another user's FIFO with their reader in a sticky world-writable folder, whose "
               "name they remove right after the save opens it",
       .NeedsRoot = true,
       .SavedByRoot = true,
       .Make =
           [](TScene& s) {
             s.Folder(01777, 0, 0);
             s.Fifo("out.svg", true, kOtherUser, 0666);
           },
       .Change = [](const fs::path& target) { ::unlink(target.c_str()); },
       .FailsAt = "start",
       .What = "Cannot write file",
       .Reason = kSwapped},
      // The creating open in a sticky folder is made at the entry, follows
      // no link and must reach the first open's file.
      {.Name = "root's save of its own file in a sticky world-writable folder, whose name is swapped right before "
               "the creating open for a link to a name not there yet in a folder only root may write",
       .NeedsRoot = true,
       .SavedByRoot = true,
       .Make =
           [](TScene& s) {
             s.Folder(01777, 0, 0);
             s.File("out.svg", "old", 0644, 0, 0);
             s.Subfolder("root only", 0);
           },
       .Change = [](const fs::path& target) { SwapForALink(target, "root only/nologin"); },
       .ChangeAt = save::ESaveMoment::BeforeCreatingOpen,
       .FailsAt = "start",
       .What = "Cannot write file",
       .Reason = kSwapped},
      {.Name = "root's save of its own file in a sticky world-writable folder, with another file renamed over it "
               "right before the creating open",
       .NeedsRoot = true,
       .SavedByRoot = true,
       .Make =
           [](TScene& s) {
             s.Folder(01777, 0, 0);
             s.File("out.svg", "old", 0644, 0, 0);
             s.File("other.svg", "other", 0644, 0, 0);
           },
       .Change =
           [](const fs::path& target) {
             ::rename((target.parent_path() / "other.svg").c_str(), target.c_str());
           },
       .ChangeAt = save::ESaveMoment::BeforeCreatingOpen,
       .FailsAt = "start",
       .What = "Cannot write file",
       .Reason = kSwapped},
      // Nor does a save create anything but at the folder entry of the
      // file its first open reached: a link swapped in after that open, to
      // a name not there yet, makes nothing where it points.
      {.Name = "root's save of its own file in a user's folder, whose name is swapped right after the save "
               "opens it for a link to a name not there yet in a folder only root may write",
       .NeedsRoot = true,
       .SavedByRoot = true,
       .Make =
           [](TScene& s) {
             s.File("out.svg", "old", 0644, 0, 0);
             s.Subfolder("root only", 0);
           },
       .Change = [](const fs::path& target) { SwapForALink(target, "root only/nologin"); },
       .FailsAt = "start",
       .What = "Cannot write file",
       .Reason = kSwapped},
      {.Name = "root's save of a user's file in a sticky world-writable folder, whose name is swapped right "
               "after the save opens it for a link to a name not there yet in a folder only root may write",
       .NeedsRoot = true,
       .SavedByRoot = true,
       .Setting = {"protected_regular", "1"},
       .Make =
           [](TScene& s) {
             s.Folder(01777, 0, 0);
             s.File("out.svg", "old", 0644);
             s.Subfolder("root only", 0);
           },
       .Change = [](const fs::path& target) { SwapForALink(target, "root only/nologin"); },
       .FailsAt = "start",
       .What = "Cannot write file",
       .Reason = kSwapped},
      // The same file means the same device too: two small disks number
      // their files alike.
      {.Name = "root's save of its own file in a user's folder, whose name is swapped right after the save "
               "opens it for a link to a root-only file on another disk with the same inode number",
       .NeedsRoot = true,
       .SavedByRoot = true,
       .Make =
           [](TScene& s) {
             s.SmallDisk("64k");
             s.SecondSmallDisk("other disk");
             s.File("out.svg", "old", 0644, 0, 0);
             s.File("other disk/first.txt", "", 0600, 0, 0);
             s.File("other disk/secret.txt", "root's secret", 0600, 0, 0);
             s.SameInodeNumber("out.svg", "other disk/secret.txt");
           },
       .Change = [](const fs::path& target) { SwapForALink(target, "other disk/secret.txt"); },
       .FailsAt = "start",
       .What = "Cannot write file",
       .Reason = kSwapped},
      // A link the save follows by itself, for a new file, it follows only
      // where the kernel would: another user's link in a sticky
      // world-writable folder, planted after the save found no file there,
      // is refused where the kernel protects such links, and followed where
      // it does not, as an overwrite started at that moment.
      {.Name = "root's new file in a sticky world-writable folder, where another user puts a link right after "
               "the save's first open, protected",
       .NeedsRoot = true,
       .SavedByRoot = true,
       .Setting = {"protected_symlinks", "1"},
       .Make = sticky_folder_beside_a_root_only_one,
       .Change = plant_a_link_into_the_root_only_folder,
       .FailsAt = "start",
       .What = "Cannot create file",
       .Reason = "Permission denied"},
      {.Name = "root's new file in a sticky world-writable folder, where another user puts a link right after "
               "the save's first open, unprotected",
       .NeedsRoot = true,
       .SavedByRoot = true,
       .Setting = {"protected_symlinks", "0"},
       .Make = sticky_folder_beside_a_root_only_one,
       .Change = plant_a_link_into_the_root_only_folder,
       .OverwriteAfterTheChange = true},
      // Every link of a chain is judged, not only the first.
      {.Name = "root's link to a name not there yet in a sticky world-writable folder, where another user puts a "
               "link right after the save's first open, protected",
       .NeedsRoot = true,
       .SavedByRoot = true,
       .Setting = {"protected_symlinks", "1"},
       .Make =
           [](TScene& s) {
             s.Subfolder("w", 0, 01777);
             s.Subfolder("root only", 0);
             s.Link("out.svg", "w/hop", 0);
           },
       .Change =
           [](const fs::path& target) { PlantOthersLink(target.parent_path() / "w" / "hop", "../root only/new.svg"); },
       .FailsAt = "start",
       .What = "Cannot create file",
       .Reason = "Permission denied"},
      // The kernel judges each link the save follows, whatever the save
      // itself can see: a setting hidden from it, owners a user namespace
      // or an idmapped mount shows alike (the overflow user, for every
      // owner it does not map).
      {.Name = "root's new file in a sticky world-writable folder, where another user puts a link right after "
               "the save's first open, protected, the setting hidden from the save",
       .NeedsRoot = true,
       .SavedByRoot = true,
       .Setting = {"protected_symlinks", "1"},
       .SettingsHidden = true,
       .Make = sticky_folder_beside_a_root_only_one,
       .Change = plant_a_link_into_the_root_only_folder,
       .FailsAt = "start",
       .What = "Cannot create file",
       .Reason = "Permission denied"},
      {.Name = "root's new file, saved in a user namespace that maps only root, in a sticky world-writable "
               "folder of one user, where another puts a link right after the save's first open, protected",
       .NeedsRoot = true,
       .SavedByRoot = true,
       .Setting = {"protected_symlinks", "1"},
       .NamespaceMap = kRootOnlyMap,
       .Make = sticky_folder_of_one_user_beside_a_root_only_one,
       .Change = plant_another_users_link_into_the_root_only_folder,
       .FailsAt = "start",
       .What = "Cannot create file",
       .Reason = "Permission denied"},
      {.Name = "the same, in a user namespace that maps root and 65,536 users besides, the overflow user among them "
               "(as a container runtime's does)",
       .NeedsRoot = true,
       .SavedByRoot = true,
       .Setting = {"protected_symlinks", "1"},
       .NamespaceMap = kContainerMap,
       .Make = sticky_folder_of_one_user_beside_a_root_only_one,
       .Change = plant_another_users_link_into_the_root_only_folder,
       .FailsAt = "start",
       .What = "Cannot create file",
       .Reason = "Permission denied"},
      {.Name = "the same, saved in this namespace through an idmapped mount of the folder that maps only root",
       .NeedsRoot = true,
       .SavedByRoot = true,
       .Setting = {"protected_symlinks", "1"},
       .Make =
           [](TScene& s) {
             s.Subfolder("shared", kOtherUser, 01777);
             s.Subfolder("shared/root only", 0);
             s.Subfolder("view");
             s.IdmappedMount("shared", "view", kRootOnlyMap);
           },
       .Target = "view/out.svg",
       .Change =
           [](const fs::path& target) {
             PlantOthersLink(target.parent_path().parent_path() / "shared" / "out.svg", "root only/new.svg",
                             kThirdUser);
           },
       .FailsAt = "start",
       .What = "Cannot create file",
       .Reason = "Permission denied"},
      // A saver shown as the overflow user never takes a file shown so for
      // its own: another user's file whose name goes is refused, as it is
      // for any other saver.
      {.Name = "the save of the overflow user, in a namespace that maps it (as a container runtime's does), of "
               "another user's 0666 file in a sticky world-writable folder, held open by its owner, who removes "
               "its name right after the save opens it",
       .NeedsRoot = true,
       .SavedByRoot = true,
       .NamespaceMap = kContainerMap,
       .NamespaceUser = kOverflowUser,
       .Make =
           [](TScene& s) {
             s.Folder(01777, 0, 0);
             s.File("out.svg", "theirs", 0666, kOtherUser, kOtherUser);
             s.HoldOpen("out.svg");
           },
       .Change = [](const fs::path& target) { ::unlink(target.c_str()); },
       .FailsAt = "start",
       .What = "Cannot write file",
       .Reason = kSwapped},
      // A name taken after the first open found it free is never taken
      // over, and the save says so at its start.
      {.Name = "no file yet, but another program makes one right after the save's first open",
       .Make = [](TScene&) {},
       .Change = [](const fs::path& target) { WriteFile(target, "theirs"); },
       .FailsAt = "start",
       .What = "Cannot create file",
       .Reason = "File exists"},
      // Saves that must fail, leaving everything as it was.
      {.Name = "a read-only file",
       .Make = [](TScene& s) { s.File("out.svg", "old", 0444); },
       .FailsAt = "start",
       .What = "Cannot write file",
       .Reason = "Permission denied"},
      {.Name = "another user's file",
       .NeedsRoot = true,
       .Make = [](TScene& s) { s.File("out.svg", "old", 0644, 0, 0); },
       .FailsAt = "start",
       .What = "Cannot write file",
       .Reason = "Permission denied"},
      {.Name = "a read-only file in a read-only folder",
       .Make =
           [](TScene& s) {
             s.File("out.svg", "old", 0444);
             s.Folder(0555);
           },
       .FailsAt = "start",
       .What = "Cannot write file",
       .Reason = "Permission denied"},
      {.Name = "a new file in a read-only folder",
       .Make = read_only_folder,
       .FailsAt = "start",
       .What = "Cannot create file",
       .Reason = "Permission denied"},
      {.Name = "a folder",
       .Make = [](TScene& s) { s.Subfolder("out.svg"); },
       .FailsAt = "start",
       .What = "Cannot write file",
       .Reason = "Is a directory"},
      {.Name = "the user's file, where the process may open one file more: the walk after the first open meets the "
               "limit",
       .Make = [](TScene& s) { s.File("out.svg", "old", 0644); },
       .OpenFilesLeft = 1,
       .FailsAt = "start",
       .What = "Cannot write file",
       .Reason = "Too many open files"},
      {.Name = "a FIFO without a reader",
       .Make = [](TScene& s) { s.Fifo("out.svg", false); },
       .FailsAt = "start",
       .What = "Cannot write file",
       .Reason = "No program is reading from this FIFO"},
      {.Name = "in place, a document over the file size limit, the old file larger",
       .Make =
           [](TScene& s) {
             s.File("out.svg", std::string(10000, 'o'), 0644);
             s.Folder(0555);
           },
       .Document = std::string(6000, 'n'),
       .FileSizeLimit = 4096,
       .FailsAt = "finish",
       .What = "Cannot write file",
       .Reason = "File too large"},
      {.Name = "in place, a document over the file size limit, the old file smaller",
       .Make =
           [](TScene& s) {
             s.File("out.svg", std::string(6000, 'o'), 0644);
             s.Folder(0555);
           },
       .Document = std::string(64 << 10, 'n'),
       .FileSizeLimit = 8192,
       .FailsAt = "finish",
       .What = "Cannot write file",
       .Reason = "File too large"},
      {.Name = "a new file larger than the disk",
       .NeedsRoot = true,
       .Make = [](TScene& s) { s.SmallDisk("64k"); },
       .Document = std::string(100 << 10, 'n'),
       .FailsAt = "finish",
       .What = "Cannot write file",
       .Reason = "No space left on device"},
      {.Name = "in place on a disk without room for the document: refused once it is finished, the file untouched",
       .NeedsRoot = true,
       .Make =
           [](TScene& s) {
             s.SmallDisk("64k");
             s.File("out.svg", std::string(8 << 10, 'o'), 0644);
             s.HardLink("other name.svg", "out.svg");
           },
       .Document = std::string(100 << 10, 'n'),
       .FailsAt = "finish",
       .What = "Cannot write file",
       .Reason = "No space left on device"},
  };
  return rows;
}

constexpr std::string_view kRefused = "refused: ";
// What a row's child says where the row's surroundings cannot be made here.
constexpr std::string_view kUnavailable = "unavailable: ";

// What `cat document > target` does: nothing, or "refused: <reason>" where
// its open is refused.
std::string PlainOverwrite(const fs::path& target, const TTargetRow& row) {
  const std::string& document = row.Document;
  if (row.Change && row.OverwriteAfterTheChange) row.Change(target);
  const TUniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd) return std::string(kRefused) + std::strerror(errno);
  if (row.Change && !row.OverwriteAfterTheChange) row.Change(target);
  if (::write(fd.Get(), document.data(), document.size()) != ssize_t(document.size())) return "the overwrite fails";
  return "";
}

// Hides the kernel's settings (/proc/sys/fs) from this process, as a chroot
// or a sandbox without them does: what went wrong, or nothing.
std::string HideKernelSettings() {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "/proc/sys/fs", "tmpfs", 0, "size=4k") != 0) {
    return std::string(kUnavailable) + "cannot hide /proc/sys/fs: " + std::strerror(errno);
  }
  return "";
}

// Saves the row's document as the saving user; how it failed, or nothing.
std::string Save(const fs::path& target, const TTargetRow& row) {
#ifdef VM_SANITIZED
  // The sanitizers' runtime opens a pipe of its own when it checks a virtual
  // call, which a limit that leaves no descriptor free refuses.
  if (row.OpenFilesLeft != 0) return std::string(kUnavailable) + "the sanitizers' runtime needs descriptors of its own";
#endif
  if (row.FileSizeLimit != 0 && !LimitFileSize(row.FileSizeLimit)) return "cannot limit the file size";
  if (row.SettingsHidden) {
    if (const std::string failure = HideKernelSettings(); !failure.empty()) return failure;
  }
  if (row.Change) save::SetTestHook(row.ChangeAt, [&] { row.Change(target); });
  const char* step = "start";
  try {
    // Set back before the failure is read: the sanitizers' runtime needs a
    // descriptor of its own for that.
    const test::TRoomForDescriptors room(row.OpenFilesLeft);
    if (!room.Failure().empty()) return room.Failure();
    TSaveSink sink(target);
    sink.WriteText(row.Document);
    if (row.BeforeFinish) row.BeforeFinish(target);
    step = "finish";
    sink.Finish();
    step = "commit";
    sink.Commit();
  } catch (const TFileError& e) {
    return std::string(step) + ": " + e.what();
  }
  return "";
}

// Sends the process at the other end of a pair of pipes the request c and
// waits for its answer line: what went wrong there, or nothing.
std::string Ask(int ask, int answers, char c) {
  if (::write(ask, &c, 1) != 1) return "cannot ask: " + std::string(std::strerror(errno));
  std::string line;
  for (char got = 0; ::read(answers, &got, 1) == 1;) {
    if (got == '\n') return line;
    line += got;
  }
  return "no answer";
}

// Saves as Save() does, in a new user namespace with the row's map, written
// by a process outside it, as a container runtime writes it (where the map
// names more than the saving user, only a process outside may write it).
// That process, forked before the namespace is made, also makes the row's
// change: only there can it make another user's files.
std::string SaveInUserNamespace(const fs::path& target, const TTargetRow& row) {
  int ask[2];
  int answers[2];
  if (::pipe2(ask, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) {
    return "pipe: " + std::string(std::strerror(errno));
  }
  TUniqueFd ask_read(ask[0]);
  TUniqueFd ask_write(ask[1]);
  TUniqueFd answers_read(answers[0]);
  TUniqueFd answers_write(answers[1]);
  const pid_t saver = ::getpid();
  const pid_t outside = ::fork();
  if (outside < 0) return "fork: " + std::string(std::strerror(errno));
  if (outside == 0) {
    ask_write.Reset();
    answers_read.Reset();
    for (char c = 0; ::read(ask_read.Get(), &c, 1) == 1;) {
      std::string answer;
      if (c == 'm') {
        answer = WriteUserMaps(saver, row.NamespaceMap);
      } else if (row.Change) {
        row.Change(target);
      }
      answer += '\n';
      if (::write(answers_write.Get(), answer.data(), answer.size()) != ssize_t(answer.size())) break;
    }
    std::_Exit(0);
  }
  ask_read.Reset();
  answers_write.Reset();
  std::string failure;
  if (::unshare(CLONE_NEWUSER) != 0) {
    failure = std::string(kUnavailable) + "no user namespace here: " + std::strerror(errno);
  }
  if (failure.empty()) failure = Ask(ask_write.Get(), answers_read.Get(), 'm');
  // As the user the row names, made as root makes the child user (and so
  // made dumpable again: see RunAsUser).
  const uid_t user = row.NamespaceUser;
  if (failure.empty() && user != 0 &&
      (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0 ||
       ::prctl(PR_SET_DUMPABLE, 1) != 0)) {
    failure = "cannot become user " + std::to_string(user) + " in the namespace: " + std::strerror(errno);
  }
  if (failure.empty()) {
    TTargetRow inside = row;
    inside.Change = [&](const fs::path&) {
      if (const std::string asked = Ask(ask_write.Get(), answers_read.Get(), 'c'); !asked.empty()) {
        std::fprintf(stderr, "the change outside the namespace: %s\n", asked.c_str());
      }
    };
    failure = Save(target, inside);
  }
  ask_write.Reset();  // the process outside ends
  ::waitpid(outside, nullptr, 0);
  return failure;
}

enum class ERows { Plain, Root, Protection };

// Each row's target is made twice: once for the save, and once to show what
// the save must leave. After a save that succeeds, that is what a plain
// overwrite leaves, and where the overwrite is refused the save must be
// refused with the same reason; a save that must fail otherwise must fail
// where and as the row says. Either way it leaves everything as the twin.
void CheckTargetRows(const fs::path& dir, ERows which) {
  for (const TTargetRow& row : TargetRows()) {
    const ERows group = row.Setting.Name != nullptr ? ERows::Protection : row.NeedsRoot ? ERows::Root : ERows::Plain;
    if (group != which) continue;
    SCOPED_TRACE(row.Name);
    const auto leave_out = [&row](const std::string& why) {
      std::printf("[   NOTE   ] row \"%s\" left out: %s\n", row.Name, why.c_str());
    };
    std::unique_ptr<TKernelSetting> setting;
    if (row.Setting.Name != nullptr) {
      setting = std::make_unique<TKernelSetting>(row.Setting);
      if (!setting->Unavailable().empty()) {
        leave_out(setting->Unavailable());
        continue;
      }
    }
    const std::string saved_target = row.Target.front() == '/' ? row.Target : (dir / "save" / row.Target).string();
    // Runs as the saving user: the twin's overwrite, its change, the save.
    const auto as_saving_user = [&row](const std::function<std::string()>& check) {
      return test::RunAsUser(check, row.SavedByRoot, row.SavingGroup, test::kChildDeadlineSeconds, row.SavingUser);
    };
    std::string expected;
    std::string failure;
    {
      TScene twin(dir / "twin");
      row.Make(twin);
      if (!twin.Unavailable().empty()) {
        leave_out(twin.Unavailable());
        continue;
      }
      const fs::path target = twin.Path(row.Target);
      if (row.FailsAt == nullptr) {
        const test::TChildResult result = as_saving_user([&] { return PlainOverwrite(target, row); });
        ASSERT_TRUE(result.Ran) << result.Failure;
        if (result.Failure.rfind(kRefused, 0) == 0) {
          failure = "start: Cannot write file " + saved_target + ": " + result.Failure.substr(kRefused.size());
        } else {
          ASSERT_EQ(result.Failure, "");
        }
      } else if (row.Change) {
        const test::TChildResult result = as_saving_user([&] {
          row.Change(target);
          return std::string();
        });
        ASSERT_TRUE(result.Ran) << result.Failure;
      }
      if (row.BeforeFinish) row.BeforeFinish(target);
      expected = twin.Snapshot(target);
    }
    TScene scene(dir / "save");
    row.Make(scene);
    const fs::path target = scene.Path(row.Target);
    const test::TChildResult result =
        as_saving_user([&] { return row.NamespaceMap != nullptr ? SaveInUserNamespace(target, row) : Save(target, row); });
    ASSERT_TRUE(result.Ran) << result.Failure;
    if (result.Failure.rfind(kUnavailable, 0) == 0) {
      leave_out(result.Failure.substr(kUnavailable.size()));
      continue;
    }
    if (row.FailsAt != nullptr) {
      failure = std::string(row.FailsAt) + ": " + row.What + " " + target.string() + ": " + row.Reason;
    }
    EXPECT_EQ(result.Failure, failure);
    EXPECT_EQ(scene.Snapshot(target), expected);
  }
}

TEST_F(TempDir, SaveLeavesWhatAPlainOverwriteLeaves) { CheckTargetRows(dir_, ERows::Plain); }

TEST_F(TempDir, SaveLeavesWhatAPlainOverwriteLeavesWithOtherUsersAndMounts) {
  if (!test::RunningAsRoot()) GTEST_SKIP() << "only root can make other users' files, mounts and folder flags";
  CheckTargetRows(dir_, ERows::Root);
}

// Run alone (the kernel's settings are the whole machine's).
TEST_F(TempDir, SaveIsRefusedWhereTheKernelProtectsAStickyFolder) {
  if (!test::RunningAsRoot()) GTEST_SKIP() << "only root can make other users' files";
  CheckTargetRows(dir_, ERows::Protection);
}

// The link setting can be changed while the program runs, and every save
// meets it as it stands, since the kernel judges each link. Two saves in one
// process, another user's link planted right after each one's first open:
// followed at 0, as an overwrite follows it, refused once the setting is 1.
// Root saves in this process itself, so that whatever the first save learned
// is there for the second to reuse.
TEST_F(TempDir, EverySaveMeetsTheLinkSettingAsItStands) {
  if (!test::RunningAsRoot()) GTEST_SKIP() << "only root can plant another user's link";
  TKernelSetting setting({"protected_symlinks", "0"});
  if (!setting.Unavailable().empty()) GTEST_SKIP() << setting.Unavailable();
  struct TCase {
    const char* Value;
    std::string Failure;  // what the save raises; empty: none, and the link was followed
  };
  const fs::path folder = dir_ / "sticky";
  const fs::path target = folder / "out.svg";
  const TCase cases[] = {
      {"0", ""},
      {"1", "Cannot create file " + target.string() + ": Permission denied"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("protected_symlinks ") + c.Value);
    TScene scene(folder);
    scene.Folder(01777, 0, 0);
    scene.Subfolder("root only", 0);
    setting.Set(c.Value);
    ASSERT_EQ(setting.Unavailable(), "");
    save::SetTestHook(save::ESaveMoment::AfterFirstOpen, [&] { PlantOthersLink(target, "root only/new.svg"); });
    const std::string failure = FileErrorText([&] { WriteWholeFile(target, "new", 3); });
    save::SetTestHook(save::ESaveMoment::AfterFirstOpen, nullptr);
    EXPECT_EQ(failure, c.Failure.empty() ? "no error" : c.Failure);
    EXPECT_EQ(ReadFile(folder / "root only" / "new.svg"), c.Failure.empty() ? "new" : "");
    EXPECT_EQ(test::TScratchDir::ListingOf(folder / "root only").size(), c.Failure.empty() ? 1u : 0u);
  }
}

// --- Saving in place in a read-only folder -------------------------------------

// A folder that refuses new files does not stop the save of a file in it that
// the user may write: the file is written in place once it is complete, and
// keeps its inode, mode and owner.
TEST_F(TempDir, WritableFileInAReadOnlyFolderIsSavedInPlace) {
  struct TCase {
    const char* Name;
    std::string Old;
    std::string New;
    bool Commit;
  };
  const TCase cases[] = {
      {"shorter", "old old old old old", "new", true},
      {"longer", "old", "a longer new document", true},
      {"larger than the buffer", "old", std::string(3 << 20, 'x'), true},
      {"empty", "old", "", true},
      {"abandoned", "old", "never committed", false},
  };
  const auto target = dir_ / "out.svg";
  GiveToChildUser(dir_);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(target, c.Old);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    GiveToChildUser(target);
    const ino_t inode = Inode(target);
    {
      TReadOnlyFolder read_only(dir_);
      VM_EXPECT_AS_USER([&]() -> std::string {
        TSaveSink sink(target);
        for (size_t i = 0; i < c.New.size(); i += 1000) sink.WriteText(std::string_view(c.New).substr(i, 1000));
        sink.Finish();
        if (ReadFile(target) != c.Old) return "the target changed before Commit";
        if (c.Commit) sink.Commit();
        return "";
      });
    }
    EXPECT_EQ(ReadFile(target), c.Commit ? c.New : c.Old);
    EXPECT_EQ(Inode(target), inode);
    EXPECT_EQ(Mode(target), 0640u);
    EXPECT_EQ(Listing(), std::vector<std::string>{"out.svg"});
  }
}

// --- A program that ends -------------------------------------------------------

// DiscardUnfinishedFiles removes the temporary files of the saves under way;
// no save commits afterwards, none starts, and no target changes. In place
// and into a FIFO, there is nothing to remove, but the write is refused all
// the same: the FIFO's reader gets nothing. Run in a child: the ending is for
// the whole process.
TEST_F(TempDir, EndingProgramDiscardsUnfinishedSaves) {
  enum class ETarget { NewFile, OwnFile, InReadOnlyFolder, Fifo };
  const std::pair<ETarget, const char*> cases[] = {
      {ETarget::NewFile, "a new file"},
      {ETarget::OwnFile, "through a temporary file"},
      {ETarget::InReadOnlyFolder, "in place"},
      {ETarget::Fifo, "into a FIFO"},
  };
  GiveToChildUser(dir_);
  const auto target = dir_ / "out.svg";
  for (const auto& [kind, name] : cases) {
    SCOPED_TRACE(name);
    fs::remove(target);
    TUniqueFd reader;
    if (kind == ETarget::Fifo) {
      ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
      reader.Reset(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    } else if (kind != ETarget::NewFile) {
      WriteFile(target, "old");
    }
    if (kind != ETarget::NewFile) GiveToChildUser(target);
    const std::vector<std::string> before = Listing();
    {
      std::unique_ptr<TReadOnlyFolder> read_only;
      if (kind == ETarget::InReadOnlyFolder) read_only = std::make_unique<TReadOnlyFolder>(dir_);
      VM_EXPECT_AS_USER([&]() -> std::string {
        TSaveSink open_save(target);
        open_save.WriteText("open");
        TSaveSink finished_save(target);
        finished_save.WriteText("finished");
        finished_save.Finish();
        DiscardUnfinishedFiles();
        if (Listing() != before) return "a temporary file is left";
        const std::string ending = "Cannot write file " + target.string() + ": the program is ending";
        for (TSaveSink* sink : {&open_save, &finished_save}) {
          const std::string failure = FileErrorText([&] { sink->Commit(); });
          if (failure != ending) return "commit raised \"" + failure + "\"";
        }
        if (Listing() != before) return "a commit put a file in place";
        const std::string failure = FileErrorText([&] { WriteWholeFile(target, "later", 5); });
        if (failure != "Cannot create file " + target.string() + ": the program is ending") {
          return "a later save raised \"" + failure + "\"";
        }
        return "";
      });
    }
    if (kind == ETarget::Fifo) {
      char buffer[64];
      EXPECT_EQ(::read(reader.Get(), buffer, sizeof buffer), 0) << "the reader got something";
    } else if (kind != ETarget::NewFile) {
      EXPECT_EQ(ReadFile(target), "old");
    }
    EXPECT_EQ(Listing(), before);
  }
}

// Writing and reading back 64 MiB takes seconds in a sanitized build.
constexpr unsigned kLongWriteDeadlineSeconds = 120;

// A write in place that is under way when the program ends is complete once
// DiscardUnfinishedFiles returns: the program may end right after, and the
// file must not be left half old, half new. Run in a child: the ending is
// for the whole process.
TEST_F(TempDir, EndingProgramWaitsForAWriteInPlaceUnderWay) {
  const auto target = dir_ / "out.svg";
  const test::TChildResult result = test::RunAsUser(
      [&]() -> std::string {
        WriteFile(target, "old");
        if (::link(target.c_str(), (dir_ / "second name.svg").c_str()) != 0) return "cannot make a second link";
        // Large, so that the write lasts: the bytes past the old end go
        // first, and the old bytes at the start are overwritten last.
        const std::string document(64 << 20, 'n');
        TSaveSink sink(target);
        if (sink.Way() != ESaveWay::InPlace) return std::string("the save goes the way ") + WayName(sink.Way());
        sink.Write(document.data(), document.size());
        sink.Finish();
        std::string commit_failure;
        std::thread committer([&] { commit_failure = FileErrorText([&] { sink.Commit(); }); });
        struct stat st {};
        while (::stat(target.c_str(), &st) == 0 && st.st_size <= 3) std::this_thread::yield();
        DiscardUnfinishedFiles();
        const std::string content = ReadFile(target);
        committer.join();
        if (commit_failure != "no error") return "the commit under way failed: " + commit_failure;
        if (content != document) {
          return "the file was incomplete when the ending returned: " + std::to_string(content.size()) +
                 " bytes, starting \"" + content.substr(0, 3) + "\"";
        }
        return "";
      },
      true, test::kChildGid, kLongWriteDeadlineSeconds);
  ASSERT_TRUE(result.Ran) << result.Failure;
  EXPECT_EQ(result.Failure, "");
}

// --- FIFOs ---------------------------------------------------------------------------

// A FIFO is opened without blocking, so that one without a reader is refused
// at once, but written through blocking: a document larger than the pipe
// waits for its reader instead of failing when the pipe is full. The reader
// here reads only once the pipe is full.
TEST_F(TempDir, DocumentLargerThanThePipeWaitsForTheFifosReader) {
  const auto target = dir_ / "out.svg";
  ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
  const TUniqueFd reader(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader);
  const int pipe_size = ::fcntl(reader.Get(), F_GETPIPE_SZ);
  ASSERT_GT(pipe_size, 0);
  ASSERT_EQ(::fcntl(reader.Get(), F_SETFL, 0), 0);  // the reader itself blocks
  std::string document;
  for (int i = 0; document.size() < (1u << 20); ++i) document += std::to_string(i) + "\n";
  std::atomic<bool> save_over{false};
  std::string received;
  std::thread reading([&] {
    for (int queued = 0; queued < pipe_size && !save_over;) {
      if (::ioctl(reader.Get(), FIONREAD, &queued) != 0) break;
      std::this_thread::yield();
    }
    char buffer[65536];
    for (ssize_t n; (n = ::read(reader.Get(), buffer, sizeof buffer)) > 0;) received.append(buffer, size_t(n));
  });
  const std::string failure = FileErrorText([&] { WriteWholeFile(target, document.data(), document.size()); });
  save_over = true;
  reading.join();
  EXPECT_EQ(failure, "no error");
  EXPECT_EQ(received.size(), document.size());
  EXPECT_TRUE(received == document) << "the reader got other bytes";
}

// --- The file size limit ---------------------------------------------------------

// Once the program has called IgnoreWriteSignals, a save over the file
// size limit fails with "File too large" instead of ending the program, and
// removes its temporary file; a handler the program set stays. Run as a new
// program (as death tests are), so that the signal's action starts at its
// default.
TEST(FileSizeLimit, SaveOverTheLimitFailsAndLeavesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWithOutcome([]() -> std::string {
                // As at the start of a program; the test program's main
                // has set the signal ignored, and that is inherited.
                std::signal(SIGXFSZ, SIG_DFL);
                IgnoreWriteSignals();
                if (std::signal(SIGXFSZ, SIG_IGN) != SIG_IGN) return "the signal is not ignored";
                test::TScratchDir dir("FileSizeLimit");
                const auto target = dir.Path() / "out.svg";
                WriteFile(target, "old");
                if (!LimitFileSize(8192)) return "cannot limit the file size";
                const std::string failure = FileErrorText([&] {
                  const std::string big(64 << 10, 'n');
                  WriteWholeFile(target, big.data(), big.size());
                });
                if (failure != "Cannot write file " + target.string() + ": File too large") return failure;
                if (ReadFile(target) != "old") return "the target changed";
                if (dir.Listing() != std::vector<std::string>{"out.svg"}) return "a temporary file is left";
                return "";
              }),
              ::testing::ExitedWithCode(0), "");
}

void CountSignal(int) {}

TEST(FileSizeLimit, AHandlerTheProgramSetStays) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWithOutcome([]() -> std::string {
                std::signal(SIGXFSZ, CountSignal);
                IgnoreWriteSignals();
                return std::signal(SIGXFSZ, SIG_DFL) == CountSignal ? "" : "the handler was replaced";
              }),
              ::testing::ExitedWithCode(0), "");
}

// --- Names and resources ----------------------------------------------------------

// The names the folder sees made, moved and removed, as inotify reports
// them: "+name" made, "name>" moved away, ">name" moved in, "-name" removed.
class TFolderWatch {
 public:
  explicit TFolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_) ::inotify_add_watch(fd_.Get(), folder.c_str(), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE);
  }
  std::vector<std::string> Seen() {
    std::vector<std::string> seen;
    alignas(inotify_event) char buffer[16384];
    for (ssize_t n; (n = ::read(fd_.Get(), buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = event->len > 0 ? event->name : "";
        if (event->mask & IN_CREATE) seen.push_back("+" + name);
        if (event->mask & IN_MOVED_FROM) seen.push_back(name + ">");
        if (event->mask & IN_MOVED_TO) seen.push_back(">" + name);
        if (event->mask & IN_DELETE) seen.push_back("-" + name);
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    }
    return seen;
  }

 private:
  TUniqueFd fd_;
};

// Until the commit the new file has no name in the folder. A new file then
// takes its name by a link; a replaced one takes, for the rename, a name
// after its target (".out.svg.vellumark-XXXXXX", shortened at a character's
// start to stay within the name limit of 255 bytes), which a kill at that
// moment could leave.
TEST_F(TempDir, NoNameUntilTheCommitAndAShortLivedOneNamedAfterTheTarget) {
  struct TCase {
    std::string Name;
    size_t Kept;  // bytes of the name in the temporary name
  };
  const TCase cases[] = {
      {"out.svg", 7},
      {std::string(255, 'n'), 237},
      {test::Repeat("\xC3\xA9", 127), 236},          // é: a cut at 237 would split one
      {test::Repeat("\xE2\x82\xAC", 85), 237},       // €: 237 falls between two
      {test::Repeat("\xF0\x9F\x98\x80", 63) + "abc", 236},  // an emoji of 4 bytes
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const bool replace : {false, true}) {
      SCOPED_TRACE(replace ? "replaced" : "new");
      const auto target = dir_ / c.Name;
      if (replace) WriteFile(target, "old");
      TFolderWatch watch(dir_);
      TSaveSink sink(target);
      sink.WriteText(std::string(3 << 20, 'x'));  // more than the buffer holds
      sink.Finish();
      EXPECT_EQ(watch.Seen(), std::vector<std::string>{}) << "a name before the commit";
      sink.Commit();
      const std::vector<std::string> seen = watch.Seen();
      EXPECT_EQ(ReadFile(target).size(), 3u << 20);
      if (!replace) {
        EXPECT_EQ(seen, std::vector<std::string>{"+" + c.Name});
        continue;
      }
      ASSERT_EQ(seen.size(), 3u);
      const std::string hidden = seen[0].substr(1);
      EXPECT_EQ(seen, (std::vector<std::string>{"+" + hidden, hidden + ">", ">" + c.Name}));
      EXPECT_LE(hidden.size(), 255u);
      EXPECT_EQ(hidden.substr(0, 1 + c.Kept), "." + c.Name.substr(0, c.Kept));
      EXPECT_EQ(hidden.substr(1 + c.Kept, 11), ".vellumark-");
      EXPECT_EQ(hidden.size(), 1 + c.Kept + 17);
      fs::remove(target);
    }
  }
}

TEST_F(TempDir, FailedAllocationsLeaveNoDescriptorAndNoFile) {
  const auto source = dir_ / "source.pdo";
  WriteFile(source, std::string(1 << 20, 's'));
  const size_t open_before = OpenDescriptors();
  {
    TFailLargeAllocations fail(64 << 10);
    EXPECT_THROW(ReadWholeFile(source), std::bad_alloc);
    EXPECT_THROW(TSaveSink sink(dir_ / "out.svg"), std::bad_alloc) << "the sink's buffer is larger";
  }
  EXPECT_EQ(OpenDescriptors(), open_before);
  EXPECT_EQ(Listing(), std::vector<std::string>{"source.pdo"});
}

TEST(ReadWholeFile, MissingFileRaises) {
  const std::string path = "/nonexistent/vellumark/file.pdo";
  EXPECT_EQ(FileErrorText([&] { ReadWholeFile(path); }), "Cannot open file " + path + ": No such file or directory");
}

}  // namespace
}  // namespace vellumark
