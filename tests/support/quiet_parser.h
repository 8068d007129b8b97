#pragma once
// A reader for tests and fuzz targets that expect broken files: format-error
// messages are kept instead of being printed to standard output.
#include <string>
#include <vector>

#include "pdo/pdo_format.h"

namespace vellumark::test {

class TQuietParser : public TPdoParser {
 public:
  TQuietParser() : TPdoParser(false) {}
  void Error(const std::string& msg) override { Errors.push_back(msg); }
  std::vector<std::string> Errors;
};

}  // namespace vellumark::test
