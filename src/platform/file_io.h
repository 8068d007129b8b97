#pragma once
// Files are opened only at the edge: read whole here, and written through
// the save sink (save_sink.h); everything else reads and writes memory and
// sinks.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"

namespace vellumark {

// Reads a whole file; raises TFileError "Cannot open file <path>: <reason>"
// or "Cannot read file <path>: <reason>".
std::vector<uint8_t> ReadWholeFile(const std::string& path);

}  // namespace vellumark
