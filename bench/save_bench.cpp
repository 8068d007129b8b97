// What a save costs on the disk: a new file and a replacement of the user's
// own file through WriteWholeFile, for a small document and a large one; a
// set of small files in one folder committed together; and the folder's sync
// that puts a new name on the disk, alone. The scratch folder lies under the
// system's temporary folder (TMPDIR moves it to another disk); its file
// system is named in each benchmark's label, since the syncs cost what that
// file system makes them cost (tmpfs syncs nothing, a journalling file system
// commits its journal). A save waits for the disk rather than working, so
// every time is wall-clock time, and it varies from run to run with whatever
// else the disk is doing: compare runs made side by side.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/save_sink.h"
#include "platform/unique_fd.h"
#include "support/scratch_dir.h"

namespace {

using namespace vellumark;
namespace fs = std::filesystem;
constexpr size_t kSmall = 4 << 10;   // an SVG of a few parts
constexpr size_t kLarge = 8 << 20;   // a page with textures
constexpr int kSetSize = 64;         // an OBJ set with many textures

const std::string& Document(size_t size) {
  static std::string small, large;
  std::string& document = size == kSmall ? small : large;
  if (document.size() != size) {
    document.resize(size);
    for (size_t i = 0; i < size; ++i) document[i] = char('a' + (i * 7 + i / 4096) % 26);
  }
  return document;
}

// The file system a folder is on, by the name df -T gives it.
std::string FileSystemOf(const fs::path& folder) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) return "unknown file system";
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlay";
    case 0x6969: return "nfs";
    case 0x65735546: return "fuse";
  }
  char hex[32];
  std::snprintf(hex, sizeof hex, "file system 0x%lx", static_cast<unsigned long>(info.f_type));
  return hex;
}

void Report(benchmark::State& state, const test::TScratchDir& dir, size_t bytes_per_iteration) {
  state.SetLabel(FileSystemOf(dir.Path()));
  if (bytes_per_iteration != 0) state.SetBytesProcessed(int64_t(bytes_per_iteration) * state.iterations());
}

// A new file each time: the name is removed, untimed, before each save.
void BM_SaveNewFile(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  const std::string& document = Document(size);
  test::TScratchDir dir("save_bench_new");
  const std::string target = (dir.Path() / "page.svg").string();
  for (auto _ : state) {
    state.PauseTiming();
    ::unlink(target.c_str());
    state.ResumeTiming();
    WriteWholeFile(target, document.data(), document.size());
  }
  Report(state, dir, size);
}
BENCHMARK(BM_SaveNewFile)->ArgName("bytes")->Arg(kSmall)->Arg(kLarge)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The user's own file, replaced again and again.
void BM_SaveReplacingOwnFile(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  const std::string& document = Document(size);
  test::TScratchDir dir("save_bench_replace");
  const std::string target = (dir.Path() / "page.svg").string();
  WriteWholeFile(target, document.data(), document.size());
  for (auto _ : state) WriteWholeFile(target, document.data(), document.size());
  Report(state, dir, size);
}
BENCHMARK(BM_SaveReplacingOwnFile)
    ->ArgName("bytes")
    ->Arg(kSmall)
    ->Arg(kLarge)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// A set of small files in one folder, all finished before the first is put
// in place, then committed together: new files (0; the names are removed,
// untimed, before each set) or replacements of the same files (1).
void BM_SaveSetInOneFolder(benchmark::State& state) {
  const bool replacing = state.range(0) != 0;
  const std::string& document = Document(kSmall);
  test::TScratchDir dir(replacing ? "save_bench_set_replace" : "save_bench_set_new");
  std::vector<std::string> targets;
  for (int i = 0; i < kSetSize; ++i) {
    targets.push_back((dir.Path() / ("texture" + std::to_string(i) + ".png")).string());
  }
  if (replacing) {
    for (const std::string& target : targets) WriteWholeFile(target, document.data(), document.size());
  }
  for (auto _ : state) {
    if (!replacing) {
      state.PauseTiming();
      for (const std::string& target : targets) ::unlink(target.c_str());
      state.ResumeTiming();
    }
    std::vector<std::unique_ptr<TSaveSink>> sinks;
    std::vector<TSaveSink*> set;
    for (const std::string& target : targets) {
      sinks.push_back(std::make_unique<TSaveSink>(target));
      sinks.back()->Write(document.data(), document.size());
      sinks.back()->Finish();
      set.push_back(sinks.back().get());
    }
    CommitSaves(set);
  }
  Report(state, dir, size_t(kSetSize) * kSmall);
  state.counters["files"] = kSetSize;
}
BENCHMARK(BM_SaveSetInOneFolder)->ArgName("replacing")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// What a save's sync of its folder costs alone: a file written and synced
// without a name, as a save makes it, is linked into the folder (untimed),
// and only the folder's fsync is timed. Beside it, the fsync of a folder
// with nothing new in it, the least a sync can cost.
void BM_FolderSync(benchmark::State& state) {
  const bool after_new_name = state.range(0) != 0;
  const std::string& document = Document(kSmall);
  test::TScratchDir dir("save_bench_folder_sync");
  const TUniqueFd folder(::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    state.SkipWithError("cannot open the scratch folder");
    return;
  }
  int made = 0;
  for (auto _ : state) {
    if (after_new_name) {
      state.PauseTiming();
      const TUniqueFd file(::open(dir.Path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
      const std::string name = "new" + std::to_string(made++);
      const std::string proc_path = "/proc/self/fd/" + std::to_string(file.Get());
      if (!file || ::write(file.Get(), document.data(), document.size()) != ssize_t(document.size()) ||
          ::fsync(file.Get()) != 0 ||
          ::linkat(AT_FDCWD, proc_path.c_str(), folder.Get(), name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        state.SkipWithError("cannot make a new name in the scratch folder");
        break;
      }
      state.ResumeTiming();
    }
    if (::fsync(folder.Get()) != 0) {
      state.SkipWithError("cannot sync the scratch folder");
      break;
    }
  }
  Report(state, dir, 0);
}
BENCHMARK(BM_FolderSync)->ArgName("after_new_name")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
