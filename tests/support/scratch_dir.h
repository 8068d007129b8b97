#pragma once
// A folder of its own under the system's temporary folder, removed with the
// object. Without GoogleTest, so that the benchmarks can use it too.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace vellumark::test {

class TScratchDir {
 public:
  // The folder's name holds the process id, so parallel runs do not meet.
  explicit TScratchDir(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / ("vm_" + std::to_string(::getpid()) + "_" + name)) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }

  // File names in the folder, sorted.
  std::vector<std::string> Listing() const { return ListingOf(path_); }
  static std::vector<std::string> ListingOf(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace vellumark::test
