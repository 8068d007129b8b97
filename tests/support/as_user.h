#pragma once
// Running a check as an ordinary user: file permissions mean nothing to root,
// so where the tests run as root the check runs in a forked child as an
// ordinary user (kChildUid), in its own group and in one more group
// (kSharedGroup), as a user of a shared folder would be; otherwise the child
// runs as this user.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/unique_fd.h"

namespace vellumark::test {

// The child's user and group where root makes them: an ordinary user with
// no entry in the user database. Not nobody (65534): that number is also
// the overflow user, which a user namespace shows for every owner it does
// not map, and which a save therefore never takes for the saving user.
inline constexpr uid_t kChildUid = 4240;
inline constexpr gid_t kChildGid = 4240;
// A group the child is in besides its own, and one it is not in.
inline constexpr gid_t kSharedGroup = 4242;
inline constexpr gid_t kForeignGroup = 4243;
// A user other than the child's (daemon).
inline constexpr uid_t kOtherUser = 1;

inline bool RunningAsRoot() { return ::geteuid() == 0; }

// The user and group the child runs as.
inline uid_t ChildUser() { return RunningAsRoot() ? kChildUid : ::geteuid(); }
inline gid_t ChildGroup() { return RunningAsRoot() ? kChildGid : ::getegid(); }

// Gives a file the tests hand to their child to the child's user (and, with
// a group other than -1, to that group). Only root can; for anyone else the
// file is the child's user's already.
inline void GiveToChildUser(const std::filesystem::path& path, gid_t group = static_cast<gid_t>(-1)) {
  if (RunningAsRoot()) {
    ASSERT_EQ(::lchown(path.c_str(), kChildUid, group == static_cast<gid_t>(-1) ? kChildGid : group), 0) << path;
  }
}

// How long a child may run, unless its test says otherwise: a check that
// waits for good (on a FIFO, on a lock) fails within seconds, not at the
// test runner's timeout.
inline constexpr unsigned kChildDeadlineSeconds = 20;

struct TChildResult {
  bool Ran = false;     // false: the child could not become an unprivileged user
  std::string Failure;  // what the check found wrong; empty when it passed
};

// Runs check in a forked child process as the child user, so that the file
// permissions it meets are a user's and that what it changes for the whole
// process (DiscardUnfinishedFiles, the file size limit) stays in the child.
// check returns what it found wrong, or nothing. With as_this_user, the
// child keeps this process's user (root stays root); group, where root makes
// the child user, is the group it runs in (its own by default), and user
// the user (the child user by default). The child is ended after
// deadline_seconds.
inline TChildResult RunAsUser(const std::function<std::string()>& check, bool as_this_user = false,
                              gid_t group = kChildGid, unsigned deadline_seconds = kChildDeadlineSeconds,
                              uid_t user = kChildUid) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {true, "pipe: " + std::string(std::strerror(errno))};
  TUniqueFd read_end(ends[0]);
  TUniqueFd write_end(ends[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return {true, "fork: " + std::string(std::strerror(errno))};
  if (pid == 0) {
    ::alarm(deadline_seconds);
    std::string failure;
    int code = 0;
    const gid_t groups[] = {kSharedGroup};
    if (!as_this_user && RunningAsRoot() &&
        (::setgroups(1, groups) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0)) {
      const int e = errno;
      failure = "cannot run as the child user: " + std::string(std::strerror(e));
      code = 2;
    } else if (!as_this_user && RunningAsRoot() && ::prctl(PR_SET_DUMPABLE, 1) != 0) {
      // A process root turned into another user is not dumpable, which
      // makes its own /proc/self files root's; an ordinary user's process
      // reaches them (a pipe through /proc/self/fd).
      failure = "cannot make the child dumpable: " + std::string(std::strerror(errno));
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
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
    result.Failure += " (the child did not end within " + std::to_string(deadline_seconds) + " seconds)";
  } else if (!WIFEXITED(status)) {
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
    const ::vellumark::test::TChildResult child_result = ::vellumark::test::RunAsUser(__VA_ARGS__); \
    if (!child_result.Ran) GTEST_SKIP() << child_result.Failure; \
    EXPECT_EQ(child_result.Failure, "");                         \
  } while (0)

// A folder no file can be added to, for the length of a test.
class TReadOnlyFolder {
 public:
  explicit TReadOnlyFolder(const std::filesystem::path& path) : path_(path) { ::chmod(path_.c_str(), 0555); }
  ~TReadOnlyFolder() { ::chmod(path_.c_str(), 0755); }  // so that the scratch folder can be removed
  TReadOnlyFolder(const TReadOnlyFolder&) = delete;
  TReadOnlyFolder& operator=(const TReadOnlyFolder&) = delete;

 private:
  std::filesystem::path path_;
};

}  // namespace vellumark::test
