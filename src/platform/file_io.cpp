/*
 * Reads a file whole with POSIX calls, in 64 KiB chunks appended to a vector, and turns each
 * failure into a TFileError carrying the system's reason.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"

namespace vellumark {

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (opened < 0) {
    // errno is saved before strerror and the message strings are built.
    const int e = errno;
    throw TFileError("Cannot open file", path, std::strerror(e));
  }
  const TUniqueFd fd(opened);
  std::vector<uint8_t> bytes;
  struct stat st {};
  // The fstat size only reserves capacity; reading goes on until read returns 0, so a growing or
  // non-regular file is still read whole.
  if (::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    bytes.reserve(static_cast<size_t>(st.st_size));
  }
  uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      const int e = errno;
      // A read interrupted by a signal is retried.
      if (e == EINTR) continue;
      throw TFileError("Cannot read file", path, std::strerror(e));
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

}  // namespace vellumark
