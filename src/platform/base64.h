#pragma once
// Base64 text (RFC 4648, standard alphabet, '=' padding, no line breaks).
#include <cstddef>
#include <cstdint>
#include <string>

namespace vellumark {

// Length of the Base64 text of size bytes.
size_t Base64Length(size_t size);
// Appends the Base64 text of the size bytes at data to out.
void AppendBase64(std::string& out, const uint8_t* data, size_t size);

}  // namespace vellumark
