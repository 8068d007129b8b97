#pragma once
// The one exception type the program raises for stream, file, format and
// writer failures: it carries the message that the user eventually sees.
#include <stdexcept>
#include <string>

namespace vellumark {

class TError : public std::runtime_error {
 public:
  explicit TError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace vellumark
