#include "core/backslash_escape.h"

#include <gtest/gtest.h>

namespace velkarune {
namespace {

// A desktop entry's string value (no further escapes, UTF-8 kept) and a quoted log excerpt (the
// quote escaped, every unprintable byte in hex) share the escapes of the line and the backslash.
TEST(BackslashEscaped, TheSharedEscapesAndEachFormatsOwn) {
  const EscapeRule desktop_value{};
  const EscapeRule quoted_excerpt{.backslashed = "\"", .unprintable_as_hex = true};
  struct Case {
    std::string_view text;
    std::string_view as_desktop_value;
    std::string_view as_quoted_excerpt;
  };
  const Case cases[] = {
      {"plain text", "plain text", "plain text"},
      {"a\\b\nc\rd\te", "a\\\\b\\nc\\rd\\te", "a\\\\b\\nc\\rd\\te"},
      {"say \"hi\"", "say \"hi\"", "say \\\"hi\\\""},
      {"R\xC3\xBCne", "R\xC3\xBCne", "R\\xc3\\xbcne"},
      {std::string_view("\x01\x7f\0", 3), std::string_view("\x01\x7f\0", 3), "\\x01\\x7f\\x00"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backslash_escaped(c.text, desktop_value), c.as_desktop_value) << c.text;
    EXPECT_EQ(backslash_escaped(c.text, quoted_excerpt), c.as_quoted_excerpt) << c.text;
  }
}

}  // namespace
}  // namespace velkarune
