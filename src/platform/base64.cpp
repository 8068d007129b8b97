/*
 * Encodes bytes as Base64 by resizing the output once to the exact final length, then filling it
 * in place: whole three-byte groups first, then one padded group for a one- or two-byte tail.
 */
#include "platform/base64.h"

namespace vellumark {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// Every started group of three bytes becomes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
size_t Base64Length(size_t size) { return (size + 2) / 3 * 4; }

void AppendBase64(std::string& out, const uint8_t* data, size_t size) {
  const size_t start = out.size();
  out.resize(start + Base64Length(size));
  char* p = out.data() + start;
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    p[0] = kAlphabet[v >> 18];
    p[1] = kAlphabet[(v >> 12) & 63];
    p[2] = kAlphabet[(v >> 6) & 63];
    p[3] = kAlphabet[v & 63];
    p += 4;
  }
  const size_t rest = size - i;
  if (rest == 0) return;
  // A one-byte tail "M" gives v = 0x4D0000, written "TQ=="; a two-byte tail keeps three characters
  // and one '='.
  const uint32_t v = uint32_t(data[i]) << 16 | (rest == 2 ? uint32_t(data[i + 1]) << 8 : 0);
  p[0] = kAlphabet[v >> 18];
  p[1] = kAlphabet[(v >> 12) & 63];
  p[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
  p[3] = '=';
}

}  // namespace vellumark
