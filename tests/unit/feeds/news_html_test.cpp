/*
 * Checks how news bodies are cleaned: a tidy step edits out empty paragraphs, surplus breaks and
 * links around lone images, and a sanitizer keeps the allowed elements and attributes and writes
 * them in one uniform form. The combined function is expected to tidy first and sanitize the
 * result. Most cases are rows of name, input and expected output fed to parameterized tests;
 * separate tests cover markup that must pass unchanged and the tag limit, beyond which a body is
 * reduced to its text.
 */
#include "news/html_cleanup.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace velkarune::news {
namespace {

struct HtmlCase {
  // Becomes part of the gtest name, so it may hold only letters, digits and underscores and must
  // be unique within its suite.
  const char* name;
  std::string input;
  std::string expected;
};

// Makes a failure show up under the case's name instead of its index in the list.
std::string case_name(const ::testing::TestParamInfo<HtmlCase>& info) { return info.param.name; }

class TidyTest : public ::testing::TestWithParam<HtmlCase> {};

TEST_P(TidyTest, AppliesTheFourReplacements) { EXPECT_EQ(tidy_news_html(GetParam().input), GetParam().expected); }

// The step matches text, not a parsed tree, which explains some results: a tag that merely starts
// with p, such as pre, pairs with a closing p. Three or more breaks become exactly <br><br> and
// swallow the white space around them, while two are left even in their original spelling.
INSTANTIATE_TEST_SUITE_P(
    Patterns, TidyTest,
    ::testing::Values(
        HtmlCase{"empty_paragraph_removed", "a<p class=\"x\"> &nbsp;<br/></p>b", "ab"},
        HtmlCase{"empty_paragraph_any_case", "<P>\u00A0<BR ></P>", ""},
        HtmlCase{"tag_starting_with_p_counts", "<pre>\n</p>", ""},
        HtmlCase{"paragraph_tail_breaks_removed", "<p>Hi<br> </p>", "<p>Hi</p>"},
        HtmlCase{"unicode_space_before_close", "<p>Hi\u3000&nbsp;</p>", "<p>Hi</p>"},
        HtmlCase{"three_breaks_become_two", "a<br><BR/><br />b", "a<br><br>b"},
        HtmlCase{"breaks_with_space_between", "a<br>\n<br> <br>\tb", "a<br><br>b"},
        HtmlCase{"two_breaks_stay", "a<br/><BR>b", "a<br/><BR>b"},
        HtmlCase{"linked_image_unwrapped", "<a href=\"x\"> <img src=\"y.png\"/> </a>", "<img src=\"y.png\"/>"},
        HtmlCase{"link_with_text_stays", "<a href=\"x\">see <img src=\"y.png\"></a>", "<a href=\"x\">see <img src=\"y.png\"></a>"},
        HtmlCase{"attributes_across_lines", "<a\nhref=\"x\"><img\nsrc=\"y\"></a>", "<img\nsrc=\"y\">"},
        HtmlCase{"result_not_trimmed", "  <p>x</p>  ", "  <p>x</p>  "}),
    case_name);

class SanitizeTest : public ::testing::TestWithParam<HtmlCase> {};

TEST_P(SanitizeTest, KeepsOnlyTheAllowedForm) {
  EXPECT_EQ(sanitize_news_html(GetParam().input), GetParam().expected);
}

// Addresses are judged after character references are decoded and blanks ignored: "
// JaVa&#x09;Script&colon;" reads as the javascript scheme, so the href goes and the bare link
// stays. In "a/b:c" the colon follows a slash, so there is no scheme and the address is relative.
// Elements such as script, svg or iframe vanish with their content, whereas unknown ones such as
// section are unwrapped and their text kept.
INSTANTIATE_TEST_SUITE_P(
    Hostile, SanitizeTest,
    ::testing::Values(
        HtmlCase{"script_removed_with_content", "a<script>alert(1)</script>b", "ab"},
        HtmlCase{"script_any_case", "<ScRiPt src=//x></sCrIpT>ok", "ok"},
        HtmlCase{"event_handler_dropped", "<img src=\"a.png\" onerror=\"alert(1)\">", "<img src=\"a.png\">"},
        HtmlCase{"handler_on_kept_element", "<p onclick=alert(1) style=\"x\" class=c>t</p>", "<p>t</p>"},
        HtmlCase{"javascript_link", "<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
        HtmlCase{"javascript_link_obfuscated", "<a href=\" JaVa&#x09;Script&colon;alert(1)\">x</a>", "<a>x</a>"},
        HtmlCase{"javascript_link_entity_encoded", "<a href=\"&#106;avascript:alert(1)\">x</a>", "<a>x</a>"},
        HtmlCase{"data_image_source", "<img src=\"data:image/svg+xml,<svg onload=alert(1)>\">", "<img>"},
        HtmlCase{"vbscript_link", "<a href=\"vbscript:x\">v</a>", "<a>v</a>"},
        HtmlCase{"mailto_link_kept", "<a href=\"mailto:a@b.c\">m</a>", "<a href=\"mailto:a@b.c\">m</a>"},
        HtmlCase{"mailto_image_dropped", "<img src=\"mailto:a@b.c\">", "<img>"},
        HtmlCase{"relative_and_https_kept", "<a href=\"/x?a=1&amp;b=2\">r</a><img src=\"https://h/i.png\" alt=\"i\">",
                 "<a href=\"/x?a=1&amp;b=2\">r</a><img src=\"https://h/i.png\" alt=\"i\">"},
        HtmlCase{"colon_after_path_is_relative", "<a href=\"a/b:c\">r</a>", "<a href=\"a/b:c\">r</a>"},
        HtmlCase{"iframe_and_object_removed", "<iframe src=\"https://x\">f</iframe><object data=x>o</object>k", "k"},
        HtmlCase{"svg_removed_with_content", "<svg><script>alert(1)</script><a href=x>s</a></svg>k", "k"},
        HtmlCase{"math_removed", "<math><mtext><img src=x onerror=alert(1)></mtext></math>k", "k"},
        HtmlCase{"style_element_removed", "<style>body{}</style>k", "k"},
        HtmlCase{"comment_removed", "a<!-- <script>x</script> -->b", "ab"},
        HtmlCase{"unknown_element_unwrapped", "<section><font color=red>t</font></section>", "t"},
        HtmlCase{"textarea_breakout_removed", "<textarea></textarea><img src=x onerror=alert(1)></textarea>",
                 "<img src=\"x\">"},
        // A page with scripts on ends the noscript inside the attribute; nothing of it may survive.
        HtmlCase{"noscript_removed_whole", "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>", ""},
        HtmlCase{"attribute_quotes_escaped", "<img alt='\"><script>x</script>'>", "<img alt=\"&quot;&gt;&lt;script&gt;x&lt;/script&gt;\">"},
        HtmlCase{"text_escaped", "1 &lt; 2 &amp; 3 > 2", "1 &lt; 2 &amp; 3 &gt; 2"},
        HtmlCase{"nbsp_written_as_reference", "a&nbsp;b", "a&nbsp;b"},
        HtmlCase{"unclosed_elements_closed", "<p><b>bold", "<p><b>bold</b></p>"},
        HtmlCase{"stray_closing_tags_dropped", "</div>x</p>", "x<p></p>"},
        HtmlCase{"pre_keeps_leading_line_break", "<pre>\n\ncode</pre>", "<pre>\n\ncode</pre>"},
        HtmlCase{"form_controls_removed", "<form action=x><input value=v><button>b</button></form>k", "k"}),
    case_name);

TEST(SanitizeTest, KeepsTheMarkupThePageStyles) {
  // Already in the sanitizer's output form, with double quotes, no slash in br, hr or img, and
  // tbody written out, since an HTML parser adds a missing one. That is why the output can be
  // compared with the input itself.
  const std::string body =
      "<h1>T</h1><h2>S</h2><h3>s</h3><p>A <strong>b</strong> <em>i</em> <b>x</b> <i>y</i> <u>u</u></p>"
      "<ul><li>one</li></ul><ol start=\"3\"><li>two</li></ol><blockquote>q</blockquote><br><hr>"
      "<table><tbody><tr><td colspan=\"2\">c</td></tr></tbody></table>"
      "<a href=\"https://example.org/p\" title=\"t\">link</a><img src=\"https://example.org/i.png\" alt=\"a\" width=\"10\">";
  EXPECT_EQ(sanitize_news_html(body), body);
}

TEST(SanitizeTest, ABodyTooLargeForTheTreeBecomesItsEscapedText) {
  std::string body;
  // Runs up to and including the limit, which gives one tag too many and forces the fallback to
  // text.
  for (std::size_t i = 0; i <= kMaxSanitizedTags; ++i) body += "<div>";
  body += "deep &amp; <script>x</script>";
  // The fallback strips the tags alone: the script's content x stays as plain text, unlike in the
  // parsed path, where it is removed with its element. The existing &amp; is not escaped a second
  // time.
  EXPECT_EQ(sanitize_news_html(body), "<p>deep &amp; x</p>");
}

TEST(SanitizeTest, DeepNestingWithinTheLimitIsParsedOnAWorkerSizedStack) {
  std::string body;
  // Stops exactly at the limit, the deepest nesting that still goes through the tree.
  for (std::size_t i = 0; i < kMaxSanitizedTags; ++i) body += "<div>";
  body += "x";
  std::string out;
  // Task bodies run on pool threads with the default stack; the parse must fit there.
  std::thread worker([&] { out = sanitize_news_html(body); });
  // The worker writes to out by reference, so it may be read only after the join. A stack overflow
  // would end the whole process before the check below is reached.
  worker.join();
  EXPECT_NE(out.find("x"), std::string::npos);
}

TEST(CleanNewsHtmlTest, TidiesThenSanitizes) {
  // The link around the image shows the order: tidying unwraps it first, so no <a> remains. The
  // sanitizer alone would have dropped the href and left an empty <a> around the image. It then
  // removes the onload that tidying does not touch.
  EXPECT_EQ(clean_news_html("<p> </p><p>Hi<br> </p><a href=\"javascript:x\"><img src=\"i.png\" onload=\"x()\"></a>"
                            "a<br><br><br>b"),
            "<p>Hi</p><img src=\"i.png\">a<br><br>b");
  EXPECT_EQ(clean_news_html(""), "");
}

}  // namespace
}  // namespace velkarune::news
