#pragma once
// Helpers of the save tests (save_sink_test.cpp, save_sink_process_test.cpp).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/save_sink.h"
#include "platform/unique_fd.h"
#include "support/as_user.h"
#include "support/test_tools.h"

namespace vellumark::test {

inline ino_t Inode(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

inline const char* WayName(ESaveWay way) {
  switch (way) {
    case ESaveWay::NewFile: return "NewFile";
    case ESaveWay::Replace: return "Replace";
    case ESaveWay::InPlace: return "InPlace";
    case ESaveWay::Stream: return "Stream";
  }
  return "?";
}

// A setting of the kernel's (/proc/sys/fs/NAME: a protection for sticky
// folders, the lease break time) at a value of the test's, for the length of
// a row or a test: set by root where it is set otherwise, and set back
// however the test ends. The setting is the whole machine's, so an advisory
// lock on a fixed file is held meanwhile, and two test runs on one machine
// take turns.
struct TSetting {
  const char* Name = nullptr;  // none: the row runs at whatever the machine has
  const char* Value = "";
};

class TKernelSetting {
 public:
  explicit TKernelSetting(const TSetting& setting) : path_(std::string("/proc/sys/fs/") + setting.Name) {
    const std::filesystem::path lock_path = std::filesystem::temp_directory_path() / "vellumark-kernel-settings.lock";
    lock_.Reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock_ || ::flock(lock_.Get(), LOCK_EX) != 0) {
      unavailable_ = "cannot lock " + lock_path.string() + ": " + std::strerror(errno);
      return;
    }
    old_ = ReadFile(path_);
    while (!old_.empty() && old_.back() == '\n') old_.pop_back();
    if (old_.empty()) {
      unavailable_ = "this kernel has no " + path_;
      return;
    }
    Set(setting.Value);
  }
  ~TKernelSetting() {
    if (changed_) WriteFile(path_, old_);
  }  // the lock goes with its descriptor
  TKernelSetting(const TKernelSetting&) = delete;
  TKernelSetting& operator=(const TKernelSetting&) = delete;

  // Sets the setting to value while the lock is held (Unavailable() says
  // where it cannot be).
  void Set(const std::string& value) {
    if (ReadFile(path_) == value + "\n") return;
    if (!RunningAsRoot()) {
      unavailable_ = path_ + " is " + old_ + ", and only root can set it to " + value;
      return;
    }
    WriteFile(path_, value);
    changed_ = true;
    if (ReadFile(path_) != value + "\n") unavailable_ = "cannot set " + path_;
  }

  const std::string& Unavailable() const { return unavailable_; }

 private:
  std::string path_;
  TUniqueFd lock_;
  std::string old_;
  bool changed_ = false;
  std::string unavailable_;
};

// A folder made append-only (chattr +a: it takes new names but lets none
// go) for as long as this lives, and made ordinary again however the test
// ends, so that the scratch folder can be removed. Only root may set the
// flag.
class TAppendOnlyFolder {
 public:
  explicit TAppendOnlyFolder(const std::filesystem::path& folder) : folder_(folder) {
    if (!RunningAsRoot()) {
      unavailable_ = "only root may make a folder append-only";
      return;
    }
    tried_ = true;
    const TCommandResult result = RunCommand("chattr +a " + Q(folder_) + " 2>&1");
    if (result.Status != 0) unavailable_ = "cannot make the folder append-only: " + result.Output;
  }
  ~TAppendOnlyFolder() {
    if (tried_) RunCommand("chattr -a " + Q(folder_) + " 2>&1");
  }
  TAppendOnlyFolder(const TAppendOnlyFolder&) = delete;
  TAppendOnlyFolder& operator=(const TAppendOnlyFolder&) = delete;

  // Why the folder could not be made append-only; empty when it was.
  const std::string& Unavailable() const { return unavailable_; }

 private:
  std::filesystem::path folder_;
  bool tried_ = false;
  std::string unavailable_;
};

// The message of the TFileError that action raises, or what happened instead.
inline std::string FileErrorText(const std::function<void()>& action) {
  try {
    action();
  } catch (const TFileError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("not a TFileError: ") + e.what();
  }
  return "no error";
}

// For a check run as a new program (EXPECT_EXIT): writes the failure to
// standard error and ends the process, with 0 when check found nothing wrong.
[[noreturn]] inline void ExitWithOutcome(const std::function<std::string()>& check) {
  std::string failure;
  try {
    failure = check();
  } catch (const std::exception& e) {
    failure = std::string("unexpected exception: ") + e.what();
  }
  if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
  std::_Exit(failure.empty() ? 0 : 1);
}

}  // namespace vellumark::test
