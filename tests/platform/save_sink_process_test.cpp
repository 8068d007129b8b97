// Saves that need a process of their own: one killed half-way, ones whose
// renames, links, syncs, reservations of room, inode flags or unnamed files
// the system refuses, one into a file another process holds a lease on, one
// with a working folder of its own, and one whose signals start at their
// defaults.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/audit.h>
#include <linux/falloc.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_io.h"
#include "platform/process_limits.h"
#include "platform/save_sink.h"
#include "platform/save_target.h"
#include "platform/unique_fd.h"
#include "support/as_user.h"
#include "support/test_tools.h"
#include "platform/save_test_tools.h"

namespace vellumark {
namespace {

namespace fs = std::filesystem;

using test::GiveToChildUser;
using test::ExitWithOutcome;
using test::FileErrorText;
using test::Inode;
using test::ReadFile;
using test::WayName;
using test::WriteFile;
using TempDir = test::TScratchDirTest;

// --- A kill during a save ----------------------------------------------------------

void SendLine(int fd, const std::string& line) {
  const std::string text = line + "\n";
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

// One line from fd, without its end, or what happened instead; a child that
// hangs is not waited for longer than a minute.
std::string ReadLine(int fd) {
  std::string line;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 60000) <= 0) return "no word from the child within a minute";
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return line + " (the child ended before its line was complete)";
    if (c == '\n') return line;
    line += c;
  }
}

// The size of the largest regular file in folder's file system that process
// pid holds open, as the kernel sees it through /proc.
off_t LargestFileHeld(pid_t pid, const fs::path& folder) {
  struct stat folder_st {};
  if (::stat(folder.c_str(), &folder_st) != 0) return -1;
  off_t largest = -1;
  std::error_code ignored;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
    struct stat st {};
    if (::stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == folder_st.st_dev) {
      largest = std::max(largest, st.st_size);
    }
  }
  return largest;
}

struct TKillCase {
  const char* Name;
  bool Existing;  // out.svg holds "old" and is the user's own file
  bool Finished;  // the save is finished, waiting only for its commit
  ESaveWay Way;
};

constexpr size_t kChunk = 64 << 10;
constexpr size_t kChunks = 128;  // 8 MiB: far more than a save keeps in memory

// Saves into target and, once the document is written, tells the parent on
// report and waits to be killed; returns only what went wrong.
std::string SaveUntilKilled(const fs::path& target, const TKillCase& c, int report) {
  try {
    TSaveSink sink(target);
    if (sink.Way() != c.Way) return std::string("the save goes the way ") + WayName(sink.Way());
    const std::string chunk(kChunk, 'n');
    for (size_t i = 0; i < kChunks; ++i) sink.Write(chunk.data(), chunk.size());
    if (c.Finished) sink.Finish();
    SendLine(report, "ready");
    for (;;) ::pause();
  } catch (const std::exception& e) {
    return std::string("unexpected exception: ") + e.what();
  }
}

// A process killed while its save holds megabytes leaves nothing a user
// would have to clean up: no new name, and the old file as it was.
TEST_F(TempDir, KillDuringASaveLeavesNoNameBehind) {
  const TKillCase cases[] = {
      {"a new file", false, false, ESaveWay::NewFile},
      {"the user's own file", true, false, ESaveWay::Replace},
      {"the user's own file, the save finished", true, true, ESaveWay::Replace},
  };
  const auto target = dir_ / "out.svg";
  for (const TKillCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const std::string& name : Listing()) fs::remove(dir_ / name);
    if (c.Existing) WriteFile(target, "old");
    const std::vector<std::string> before = Listing();
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    TUniqueFd read_end(ends[0]);
    TUniqueFd write_end(ends[1]);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      SendLine(write_end.Get(), SaveUntilKilled(target, c, write_end.Get()));
      std::_Exit(1);
    }
    write_end.Reset();
    const std::string line = ReadLine(read_end.Get());
    const off_t held = line == "ready" ? LargestFileHeld(pid, dir_) : -1;
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_EQ(line, "ready");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    // Only the last part of the document may still wait in memory.
    EXPECT_GE(held, off_t(kChunk * kChunks - (1 << 20))) << "the document is not in a file of the folder";
    EXPECT_EQ(Listing(), before);
    if (c.Existing) {
      EXPECT_EQ(ReadFile(target), "old");
    }
  }
}

// --- Calls the system refuses -------------------------------------------------------

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_I386;
#else
constexpr uint32_t kAuditArch = 0;  // unknown: the tests are skipped
#endif

// One rule of a seccomp filter: the system call Nr answers with the errno
// Error; with an Arg, only where the low 32 bits of that argument, ANDed
// with Mask, equal Value.
struct TRefusal {
  long Nr;
  int Error;
  int Arg = -1;  // none: every call answers
  uint32_t Mask = 0;
  uint32_t Value = 0;
};

// Where the low 32 bits of argument i lie in what a filter reads.
constexpr uint32_t LowBitsOfArgument(int i) {
  constexpr uint32_t kHighBitsFirst = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0;
  return uint32_t(offsetof(seccomp_data, args) + size_t(i) * sizeof(uint64_t)) + kHighBitsFirst;
}

// Makes the kernel answer each system call of this process (and of the
// processes it starts) that a rule matches with that rule's errno, the first
// rule that matches deciding: 0, or the errno of the failure.
int Refuse(const std::vector<TRefusal>& rules) {
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  for (const TRefusal& rule : rules) {
    // Each rule loads the call's number afresh (a look at an argument
    // replaced it); a call the rule does not match skips the rest of it.
    const bool on_argument = rule.Arg >= 0;
    const uint8_t rest = on_argument ? 4 : 1;
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(rule.Nr), 0, rest));
    if (on_argument) {
      program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, LowBitsOfArgument(rule.Arg)));
      program.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, rule.Mask));
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, rule.Value, 0, 1));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (uint32_t(rule.Error) & SECCOMP_RET_DATA)));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) return errno;
  return 0;
}

