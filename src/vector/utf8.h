#pragma once
// Strict UTF-8 decoding: shortest forms only, no surrogates, nothing past
// U+10FFFF.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellumark {

// Length in bytes of the valid UTF-8 sequence at the start of text (1 to 4),
// storing its code point in *code_point; 0 when text is empty or starts with
// an invalid or cut-off sequence.
size_t DecodeUtf8(std::string_view text, uint32_t* code_point);

bool IsValidUtf8(std::string_view text);

// Appends text with every byte that does not start a valid sequence replaced
// by U+FFFD; valid sequences are copied as they are.
void AppendValidUtf8(std::string& out, std::string_view text);

// Appends the UTF-8 form of a code point (callers pass valid scalar values).
void AppendUtf8(std::string& out, uint32_t code_point);

// U+FFFD, the replacement character, in UTF-8.
inline constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";

}  // namespace vellumark
