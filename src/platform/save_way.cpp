#include "platform/save_way.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/save_target.h"

namespace vellumark::save {

ESaveWay ChooseSaveWay(const TSaveTargetFacts& facts) noexcept {
  if (!facts.Exists) return ESaveWay::NewFile;
  if (!facts.Regular) return ESaveWay::Stream;
  // A rename changes nothing but the content only over the user's own file
  // with no second name (that name would keep the old content), where the
  // rename is allowed; the group and attributes are settled once the new
  // file exists.
  if (facts.OwnedWithOneLink && facts.Renamable) return ESaveWay::Replace;
  return ESaveWay::InPlace;
}

bool OwnedWithOneLink(const struct stat& st) noexcept { return st.st_nlink == 1 && IsSavingUser(st.st_uid); }

bool FolderAllowsRename(int folder) noexcept {
  if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) return false;
  int flags = 0;
  if (::ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0) return true;
  return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;
}

}  // namespace vellumark::save