// The kernel's own bit for an unnamed file in the flags of an open (glibc's
// O_TMPFILE adds O_DIRECTORY to it).
constexpr uint32_t kUnnamedFileFlag = 020000000;

// A link that follows the link it is given, or links a descriptor: how an
// unnamed file is given its name. A second name for a named file is made
// without either flag.
constexpr uint32_t kLinkFollowingFlags = AT_SYMLINK_FOLLOW | AT_EMPTY_PATH;

// What the tests make the system refuse, each as the system that refuses it
// in earnest answers.
enum ERefused : unsigned {
  kRenames = 1,         // every rename: EPERM, as a security module that forbids them
  kSyncs = 2,           // fsync and fdatasync: EIO, as a failing disk
  kUnnamedFiles = 4,    // O_TMPFILE: EOPNOTSUPP, as a file system without unnamed files
  kNoReplace = 8,       // RENAME_NOREPLACE: EINVAL, as network and FUSE file systems
  kSetFlags = 16,       // FS_IOC_SETFLAGS: EPERM, as for a flag the user may not set
  kNoInodeFlags = 32,   // FS_IOC_GETFLAGS and FS_IOC_SETFLAGS: ENOTTY, as a file system without them
  kSecondNames = 64,    // a hard link to a named file: EPERM, as a file system without hard links
                        // (the link that names an unnamed file still goes through)
  kNoRenameat2 = 128,   // renameat2, whatever its flags: ENOSYS, as a kernel or sandbox that does not know it
                        // (this C library reports that as EINVAL)
  kFolderSyncs = 256,   // fsync and fdatasync of the folder descriptors given: EIO, as a failing disk
  kNoAttributes = 512,  // listing extended attributes: EOPNOTSUPP, as a file system without them
  kUnnamedFilesInvalid = 1024,  // O_TMPFILE: EINVAL, as a file system that does not know the flag
  kSyncsInvalid = 2048,         // fsync and fdatasync: EINVAL, as a file system that cannot sync
  kWritingOpens = 4096,         // an open for writing without blocking: EAGAIN, as a file system that
                                // always answers so (a lease that never ends)
  kNoReservations = 8192,       // fallocate: EOPNOTSUPP, as a file system that cannot reserve room
                                // (NFSv3, FUSE)
};

// The rules for what refused names; folder_fds are the descriptors whose
// syncs kFolderSyncs refuses.
std::vector<TRefusal> RulesFor(unsigned refused, const std::vector<int>& folder_fds = {}) {
  std::vector<TRefusal> rules;
  if (refused & kRenames) {
#ifdef SYS_rename
    rules.push_back({SYS_rename, EPERM});
#endif
#ifdef SYS_renameat
    rules.push_back({SYS_renameat, EPERM});
#endif
    rules.push_back({SYS_renameat2, EPERM});
  }
  if (refused & kSyncs) {
    rules.push_back({SYS_fsync, EIO});
    rules.push_back({SYS_fdatasync, EIO});
  }
  if (refused & kUnnamedFiles) rules.push_back({SYS_openat, EOPNOTSUPP, 2, kUnnamedFileFlag, kUnnamedFileFlag});
  if (refused & kNoReplace) rules.push_back({SYS_renameat2, EINVAL, 4, RENAME_NOREPLACE, RENAME_NOREPLACE});
  // The request of an ioctl is its argument 1; the flag requests fit in 32
  // bits.
  if (refused & kSetFlags) rules.push_back({SYS_ioctl, EPERM, 1, 0xFFFFFFFF, uint32_t(FS_IOC_SETFLAGS)});
  if (refused & kNoInodeFlags) {
    rules.push_back({SYS_ioctl, ENOTTY, 1, 0xFFFFFFFF, uint32_t(FS_IOC_GETFLAGS)});
    rules.push_back({SYS_ioctl, ENOTTY, 1, 0xFFFFFFFF, uint32_t(FS_IOC_SETFLAGS)});
  }
  if (refused & kSecondNames) {
#ifdef SYS_link
    rules.push_back({SYS_link, EPERM});
#endif
    rules.push_back({SYS_linkat, EPERM, 4, kLinkFollowingFlags, 0});
  }
  if (refused & kNoRenameat2) rules.push_back({SYS_renameat2, ENOSYS});
  if (refused & kNoAttributes) rules.push_back({SYS_flistxattr, EOPNOTSUPP});
  if (refused & kUnnamedFilesInvalid) rules.push_back({SYS_openat, EINVAL, 2, kUnnamedFileFlag, kUnnamedFileFlag});
  if (refused & kSyncsInvalid) {
    rules.push_back({SYS_fsync, EINVAL});
    rules.push_back({SYS_fdatasync, EINVAL});
  }
  if (refused & kWritingOpens) {
    rules.push_back({SYS_openat, EAGAIN, 2, O_ACCMODE | O_NONBLOCK, O_WRONLY | O_NONBLOCK});
  }
  if (refused & kNoReservations) rules.push_back({SYS_fallocate, EOPNOTSUPP});
  if (refused & kFolderSyncs) {
    for (const int fd : folder_fds) {
      rules.push_back({SYS_fsync, EIO, 0, 0xFFFFFFFF, uint32_t(fd)});
      rules.push_back({SYS_fdatasync, EIO, 0, 0xFFFFFFFF, uint32_t(fd)});
    }
  }
  return rules;
}

