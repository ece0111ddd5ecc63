/*
 * Checks UTF-8 decoding, repair, encoding and white space trimming on literal bytes. decode_at()
 * reports a code point, the bytes to step over and whether they were well formed; make_valid() is
 * checked against the same stepping, one U+FFFD for each ill-formed step.
 */
#include "core/unicode_internal.h"

#include <gtest/gtest.h>

namespace velkarune::unicode {
namespace {

TEST(Unicode, DecodesWellFormedAndStepsOverIllFormedSequences) {
  struct Case {
    const char* name;
    std::string bytes;
    Decoded expected;
  };
  // The length of a bad sequence is the part that could still have begun a good one. E2 80 lacks
  // only its last byte, so 2 are skipped; after E0 the next byte must be at least A0, so E0 80 A0
  // skips just 1.
  const Case cases[] = {
      {"ascii", "a", {U'a', 1, true}},
      {"two bytes", "\xC3\xA9", {0xE9, 2, true}},
      {"three bytes", "\xE2\x80\xA8", {0x2028, 3, true}},
      {"four bytes", "\xF0\x9F\x98\x80", {0x1F600, 4, true}},
      {"stray continuation", "\x80", {kReplacement, 1, false}},
      {"overlong two-byte lead", "\xC0\xA0", {kReplacement, 1, false}},
      {"overlong three-byte form", "\xE0\x80\xA0", {kReplacement, 1, false}},
      {"surrogate", "\xED\xA0\x80", {kReplacement, 1, false}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", {kReplacement, 1, false}},
      {"lead beyond F4", "\xF5\x80\x80\x80", {kReplacement, 1, false}},
      {"cut short", "\xE2\x80", {kReplacement, 2, false}},
      {"broken by ascii",
       "\xF0\x9F\x98"
       "a",
       {kReplacement, 3, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded got = decode_at(c.bytes, 0);
    EXPECT_EQ(got.code_point, c.expected.code_point);
    EXPECT_EQ(got.length, c.expected.length);
    EXPECT_EQ(got.valid, c.expected.valid);
  }
}

TEST(Unicode, MakeValidReplacesEachIllFormedSequenceOnce) {
  EXPECT_EQ(make_valid("caf\xC3\xA9"), "caf\xC3\xA9");
  // The literal is split because "b" is a hex digit and would be read as part of the escape.
  EXPECT_EQ(make_valid("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // E2 80 is one cut sequence and gives one replacement; ED cannot be followed by A0, so the last
  // three bytes give one each.
  EXPECT_EQ(make_valid("\xE2\x80"
                       "x\xED\xA0\x80"),
            "\xEF\xBF\xBD"
            "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  std::string encoded;
  // One character for each encoded length, from 1 to 4 bytes.
  for (char32_t c : {U'a', char32_t{0xE9}, char32_t{0x3000}, char32_t{0x1F600}})
    append_utf8(encoded, c);
  EXPECT_EQ(encoded, "a\xC3\xA9\xE3\x80\x80\xF0\x9F\x98\x80");
}

TEST(Unicode, TrimsUnicodeWhiteSpaceButNotLookAlikes) {
  // NBSP, ideographic space, line separator around the text; ZERO WIDTH SPACE (U+200B) and an
  // overlong encoding of a space are no white space.
  EXPECT_EQ(trim("\xC2\xA0\xE3\x80\x80 text\t\xE2\x80\xA8"), "text");
  EXPECT_EQ(trim_start("\xE2\x80\x8B"
                       "a"),
            "\xE2\x80\x8B"
            "a");
  EXPECT_EQ(trim_end("a\xC0\xA0"), "a\xC0\xA0");
  EXPECT_EQ(trim_end("a\xA0"), "a\xA0");  // a stray continuation byte, not NBSP
  EXPECT_EQ(trim(" \n "), "");
  // The result is the byte length of the white space at the start, here 3 for U+1680, or 0 if
  // there is none.
  EXPECT_EQ(white_space_at("\xE1\x9A\x80x"), 3u);
  EXPECT_EQ(white_space_at("x "), 0u);
}

}  // namespace
}  // namespace velkarune::unicode
