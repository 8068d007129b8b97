// Saves that need a process of their own: one killed half-way, one whose
// renames the system refuses, one with a working folder of its own, and one
// whose signals start at their defaults.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_io.h"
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
    TAtomicFileSink sink(target);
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

// --- A rename the system refuses --------------------------------------------------

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_I386;
#else
constexpr uint32_t kAuditArch = 0;  // unknown: the test is skipped
#endif

// Makes the kernel answer every rename of this process (and of the processes
// it starts) with EPERM, as a security module that forbids renames would:
// 0, or the errno of the failure.
int RefuseRenames() {
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  const long renames[] = {
#ifdef SYS_rename
      SYS_rename,
#endif
      SYS_renameat,
#ifdef SYS_renameat2
      SYS_renameat2,
#endif
  };
  for (const long nr : renames) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) return errno;
  return 0;
}

constexpr std::string_view kNoFilter = "no seccomp filter: ";

// Where the system refuses the rename that would put the new file over the
// user's own file, the save still succeeds, written in place: the file keeps
// its inode, and no temporary name stays.
TEST_F(TempDir, RefusedRenameFallsBackToWritingInPlace) {
  if (kAuditArch == 0) GTEST_SKIP() << "no seccomp filter for this architecture";
  const auto target = dir_ / "out.svg";
  WriteFile(target, "old");
  GiveToChildUser(dir_);
  GiveToChildUser(target);
  const ino_t inode = Inode(target);
  const test::TChildResult result = test::RunAsUser([&]() -> std::string {
    if (const int e = RefuseRenames()) return std::string(kNoFilter) + std::strerror(e);
    // The filter works: a rename of nothing is refused before it is looked up.
    if (::rename((dir_ / "nothing").c_str(), (dir_ / "nothing else").c_str()) == 0 || errno != EPERM) {
      return "the filter lets a rename through";
    }
    TAtomicFileSink sink(target);
    if (sink.Way() != ESaveWay::Replace) return std::string("the save goes the way ") + WayName(sink.Way());
    sink.WriteText("new document");
    sink.Commit();
    return "";
  });
  ASSERT_TRUE(result.Ran) << result.Failure;
  if (result.Failure.rfind(kNoFilter, 0) == 0) GTEST_SKIP() << result.Failure;
  EXPECT_EQ(result.Failure, "");
  EXPECT_EQ(ReadFile(target), "new document");
  EXPECT_EQ(Inode(target), inode);
  EXPECT_EQ(Listing(), std::vector<std::string>{"out.svg"});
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
        TAtomicFileSink sink(target);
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
                TAtomicFileSink sink(target);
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