// Whether the filter answers as it should: a call of each refused kind, made
// where it can do no harm, must fail with the refusal's errno, and a call
// next to it that the refusal must not reach must not. What it lets through
// or refuses wrongly, or nothing.
std::string CheckRefusals(unsigned refused, const fs::path& folder, const std::vector<int>& folder_fds = {}) {
  const TUniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return "cannot open the folder: " + std::string(std::strerror(errno));
  const int d = dir.Get();
  const auto answer = [](bool done) { return done ? 0 : errno; };
  // Each of the folder's descriptors answers fsync and fdatasync with one
  // errno, the first that differs from EIO, or EIO.
  const auto folder_syncs = [&] {
    for (const int fd : folder_fds) {
      if (const int e = answer(::fsync(fd) == 0); e != EIO) return e;
      if (const int e = answer(::fdatasync(fd) == 0); e != EIO) return e;
    }
    return EIO;
  };
  int flags = 0;
  // Calls on names that do not exist, or on no descriptor: the filter
  // answers before the kernel looks them up.
  const struct {
    unsigned Kind;
    const char* Call;
    int Wanted;
    std::function<int()> Make;
  } probes[] = {
      {kRenames, "rename", EPERM, [&] { return answer(::renameat(d, "nothing", d, "nothing else") == 0); }},
      {kSyncs, "fsync", EIO, [&] { return answer(::fsync(d) == 0); }},
      {kSyncs, "fdatasync", EIO, [&] { return answer(::fdatasync(d) == 0); }},
      {kUnnamedFiles, "an O_TMPFILE open", EOPNOTSUPP,
       [&] { return answer(bool(TUniqueFd(::openat(d, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)))); }},
      {kNoReplace, "RENAME_NOREPLACE", EINVAL,
       [&] { return answer(::renameat2(d, "nothing", d, "nothing else", RENAME_NOREPLACE) == 0); }},
      {kSetFlags, "FS_IOC_SETFLAGS", EPERM, [&] { return answer(::ioctl(-1, FS_IOC_SETFLAGS, &flags) == 0); }},
      {kSetFlags, "FS_IOC_GETFLAGS", EBADF, [&] { return answer(::ioctl(-1, FS_IOC_GETFLAGS, &flags) == 0); }},
      {kNoInodeFlags, "FS_IOC_GETFLAGS", ENOTTY, [&] { return answer(::ioctl(-1, FS_IOC_GETFLAGS, &flags) == 0); }},
      {kNoInodeFlags, "FS_IOC_SETFLAGS", ENOTTY, [&] { return answer(::ioctl(-1, FS_IOC_SETFLAGS, &flags) == 0); }},
      {kSecondNames, "a hard link", EPERM, [&] { return answer(::linkat(d, "nothing", d, "nothing else", 0) == 0); }},
      {kSecondNames, "the link that names an unnamed file", ENOENT,
       [&] { return answer(::linkat(d, "nothing", d, "nothing else", AT_SYMLINK_FOLLOW) == 0); }},
      // The system call itself: glibc makes a renameat2 without flags a
      // renameat.
      {kNoRenameat2, "renameat2", ENOSYS,
       [&] { return answer(::syscall(SYS_renameat2, d, "nothing", d, "nothing else", 0) == 0); }},
      {kNoAttributes, "flistxattr", EOPNOTSUPP, [&] { return answer(::flistxattr(d, nullptr, 0) >= 0); }},
      {kUnnamedFilesInvalid, "an O_TMPFILE open", EINVAL,
       [&] { return answer(bool(TUniqueFd(::openat(d, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)))); }},
      {kSyncsInvalid, "fsync", EINVAL, [&] { return answer(::fsync(d) == 0); }},
      {kSyncsInvalid, "fdatasync", EINVAL, [&] { return answer(::fdatasync(d) == 0); }},
      {kWritingOpens, "an open for writing without blocking", EAGAIN,
       [&] { return answer(bool(TUniqueFd(::openat(d, "nothing", O_WRONLY | O_NONBLOCK | O_CLOEXEC)))); }},
      {kWritingOpens, "an open for reading", ENOENT,
       [&] { return answer(bool(TUniqueFd(::openat(d, "nothing", O_RDONLY | O_NONBLOCK | O_CLOEXEC)))); }},
      {kNoReservations, "fallocate", EOPNOTSUPP,
       [&] { return answer(::fallocate(-1, FALLOC_FL_KEEP_SIZE, 0, 1) == 0); }},
      {kFolderSyncs, "a sync of the save's folder", EIO, folder_syncs},
      {kFolderSyncs, "a sync of another descriptor of that folder", 0, [&] { return answer(::fsync(d) == 0); }},
  };
  for (const auto& probe : probes) {
    if ((refused & probe.Kind) == 0) continue;
    const int got = probe.Make();
    if (got != probe.Wanted) {
      return std::string("the filter answers ") + probe.Call + " with \"" + (got == 0 ? "done" : std::strerror(got)) +
             "\"";
    }
  }
  return "";
}

constexpr std::string_view kNoFilter = "no seccomp filter: ";

// Makes the system refuse what refused names from now on, and tries the
// filter in folder: what went wrong (starting with kNoFilter where this
// process can have no filter), or nothing. A filter added later stacks on
// those before it.
std::string RefuseFromNow(unsigned refused, const fs::path& folder, const std::vector<int>& folder_fds = {}) {
  if (const int e = Refuse(RulesFor(refused, folder_fds))) return std::string(kNoFilter) + std::strerror(e);
  return CheckRefusals(refused, folder, folder_fds);
}

// Runs check as the child user (see RunAsUser), with the system refusing
// what refused names; folder is where the filter is tried first.
test::TChildResult RunRefusing(unsigned refused, const fs::path& folder, const std::function<std::string()>& check) {
  return test::RunAsUser([&]() -> std::string {
    if (const std::string failure = RefuseFromNow(refused, folder); !failure.empty()) return failure;
    return check();
  });
}

