// Model text of any bytes through the translation to UTF-8 and into an SVG
// text element: the result is always valid UTF-8, and the element never
// carries a character that would break the XML. Where the guess falls back
// to Windows-1252, every byte is one character: the same one as in
// ISO-8859-1 outside 0x80-0x9F and for the five bytes the code page leaves
// undefined, one beyond Latin-1 for the others. The same bytes taken as
// UTF-8 into the PDF fonts' code pages: never more than two bytes a
// character, ASCII unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/byte_stream.h"
#include "vector/svg_writer.h"
#include "vector/text_translation.h"
#include "vector/utf8.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// No raw markup characters and no character XML forbids.
void RequireXmlSafe(const std::string& text) {
  Require(vellumark::IsValidUtf8(text));
  std::string_view rest(text);
  uint32_t cp = 0;
  while (!rest.empty()) {
    const size_t n = vellumark::DecodeUtf8(rest, &cp);
    rest.remove_prefix(n);
    Require(cp != '<' && cp != '>');
    Require(cp >= 0x20 || cp == 0x09 || cp == 0x0A || cp == 0x0D);
    Require(cp != 0xFFFE && cp != 0xFFFF);
  }
}

// utf8 is text read as Windows-1252.
void RequireWindowsLatin(const std::string& text, const std::string& utf8) {
  std::string_view rest(utf8);
  for (const char c : text) {
    uint32_t cp = 0;
    const size_t n = vellumark::DecodeUtf8(rest, &cp);
    Require(n != 0);
    rest.remove_prefix(n);
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80 || byte >= 0xA0) {
      Require(cp == byte);
    } else if (byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D) {
      Require(cp == byte);  // left undefined by the code page
    } else {
      Require(cp >= 0x100 && cp != 0xFFFD);
    }
  }
  Require(rest.empty());
}

bool StartsWithByteOrderMark(const std::string& text) {
  for (const char* mark : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"}) {
    if (text.rfind(mark, 0) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellumark;
  // Size limit: texts of up to 4 KiB.
  if (size == 0 || size > 4096) return 0;
  static const TTextLocale locales[] = {TTextLocale::FromName("C"), TTextLocale::FromName("ja_JP.eucJP"),
                                        TTextLocale::FromName("ru_RU.KOI8-R"), TTextLocale::FromName("zh_CN.GB18030")};
  static const char* const labels[] = {"Sfhit-JIS", "", "Shift-JIS"};
  const uint8_t selector = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  const size_t label = selector % 3, locale = (selector / 3) % 4;
  const std::string utf8 = ToUtf8(text, labels[label], locales[locale]);
  Require(IsValidUtf8(utf8));
  // The C locale falls back to Windows-1252.
  if (label != 0 && locale == 0 && !IsValidUtf8(text) && !StartsWithByteOrderMark(text)) {
    RequireWindowsLatin(text, utf8);
  }

  for (const char* codeset : {"CP932", "CP1252"}) {
    const std::string narrow = FromUtf8(text, codeset);
    Require(narrow.size() <= 2 * text.size());
    for (size_t i = 0; i < text.size() && i < narrow.size(); ++i) {
      if (static_cast<uint8_t>(text[i]) >= 0x80) break;
      Require(narrow[i] == text[i]);
    }
  }

  std::string escaped;
  AppendXmlText(escaped, text);
  RequireXmlSafe(escaped);

  TSvgWriter writer;
  writer.AddLayer("texts");
  writer.SelectLayer(0);
  writer.DrawText(1, 2, text, 3);
  TMemoryStream stream;
  writer.WriteDocument(stream);
  Require(IsValidUtf8(stream.AsString()));
  return 0;
}
