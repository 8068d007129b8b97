#pragma once
// Internal to the save (save_sink, save_target, temporary_file): why a save
// failed, as an errno or as one of the save's own reasons below, and the
// text the user reads for it (ReasonText; a TFileError keeps that text as
// its Reason()).
#include <cstring>
#include <string>

namespace vellumark::save {

// The save's own reasons, negative so that they never meet an errno:
// - kEnding: the program is ending, and refuses every later create and
//   commit (DiscardUnfinishedFiles);
// - kNoReader: a FIFO had no reader (ENXIO alone reads "No such device or
//   address");
// - kSwappedDuringOpen: between the save's first open and its look at the
//   folder entry, the target's name came to lead elsewhere than to the file
//   that open reached. The save is refused at its start.
// - kNotCarried: a replacing file cannot take what the old file has;
// - kOldFileLostItsName: at the commit, the old file's name holds another
//   file. The save then falls back to writing the old file in place.
inline constexpr int kEnding = -1;
inline constexpr int kNoReader = -2;
inline constexpr int kSwappedDuringOpen = -3;
inline constexpr int kNotCarried = -4;
inline constexpr int kOldFileLostItsName = -5;

inline std::string ReasonText(int error_number) {
  switch (error_number) {
    case kEnding: return "the program is ending";
    case kNoReader: return "No program is reading from this FIFO";
    case kSwappedDuringOpen: return "the name was changed to lead elsewhere while the save was opening it";
    case kNotCarried: return "the new file cannot take what the old one has";
    case kOldFileLostItsName: return "the old file's name holds another file now";
    default: return std::strerror(error_number);
  }
}

}  // namespace vellumark::save