// As VM_EXPECT_AS_USER, with the system refusing what refused names; skipped
// where this process can have no seccomp filter.
#define VM_EXPECT_REFUSING(refused, folder, ...)                                                          \
  do {                                                                                                    \
    if (kAuditArch == 0) GTEST_SKIP() << "no seccomp filter for this architecture";                      \
    const ::vellumark::test::TChildResult child_result = RunRefusing(refused, folder, __VA_ARGS__);       \
    if (!child_result.Ran || child_result.Failure.rfind(kNoFilter, 0) == 0) {                             \
      GTEST_SKIP() << child_result.Failure;                                                               \
    }                                                                                                     \
    EXPECT_EQ(child_result.Failure, "");                                                                  \
  } while (0)

// Whether folder's file system makes unnamed files.
bool HasUnnamedFiles(const fs::path& folder) {
  return bool(TUniqueFd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)));
}

// The names in listing that a save into name gives its temporary file.
std::vector<std::string> TemporaryNames(const std::vector<std::string>& listing, const std::string& name) {
  const std::string prefix = "." + name + ".vellumark-";
  std::vector<std::string> found;
  for (const std::string& entry : listing) {
    if (entry.rfind(prefix, 0) == 0) found.push_back(entry);
  }
  return found;
}

// Where the system refuses the rename that would put the new file over the
// user's own file, the save still succeeds, written in place: the file keeps
// its inode, holds the whole document, and no temporary name stays.
TEST_F(TempDir, RefusedRenameFallsBackToWritingInPlace) {
  const auto target = dir_ / "out.svg";
  WriteFile(target, "old");
  GiveToChildUser(dir_);
  GiveToChildUser(target);
  const ino_t inode = Inode(target);
  // Larger than what the save keeps in memory, so that most of it lies in the
  // temporary file when the rename is refused and must be read back from
  // there; numbered lines, so that a piece out of place shows.
  std::string document;
  for (size_t line = 0; document.size() < (3 << 20); ++line) document += "line " + std::to_string(line) + "\n";
  document.resize(3 << 20);
  VM_EXPECT_REFUSING(kRenames, dir_, [&]() -> std::string {
    TSaveSink sink(target);
    if (sink.Way() != ESaveWay::Replace) return std::string("the save goes the way ") + WayName(sink.Way());
    // Small pieces that are gathered, and one that goes to the file at once.
    const size_t pieces[] = {1, 1000, 1 << 20, 70000};
    for (size_t done = 0, i = 0; done < document.size(); done += pieces[i++ % std::size(pieces)]) {
      sink.WriteText(std::string_view(document).substr(done, pieces[i % std::size(pieces)]));
    }
    sink.Commit();
    return "";
  });
  const std::string saved = ReadFile(target);
  EXPECT_EQ(saved.size(), document.size());
  EXPECT_TRUE(saved == document) << "the file does not hold the document";
  EXPECT_EQ(Inode(target), inode);
  EXPECT_EQ(Listing(), std::vector<std::string>{"out.svg"});
}

// The inode flags a file has (chattr), as this process reads them; -1 where
// they cannot be read.
int InodeFlags(const fs::path& path) {
  const TUniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  int flags = 0;
  return file && ::ioctl(file.Get(), FS_IOC_GETFLAGS, &flags) == 0 ? flags : -1;
}

// The user's own file with inode flags, on a file system that refuses or
// lacks something a save uses. Where the file that would replace it cannot
// take a flag, the rename would lose it, so the save writes the old file in
// place, which keeps its flags (and is decided before a byte is written).
// What a file system lacks altogether is nothing to carry or to do: without
// inode flags or extended attributes, without unnamed files (the new file
// then has a hidden name), or without syncs, the file is replaced as on any
// other; a file with a second link, written in place, is saved without
// reserving its room where the file system cannot reserve (NFSv3, FUSE).
// Only a new file in an append-only folder on a file system without
// unnamed files has nowhere to go: a named temporary file would keep its
// name there for good, so the save is refused at its start and the folder
// keeps the names it had.
TEST_F(TempDir, ReplacingWhereTheFileSystemRefusesOrLacksSomething) {
  enum class EOld { None, OwnFile, SecondLink };
  struct TCase {
    const char* Name;
    unsigned Refused;
    ESaveWay Way;
    bool FlagsKept;
    EOld Old = EOld::OwnFile;  // the user's own file with the flags, that file with a second link too, or nothing
    bool AppendOnlyFolder = false;  // the target's folder, as root only
    const char* Reason = nullptr;   // why the save is refused at its start; nullptr: it saves
  };
  const TCase cases[] = {
      {"a flag the new file cannot take: written in place", kSetFlags, ESaveWay::InPlace, true},
      {"a file system without inode flags: replaced", kNoInodeFlags, ESaveWay::Replace, false},
      {"a file system without extended attributes (EOPNOTSUPP): replaced", kNoAttributes, ESaveWay::Replace, true},
      {"a file system that answers EINVAL to an unnamed file: replaced", kUnnamedFilesInvalid, ESaveWay::Replace,
       true},
      {"a file system that answers EINVAL to the syncs of the file and the folder: replaced", kSyncsInvalid,
       ESaveWay::Replace, true},
      {"a file with a second link, on a file system that cannot reserve room (EOPNOTSUPP): written in place",
       kNoReservations, ESaveWay::InPlace, true, EOld::SecondLink},
      {"a new file in an append-only folder, on a file system without unnamed files: refused", kUnnamedFiles,
       ESaveWay::NewFile, false, EOld::None, true, "Operation not supported"},
  };
  constexpr int kFlags = FS_NODUMP_FL | FS_NOATIME_FL;  // chattr +d +A, which the owner may set
  const auto target = dir_ / "out.svg";
  const auto second_link = dir_ / "second link";
  GiveToChildUser(dir_);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const std::string& name : Listing()) fs::remove(dir_ / name);
    if (c.Old != EOld::None) {
      WriteFile(target, "old");
      GiveToChildUser(target);
      const test::TCommandResult chattr = test::RunCommand("chattr +d +A " + test::Q(target) + " 2>&1");
      if (chattr.Status != 0) GTEST_SKIP() << "cannot set inode flags here: " << chattr.Output;
      ASSERT_EQ(InodeFlags(target) & kFlags, kFlags);
    }
    if (c.Old == EOld::SecondLink) fs::create_hard_link(target, second_link);
    const std::vector<std::string> before = Listing();
    const ino_t inode = Inode(target);
    std::optional<test::TAppendOnlyFolder> append_only;
    if (c.AppendOnlyFolder) {
      append_only.emplace(dir_);
      if (!append_only->Unavailable().empty()) {
        std::printf("[   NOTE   ] row \"%s\" left out: %s\n", c.Name, append_only->Unavailable().c_str());
        continue;
      }
    }
    VM_EXPECT_REFUSING(c.Refused, dir_, [&]() -> std::string {
      if (c.Reason != nullptr) {
        const std::string failure = FileErrorText([&] { TSaveSink sink(target); });
        const std::string wanted = "Cannot create file " + target.string() + ": " + c.Reason;
        return failure == wanted ? "" : "the save raised \"" + failure + "\"";
      }
      TSaveSink sink(target);
      if (sink.Way() != c.Way) return std::string("the save goes the way ") + WayName(sink.Way());
      sink.WriteText("new document");
      sink.Commit();
      return "";
    });
    // No temporary name stays beside the names there were.
    EXPECT_EQ(Listing(), before);
    if (c.Reason != nullptr) continue;
    EXPECT_EQ(ReadFile(target), "new document");
    if (c.Old == EOld::SecondLink) {
      EXPECT_EQ(ReadFile(second_link), "new document");
    }
    if (c.Way == ESaveWay::InPlace) {
      EXPECT_EQ(Inode(target), inode);
    } else {
      EXPECT_NE(Inode(target), inode);
    }
    if (c.FlagsKept) {
      EXPECT_EQ(InodeFlags(target) & kFlags, kFlags);
    }
  }
}

