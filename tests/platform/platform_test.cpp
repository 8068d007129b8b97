#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <limits>
#include <vector>

#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/number_format.h"
#include "support/test_tools.h"

namespace vellumark {
namespace {

namespace fs = std::filesystem;

using test::ReadFile;
using TempDir = test::TScratchDirTest;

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

size_t OpenDescriptors() {
  return size_t(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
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
  }
  EXPECT_EQ(ReadFile(a), "new a");
  EXPECT_EQ(ReadFile(b), "new b");
  EXPECT_EQ(FileCount(), 2u);
}

// A folder where the file should go fails when the file is finished, not
// only when it is renamed, and leaves nothing behind.
TEST_F(TempDir, FolderAtTheTargetFailsWhenFinishing) {
  fs::create_directory(dir_ / "taken");
  TAtomicFileSink sink(dir_ / "taken");
  sink.WriteText("x");
  try {
    sink.Finish();
    FAIL() << "expected an error";
  } catch (const TError& e) {
    EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Listing(), std::vector<std::string>{"taken"});
}

TEST_F(TempDir, MissingFolderRaisesWithSystemMessage) {
  try {
    TAtomicFileSink sink(dir_ / "no such folder" / "out.txt");
    FAIL() << "expected an error";
  } catch (const TError& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
}

TEST_F(TempDir, CommittedFileGetsTheUsualMode) {
  const auto target = dir_ / "mode.txt";
  const mode_t old_mask = ::umask(022);
  WriteWholeFile(target, "x", 1);
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(TempDir, ReplacedFileKeepsItsMode) {
  const auto target = dir_ / "mode.txt";
  WriteWholeFile(target, "old", 3);
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  WriteWholeFile(target, "new", 3);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TempDir, SavingOverALinkWritesTheLinkedFile) {
  const auto real = dir_ / "real.txt";
  const auto link = dir_ / "link.txt";
  WriteWholeFile(real, "old", 3);
  fs::create_symlink(real, link);
  WriteWholeFile(link, "new", 3);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(real), "new");
}

TEST_F(TempDir, LongestFileNameCanBeWritten) {
  const auto target = dir_ / std::string(255, 'n');  // the usual name limit
  WriteWholeFile(target, "x", 1);
  EXPECT_EQ(ReadFile(target), "x");
  EXPECT_EQ(FileCount(), 1u);
}

TEST(ReadWholeFile, MissingFileRaises) {
  EXPECT_THROW(ReadWholeFile("/nonexistent/vellumark/file.pdo"), TError);
}

std::string CPrintf(const char* conversion, int digits, double value) {
  char buf[512];
  const std::string fmt = std::string("%.*") + conversion;
  std::snprintf(buf, sizeof buf, fmt.c_str(), digits, value);
  return buf;
}

TEST(NumberFormat, MatchesCLocalePrintfWhateverTheProcessLocale) {
  const double values[] = {0.0, -0.0, -1.5, 2.0005, 123456.789, 1e-7, 0.1, 1e300, 2.5, 0.125,
                           std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::quiet_NaN()};
  std::vector<std::string> expected;
  for (double v : values) {
    for (int digits : {0, 1, 3, 6, 17}) {
      expected.push_back(CPrintf("f", digits, v));
      expected.push_back(CPrintf("g", std::max(digits, 1), v));
    }
  }
  const std::string saved_locale = std::setlocale(LC_ALL, nullptr);
  const bool have_comma_locale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  size_t i = 0;
  for (double v : values) {
    for (int digits : {0, 1, 3, 6, 17}) {
      EXPECT_EQ(FormatFixed(v, digits), expected[i++]) << v << " digits " << digits;
      EXPECT_EQ(FormatGeneral(v, std::max(digits, 1)), expected[i++]) << v << " digits " << digits;
    }
  }
  std::setlocale(LC_ALL, saved_locale.c_str());
  if (!have_comma_locale) GTEST_SKIP() << "de_DE.UTF-8 is not generated; checked in the C locale only";
}

}  // namespace
}  // namespace vellumark
