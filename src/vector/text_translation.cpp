#include "vector/text_translation.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <strings.h>

#include "vector/utf8.h"

namespace vellumark {
namespace {

// Windows-1252, the Western code page of Windows, where models are made. It
// is ISO-8859-1 but for 0x80-0x9F, which hold printable characters instead of
// control codes, so every printable ISO-8859-1 character stays the same;
// web browsers read text labelled ISO-8859-1 this way too. The code page
// leaves five bytes undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D): they keep the
// control codes ISO-8859-1 gives them. glibc's iconv refuses those five, so
// the table below reads the code page: every byte is one character, and the
// reading works where iconv has no code page modules.
constexpr const char* kWindowsLatin = "CP1252";
constexpr uint16_t kWindowsLatinHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

// glibc's CP932 is Microsoft's Shift-JIS: 0x5C stays '\', 0x7E stays '~', and
// the NEC and IBM extension characters are there.
constexpr const char* kShiftJis = "CP932";

class TIconv {
 public:
  TIconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~TIconv() {
    if (Valid()) iconv_close(cd_);
  }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return cd_; }

 private:
  iconv_t cd_;
};

bool CodesetIsKnown(const std::string& codeset) { return TIconv("UTF-8", codeset.c_str()).Valid(); }

bool IsWindowsLatin(const char* codeset) {
  return strcasecmp(codeset, kWindowsLatin) == 0 || strcasecmp(codeset, "WINDOWS-1252") == 0;
}

std::string WindowsLatinToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    AppendUtf8(out, byte >= 0x80 && byte < 0xA0 ? kWindowsLatinHigh[byte - 0x80] : byte);
  }
  return out;
}

// Converts text from an iconv code set to UTF-8. A sequence the code set
// does not allow becomes U+FFFD and conversion resumes unit bytes later (2
// for UTF-16, so the rest stays aligned); a sequence cut off by the end of
// the text becomes one U+FFFD. Windows-1252 goes through the table above, and
// so does text in a code set iconv does not know: it is then read in the code
// page models are most often written in.
std::string ConvertToUtf8(std::string_view text, const char* from, size_t unit = 1) {
  if (IsWindowsLatin(from)) return WindowsLatinToUtf8(text);
  TIconv converter("UTF-8", from);
  if (!converter.Valid()) return WindowsLatinToUtf8(text);
  std::string out;
  out.resize(text.size() * 3 + 16);
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  size_t used = 0;
  auto append_replacement = [&] {
    out.resize(used);
    out += kUtf8Replacement;
    used = out.size();
    out.resize(used + in_left * 3 + 16);
  };
  // Once the input is used up, one call with no input flushes what a
  // stateful code set still holds.
  bool flushing = in_left == 0;
  for (;;) {
    char* out_ptr = out.data() + used;
    size_t out_left = out.size() - used;
    const size_t result = flushing ? iconv(converter.Get(), nullptr, nullptr, &out_ptr, &out_left)
                                   : iconv(converter.Get(), &in, &in_left, &out_ptr, &out_left);
    used = out.size() - out_left;
    if (result != static_cast<size_t>(-1)) {
      if (flushing) break;
      flushing = in_left == 0;
      continue;
    }
    if (errno == E2BIG) {
      out.resize(out.size() * 2 + 16);
      continue;
    }
    if (flushing) break;  // nothing more can come out
    if (errno == EINVAL) {
      in_left = 0;
    } else {
      const size_t skip = std::min(unit, in_left);
      in += skip;
      in_left -= skip;
    }
    append_replacement();
    flushing = in_left == 0;
  }
  out.resize(used);
  // glibc's UTF-8 decoder lets through forms that are not UTF-8 (five- and
  // six-byte sequences, values past U+10FFFF), and a code set name may alias
  // it; whatever the converter gives, only valid UTF-8 leaves here.
  if (!IsValidUtf8(out)) {
    std::string valid;
    AppendValidUtf8(valid, out);
    return valid;
  }
  return out;
}