// Where the disk fails the sync that makes a save durable, the save fails
// with the disk's reason, whichever way it goes; one that goes through a new
// file leaves the folder as it was, the old file and no new name.
TEST_F(TempDir, FailedSyncFailsTheSave) {
  enum class EOld { None, OwnFile, SecondLink };
  struct TCase {
    const char* Name;
    EOld Old;
    unsigned Refused;
    ESaveWay Way;
  };
  const TCase cases[] = {
      {"a new file", EOld::None, kSyncs, ESaveWay::NewFile},
      {"a new file, through a named temporary file", EOld::None, kSyncs | kUnnamedFiles, ESaveWay::NewFile},
      {"the user's own file", EOld::OwnFile, kSyncs, ESaveWay::Replace},
      {"a file with a second link, written in place", EOld::SecondLink, kSyncs, ESaveWay::InPlace},
  };
  const auto target = dir_ / "out.svg";
  GiveToChildUser(dir_);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const std::string& name : Listing()) fs::remove(dir_ / name);
    if (c.Old != EOld::None) {
      WriteFile(target, "old");
      GiveToChildUser(target);
    }
    if (c.Old == EOld::SecondLink) fs::create_hard_link(target, dir_ / "second link");
    const std::vector<std::string> before = Listing();
    const ino_t inode = Inode(target);
    VM_EXPECT_REFUSING(c.Refused, dir_, [&]() -> std::string {
      TSaveSink sink(target);
      if (sink.Way() != c.Way) return std::string("the save goes the way ") + WayName(sink.Way());
      sink.WriteText("new document");
      const std::string failure = FileErrorText([&] { sink.Commit(); });
      if (failure != "Cannot write file " + target.string() + ": Input/output error") {
        return "the save raised \"" + failure + "\"";
      }
      return "";
    });
    if (c.Way == ESaveWay::InPlace) continue;  // the file was written before the sync
    EXPECT_EQ(Listing(), before);
    if (c.Old != EOld::None) {
      EXPECT_EQ(ReadFile(target), "old");
      EXPECT_EQ(Inode(target), inode);
    }
  }
}

// The descriptors of this process that hold folder open.
std::vector<int> DescriptorsOf(const fs::path& folder) {
  struct stat wanted {};
  if (::stat(folder.c_str(), &wanted) != 0) return {};
  std::vector<int> found;
  std::error_code ignored;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ignored)) {
    struct stat st {};
    if (::stat(e.path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == wanted.st_dev &&
        st.st_ino == wanted.st_ino) {
      found.push_back(std::stoi(e.path().filename().string()));
    }
  }
  return found;
}

