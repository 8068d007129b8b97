#include "platform/file_metadata.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace vellumark::save {
namespace {

// The names of a file's extended attributes (none on a file system without
// them): 0, or an errno.
int ListAttributes(int fd, std::vector<std::string>& names) {
  std::string list;
  const int e = ReadGrowing(list, [fd](char* data, size_t size) { return ::flistxattr(fd, data, size); });
  if (e != 0 && e != ENOTSUP) return e;
  names.clear();
  for (size_t at = 0; at < list.size(); at += names.back().size() + 1) names.emplace_back(list.c_str() + at);
  return 0;
}

int ReadAttribute(int fd, const std::string& name, std::string& value) {
  return ReadGrowing(value, [&](char* data, size_t size) { return ::fgetxattr(fd, name.c_str(), data, size); });
}

// Gives the file `to` the extended attributes of the file `from`: each of
// from's is set where its value differs, and each that `from` lacks (one the
// folder's default ACL gave) is removed. 0, or the errno of the first that
// could not be carried.
int CopyAttributes(int from, int to) {
  std::vector<std::string> from_names;
  std::vector<std::string> to_names;
  if (const int e = ListAttributes(from, from_names)) return e;
  if (const int e = ListAttributes(to, to_names)) return e;
  std::string value;
  std::string present;
  for (const std::string& name : from_names) {
    if (const int e = ReadAttribute(from, name, value)) return e;
    if (ReadAttribute(to, name, present) == 0 && present == value) continue;
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return errno;
  }
  for (const std::string& name : to_names) {
    if (std::find(from_names.begin(), from_names.end(), name) != from_names.end()) continue;
    if (::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) return errno;
  }
  return 0;
}

// Whether an inode flag call failed because the file system has no such
// flags.
bool NoInodeFlags(int error_number) {
  return error_number == ENOTTY || error_number == EOPNOTSUPP || error_number == EINVAL;
}

// Gives the file `to` the inode flags (chattr) of the file `from`: 0, or
// the errno of the failure. Where the old file's file system has no flags,
// there is nothing to carry; a flag that cannot be set is a failure, since
// the renamed file would lose it.
int CopyInodeFlags(int from, int to) {
  int wanted = 0;
  if (::ioctl(from, FS_IOC_GETFLAGS, &wanted) != 0) return NoInodeFlags(errno) ? 0 : errno;
  int present = 0;
  if (::ioctl(to, FS_IOC_GETFLAGS, &present) != 0) return errno;
  if (present == wanted) return 0;
  return ::ioctl(to, FS_IOC_SETFLAGS, &wanted) == 0 ? 0 : errno;
}

}  // namespace

int CarryOver(int from, const struct stat& old, int to) {
  struct stat made {};
  if (::fstat(to, &made) != 0) return errno;
  if (made.st_gid != old.st_gid && ::fchown(to, static_cast<uid_t>(-1), old.st_gid) != 0) return errno;
  if (const int e = CopyAttributes(from, to)) return e;
  if (const int e = CopyInodeFlags(from, to)) return e;
  if (::fchmod(to, old.st_mode & 07777) != 0) return errno;
  return ::ftruncate(to, 0) == 0 ? 0 : errno;
}

}  // namespace vellumark::save
