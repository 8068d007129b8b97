#pragma once
// Internal to the save: the new file a save writes before it takes the
// target's place, and the registry of those that have a name meanwhile.
//
// A temporary file is made without a name (O_TMPFILE) in the folder it
// belongs in, so that a kill leaves nothing behind. It gets a name only when
// it is placed: a new file is linked under the target's name, never taking
// it from another file; a replacing file is linked under a hidden name
// (".NAME.vellumark-XXXXXX") and at once renamed over the old file, the one
// step that replaces a file whole, where the target's name still holds the
// old file (looked at between the two: save_target.h, step 5). Only that
// moment between the link and the rename leaves a name a kill can leave.
//
// Where the file system has no unnamed files (FUSE and network file systems,
// vfat), the file is made under a hidden name from the start, and a kill
// leaves that name. Such names are listed in a registry, so that a program
// that ends while saves run on other threads removes them
// (DiscardUnfinishedFiles); the same registry closes the gate on every later
// create and commit.
#include <sys/stat.h>
#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/folder_entry.h"
#include "platform/save_reasons.h"
#include "platform/unique_fd.h"

namespace vellumark::save {

class TTemporaryFile {
 public:
  TTemporaryFile() = default;
  ~TTemporaryFile() { Discard(); }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  // Makes the file in entry's folder and keeps entry. Where it must have a
  // name, it is named after entry's name and made with named_mode, if
  // may_name allows (a folder that allows no removal would keep the name for
  // good). 0, or the errno of the failure (nothing kept).
  int Create(TEntry entry, bool may_name, mode_t named_mode);
  // Puts the file at its entry: without replaced, gives it the entry's
  // name, never taking it from another file; with replaced (the old file's
  // status), renames it over the entry where that still holds the old file.
  // 0, or the errno of the failure, kOldFileLostItsName or kEnding (the
  // file stays where it was). A placed file keeps its entry until
  // Discard(), so that its folder can still be synced.
  int Place(const struct stat* replaced);
  // Closes and removes the file unless it is placed, and lets the entry go.
  void Discard() noexcept;

  int Fd() const { return fd_.Get(); }
  const TEntry& Entry() const { return entry_; }

 private:
  TEntry entry_;
  TUniqueFd fd_;
  std::string hidden_;  // the file's name in the entry's folder; empty: none
};

// The named temporary files of the saves under way, and the gate that an
// ending program closes on every later create and commit. The lock is taken
// only inside these methods, each for its own length, and no caller holds
// it. What runs under it never takes it again: the actions RunUnlessEnding
// is given, and the rename in Place, with the test hook that comes right
// before a replacing rename (SetTestHook, save_target.h), which therefore
// must not save.
class TUnfinishedFiles {
 public:
  static TUnfinishedFiles& Get();

  // Creates a file under a hidden name after name in folder and lists it:
  // its descriptor and name, or -1 and the errno (or kEnding) in error.
  int Create(int folder, const std::string& name, mode_t mode, std::string& hidden, int& error);
  // Gives the listed file name in folder and unlists it, as
  // TTemporaryFile::Place does: 0, the errno of the failure,
  // kOldFileLostItsName, or kEnding when a program that ends has removed it.
  int Place(int folder, const std::string& hidden, const std::string& name, const struct stat* replaced) noexcept;
  // Removes and unlists the file unless a program that ends has done so.
  void Discard(int folder, const std::string& hidden) noexcept;

  // Runs action, which returns an errno or 0, unless the program is ending
  // (kEnding then). An ending program waits until it is done, so that what
  // it puts in place is whole.
  template <class TAction>
  int RunUnlessEnding(TAction&& action) noexcept {
    std::lock_guard<std::mutex> lock(lock_);
    return ending_ ? kEnding : action();
  }
  bool Ending() noexcept;
  // Removes every listed file and refuses every later create and commit.
  void End() noexcept;

 private:
  struct TListed {
    int Folder;
    std::string Name;
  };
  TUnfinishedFiles() = default;
  std::vector<TListed>::iterator Find(int folder, const std::string& name) noexcept;
  void Unlist(std::vector<TListed>::iterator found) noexcept;

  std::mutex lock_;
  std::vector<TListed> paths_;
  bool ending_ = false;
};

}  // namespace vellumark::save