// Once a new or replacing file is in place, its folder is synced, so that
// its name outlasts a crash: where the disk fails that sync, the save fails
// with the disk's reason, though the file already stands under its name.
// Only the syncs of the folder descriptors the saves hold are refused, and
// only once they are open, so that every other sync (the new file's own
// among them) goes through. A set syncs its folder after its last commit,
// so that every file of it is in place by then, and once: through the first
// save's descriptor, so that a refusal of the second's is never met.
TEST_F(TempDir, FailedFolderSyncAfterTheCommitFailsTheSave) {
  struct TCase {
    const char* Name;
    bool Existing;  // out.svg holds "old" and is the user's own file
    unsigned Refused;
    ESaveWay Way;
    bool Set;                     // a new second.svg is saved beside out.svg, the two committed together
    bool OnlySecondSaveRefused = false;  // only the sync of the second save's folder descriptor fails
  };
  const TCase cases[] = {
      {"a new file", false, 0, ESaveWay::NewFile, false},
      {"a new file, through a named temporary file", false, kUnnamedFiles, ESaveWay::NewFile, false},
      {"the user's own file", true, 0, ESaveWay::Replace, false},
      {"the user's own file and a new file, committed together", true, 0, ESaveWay::Replace, true},
      {"the user's own file and a new file, committed together, their folder synced once", true, 0,
       ESaveWay::Replace, true, true},
  };
  const auto target = dir_ / "out.svg";
  const auto second_target = dir_ / "second.svg";
  GiveToChildUser(dir_);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const std::string& name : Listing()) fs::remove(dir_ / name);
    if (c.Existing) {
      WriteFile(target, "old");
      GiveToChildUser(target);
    }
    const ino_t inode = Inode(target);
    VM_EXPECT_REFUSING(c.Refused, dir_, [&]() -> std::string {
      TSaveSink sink(target);
      if (sink.Way() != c.Way) return std::string("the save goes the way ") + WayName(sink.Way());
      sink.WriteText("new document");
      std::vector<TSaveSink*> saves = {&sink};
      std::unique_ptr<TSaveSink> second;
      if (c.Set) {
        second = std::make_unique<TSaveSink>(second_target);
        second->WriteText("second document");
        saves.push_back(second.get());
      }
      std::vector<int> folder_fds = DescriptorsOf(dir_);
      if (folder_fds.size() != saves.size()) {
        return "the saves hold " + std::to_string(folder_fds.size()) + " descriptors of their folder";
      }
      // The second save opened its folder last: its descriptor is the
      // highest.
      std::sort(folder_fds.begin(), folder_fds.end());
      if (c.OnlySecondSaveRefused) folder_fds.erase(folder_fds.begin());
      if (const std::string failure = RefuseFromNow(kFolderSyncs, dir_, folder_fds); !failure.empty()) {
        return failure;
      }
      const std::string failure = FileErrorText([&] {
        if (c.Set) {
          CommitSaves(saves);
        } else {
          sink.Commit();
        }
      });
      const std::string wanted = c.OnlySecondSaveRefused
                                     ? std::string("no error")
                                     : "Cannot write file " + target.string() + ": Input/output error";
      if (failure != wanted) return "the commit raised \"" + failure + "\"";
      return "";
    });
    EXPECT_EQ(ReadFile(target), "new document");
    if (c.Existing) {
      EXPECT_NE(Inode(target), inode);
    }
    std::vector<std::string> names = {"out.svg"};
    if (c.Set) {
      EXPECT_EQ(ReadFile(second_target), "second document");
      names.push_back("second.svg");
    }
    EXPECT_EQ(Listing(), names);
  }
}

// A name another program takes while a new file is saved is never replaced,
// whether the new file is unnamed until its commit or, on a file system
// without unnamed files, named from the start, and whichever way the system
// lets a named one take its name (a rename that cannot replace, a link and an
// unlink, a look at the name and a rename): the commit fails with "File
// exists", the other file stays, and no temporary name is left.
TEST_F(TempDir, NameTakenDuringANewFileSaveIsNeverReplaced) {
  struct TCase {
    const char* Name;
    unsigned Refused;
  };
  const TCase cases[] = {
      {"an unnamed temporary file", 0},
      {"a named temporary file, renamed without replacing", kUnnamedFiles},
      {"a named temporary file, linked and unlinked", kUnnamedFiles | kNoReplace},
      {"a named temporary file, linked and unlinked, where the kernel has no renameat2 (the C library answers EINVAL)",
       kUnnamedFiles | kNoRenameat2},
      // The one way left has a moment in which the name could be taken
      // unseen; a name taken before it is still seen.
      {"a named temporary file, without hard links: the name checked, then renamed to",
       kUnnamedFiles | kNoReplace | kSecondNames},
  };
  const auto target = dir_ / "out.svg";
  GiveToChildUser(dir_);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(target);
    const bool named = (c.Refused & kUnnamedFiles) != 0 || !HasUnnamedFiles(dir_);
    VM_EXPECT_REFUSING(c.Refused, dir_, [&]() -> std::string {
      // Where nobody takes the name, the save goes the way the row says, and
      // through.
      {
        TSaveSink sink(target);
        if (sink.Way() != ESaveWay::NewFile) return std::string("the save goes the way ") + WayName(sink.Way());
        sink.WriteText("mine");
        sink.Finish();
        const size_t temporary = TemporaryNames(Listing(), "out.svg").size();
        if (temporary != (named ? 1u : 0u)) return "the folder lists " + std::to_string(temporary) + " temporary names";
        sink.Commit();
      }
      if (ReadFile(target) != "mine") return "the new file holds \"" + ReadFile(target) + "\"";
      if (Listing() != std::vector<std::string>{"out.svg"}) return "a name is left beside the new file";
      fs::remove(target);
      // Another program takes the name once the document is ready.
      TSaveSink sink(target);
      sink.WriteText("mine");
      sink.Finish();
      WriteFile(target, "theirs");
      const std::string failure = FileErrorText([&] { sink.Commit(); });
      if (failure != "Cannot write file " + target.string() + ": File exists") {
        return "the commit raised \"" + failure + "\"";
      }
      return "";
    });
    EXPECT_EQ(ReadFile(target), "theirs");
    EXPECT_EQ(Listing(), std::vector<std::string>{"out.svg"});
  }
}

// --- A file under a lease ----------------------------------------------------------

// The lease holder's descriptor, whether it lets go when asked, and whether
// it was asked, for the signal handler.
volatile sig_atomic_t g_leased_fd = -1;
volatile sig_atomic_t g_lets_go = 1;
volatile sig_atomic_t g_asked = 0;

