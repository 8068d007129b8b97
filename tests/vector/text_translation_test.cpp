/*
 * Tests conversion of stored text to UTF-8 and back. ToUtf8 takes a code page label and a
 * TTextLocale; the cases show the label selecting Shift-JIS only when it matches exactly, and
 * otherwise a guess among a byte order mark, valid UTF-8 and the locale's fallback code set.
 * TTextLocale derives that fallback from a locale name, and Process reads the process locale once.
 * BuildTextTable converts every distinct line of a model into a TTextTable for lookup, and
 * FromUtf8 converts UTF-8 to a named code set through iconv, putting '?' where text cannot be
 * held.
 */
#include "vector/text_translation.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cerrno>
#include <clocale>

#include "support/test_tools.h"
#include "vector/utf8.h"

namespace vellumark {
namespace {

using test::Repeat;

// One ToUtf8 case: the label, the locale whose code set the guess falls back to, the input bytes
// and the expected UTF-8.
struct TTranslationCase {
  const char* Name;
  std::string Codepage;
  std::string Locale;  // locale name the guess falls back to
  std::string Source;
  std::string Expected;
};

// Lets gtest print the case name instead of raw input bytes.
void PrintTo(const TTranslationCase& c, std::ostream* os) { *os << c.Name; }

class ToUtf8Test : public ::testing::TestWithParam<TTranslationCase> {};

TEST_P(ToUtf8Test, Converts) {
  const TTranslationCase& c = GetParam();
  const std::string result = ToUtf8(c.Source, c.Codepage, TTextLocale::FromName(c.Locale));
  EXPECT_EQ(result, c.Expected);
  // Every result must be valid UTF-8 whatever the input, bad bytes included.
  EXPECT_TRUE(IsValidUtf8(result));
}

// The label whose exact spelling selects Shift-JIS in the cases below; other spellings fall to the
// guess.
const std::string kSjis = "Sfhit-JIS";
// The replacement character's UTF-8 bytes, written where input could not be converted.
const std::string kReplacement = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, ToUtf8Test,
    ::testing::Values(
        // Shift-JIS as Microsoft's code page 932: backslash and tilde stay
        // ASCII, the NEC and IBM extensions and half-width katakana are there.
        TTranslationCase{"ShiftJisNihonBackslash", kSjis, "C", "\x93\xFA\x96\x7B\x5C", "日本\\"},
        TTranslationCase{"ShiftJisTilde", kSjis, "C", "a~b", "a~b"},
        TTranslationCase{"ShiftJisNecCircledOne", kSjis, "C", "\x87\x40", "①"},
        TTranslationCase{"ShiftJisIbmExtension", kSjis, "C", "\xFA\x40", "ⅰ"},
        TTranslationCase{"ShiftJisHalfWidthKatakana", kSjis, "C", "\xB1\xB2", "ｱｲ"},
        TTranslationCase{"ShiftJisEmpty", kSjis, "C", "", ""},
        TTranslationCase{"ShiftJisBadSequenceGoesOn", kSjis, "C", "\x93\xFA\x81\x7F\x96\x7B", "日" + kReplacement + "\x7F本"},
        TTranslationCase{"ShiftJisCutOffAtTheEnd", kSjis, "C", "a\x93", "a" + kReplacement},
        // The label is matched exactly: any other spelling takes the guess.
        TTranslationCase{"OtherSpellingGuesses", "Shift-JIS", "C", "\x93\xFA", "\u201c\u00fa"},
        TTranslationCase{"LowerCaseLabelGuesses", "sfhit-jis", "C", "caf\xC3\xA9", "café"},
        TTranslationCase{"EmptyLabelEmptyText", "", "C", "", ""},
        TTranslationCase{"AsciiUnchanged", "", "ja_JP.eucJP", "Plain text 123 ~\\", "Plain text 123 ~\\"},
        TTranslationCase{"ValidUtf8Unchanged", "windows-1252", "de_DE.ISO-8859-1", "日本 café", "日本 café"},
        TTranslationCase{"Utf8ByteOrderMark", "", "C", "\xEF\xBB\xBF" "café", "café"},
        TTranslationCase{"Utf8ByteOrderMarkWithBadBytes", "", "C", "\xEF\xBB\xBF" "a\xFF", "a" + kReplacement},
        // Five-byte forms and values past U+10FFFF are not UTF-8, whichever
        // way they come in.
        TTranslationCase{"Utf8ByteOrderMarkWithFiveByteForm", "", "C", "\xEF\xBB\xBF" "a\xFB\xB5\xB5\xB5\xB5" "b",
                         "a" + kReplacement + kReplacement + kReplacement + kReplacement + kReplacement + "b"},
        TTranslationCase{"Utf8ByteOrderMarkPastTheLastCodePoint", "", "C", "\xEF\xBB\xBF\xF4\x90\x80\x80",
                         kReplacement + kReplacement + kReplacement + kReplacement},
        TTranslationCase{"LocaleCodeSetAliasOfUtf8", "", "xx_XX.ISO-10646/UTF8/", "\xFB\xB5\xB5\xB5\xB5",
                         kReplacement + kReplacement + kReplacement + kReplacement + kReplacement},
        TTranslationCase{"Utf16LittleEndian", "", "C", std::string("\xFF\xFE" "A\0\xE5\x65", 6), "A日"},
        TTranslationCase{"Utf16BigEndian", "", "C", std::string("\xFE\xFF\0A\x65\xE5", 6), "A日"},
        TTranslationCase{"Utf16SurrogatePair", "", "C", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "😀"},
        TTranslationCase{"Utf16LoneSurrogate", "", "C", std::string("\xFF\xFE\x00\xD8" "A\0", 6), kReplacement + "A"},
        TTranslationCase{"Utf16OddLength", "", "C", std::string("\xFF\xFE" "A\0B", 5), "A" + kReplacement},
        // Not UTF-8: the locale's code page, Windows-1252 for UTF-8 and C.
        // Outside 0x80-0x9F that is ISO-8859-1.
        TTranslationCase{"Latin1InCLocale", "", "C", "caf\xE9", "café"},
        TTranslationCase{"Latin1InPosixLocale", "", "POSIX", "\xA9", "©"},
        TTranslationCase{"Latin1WhenLocaleIsUtf8", "", "de_DE.UTF-8", "caf\xE9", "café"},
        TTranslationCase{"Latin1ControlsAndEnds", "", "C", "\x01\x7F\xA0\xBF\xD7\xFF",
                         "\x01\x7F\u00a0\u00bf\u00d7\u00ff"},
        TTranslationCase{"WindowsQuotesDashAndEuro", "Windows-1252", "de_DE.UTF-8",
                         "\x35\x80\x20\x93\x71\x94\x20\x96\x20\x43\x61\x66\xE9", "5€ “q” – Café"},
        TTranslationCase{"Windows80To8F", "", "C", "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F",
                         "€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008dŽ\u008f"},
        TTranslationCase{"Windows90To9F", "", "C", "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F",
                         "\u0090‘’“”•–—˜™š›œ\u009džŸ"},
        // The bytes the code page leaves undefined keep their ISO-8859-1
        // control characters, one each, and the text around them goes on.
        TTranslationCase{"WindowsUndefinedBytes", "", "C", "a\x81\x8D\x8F\x90\x9D" "b",
                         "a\u0081\u008d\u008f\u0090\u009d" "b"},
        TTranslationCase{"LocaleCodePageCp1252", "", "xx_XX.CP1252", "\x80\x81", "€\u0081"},
        TTranslationCase{"LocaleCodePageWindows1252UpperCase", "", "xx_XX.WINDOWS-1252", "\x80\x81", "€\u0081"},
        TTranslationCase{"LocaleCodePageIsoUnderscoreLatin1", "", "de_DE.ISO_8859-1", "\x80\x81", "€\u0081"},
        TTranslationCase{"LocaleCodePageEucJp", "", "ja_JP.eucJP", "\xC6\xFC\xCB\xDC", "日本"},
        TTranslationCase{"LocaleCodePageKoi8r", "", "ru_RU.KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
        TTranslationCase{"LocaleCodePageGivesBadBytes", "", "ja_JP.eucJP", "a\xC6", "a" + kReplacement},
        TTranslationCase{"UnknownCodePageFallsBackToWindows", "", "xx_XX.NO-SUCH-CODESET", "\xE9\x80", "é€"},
        TTranslationCase{"OverlongUtf8IsNotUtf8", "", "C", "\xC0\xAF", "\u00c0\u00af"},
        TTranslationCase{"EncodedSurrogateIsNotUtf8", "", "C", "\xED\xA0\x80", "\u00ed\u00a0€"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TextLocaleTest, CodesetFromTheLocaleName) {
  // UTF-8, C, POSIX, the empty name, unknown code sets and the Latin-1 spellings all fall back to
  // CP1252; KOI8-R and ISO-8859-2 keep their own.
  const std::pair<const char*, const char*> cases[] = {
      {"C", "CP1252"},          {"POSIX", "CP1252"},   {"", "CP1252"},
      {"C.UTF-8", "CP1252"},    {"de_DE.UTF-8", "CP1252"}, {"en_US.utf8", "CP1252"},
      {"ja_JP.eucJP", nullptr}, {"ru_RU.KOI8-R", "KOI8-R"}, {"xx.NO-SUCH", "CP1252"},
      {"de_DE.ISO-8859-1", "CP1252"}, {"fr_FR.iso88591", "CP1252"}, {"en_GB.LATIN1", "CP1252"},
      {"de_DE.ISO_8859-1", "CP1252"}, {"xx_XX.WINDOWS-1252", "CP1252"},
      {"pl_PL.ISO-8859-2", "ISO-8859-2"},
  };
  for (const auto& [name, codeset] : cases) {
    const std::string got = TTextLocale::FromName(name).FallbackCodeset();
    // The EUC-JP case accepts either spelling of the code set.
    if (codeset != nullptr) {
      EXPECT_EQ(got, codeset) << name;
    } else {
      EXPECT_TRUE(got == "EUC-JP" || got == "eucJP") << name << ": " << got;
    }
  }
}

// glibc's iconv as the outside reading of Windows-1252: every byte from
// 0x80 up that it defines comes out as iconv has it, and the five it refuses
// come out as the control characters of the same numbers.
TEST(WindowsLatinTest, AgreesWithIconvWhereItDefinesTheByte) {
  // glibc's iconv gives the independent reading of CP1252 to UTF-8.
  const iconv_t cd = iconv_open("UTF-8", "CP1252");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "iconv has no CP1252";
  std::string undefined;
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    char in_byte = static_cast<char>(byte);
    char out_bytes[8];
    char* in = &in_byte;
    char* out = out_bytes;
    size_t in_left = 1, out_left = sizeof out_bytes;
    // Resets the converter's state so each byte is converted on its own.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string expected;
    // A failure with EILSEQ means iconv refuses the byte; the expected output is then the code
    // point equal to the byte value.
    if (iconv(cd, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1)) {
      EXPECT_EQ(errno, EILSEQ) << byte;
      AppendUtf8(expected, static_cast<uint32_t>(byte));
      undefined += in_byte;
    } else {
      // Otherwise the expected output is whatever iconv produced for the byte.
      expected.assign(out_bytes, out);
    }
    EXPECT_EQ(ToUtf8(std::string(1, in_byte), "", TTextLocale::FromName("C")), expected) << std::hex << byte;
  }
  iconv_close(cd);
  // Exactly these five bytes are refused.
  EXPECT_EQ(undefined, "\x81\x8D\x8F\x90\x9D");
}

TEST(TextLocaleTest, ProcessLocaleIsReadOnce) {
  const TTextLocale& first = TTextLocale::Process();
  // Process returns the same object on each call.
  EXPECT_EQ(&first, &TTextLocale::Process());
  // The fallback read from the process locale is never empty.
  EXPECT_FALSE(first.FallbackCodeset().empty());
}

TPdoTextBlock Block(std::vector<std::string> lines) {
  TPdoTextBlock block;
  for (auto& line : lines) block.Lines.push_back(line);
  return block;
}

TEST(BuildTextTableTest, OneEntryPerDistinctLine) {
  TPdoStructure model;
  model.Header.Codepage = "Sfhit-JIS";
  // The repeated line is stored once.
  model.TextBlocks.push_back(Block({"\x93\xFA\x96\x7B", "abc", "\x93\xFA\x96\x7B"}));
  model.TextBlocks.push_back(Block({}));
  model.TextBlocks.push_back(Block({"abc", ""}));
  const auto table = BuildTextTable(model, TTextLocale::FromName("C"));
  // Three entries: the Shift-JIS line, "abc" and the empty line; the empty block adds nothing.
  EXPECT_EQ(table->Count(), 3u);
  EXPECT_EQ(table->Lookup("\x93\xFA\x96\x7B"), "日本");
  EXPECT_EQ(table->Lookup("abc"), "abc");
  EXPECT_EQ(table->Lookup(""), "");
  // An unknown key gives an empty string, the same as the stored empty line.
  EXPECT_EQ(table->Lookup("never stored"), "");
}

TEST(BuildTextTableTest, EachLineGuessedOnItsOwnAndNoBlocksGiveAnEmptyTable) {
  TPdoStructure model;
  model.Header.Codepage = "";
  // The default locale argument is used here; with no blocks the table stays empty.
  EXPECT_EQ(BuildTextTable(model)->Count(), 0u);
  // One UTF-8 line and one Latin-1 line in the same model both become the same text, since the
  // guess is made per line.
  model.TextBlocks.push_back(Block({"caf\xC3\xA9", "caf\xE9"}));
  const auto table = BuildTextTable(model, TTextLocale::FromName("C"));
  EXPECT_EQ(table->Lookup("caf\xC3\xA9"), "café");
  EXPECT_EQ(table->Lookup("caf\xE9"), "café");
}

TEST(TextTableTest, StoringAgainReplaces) {
  TTextTable table;
  table.Store("k", "one");
  table.Store("k", "two");
  // Storing the same key again replaces the value and keeps the count at 1.
  EXPECT_EQ(table.Count(), 1u);
  EXPECT_EQ(table.Lookup("k"), "two");
}

// One FromUtf8 case: the target code set named for iconv, the UTF-8 input and the expected bytes.
struct TFromUtf8Case {
  const char* Name;
  const char* Codeset;
  std::string Text;
  std::string Expected;
};

// The same in every process locale: iconv is given both code sets by name.
TEST(FromUtf8Test, ConvertsAndMarksWhatCannotBeHeld) {
  const TFromUtf8Case cases[] = {
      {"Cp932", "CP932", "\u65e5\u672c\\~ \uff71", "\x93\xFA\x96\x7B\\~ \xB1"},
      {"Cp932LacksLatin", "CP932", "caf\u00e9", "caf?"},
      {"Cp1252", "CP1252", "caf\u00e9 \u20ac", "caf\xE9 \x80"},
      {"Cp1252LacksSnowmanAndEmoji", "CP1252", "\u2603\U0001F600!", "?" "?!"},
      {"Empty", "CP1252", "", ""},
      {"Nul", "CP1252", std::string("a\0\u00e9", 4), std::string("a\0\xE9", 3)},
      // One '?' for every byte that does not start a valid sequence.
      {"StrayBytes", "CP932", "a\xFF\xFE" "b", "a??b"},
      {"CutOffAtTheEnd", "CP1252", "\u00e9\xE6\x97", "\xE9??"},
      {"Overlong", "CP1252", "\xC0\xAF", "??"},
      {"EncodedSurrogate", "CP1252", "\xED\xA0\x80", "???"},
      {"FiveByteForm", "CP932", "\xF8\x88\x80\x80\x80", "?????"},
      {"PastTheLastCodePoint", "CP932", "\xF4\x90\x80\x80", "????"},
      {"UnknownCodeSetKeepsAscii", "NO-SUCH-CODESET", "a\u00e9\xFF\u2603", "a???"},
      // Output larger than the first guess of its size, and a code set with
      // a state that must be closed at the end.
      {"GrowsItsBuffer", "UTF-32BE", Repeat("a", 1000), Repeat(std::string("\0\0\0a", 4), 1000)},
      {"StatefulCodeSetEnds", "ISO-2022-JP", "\u65e5", "\x1B$BF|\x1B(B"},
  };
  // The locale name is copied into a string because the pointer setlocale returns may be
  // overwritten by the next call.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const char* locale : {"C", "de_DE.UTF-8", "ja_JP.UTF-8"}) {
    // Locales not installed on the machine are skipped.
    if (std::setlocale(LC_ALL, locale) == nullptr) continue;
    for (const TFromUtf8Case& c : cases) {
      // Every case must give the same bytes in every installed locale.
      EXPECT_EQ(FromUtf8(c.Text, c.Codeset), c.Expected) << c.Name << " in " << locale;
    }
  }
  // Restores the locale the process had before the test.
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace vellumark
