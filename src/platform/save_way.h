#pragma once
// The way a save goes (save_sink.h says what each does), and its choice from
// what the save finds at its target: policy, apart from the checks that keep
// a save to its target (save_target.h).
#include <sys/stat.h>

namespace vellumark {

enum class ESaveWay { NewFile, Replace, InPlace, Stream };

namespace save {

// What a save finds at its target, before it makes anything.
struct TSaveTargetFacts {
  bool Exists = false;            // the kernel opened a file at the target
  bool Regular = false;           // that file is a regular file (not a FIFO or a device)
  bool OwnedWithOneLink = false;  // the saving user's own file, with no second name
  bool Renamable = false;         // its folder entry is known, and the folder lets the user rename over it
};

ESaveWay ChooseSaveWay(const TSaveTargetFacts& facts) noexcept;

// Whether a file is the saving user's own (IsSavingUser: never an owner
// shown as the overflow user) with no second name: only such a file can be
// replaced by a rename that changes nothing but its content.
bool OwnedWithOneLink(const struct stat& st) noexcept;

// Whether the user may rename over a name in folder: it may be written, and
// it is neither append-only nor immutable (which allow no removal). Flags
// that cannot be read count as none.
bool FolderAllowsRename(int folder) noexcept;

}  // namespace save
}  // namespace vellumark