// The kernel tells a lease's holder with SIGIO that an open waits for it;
// a holder that lets go does so at once, as a file server does once it has
// written back what it holds.
void AskedToLetGo(int) {
  const int saved = errno;
  if (g_lets_go != 0) ::fcntl(g_leased_fd, F_SETLEASE, F_UNLCK);
  g_asked = 1;
  errno = saved;
}

constexpr std::string_view kNoLease = "cannot take a lease here: ";

// Takes a read lease on path in this (forked) process and holds it: tells
// report "ready" once it holds it (or why it cannot, after kNoLease), then
// "asked" once it was asked to let go, or what happened instead. A holder
// that does not let go keeps its descriptor until it is killed.
[[noreturn]] void HoldLease(const fs::path& path, bool lets_go, int report) {
  g_lets_go = lets_go ? 1 : 0;
  struct sigaction action {};
  action.sa_handler = AskedToLetGo;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGIO, &action, nullptr) != 0) {
    SendLine(report, "sigaction: " + std::string(std::strerror(errno)));
    std::_Exit(1);
  }
  g_leased_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (g_leased_fd < 0) {
    SendLine(report, "cannot open the file: " + std::string(std::strerror(errno)));
    std::_Exit(1);
  }
  if (::fcntl(g_leased_fd, F_SETLEASE, F_RDLCK) != 0) {
    SendLine(report, std::string(kNoLease) + std::strerror(errno));
    std::_Exit(0);
  }
  SendLine(report, "ready");
  for (int waited = 0; g_asked == 0 && waited < 600; ++waited) ::poll(nullptr, 0, 100);
  SendLine(report, g_asked != 0 ? "asked" : "not asked within a minute");
  for (;;) ::pause();
}

// A file under a lease (a file server on this machine holds it) is waited
// for, as an overwrite waits: the save's open asks the holder to let go, and
// the save goes on and writes the new document once the holder has, or once
// the kernel has broken the lease at the end of its break time (lowered to
// a second here). It is not waited for longer: where every open answers
// EAGAIN with no lease to end (a file system that answers so for good), the
// save fails with that answer once the break time and a second more have
// passed since its first refused open, the second covering the pauses
// between its tries and the kernel breaking the lease on a later one. The
// save's own clock decides when it gives up, so each row says how long the
// save must at least have taken; how long it may take is left to the
// child's deadline.
TEST_F(TempDir, FileUnderALeaseIsWaitedForAtMostTheBreakTime) {
  using std::chrono::milliseconds;
  constexpr std::chrono::seconds kBreakTime(1);
  constexpr std::chrono::seconds kMargin(1);
  enum class EHolder { None, LetsGo, HoldsOn };
  struct TCase {
    const char* Name;
    EHolder Holder;
    unsigned Refused;
    const char* Reason;  // why the save fails; nullptr: it saves
    milliseconds AtLeast;  // how long the save takes at least, as steady_clock measures it
  };
  const TCase cases[] = {
      {"a holder that lets go when asked", EHolder::LetsGo, 0, nullptr, milliseconds(0)},
      {"a holder that never lets go, whose lease the kernel breaks", EHolder::HoldsOn, 0, nullptr, kBreakTime},
      {"every open answering EAGAIN, with no lease to end", EHolder::None, kWritingOpens,
       "Resource temporarily unavailable", kBreakTime + kMargin},
  };
  if (kAuditArch == 0) GTEST_SKIP() << "no seccomp filter for this architecture";
  const std::string break_seconds = std::to_string(kBreakTime.count());
  test::TKernelSetting break_time({"lease-break-time", break_seconds.c_str()});
  if (!break_time.Unavailable().empty()) GTEST_SKIP() << break_time.Unavailable();
  const auto target = dir_ / "out.svg";
  GiveToChildUser(dir_);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(target, "old");
    GiveToChildUser(target);
    const ino_t inode = Inode(target);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    TUniqueFd read_end(ends[0]);
    TUniqueFd write_end(ends[1]);
    // The holder may take a lease on another user's file only as root
    // (CAP_LEASE); as anyone else, the file is its own.
    pid_t holder = -1;
    if (c.Holder != EHolder::None) {
      holder = ::fork();
      ASSERT_GE(holder, 0);
      if (holder == 0) HoldLease(target, c.Holder == EHolder::LetsGo, write_end.Get());
    }
    write_end.Reset();
    const auto end_holder = [&] {
      if (holder < 0) return;
      ::kill(holder, SIGKILL);
      ::waitpid(holder, nullptr, 0);
    };
    if (holder >= 0) {
      const std::string taken = ReadLine(read_end.Get());
      if (taken != "ready") {
        end_holder();
        if (taken.rfind(kNoLease, 0) == 0) GTEST_SKIP() << taken;
        FAIL() << taken;
      }
    }
    const test::TChildResult saved = RunRefusing(c.Refused, dir_, [&]() -> std::string {
      const auto start = std::chrono::steady_clock::now();
      const std::string failure = FileErrorText([&] { WriteWholeFile(target, "new document", 12); });
      const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
      const std::string wanted = c.Reason != nullptr ? "Cannot write file " + target.string() + ": " + c.Reason
                                                     : std::string("no error");
      if (failure != wanted) return "the save raised \"" + failure + "\"";
      if (took < c.AtLeast) {
        return "the save ended after " + std::to_string(took.count()) + " ms, before " +
               std::to_string(c.AtLeast.count()) + " ms";
      }
      return "";
    });
    const std::string asked = holder >= 0 ? ReadLine(read_end.Get()) : "asked";
    end_holder();
    if (!saved.Ran || saved.Failure.rfind(kNoFilter, 0) == 0) GTEST_SKIP() << saved.Failure;
    EXPECT_EQ(saved.Failure, "");
    EXPECT_EQ(asked, "asked");
    EXPECT_EQ(ReadFile(target), c.Reason != nullptr ? "old" : "new document");
    if (c.Reason == nullptr) {
      EXPECT_NE(Inode(target), inode);
    }
    EXPECT_EQ(Listing(), std::vector<std::string>{"out.svg"});
  }
}

