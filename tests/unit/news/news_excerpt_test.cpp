/*
 * Checks how an HTML news body becomes a short plain text. Tags are removed first, then character
 * references are decoded, then white space is collapsed and trimmed, and a result above 200
 * characters is cut and given an ellipsis. Nearly all of it is one table of named cases run
 * through a single parameterized test; the order of the first two steps has a test of its own.
 */
#include "news/excerpt.h"

#include <string>

#include <gtest/gtest.h>

namespace velkarune::news {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

struct ExcerptCase {
  const char* name;
  std::string input;
  std::string expected;
};

class ExcerptTest : public ::testing::TestWithParam<ExcerptCase> {};

TEST_P(ExcerptTest, GivesThePlainText) {
  EXPECT_EQ(news_excerpt(GetParam().input), GetParam().expected);
}

// A reference that cannot be decoded stays as written. 1114112 is 0x110000, one past the last
// Unicode code point, and 4294967296 no longer fits 32 bits. A name may have twelve characters; at
// thirteen the scan gives up, yet the "&amp;" after it is still decoded. The NUL case passes a
// length because a plain literal would end at the zero byte. The limit counts characters: 60 "é"
// and 130 "a" are 190 characters in 250 bytes and stay whole. The cut is not trimmed again, so a
// blank in place 200 remains before the ellipsis.
INSTANTIATE_TEST_SUITE_P(
    Passes, ExcerptTest,
    ::testing::Values(
        ExcerptCase{"paragraph_with_references", "<p>Hello &nbsp;&amp;&nbsp; welcome</p>",
                    "Hello & welcome"},
        ExcerptCase{"escaped_markup_survives", "a &lt;b&gt; c", "a <b> c"},
        ExcerptCase{"lone_closing_bracket_dropped", "5 > 3", "5 3"},
        ExcerptCase{"unclosed_tag_drops_the_rest", "x < y", "x"},
        ExcerptCase{"numeric_references", "&#65;&#x42;&#X43;&#+68;", "ABCD"},
        ExcerptCase{"surrogate_stays", "&#xD800;", "&#xD800;"},
        ExcerptCase{"beyond_unicode_stays", "&#1114112;", "&#1114112;"},
        ExcerptCase{"empty_hex_stays", "&#x;", "&#x;"},
        ExcerptCase{"empty_number_stays", "&#;", "&#;"},
        ExcerptCase{"above_u32_stays", "&#4294967296;", "&#4294967296;"},
        ExcerptCase{"unknown_name_stays", "&foo;", "&foo;"},
        ExcerptCase{"names_are_case_sensitive", "&AMP;", "&AMP;"},
        ExcerptCase{"empty_name_stays", "&;", "&;"},
        ExcerptCase{"unterminated_stays", "&amp", "&amp"},
        ExcerptCase{"white_space_breaks_the_name", "& amp;", "& amp;"},
        ExcerptCase{"second_ampersand_restarts", "&&amp;", "&&"},
        ExcerptCase{"twelve_character_name_read", "&abcdefghijkl;", "&abcdefghijkl;"},
        ExcerptCase{"thirteen_character_name_fails", "&abcdefghijklm;&amp;", "&abcdefghijklm;&"},
        ExcerptCase{"nul_reference_decoded", "a&#0;b", std::string("a\0b", 3)},
        ExcerptCase{"nbsp_is_a_plain_space", "a&nbsp;b", "a b"},
        ExcerptCase{"named_table", "&laquo;&eacute;&hellip;&raquo;&mdash;&trade;", "«é…»—™"},
        ExcerptCase{"unicode_white_space_collapses", "\u3000a\u00A0\u2003\tb\u2028", "a b"},
        ExcerptCase{"decoded_line_breaks_collapse", "a&#10;&#13;&#32;b", "a b"},
        ExcerptCase{"only_white_space", " \n\t ", ""},
        ExcerptCase{"two_hundred_characters_stay", repeat("a", 200), repeat("a", 200)},
        ExcerptCase{"two_hundred_one_cut", repeat("a", 201), repeat("a", 200) + "…"},
        ExcerptCase{"cut_counts_characters_not_bytes", repeat("é", 300), repeat("é", 200) + "…"},
        ExcerptCase{"two_byte_text_under_the_limit", repeat("é", 60) + repeat("a", 130),
                    repeat("é", 60) + repeat("a", 130)},
        ExcerptCase{"space_before_the_cut_kept", repeat("a", 199) + " bc",
                    repeat("a", 199) + " …"}),
    [](const ::testing::TestParamInfo<ExcerptCase>& param_info) {
      // GoogleTest builds the test's name from this, so case names must be unique in the table and
      // use only letters, digits and underscores.
      return std::string(param_info.param.name);
    });

TEST(ExcerptTest, MarkupIsRemovedBeforeReferencesAreDecoded) {
  // The decoded "<" must not start a tag: pass 1 has already run.
  EXPECT_EQ(news_excerpt("&lt;script&gt;x&lt;/script&gt;"), "<script>x</script>");
}

}  // namespace
}  // namespace velkarune::news
