#pragma once
// Memory figures of this process for the benchmarks, from /proc/self/status.
#include <malloc.h>

#include <fstream>
#include <string>

namespace vellumark::bench {

// A field of /proc/self/status in bytes: "VmRSS:" now, "VmHWM:" the peak since
// the last reset (writing 5 to clear_refs makes the kernel start the peak
// afresh from the current size).
inline long StatusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size())) * 1024;
  }
  return 0;
}
inline long CurrentBytes() { return StatusBytes("VmRSS:"); }
inline long PeakBytes() { return StatusBytes("VmHWM:"); }

// Gives freed heap memory back, starts the peak afresh and returns the size
// now: PeakBytes() minus it is what the code measured after it added.
inline long StartPeakMeasure() {
  malloc_trim(0);
  const long base = CurrentBytes();
  std::ofstream("/proc/self/clear_refs") << "5";
  return base;
}

}  // namespace vellumark::bench
