// Saves that need a process of their own: one killed half-way, ones whose
// renames, syncs or unnamed files the system refuses, one with a working
// folder of its own, and one whose signals start at their defaults.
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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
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

// What the tests make the system refuse, each as the system that refuses it
// in earnest answers.
enum ERefused : unsigned {
  kRenames = 1,       // every rename: EPERM, as a security module that forbids them
  kSyncs = 2,         // fsync and fdatasync: EIO, as a failing disk
  kUnnamedFiles = 4,  // O_TMPFILE: EOPNOTSUPP, as a file system without unnamed files
  kNoReplace = 8,     // RENAME_NOREPLACE: EINVAL, as network and FUSE file systems
};

std::vector<TRefusal> RulesFor(unsigned refused) {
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
  return rules;
}

// Whether the filter answers as it should: a call of each refused kind, made
// where it can do no harm, must fail with the refusal's errno. What it lets
// through, or nothing.
std::string CheckRefusals(unsigned refused, const fs::path& folder) {
  const TUniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return "cannot open the folder: " + std::string(std::strerror(errno));
  const int d = dir.Get();
  const auto answer = [](bool done) { return done ? 0 : errno; };
  // Calls on names that do not exist: the filter answers before the kernel
  // looks them up.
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

// Runs check as the child user (see RunAsUser), with the system refusing
// what refused names; folder is where the filter is tried first.
test::TChildResult RunRefusing(unsigned refused, const fs::path& folder, const std::function<std::string()>& check) {
  return test::RunAsUser([&]() -> std::string {
    if (const int e = Refuse(RulesFor(refused))) return std::string(kNoFilter) + std::strerror(e);
    if (const std::string failure = CheckRefusals(refused, folder); !failure.empty()) return failure;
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

// A name another program takes while a new file is saved is never replaced,
// whether the new file is unnamed until its commit or, on a file system
// without unnamed files, named from the start: the commit fails with "File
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
