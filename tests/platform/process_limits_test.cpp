// The process's limit of open files: how many descriptors it may still open,
// as the check before a set of saves counts them, and the raise of its soft
// limit. Each check runs in a child process, whose limit of open files can
// be lowered and whose descriptors can be filled up.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process_limits.h"
#include "platform/save_test_tools.h"

namespace vellumark {
namespace {

using test::ExitWithOutcome;

constexpr rlim_t kLimit = 64;
constexpr int kHighDescriptor = 200;  // at or above kLimit

// The limit less the descriptors open below it, counted one number at a
// time rather than from /proc.
size_t FreeBelowLimit() {
  size_t free = 0;
  for (int fd = 0; fd < int(kLimit); ++fd) free += ::fcntl(fd, F_GETFD) < 0 ? 1 : 0;
  return free;
}

std::string Expect(const char* when, size_t expected) {
  const size_t left = OpenFilesLeft();
  return left == expected ? ""
                          : std::string(when) + ": " + std::to_string(left) + " left, not " + std::to_string(expected);
}

// A descriptor at or above the limit (dup2 made it before the limit came
// down) takes no number a new descriptor could get, and is not counted;
// every descriptor opened below it is, down to none left, where the count
// cannot even list the open ones.
TEST(OpenFilesLeft, IsTheSoftLimitLessTheDescriptorsBelowIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWithOutcome([]() -> std::string {
                if (::dup2(STDERR_FILENO, kHighDescriptor) != kHighDescriptor) return "cannot dup2";
                rlimit limit {};
                if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return "getrlimit failed";
                if (limit.rlim_max < kLimit) return "the hard limit is below " + std::to_string(kLimit);
                limit.rlim_cur = kLimit;
                if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return "cannot lower the limit";
                if (::fcntl(kHighDescriptor, F_GETFD) < 0) return "the high descriptor is gone";
                if (std::string e = Expect("at the start", FreeBelowLimit()); !e.empty()) return e;
                const size_t at_start = FreeBelowLimit();
                std::vector<int> opened;
                for (int i = 0; i < 5; ++i) opened.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
                if (std::string e = Expect("after 5 opens", at_start - 5); !e.empty()) return e;
                while (FreeBelowLimit() > 1) {
                  opened.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
                  if (opened.back() < 0) return "cannot open a descriptor below the limit";
                }
                if (std::string e = Expect("with one left", 1); !e.empty()) return e;
                opened.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
                if (opened.back() < 0) return "the last descriptor could not be opened";
                if (std::string e = Expect("with none left", 0); !e.empty()) return e;
                for (int fd : opened) ::close(fd);
                return Expect("after closing them", at_start);
              }),
              ::testing::ExitedWithCode(0), "");
}

// Where the open descriptors cannot be listed, the count has nothing to
// say, and the opens meet whatever limit there is themselves. A child in a
// mount namespace of its own, with an empty folder over /proc.
TEST(OpenFilesLeft, IsUnboundedWithoutProc) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can hide /proc in a mount namespace of its own";
  constexpr int kNoNamespace = 77;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(1);
    limit.rlim_cur = kLimit;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(1);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0) {
      std::_Exit(kNoNamespace);
    }
    std::_Exit(OpenFilesLeft() == SIZE_MAX ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "cannot make a mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a limit was counted without /proc";
}

// The program raises its soft limit of open files to its hard limit, from
// a low one and from the usual one of 1024. Run as a new program, whose
// limit can be lowered for the test.
TEST(OpenFileLimit, SoftLimitIsRaisedToTheHardLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const rlim_t start : {rlim_t(63), rlim_t(1024)}) {
    SCOPED_TRACE("started at " + std::to_string(start));
    EXPECT_EXIT(ExitWithOutcome([start]() -> std::string {
                  rlimit limit {};
                  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return "getrlimit failed";
                  const rlim_t hard = limit.rlim_max;
                  limit.rlim_cur = std::min<rlim_t>(start, hard - 1);
                  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return "cannot lower the limit";
                  RaiseOpenFileLimit();
                  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return "getrlimit failed";
                  if (limit.rlim_cur != hard) return "the soft limit is " + std::to_string(limit.rlim_cur);
                  return "";
                }),
                ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace vellumark
