#pragma once
// Internal to the save: a place in a folder, held as the folder's
// descriptor and a name in it, so that what is done there later does not
// depend on the path that led to it.
#include <string>

#include "platform/unique_fd.h"

namespace vellumark::save {

struct TEntry {
  TUniqueFd Folder;  // none: the entry is unknown, or the file has none (a pipe)
  std::string Name;
};

}  // namespace vellumark::save
