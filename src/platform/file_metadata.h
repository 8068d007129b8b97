#pragma once
// What a rename over a file would change and an overwrite keeps, carried
// from the old file to the new one that is to take its place: the group, the
// extended attributes (ACLs and security labels among them), the inode
// flags (chattr) and the whole mode. Internal to the save; on its own so that
// it can be tested apart from the rest of a save.
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <string>

namespace vellumark::save {

// Gives the new file `to`, still empty, what a rename over the old file
// `from` (whose status is old) would otherwise change: the group, the
// extended attributes, the inode flags and the whole mode, in that order,
// since a change of group or ACL can clear set-ID bits. It is then
// truncated, as an overwrite's open truncates the old file, so that the
// kernel drops from it what it drops there (set-ID bits, for a user
// without CAP_FSETID), even where no byte is ever written.
//
// Attributes the user cannot list (trusted.*, or those a security module
// hides) are not seen, and so not carried. A file system without inode
// flags has none to carry. 0, or the errno of the first thing that could not
// be carried (a flag or attribute the user may not set, among them).
int CarryOver(int from, const struct stat& old, int to);

// Reads what an attribute call gives into out: asked first for its size,
// then for the bytes, and again where it grew in between (ERANGE). call(data,
// size) answers as getxattr does: with size 0 it only tells the size. 0, or
// the errno.
template <class TCall>
int ReadGrowing(std::string& out, TCall&& call) {
  for (int tries = 0; tries < 8; ++tries) {
    const ssize_t size = call(nullptr, 0);
    if (size < 0) return errno;
    out.resize(static_cast<size_t>(size));
    // An empty value is read whole: asked with a size of 0 again, the call
    // would only tell the size once more.
    if (size == 0) return 0;
    const ssize_t got = call(out.data(), out.size());
    if (got >= 0) {
      out.resize(static_cast<size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
  return ERANGE;
}

}  // namespace vellumark::save
