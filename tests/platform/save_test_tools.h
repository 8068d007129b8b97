#pragma once
// Helpers of the save tests (save_sink_test.cpp, save_sink_process_test.cpp).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/save_sink.h"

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