// Appends run, valid UTF-8, in the converter's code set; a character the
// code set cannot hold becomes one '?'.
void AppendFromUtf8(const TIconv& converter, std::string_view run, std::string& out) {
  char* in = const_cast<char*>(run.data());
  size_t in_left = run.size();
  size_t room = in_left * 2 + 16;
  // Once the input is used up, one call with no input flushes what a
  // stateful code set still holds.
  for (bool flushing = false;;) {
    const size_t used = out.size();
    out.resize(used + room);
    char* out_ptr = out.data() + used;
    size_t out_left = room;
    const size_t result = flushing ? iconv(converter.Get(), nullptr, nullptr, &out_ptr, &out_left)
                                   : iconv(converter.Get(), &in, &in_left, &out_ptr, &out_left);
    const int error = errno;
    out.resize(used + room - out_left);
    if (result != static_cast<size_t>(-1)) {
      if (flushing) return;
      flushing = true;
    } else if (error == E2BIG) {
      room *= 2;
    } else if (flushing) {
      return;
    } else {
      // The run is valid, so the converter stopped at a character that the
      // code set lacks; go on after it.
      uint32_t code_point = 0;
      const size_t length = std::max<size_t>(1, DecodeUtf8(std::string_view(in, in_left), &code_point));
      in += length;
      in_left -= length;
      out += '?';
    }
  }
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool SameCodeset(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// ISO-8859-1 however spelt ("ISO-8859-1", "iso88591", "LATIN1"): a locale that
// names it gets Windows-1252 too, which reads every printable character of it
// the same.
bool IsLatin1(const std::string& codeset) {
  std::string plain;
  for (const char c : codeset) {
    if (c != '-' && c != '_') plain += c;
  }
  return SameCodeset(plain, "ISO88591") || SameCodeset(plain, "LATIN1") || SameCodeset(plain, "L1");
}

std::string GuessAndConvert(const std::string& s, const TTextLocale& locale) {
  if (s.empty()) return s;
  const std::string_view text(s);
  if (StartsWith(text, "\xEF\xBB\xBF")) {
    std::string out;
    AppendValidUtf8(out, text.substr(3));
    return out;
  }
  if (StartsWith(text, "\xFF\xFE")) return ConvertToUtf8(text.substr(2), "UTF-16LE", 2);
  if (StartsWith(text, "\xFE\xFF")) return ConvertToUtf8(text.substr(2), "UTF-16BE", 2);
  if (IsValidUtf8(text)) return s;
  return ConvertToUtf8(text, locale.FallbackCodeset().c_str());
}

}  // namespace

TTextLocale TTextLocale::FromName(const std::string& locale_name) {
  if (locale_name.empty() || locale_name == "C" || locale_name == "POSIX") return TTextLocale(kWindowsLatin);
  std::string codeset;
  if (locale_t loc = newlocale(LC_CTYPE_MASK, locale_name.c_str(), static_cast<locale_t>(0))) {
    codeset = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
  } else {
    // Not installed here: take the code set the name gives, as in
    // "ja_JP.eucJP@modifier".
    const size_t dot = locale_name.find('.');
    if (dot != std::string::npos) codeset = locale_name.substr(dot + 1, locale_name.find('@', dot) - dot - 1);
  }
  if (codeset.empty() || SameCodeset(codeset, "UTF-8") || SameCodeset(codeset, "UTF8") ||
      SameCodeset(codeset, "ANSI_X3.4-1968") || IsLatin1(codeset) || IsWindowsLatin(codeset.c_str()) ||
      !CodesetIsKnown(codeset)) {
    return TTextLocale(kWindowsLatin);
  }
  return TTextLocale(codeset);
}

const TTextLocale& TTextLocale::Process() {
  static const TTextLocale locale = [] {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(variable);
      if (value != nullptr && *value != '\0') return FromName(value);
    }
    return FromName("C");
  }();
  return locale;
}

const std::string& TTextTable::Lookup(const std::string& key) const {
  static const std::string empty;
  const auto it = items_.find(key);
  return it == items_.end() ? empty : it->second;
}

std::string ToUtf8(const std::string& s, const std::string& codepage, const TTextLocale& locale) {
  if (codepage == kShiftJisCodepage) return ConvertToUtf8(s, kShiftJis);
  return GuessAndConvert(s, locale);
}

std::string FromUtf8(std::string_view text, const char* codeset) {
  const TIconv converter(codeset, "UTF-8");
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    // The longest run of valid UTF-8 from here, then the byte that ends it.
    size_t end = at;
    uint32_t code_point = 0;
    for (size_t length; (length = DecodeUtf8(text.substr(end), &code_point)) != 0;) end += length;
    const std::string_view run = text.substr(at, end - at);
    if (converter.Valid()) {
      AppendFromUtf8(converter, run, out);
    } else {
      for (size_t i = 0, length = 0; i < run.size(); i += length) {
        length = DecodeUtf8(run.substr(i), &code_point);
        out += code_point < 0x80 ? static_cast<char>(code_point) : '?';
      }
    }
    if (end < text.size()) {
      out += '?';
      ++end;
    }
    at = end;
  }
  return out;
}

std::unique_ptr<TTextTable> BuildTextTable(const TPdoStructure& pdo, const TTextLocale& locale) {
  auto table = std::make_unique<TTextTable>();
  const std::string& codepage = pdo.Header.Codepage;
  auto add_translation = [&](const std::string& s) { table->Store(s, ToUtf8(s, codepage, locale)); };
  for (const TPdoTextBlock& block : pdo.TextBlocks) {
    for (const std::string& line : block.Lines) add_translation(line);
  }
  return table;
}

}  // namespace vellumark
