/*
 * Checks the rules that sort text input into absolute paths, plain subfolders and game language
 * codes, and the shortening of long texts for messages. One table puts each text to all three
 * rules, which shows where they overlap.
 */
#include "core/input_rules.h"

#include <string>

#include <gtest/gtest.h>

namespace velkarune {
namespace {

TEST(InputRules, TheFormsOfPathsFoldersAndLanguageCodes) {
  struct Case {
    const char* text;
    bool absolute, subfolder, language;
  };
  // A backslash inside a name is accepted, but "..\x" and "\abs" are refused, so both slashes
  // count when looking for a way out of the folder. The last text begins with a valid code, which
  // shows that the whole text must match and not just its first four letters.
  const Case cases[] = {
      {"/home/p/Games", true, false, false},
      {"", false, false, false},
      {"Games/wow", false, true, false},
      {"./x.zip", false, false, false},
      {"_ptr_", false, true, false},
      {"a\\b", false, true, false},
      {"a//b/", false, true, false},
      {"../elsewhere", false, false, false},
      {"a/../../x", false, false, false},
      {"..\\x", false, false, false},
      {"\\abs", false, false, false},
      {"//", true, false, false},
      {"enUS", false, true, true},
      {"ptBR", false, true, true},
      {"enus", false, true, false},
      {"ENUS", false, true, false},
      {"en-US", false, true, false},
      {"enUSx", false, true, false},
      {"enUS\"\nSET portal \"evil.example", false, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_absolute_path(c.text), c.absolute) << c.text;
    EXPECT_EQ(is_plain_subfolder(c.text), c.subfolder) << c.text;
    EXPECT_EQ(is_game_language_code(c.text), c.language) << c.text;
  }
  // Every code the catalogue offers is one.
  for (const char* code : {"enUS", "frFR", "deDE", "esES", "esMX", "ptBR", "ruRU", "koKR", "zhCN",
                           "zhTW", "enGB", "itIT"}) {
    EXPECT_TRUE(is_game_language_code(code)) << code;
  }
}

TEST(InputRules, AnExcerptKeepsShortTextsAndCutsLongOnesAtACharacter) {
  EXPECT_EQ(excerpt(""), "");
  const std::string limit(kExcerptBytes, 'a');
  EXPECT_EQ(excerpt(limit), limit);
  // 1 << 20 is 1048576: the note gives the full size of the text, not the size of what was kept.
  EXPECT_EQ(excerpt(std::string(1 << 20, 'b')),
            std::string(kExcerptBytes, 'b') + "\u2026 (1048576 bytes)");
  // "é" is two bytes: a cut inside one moves back before it.
  std::string accents = std::string(kExcerptBytes - 1, 'c');
  for (int i = 0; i < 10; ++i) accents += "\u00e9";
  // The first accent takes up the last byte within the limit and the one after it. The cut
  // therefore moves back by one byte, and only the c's remain.
  EXPECT_EQ(excerpt(accents), std::string(kExcerptBytes - 1, 'c') + "\u2026 (" +
                                  std::to_string(accents.size()) + " bytes)");
}

}  // namespace
}  // namespace velkarune
