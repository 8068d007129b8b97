#pragma once
// The one exception type the program raises for stream, file, format and
// writer failures: it carries the message that the user eventually sees.
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

namespace vellumark {

class TError : public std::runtime_error {
 public:
  explicit TError(const std::string& message) : std::runtime_error(message) {}
};

// A file that could not be opened, created, read, written or closed. The
// message is "<what> <path>: <reason>"; the path and the system's reason are
// kept apart too, for callers that word the failure their own way.
class TFileError : public TError {
 public:
  TFileError(const std::string& what, const std::string& path, const std::string& reason)
      : TError(what + " " + path + ": " + reason), path_(path), reason_(reason) {}
  const std::string& Path() const { return path_; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
};

// The message of a caught exception as the user reads it, for the places
// that must catch everything (a thread's body, a window's signal handler).
inline std::string ExceptionText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return "Not enough memory.";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unexpected error.";
  }
}

}  // namespace vellumark
