// What a replacing file takes from the old one before its first byte, and
// the reader of attribute calls whose answer can change between two calls.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_metadata.h"
#include "platform/unique_fd.h"
#include "support/as_user.h"
#include "support/test_tools.h"

namespace vellumark {
namespace {

namespace fs = std::filesystem;

using TempDir = test::TScratchDirTest;

// --- Reading an attribute that changes between calls --------------------------

// An attribute call as getxattr answers it, on a value that another program
// changes: the k-th call sees Values[k] (the last one from then on), or
// fails with Errors[k] where that is not 0.
struct TFakeAttribute {
  std::vector<std::string> Values;
  std::vector<int> Errors;
  int Calls = 0;

  ssize_t operator()(char* data, size_t size) {
    const size_t k = size_t(Calls++);
    if (k < Errors.size() && Errors[k] != 0) {
      errno = Errors[k];
      return -1;
    }
    const std::string& value = Values[std::min(k, Values.size() - 1)];
    if (size == 0) return ssize_t(value.size());
    if (size < value.size()) {
      errno = ERANGE;
      return -1;
    }
    std::memcpy(data, value.data(), value.size());
    return ssize_t(value.size());
  }
};

TEST(ReadGrowing, ReadsWhatTheCallGivesAsItChanges) {
  const std::string grown(300, 'g');
  std::vector<std::string> ever_growing;
  for (size_t size = 1; size <= 64; ++size) ever_growing.push_back(std::string(size, 'x'));
  struct TCase {
    const char* Name;
    std::vector<std::string> Values;  // what the k-th call sees (see TFakeAttribute)
    std::vector<int> Errors;          // how the k-th call fails, where not 0
    int Expected;                     // 0 or the errno returned
    std::string Value;                // what is read, where Expected is 0
    int ExpectedCalls;
  };
  const TCase cases[] = {
      {"a value read at once", {"abc"}, {}, 0, "abc", 2},
      // Asked again with a size of 0, the call would only tell the size
      // once more; a value that grew meanwhile would read as that many
      // zero bytes.
      {"an empty value, which grows after its size was asked", {"", grown}, {}, 0, "", 1},
      {"a value that grows between the size and the read", {"abc", grown}, {}, 0, grown, 4},
      {"a value that shrinks between the size and the read", {grown, "abc"}, {}, 0, "abc", 2},
      {"a value that grows before every read", ever_growing, {}, ERANGE, "", 16},
      {"no such attribute", {"abc"}, {ENODATA}, ENODATA, "", 1},
      {"the read refused after the size", {"abc"}, {0, EACCES}, EACCES, "", 2},
      {"a failure after a value grew", {"abc", grown}, {0, 0, ENOTSUP}, ENOTSUP, "", 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeAttribute call{c.Values, c.Errors};
    std::string out = "left from an earlier read";
    EXPECT_EQ(save::ReadGrowing(out, call), c.Expected);
    if (c.Expected == 0) {
      EXPECT_EQ(out, c.Value);
    }
    EXPECT_EQ(call.Calls, c.ExpectedCalls);
  }
}

// --- Carrying the old file's metadata over -------------------------------------

// An open file as stat and getfattr show it: owner, group, mode, inode flags
// (lsattr), every extended attribute the user can list with its value in
// hex (ACLs among them) and the size. Read with fixed buffers larger than
// any value here, apart from the code under test.
std::string Describe(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "cannot stat: " + std::string(std::strerror(errno));
  char text[96];
  std::snprintf(text, sizeof text, "%u:%u %04o size=%lld", unsigned(st.st_uid), unsigned(st.st_gid),
                unsigned(st.st_mode & 07777), static_cast<long long>(st.st_size));
  std::string out = text;
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    std::snprintf(text, sizeof text, " flags=%x", unsigned(flags));
    out += text;
  }
  std::vector<char> names(1 << 16);
  const ssize_t size = ::flistxattr(fd, names.data(), names.size());
  std::vector<std::string> shown;
  std::vector<char> value(1 << 16);
  for (ssize_t at = 0; at < size; at += ssize_t(std::strlen(names.data() + at)) + 1) {
    const ssize_t n = ::fgetxattr(fd, names.data() + at, value.data(), value.size());
    std::string one = std::string(names.data() + at) + "=";
    for (ssize_t i = 0; i < n; ++i) {
      std::snprintf(text, sizeof text, "%02x", unsigned(uint8_t(value[size_t(i)])));
      one += text;
    }
    shown.push_back(one);
  }
  std::sort(shown.begin(), shown.end());
  for (const std::string& one : shown) out += " " + one;
  return out;
}

// What a row does to the old file before the overwrite, and to the new one
// before it takes the old one's place; "" where that could be done, else
// why not.
using TMake = std::function<std::string(const fs::path& old_file, const fs::path& new_file)>;

std::string Command(const std::string& command) {
  const test::TCommandResult result = test::RunCommand(command + " 2>&1");
  return result.Status == 0 ? "" : command + ": " + result.Output;
}

std::string SetAttribute(const fs::path& path, const std::string& name, const std::string& value) {
  return ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0
             ? ""
             : "setxattr " + name + ": " + std::strerror(errno);
}

// The old file (made with content, its mode and group set by the row) is
// overwritten as `cat new > old` does, by the same user; the new file, with
// bytes in it, takes what the old had through CarryOver. Both must then show
// the same. The old file after the overwrite is the oracle: it shows what
// the kernel keeps and drops on an overwrite (set-ID bits, for a user
// without CAP_FSETID).
std::string CarryAndCompare(const fs::path& old_path, const fs::path& new_path, mode_t expected_mode) {
  const TUniqueFd old_file(::open(old_path.c_str(), O_RDONLY | O_CLOEXEC));
  const TUniqueFd new_file(::open(new_path.c_str(), O_RDWR | O_CLOEXEC));
  if (!old_file || !new_file) return "cannot open the files: " + std::string(std::strerror(errno));
  struct stat old {};
  if (::fstat(old_file.Get(), &old) != 0) return "cannot stat the old file";
  if (const int e = save::CarryOver(old_file.Get(), old, new_file.Get())) {
    return "CarryOver failed: " + std::string(std::strerror(e));
  }
  const TUniqueFd overwrite(::open(old_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!overwrite) return "cannot overwrite the old file: " + std::string(std::strerror(errno));
  const std::string want = Describe(overwrite.Get());
  const std::string got = Describe(new_file.Get());
  if (got != want) return "the new file is\n  " + got + "\nthe overwritten old file is\n  " + want;
  struct stat made {};
  if (expected_mode != 0 && (::fstat(new_file.Get(), &made) != 0 || (made.st_mode & 07777) != expected_mode)) {
    char text[64];
    std::snprintf(text, sizeof text, "both have mode %04o, not %04o", unsigned(made.st_mode & 07777),
                  unsigned(expected_mode));
    return text;
  }
  return "";
}

struct TCarryRow {
  const char* Name;
  TMake Make = [](const fs::path&, const fs::path&) { return std::string(); };
  mode_t OldMode = 0644;
  gid_t OldGroup = gid_t(-1);  // -1: the user's own
  bool AsUser = false;         // carried and overwritten by an unprivileged user (as root: the child user)
  mode_t ExpectedMode = 0;     // what both files must end with; 0: whatever the overwrite leaves
  // The tool Make runs: a row is left out, with a note, where it is not
  // installed, or where chattr is refused (a file system without such flags).
  const char* Tool = nullptr;
};

TEST_F(TempDir, CarryOverLeavesTheNewFileAsAnOverwriteLeavesTheOld) {
  if (!test::RunningAsRoot()) GTEST_SKIP() << "the rows give files groups and owners only root can give";
  const TCarryRow rows[] = {
      {.Name = "nothing to carry; the new file's bytes go"},
      {.Name = "another group", .OldGroup = test::kSharedGroup},
      {.Name = "a user attribute",
       .Make = [](const fs::path& old_file, const fs::path&) { return SetAttribute(old_file, "user.origin", "scan"); }},
      {.Name = "a user attribute with an empty value",
       .Make = [](const fs::path& old_file, const fs::path&) { return SetAttribute(old_file, "user.empty", ""); }},
      {.Name = "a user attribute the new file has with another value",
       .Make =
           [](const fs::path& old_file, const fs::path& new_file) {
             const std::string e = SetAttribute(old_file, "user.origin", "scan");
             return e.empty() ? SetAttribute(new_file, "user.origin", "a much longer stale value") : e;
           }},
      {.Name = "an attribute only the new file has",
       .Make = [](const fs::path&, const fs::path& new_file) { return SetAttribute(new_file, "user.stale", "x"); }},
      {.Name = "an access ACL",
       .Make = [](const fs::path& old_file,
                  const fs::path&) { return Command("setfacl -m u:65534:rw,g:4242:r " + test::Q(old_file)); },
       .Tool = "setfacl"},
      // The new file is made in the folder after its default ACL is set, as
      // a save's temporary file is.
      {.Name = "an ACL the folder's default gave the new file",
       .Make =
           [](const fs::path&, const fs::path& new_file) {
             const std::string e = Command("setfacl -d -m u:65534:rwx " + test::Q(new_file.parent_path()));
             fs::remove(new_file);
             test::WriteFile(new_file, "bytes written too early");
             return e;
           },
       .Tool = "setfacl"},
      // The order matters here: a change of group after the mode would
      // clear the set-ID bits, even as root.
      {.Name = "set-ID bits and another group, as root (CAP_FSETID keeps them through the truncation)",
       .OldMode = 06755,
       .OldGroup = test::kSharedGroup,
       .ExpectedMode = 06755},
      {.Name = "the sticky bit", .OldMode = 01644, .ExpectedMode = 01644},
      {.Name = "set-ID bits, saved by a user, whose truncation drops them as the overwrite's does",
       .OldMode = 06755,
       .AsUser = true,
       .ExpectedMode = 0755},
      {.Name = "set-group-ID without group execution, saved by a user, which the truncation keeps",
       .OldMode = 02644,
       .AsUser = true,
       .ExpectedMode = 02644},
      {.Name = "a user attribute and mode 0600, saved by a user",
       .Make = [](const fs::path& old_file, const fs::path&) { return SetAttribute(old_file, "user.origin", "scan"); },
       .OldMode = 0600,
       .AsUser = true},
      {.Name = "inode flags",
       .Make = [](const fs::path& old_file, const fs::path&) { return Command("chattr +d +A " + test::Q(old_file)); },
       .Tool = "chattr"},
      {.Name = "inode flags only the new file has",
       .Make = [](const fs::path&, const fs::path& new_file) { return Command("chattr +d " + test::Q(new_file)); },
       .Tool = "chattr"},
  };
  for (const TCarryRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const fs::path folder = dir_ / "row";
    fs::remove_all(folder);
    fs::create_directory(folder);
    const fs::path old_file = folder / "page.svg";
    const fs::path new_file = folder / "new.svg";
    test::WriteFile(old_file, "the old document");
    test::WriteFile(new_file, "bytes written too early");
    const uid_t owner = row.AsUser ? test::kChildUid : 0;
    for (const fs::path& path : {folder, new_file}) ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(::chown(old_file.c_str(), owner, row.OldGroup == gid_t(-1) ? owner : row.OldGroup), 0);
    ASSERT_EQ(::chmod(old_file.c_str(), row.OldMode), 0);
    if (row.Tool != nullptr && !test::HaveTool(row.Tool)) {
      std::printf("[   NOTE   ] row \"%s\" left out: %s is not installed (scripts/setup installs it)\n", row.Name,
                  row.Tool);
      continue;
    }
    const std::string unavailable = row.Make(old_file, new_file);
    if (!unavailable.empty() && row.Tool != nullptr && std::string(row.Tool) == "chattr") {
      std::printf("[   NOTE   ] row \"%s\" left out: this file system refuses it: %s\n", row.Name,
                  unavailable.c_str());
      continue;
    }
    ASSERT_EQ(unavailable, "");
    const auto check = [&] { return CarryAndCompare(old_file, new_file, row.ExpectedMode); };
    if (row.AsUser) {
      const test::TChildResult result = test::RunAsUser(check);
      ASSERT_TRUE(result.Ran) << result.Failure;
      EXPECT_EQ(result.Failure, "");
    } else {
      EXPECT_EQ(check(), "");
    }
  }
}

}  // namespace
}  // namespace vellumark
