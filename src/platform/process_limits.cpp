/*
 * Prepares the process for saving files: a write past the file size limit or into a pipe with no
 * reader returns an error instead of killing the process, the soft open-file limit is raised to
 * the hard one, and the descriptors left are counted from /proc/self/fd.
 */
#include "platform/process_limits.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace vellumark {
namespace {

void IgnoreAtDefault(int signal_number) noexcept {
  struct sigaction current {};
  if (::sigaction(signal_number, nullptr, &current) != 0) return;
  // A SA_SIGINFO handler or any non-default handler stays as it is.
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(signal_number, &ignore, nullptr);
}

}  // namespace

void IgnoreWriteSignals() noexcept {
  IgnoreAtDefault(SIGXFSZ);
  IgnoreAtDefault(SIGPIPE);
}

void RaiseOpenFileLimit() noexcept {
  rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

size_t OpenFilesLeft() {
  rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  DIR* listing = ::opendir("/proc/self/fd");
  // If opendir fails for lack of descriptors, none are left; any other failure returns SIZE_MAX.
  if (listing == nullptr) return errno == EMFILE || errno == ENFILE ? 0 : SIZE_MAX;
  const int own = ::dirfd(listing);
  size_t below = 0;
  while (const dirent* e = ::readdir(listing)) {
    if (e->d_name[0] == '.') continue;
    const unsigned long fd = std::strtoul(e->d_name, nullptr, 10);
    // The listing's own descriptor is skipped because it closes before the return. Descriptors at
    // or above the soft limit are not counted.
    if (static_cast<int>(fd) != own && fd < limit.rlim_cur) ++below;
  }
  ::closedir(listing);
  // For example, a limit of 1024 with 10 counted leaves 1014.
  return limit.rlim_cur > below ? static_cast<size_t>(limit.rlim_cur - below) : 0;
}

}  // namespace vellumark
