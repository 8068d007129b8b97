#pragma once
// Turns the model's text-block lines, stored in whatever code page the model
// file was written in, into the UTF-8 that both vector writers put into their
// documents, and UTF-8 into the code pages of the PDF writer's fonts.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "pdo/pdo_common.h"

namespace vellumark {

// The code page label with which the model header marks Shift-JIS text,
// spelled as the model files spell it.
inline constexpr std::string_view kShiftJisCodepage = "Sfhit-JIS";

// Where text in no recognisable encoding is taken from: the code page of a
// locale, or Windows-1252 (Western Windows, where models are made) where that
// locale is UTF-8, ISO-8859-1 or the C locale or names a code set iconv does
// not know.
class TTextLocale {
 public:
  // The process's locale as the environment names it (LC_ALL, LC_CTYPE,
  // LANG), read once on first use.
  static const TTextLocale& Process();
  // A locale given by name, e.g. "ja_JP.eucJP", "de_DE.UTF-8" or "C".
  static TTextLocale FromName(const std::string& locale_name);

  // The iconv name of the code page assumed for text that is neither valid
  // UTF-8 nor marked by a byte-order mark: "CP1252" for Windows-1252.
  const std::string& FallbackCodeset() const { return codeset_; }

 private:
  explicit TTextLocale(std::string codeset) : codeset_(std::move(codeset)) {}
  std::string codeset_;
};

// The translation table: source string, compared byte for byte, to its UTF-8
// form.
class TTextTable {
 public:
  // Stores value under key, replacing what was there.
  void Store(const std::string& key, std::string value) { items_[key] = std::move(value); }
  // The value stored under key; the empty string when there is none.
  const std::string& Lookup(const std::string& key) const;
  size_t Count() const { return items_.size(); }

 private:
  std::unordered_map<std::string, std::string> items_;
};

// The UTF-8 form of s. With the label "Sfhit-JIS" s is decoded as Shift-JIS
// (code page 932); otherwise the encoding is guessed from s alone: empty stays
// empty, a UTF-8 or UTF-16 byte-order mark selects that encoding, valid UTF-8
// stays unchanged, and anything else is taken to be in the locale's code
// page. A byte sequence that is not valid in the chosen encoding becomes
// U+FFFD and the conversion goes on; in Windows-1252 every byte is valid, the
// five the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) becoming
// the control characters of the same numbers, as in ISO-8859-1. Never fails.
std::string ToUtf8(const std::string& s, const std::string& codepage,
                   const TTextLocale& locale = TTextLocale::Process());

// text, UTF-8, in the code set that iconv calls codeset (e.g. "CP932",
// "CP1252"), whatever the process locale. A character the code set cannot
// hold, and a byte that does not start a valid UTF-8 sequence, each become
// one '?'; with a code set iconv does not know, every character but ASCII
// does. Never fails.
std::string FromUtf8(std::string_view text, const char* codeset);

// Every line of every text block of the model, stored under its source bytes.
std::unique_ptr<TTextTable> BuildTextTable(const TPdoStructure& pdo,
                                           const TTextLocale& locale = TTextLocale::Process());

}  // namespace vellumark
