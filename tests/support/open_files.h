#pragma once
// Limits of open files for tests that must meet them: how many descriptors
// this process holds below a limit, and a limit that leaves an exact number
// free. Counted here on their own (not by the program's OpenFilesLeft), so
// that the tests of that count have something to hold it against.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace vellumark::test {

// The descriptors of this process numbered below limit, as /proc/self/fd
// lists them (the listing's own left out): a new descriptor takes the lowest
// free number, so that the process may open limit less these more.
inline size_t DescriptorsBelow(rlim_t limit) {
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return 0;
  const int own = ::dirfd(listing);
  size_t below = 0;
  while (const dirent* e = ::readdir(listing)) {
    if (e->d_name[0] == '.') continue;
    const long fd = std::strtol(e->d_name, nullptr, 10);
    if (fd != own && static_cast<rlim_t>(fd) < limit) ++below;
  }
  ::closedir(listing);
  return below;
}

// Lowers this process's soft limit of open files so that it may open exactly
// room more descriptors, and makes sure by opening them: what went wrong, or
// nothing.
inline std::string LeaveRoomForDescriptors(size_t room) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return "cannot read the limit of open files";
  rlim_t soft = room;
  while (soft - DescriptorsBelow(soft) < room) ++soft;
  if (soft > limit.rlim_max) return "the hard limit of open files is too low";
  limit.rlim_cur = soft;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return "cannot lower the limit of open files";
  std::vector<TUniqueFd> opened;
  opened.reserve(room + 1);
  while (opened.size() <= room) {
    TUniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!fd) break;
    opened.push_back(std::move(fd));
  }
  if (opened.size() == room) return "";
  std::string failure = "the lowered limit leaves room for ";
  failure += std::to_string(opened.size());
  failure += " descriptors, not ";
  failure += std::to_string(room);
  return failure;
}

// Leaves room for an exact number of descriptors for its length (none: the
// limit stays), and sets the soft limit back at its end.
class TRoomForDescriptors {
 public:
  explicit TRoomForDescriptors(size_t room) {
    if (room == 0 || ::getrlimit(RLIMIT_NOFILE, &old_) != 0) return;
    failure_ = LeaveRoomForDescriptors(room);
    lowered_ = true;
  }
  ~TRoomForDescriptors() {
    if (lowered_) ::setrlimit(RLIMIT_NOFILE, &old_);
  }
  TRoomForDescriptors(const TRoomForDescriptors&) = delete;
  TRoomForDescriptors& operator=(const TRoomForDescriptors&) = delete;

  // What went wrong, or nothing.
  const std::string& Failure() const { return failure_; }

 private:
  rlimit old_{};
  bool lowered_ = false;
  std::string failure_;
};

}  // namespace vellumark::test
