/*
 * Decodes UTF-8 strictly and encodes code points. DecodeUtf8 is the one decoder here: IsValidUtf8
 * and AppendValidUtf8 walk the text sequence by sequence through it, and where it returns 0 the
 * first stops with false and the second writes U+FFFD.
 */
#include "vector/utf8.h"

namespace vellumark {

size_t DecodeUtf8(std::string_view text, uint32_t* code_point) {
  if (text.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char b0 = p[0];
  if (b0 < 0x80) {
    *code_point = b0;
    return 1;
  }
  size_t length;
  uint32_t cp;
  // Bounds of the second byte narrow the ranges that would otherwise give
  // overlong forms, surrogates or values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they only start overlong two-byte forms; e.g. 0xC3 0xA9
  // gives (0x03 << 6) | 0x29 = 0xE9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of text returns 0, so it counts as invalid and no byte past the
  // end is read.
  if (text.size() < length) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[i] & 0x3F);
  }
  *code_point = cp;
  return length;
}

bool IsValidUtf8(std::string_view text) {
  uint32_t cp;
  while (!text.empty()) {
    const size_t n = DecodeUtf8(text, &cp);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

void AppendValidUtf8(std::string& out, std::string_view text) {
  uint32_t cp;
  while (!text.empty()) {
    const size_t n = DecodeUtf8(text, &cp);
    if (n == 0) {
      out += kUtf8Replacement;
      // Only one byte is skipped, so the next byte is tried as a new sequence start and each bad
      // byte gets its own U+FFFD.
      text.remove_prefix(1);
    } else {
      out += text.substr(0, n);
      text.remove_prefix(n);
    }
  }
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

}  // namespace vellumark
