#pragma once
// Helpers shared by tests of several areas: files, a scratch folder per test,
// and running the external programs used as oracles.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace vellumark::test {

// A real model file from the shared samples folder. Tests that use one skip
// with a message when it is absent: VM_SKIP_WITHOUT_SAMPLE(path).
inline std::string SamplePath(const std::string& name) { return std::string(VM_SHARED_DIR) + "/samples/" + name; }
#define VM_SKIP_WITHOUT_SAMPLE(path) \
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "sample file " << (path) << " is absent"

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// piece written count times in a row.
inline std::string Repeat(const std::string& piece, size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Quotes a path for the shell.
inline std::string Q(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct TCommandResult {
  int Status = -1;     // exit code; -1 when the command did not exit normally
  std::string Output;  // its standard output
};

// Runs a shell command; add "2>&1" to the command to capture errors too.
inline TCommandResult RunCommand(const std::string& command) {
  TCommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.Output.append(buffer, n);
  const int status = ::pclose(pipe);
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline bool HaveTool(const std::string& name) {
  return RunCommand("command -v " + name + " >/dev/null 2>&1").Status == 0;
}

#define VM_REQUIRE_TOOL(name) \
  if (!::vellumark::test::HaveTool(name)) GTEST_SKIP() << name " is not installed (scripts/setup installs it)"

// A folder of its own for each test, removed afterwards.
class TScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    scratch_ = std::make_unique<TScratchDir>(name);
    dir_ = scratch_->Path();
  }
  void TearDown() override { scratch_.reset(); }

  size_t FileCount() const { return Listing().size(); }
  // File names in the folder, sorted.
  std::vector<std::string> Listing() const { return scratch_->Listing(); }

  fs::path dir_;

 private:
  std::unique_ptr<TScratchDir> scratch_;
};

}  // namespace vellumark::test
