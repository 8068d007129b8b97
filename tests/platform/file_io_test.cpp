// File output: TAtomicFileSink replaces a file only when it is complete, and
// a save fails only where a plain overwrite would fail too.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"
#include "support/test_tools.h"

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

using test::ReadFile;
using test::WriteFile;
using TempDir = test::TScratchDirTest;

constexpr uid_t kNobody = 65534;

class TFailLargeAllocations {
 public:
  explicit TFailLargeAllocations(size_t from) { g_fail_allocations_from = from; }
  ~TFailLargeAllocations() { g_fail_allocations_from = 0; }
};

size_t OpenDescriptors() {
  return size_t(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

ino_t Inode(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

mode_t Mode(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The message of the TFileError that action raises, or what happened instead.
std::string FileErrorText(const std::function<void()>& action) {
  try {
    action();
  } catch (const TFileError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("not a TFileError: ") + e.what();
  }
  return "no error";
}

// --- Child processes ---------------------------------------------------------

// Files the tests below hand to their child: root may write any file, so when
// the tests run as root the child runs as nobody and the files are given to
// nobody; otherwise the child runs as this user, who owns them already.
void GiveToChildUser(const fs::path& path) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path;
  }
}

struct TChildResult {
  bool Ran = false;     // false: the child could not become an unprivileged user
  std::string Failure;  // what the check found wrong; empty when it passed
};

// Runs check in a forked child process as an unprivileged user (nobody when
// the tests run as root), so that the file permissions it meets are a user's
// and that what it changes for the whole process (DiscardUnfinishedFiles, the
// file size limit) stays in the child. check returns what it found wrong, or
// nothing.
TChildResult RunAsUser(const std::function<std::string()>& check) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {true, "pipe: " + std::string(std::strerror(errno))};
  TUniqueFd read_end(ends[0]);
  TUniqueFd write_end(ends[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return {true, "fork: " + std::string(std::strerror(errno))};
  if (pid == 0) {
    std::string failure;
    int code = 0;
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      failure = "cannot run as user nobody: " + std::string(std::strerror(errno));
      code = 2;
    } else {
      try {
        failure = check();
      } catch (const std::exception& e) {
        failure = std::string("unexpected exception: ") + e.what();
      }
      code = failure.empty() ? 0 : 1;
    }
    for (size_t done = 0; done < failure.size();) {
      const ssize_t n = ::write(write_end.Get(), failure.data() + done, failure.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    std::_Exit(code);  // no test framework teardown in the child
  }
  write_end.Reset();
  TChildResult result{true, ""};
  char buffer[4096];
  for (ssize_t n; (n = ::read(read_end.Get(), buffer, sizeof buffer)) > 0;) result.Failure.append(buffer, size_t(n));
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) {
    result.Failure += " (the child ended by signal " + std::to_string(WTERMSIG(status)) + ")";
  } else if (WEXITSTATUS(status) == 2) {
    result.Ran = false;
  } else if (WEXITSTATUS(status) != 0 && result.Failure.empty()) {
    result.Failure = "the child failed without a word";
  }
  return result;
}

#define VM_EXPECT_AS_USER(...)                                   \
  do {                                                           \
    const TChildResult child_result = RunAsUser(__VA_ARGS__);    \
    if (!child_result.Ran) GTEST_SKIP() << child_result.Failure; \
    EXPECT_EQ(child_result.Failure, "");                         \
  } while (0)

// Lowers this process's limit on the size of a file it writes.
bool LimitFileSize(rlim_t bytes) {
  rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  limit.rlim_cur = bytes;
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// A folder no file can be added to, for the length of a test; as root the
// folder is given to the child's user first, as a user's own folder would be.
class TReadOnlyFolder {
 public:
  explicit TReadOnlyFolder(const fs::path& path) : path_(path) { ::chmod(path_.c_str(), 0555); }
  ~TReadOnlyFolder() { ::chmod(path_.c_str(), 0755); }  // so that the scratch folder can be removed
  TReadOnlyFolder(const TReadOnlyFolder&) = delete;
  TReadOnlyFolder& operator=(const TReadOnlyFolder&) = delete;

 private:
  fs::path path_;
};

// --- Replacing a file only when it is complete -------------------------------

TEST_F(TempDir, CommitReplacesTargetAndLeavesNoTemporary) {
  const auto target = dir_ / "out.txt";
  WriteWholeFile(target, "old", 3);
  {
    TAtomicFileSink sink(target);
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
    TAtomicFileSink sink(target);
    sink.WriteText("half of a new file");
  }  // no Commit: as when a writer raises half-way
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(FileCount(), 1u);
}

// Finished files hold no descriptor, so a set of many can be finished before
// any is committed; committing then only renames.
TEST_F(TempDir, FinishedFilesWaitForCommitWithoutADescriptor) {
  const auto a = dir_ / "a.txt";
  const auto b = dir_ / "b.txt";
  WriteWholeFile(a, "old a", 5);
  const size_t open_before = OpenDescriptors();
  {
    TAtomicFileSink sink_a(a);
    TAtomicFileSink sink_b(b);
    sink_a.WriteText("new a");
    sink_b.WriteText("new b");
    sink_a.Finish();
    sink_b.Finish();
    EXPECT_EQ(OpenDescriptors(), open_before);
    EXPECT_THROW(sink_a.WriteText("more"), TError);
    EXPECT_EQ(ReadFile(a), "old a") << "target must not change before Commit";
    EXPECT_EQ(FileCount(), 3u) << "two temporary files and a.txt";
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
  EXPECT_EQ(FileErrorText([&] { TAtomicFileSink sink(target); }),
            "Cannot write file " + target.string() + ": Is a directory");
  EXPECT_EQ(Listing(), std::vector<std::string>{"taken"});

  fs::remove(target);
  TAtomicFileSink sink(target);
  sink.WriteText("x");
  fs::create_directory(target);
  EXPECT_EQ(FileErrorText([&] { sink.Finish(); }), "Cannot write file " + target.string() + ": Is a directory");
  EXPECT_EQ(Listing(), std::vector<std::string>{"taken"});
}

TEST_F(TempDir, MissingFolderRaisesWithSystemMessage) {
  const auto target = dir_ / "no such folder" / "out.txt";
  try {
    TAtomicFileSink sink(target);
    FAIL() << "expected an error";
  } catch (const TFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + target.string() + ": No such file or directory");
    EXPECT_EQ(e.Path(), target.string());
    EXPECT_EQ(e.Reason(), "No such file or directory");
  }
}

TEST_F(TempDir, SavingOverALinkWritesTheLinkedFile) {
  const auto real = dir_ / "real.txt";
  const auto link = dir_ / "link.txt";
  WriteWholeFile(real, "old", 3);
  fs::create_symlink(real, link);
  WriteWholeFile(link, "new", 3);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(real), "new");
  EXPECT_EQ(FileCount(), 2u);
}

// --- Permission bits ---------------------------------------------------------

// A replaced file keeps its permission bits, but not the set-id and sticky
// bits; a new file gets what a plain create gives it under the umask.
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
      {"replaced 06755 keeps no set-id bits", 022, 06755, 0755},
      {"replaced 01644 keeps no sticky bit", 022, 01644, 0644},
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

// --- Saves that a plain overwrite would refuse ---------------------------------

// Each is refused with the system's reason, before anything is made, and the
// old file stays as it was.
TEST_F(TempDir, SavesAPlainOverwriteWouldRefuseAreRefused) {
  struct TCase {
    const char* Name;
    mode_t Mode;           // of the old file; 0: no old file
    bool ChildOwnsTarget;  // false: another user (root) owns it
    bool ReadOnlyFolder;
    const char* What;
  };
  const TCase cases[] = {
      {"read-only file", 0444, true, false, "Cannot write file"},
      {"another user's file", 0644, false, false, "Cannot write file"},
      {"read-only file in a read-only folder", 0444, true, true, "Cannot write file"},
      {"new file in a read-only folder", 0, true, true, "Cannot create file"},
  };
  GiveToChildUser(dir_);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Only root can give a file to another user; the read-only rows stand
    // for it otherwise.
    if (!c.ChildOwnsTarget && ::geteuid() != 0) continue;
    const auto target = dir_ / "out.svg";
    fs::remove(target);
    if (c.Mode != 0) {
      WriteFile(target, "old");
      ASSERT_EQ(::chmod(target.c_str(), c.Mode), 0);
      if (c.ChildOwnsTarget) GiveToChildUser(target);
    }
    const std::vector<std::string> listing = Listing();
    {
      std::unique_ptr<TReadOnlyFolder> read_only;
      if (c.ReadOnlyFolder) read_only = std::make_unique<TReadOnlyFolder>(dir_);
      VM_EXPECT_AS_USER([&]() -> std::string {
        const std::string failure = FileErrorText([&] { WriteWholeFile(target, "new", 3); });
        const std::string expected = std::string(c.What) + " " + target.string() + ": Permission denied";
        return failure == expected ? "" : "raised \"" + failure + "\", expected \"" + expected + "\"";
      });
    }
    if (c.Mode != 0) {
      EXPECT_EQ(ReadFile(target), "old");
    }
    EXPECT_EQ(Listing(), listing);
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
        TAtomicFileSink sink(target);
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

// Writing in place, a failure that comes from the file growing (here the file
// size limit) leaves the old file as it was.
TEST_F(TempDir, InPlaceSaveThatCannotGrowTheFileKeepsTheOldOne) {
  const auto target = dir_ / "out.svg";
  const std::string old(6000, 'o');
  WriteFile(target, old);
  GiveToChildUser(dir_);
  GiveToChildUser(target);
  {
    TReadOnlyFolder read_only(dir_);
    VM_EXPECT_AS_USER([&]() -> std::string {
      if (!LimitFileSize(8192)) return "cannot limit the file size";
      TAtomicFileSink sink(target);
      sink.WriteText(std::string(64 << 10, 'n'));
      const std::string failure = FileErrorText([&] { sink.Commit(); });
      return failure == "Cannot write file " + target.string() + ": File too large" ? "" : failure;
    });
  }
  EXPECT_EQ(ReadFile(target), old);
  EXPECT_EQ(Listing(), std::vector<std::string>{"out.svg"});
}

// --- A program that ends -------------------------------------------------------

// DiscardUnfinishedFiles removes the temporary files of the saves under way;
// no save commits afterwards, none starts, and no target changes. In place,
// there is nothing to remove, but the write over the target is refused all
// the same. Run in a child: the ending is for the whole process.
TEST_F(TempDir, EndingProgramDiscardsUnfinishedSaves) {
  GiveToChildUser(dir_);
  for (const bool read_only_folder : {false, true}) {
    SCOPED_TRACE(read_only_folder ? "in place" : "through a temporary file");
    const auto target = dir_ / "out.svg";
    WriteFile(target, "old");
    GiveToChildUser(target);
    {
      std::unique_ptr<TReadOnlyFolder> read_only;
      if (read_only_folder) read_only = std::make_unique<TReadOnlyFolder>(dir_);
      VM_EXPECT_AS_USER([&]() -> std::string {
        TAtomicFileSink open_save(target);
        open_save.WriteText("open");
        TAtomicFileSink finished_save(target);
        finished_save.WriteText("finished");
        finished_save.Finish();
        DiscardUnfinishedFiles();
        if (Listing() != std::vector<std::string>{"out.svg"}) return "a temporary file is left";
        const std::string ending = "Cannot write file " + target.string() + ": the program is ending";
        for (TAtomicFileSink* sink : {&open_save, &finished_save}) {
          const std::string failure = FileErrorText([&] { sink->Commit(); });
          if (failure != ending) return "commit raised \"" + failure + "\"";
        }
        const std::string failure = FileErrorText([&] { WriteWholeFile(target, "later", 5); });
        if (failure != "Cannot create file " + target.string() + ": the program is ending") {
          return "a later save raised \"" + failure + "\"";
        }
        return "";
      });
    }
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(Listing(), std::vector<std::string>{"out.svg"});
  }
}

// --- The file size limit ---------------------------------------------------------

// Writes the failure to standard error and ends the process: 0 when check
// found nothing wrong.
[[noreturn]] void ExitWithOutcome(const std::function<std::string()>& check) {
  std::string failure;
  try {
    failure = check();
  } catch (const std::exception& e) {
    failure = std::string("unexpected exception: ") + e.what();
  }
  if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
  std::_Exit(failure.empty() ? 0 : 1);
}

// A save over the file size limit fails with "File too large" instead of
// ending the program, and removes its temporary file. Run as a new program
// (as death tests are), so that the first file sink of the process is the
// one that ignores the limit's signal.
TEST(FileSizeLimit, SaveOverTheLimitFailsAndLeavesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWithOutcome([]() -> std::string {
                // As at the start of a program; the parent's sinks have
                // set the signal ignored, and that is inherited.
                std::signal(SIGXFSZ, SIG_DFL);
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

// --- Names and resources ----------------------------------------------------------

// The temporary file is named after its target, shortened at a character's
// start to stay within the name limit of 255 bytes.
TEST_F(TempDir, TemporaryFileIsNamedAfterItsTarget) {
  auto repeat = [](const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  struct TCase {
    std::string Name;
    size_t Kept;  // bytes of the name in the temporary file's name
  };
  const TCase cases[] = {
      {"out.svg", 7},
      {std::string(255, 'n'), 237},
      {repeat("\xC3\xA9", 127), 236},          // é: a cut at 237 would split one
      {repeat("\xE2\x82\xAC", 85), 237},       // €: 237 falls between two
      {repeat("\xF0\x9F\x98\x80", 63) + "abc", 236},  // an emoji of 4 bytes
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const size_t files_before = FileCount();
    {
      TAtomicFileSink sink(dir_ / c.Name);
      const std::vector<std::string> names = Listing();
      ASSERT_EQ(names.size(), files_before + 1);
      const std::string temporary = names[0];
      EXPECT_LE(temporary.size(), 255u);
      EXPECT_EQ(temporary.substr(0, 1 + c.Kept), "." + c.Name.substr(0, c.Kept));
      EXPECT_EQ(temporary.substr(1 + c.Kept, 11), ".vellumark-");
      EXPECT_EQ(temporary.size(), 1 + c.Kept + 17);
      sink.WriteText("x");
      sink.Commit();
    }
    EXPECT_EQ(ReadFile(dir_ / c.Name), "x");
    fs::remove(dir_ / c.Name);
  }
}

TEST_F(TempDir, FailedAllocationsLeaveNoDescriptorAndNoFile) {
  const auto source = dir_ / "source.pdo";
  WriteFile(source, std::string(1 << 20, 's'));
  const size_t open_before = OpenDescriptors();
  {
    TFailLargeAllocations fail(64 << 10);
    EXPECT_THROW(ReadWholeFile(source), std::bad_alloc);
    EXPECT_THROW(TAtomicFileSink sink(dir_ / "out.svg"), std::bad_alloc) << "the sink's buffer is larger";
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