// --- A relative path close to PATH_MAX ---------------------------------------------

// Folder names, none longer than NAME_MAX, that make "<names>/<file>" exactly
// length bytes long.
std::vector<std::string> FolderNamesFor(size_t length, const std::string& file) {
  std::vector<std::string> names;
  size_t left = length - file.size();  // each folder takes its name and a slash
  while (left > 0) {
    size_t n = std::min<size_t>(NAME_MAX, left - 1);
    if (left - (n + 1) == 1) --n;  // a single byte left could hold no name
    names.push_back(std::string(n, char('a' + names.size())));
    left -= n + 1;
  }
  return names;
}

// Makes the folders one inside the next, each relative to the one before:
// what went wrong, or nothing.
std::string MakeFolders(const std::vector<std::string>& names) {
  TUniqueFd at(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const std::string& name : names) {
    if (::mkdirat(at.Get(), name.c_str(), 0755) != 0) return "mkdir: " + std::string(std::strerror(errno));
    TUniqueFd next(::openat(at.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!next) return "open a folder: " + std::string(std::strerror(errno));
    at = std::move(next);
  }
  return "";
}

// Removes name in folder and everything below it, walking by descriptors:
// the full paths in such a tree are longer than the kernel takes.
void RemoveTree(int folder, const std::string& name) {
  TUniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    ::unlinkat(folder, name.c_str(), 0);
    return;
  }
  std::vector<std::string> entries;
  if (DIR* listing = ::fdopendir(::dup(fd.Get()))) {
    while (const dirent* e = ::readdir(listing)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) entries.push_back(e->d_name);
    }
    ::closedir(listing);
  }
  for (const std::string& entry : entries) RemoveTree(fd.Get(), entry);
  ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

// A relative path is taken as it is: a save whose target lies just under the
// kernel's path limit works wherever an overwrite works, even though any
// other name in the target's folder, spelled out in full from where the
// program runs, would be past the limit.
TEST_F(TempDir, RelativePathNearPathMaxSaves) {
  struct TCase {
    const char* Name;
    size_t Length;  // of the relative path
    bool Existing;
  };
  const TCase cases[] = {
      {"a new file, 18 bytes short of the limit", PATH_MAX - 18, false},
      {"a new file, at the limit", PATH_MAX - 1, false},
      {"the user's own file, 18 bytes short of the limit", PATH_MAX - 18, true},
      {"the user's own file, at the limit", PATH_MAX - 1, true},
  };
  GiveToChildUser(dir_);
  const TUniqueFd dir_fd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir_fd);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<std::string> names = FolderNamesFor(c.Length, "out.svg");
    std::string folder = names[0];
    for (size_t i = 1; i < names.size(); ++i) folder += "/" + names[i];
    const std::string target = folder + "/out.svg";
    ASSERT_EQ(target.size(), c.Length);
    VM_EXPECT_AS_USER([&]() -> std::string {
      if (::chdir(dir_.c_str()) != 0) return "chdir: " + std::string(std::strerror(errno));
      if (const std::string failure = MakeFolders(names); !failure.empty()) return failure;
      if (c.Existing) {
        const TUniqueFd old(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!old || ::write(old.Get(), "old", 3) != 3) return "cannot make the old file";
      }
      try {
        TSaveSink sink(target);
        const ESaveWay way = c.Existing ? ESaveWay::Replace : ESaveWay::NewFile;
        if (sink.Way() != way) return std::string("the save goes the way ") + WayName(sink.Way());
        sink.WriteText("new document");
        sink.Commit();
      } catch (const TFileError& e) {
        // Without the path, which would fill the screen.
        return "the save failed: " + e.Reason();
      }
      if (ReadFile(target) != "new document") return "the file holds \"" + ReadFile(target) + "\"";
      if (test::TScratchDir::ListingOf(folder) != std::vector<std::string>{"out.svg"}) {
        return "the folder holds another name";
      }
      return "";
    });
    RemoveTree(dir_fd.Get(), names[0]);
    EXPECT_EQ(Listing(), std::vector<std::string>{});
  }
}

// --- A FIFO whose reader leaves ----------------------------------------------------

// Once the program has called IgnoreWriteSignals, a save into a FIFO whose
// reader has gone fails with "Broken pipe" instead of ending the program.
// Run as a new program (as death tests are), so that the signal's action
// starts at its default.
TEST(BrokenPipe, SaveIntoAFifoWhoseReaderLeftFailsAndTheProgramGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWithOutcome([]() -> std::string {
                // As at the start of a program; the test program's main
                // has set the signal ignored, and that is inherited.
                std::signal(SIGPIPE, SIG_DFL);
                IgnoreWriteSignals();
                test::TScratchDir dir("BrokenPipe");
                const auto target = dir.Path() / "out.svg";
                if (::mkfifo(target.c_str(), 0644) != 0) return "mkfifo: " + std::string(std::strerror(errno));
                TUniqueFd reader(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
                if (!reader) return "cannot open a reader";
                TSaveSink sink(target);
                if (sink.Way() != ESaveWay::Stream) return std::string("the save goes the way ") + WayName(sink.Way());
                sink.WriteText("new document");
                reader.Reset();
                const std::string failure = FileErrorText([&] { sink.Commit(); });
                if (failure != "Cannot write file " + target.string() + ": Broken pipe") return failure;
                if (dir.Listing() != std::vector<std::string>{"out.svg"}) return "the folder changed";
                return "";
              }),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vellumark
