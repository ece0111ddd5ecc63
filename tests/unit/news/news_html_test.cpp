/*
 * Tests the two passes over a news body and their combination. The tidy pass rewrites four layout
 * patterns, and the sanitize pass takes out elements, attributes and addresses that could run code
 * or leave the page. Both are table-driven over the same case type, with input and expected output
 * compared as whole strings, so a change anywhere in the text fails the case. Separate tests cover
 * a body with ordinary markup, a very large and deeply nested one, and the two passes run in
 * sequence.
 */
#include "news/html_cleanup_internal.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace velkarune::news {
namespace {

// When expected equals input, the case asserts that the text passes through untouched.
struct HtmlCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Shared by the suites below. GoogleTest requires the names to be unique within one instantiation
// and made of letters, digits and underscores.
std::string case_name(const ::testing::TestParamInfo<HtmlCase>& info) { return info.param.name; }

class TidyTest : public ::testing::TestWithParam<HtmlCase> {};

TEST_P(TidyTest, AppliesTheFourReplacements) {
  EXPECT_EQ(tidy_news_html(GetParam().input), GetParam().expected);
}

// White space, a no-break space in either form and break tags count as nothing, so a paragraph
// holding just these is removed, and at the end of a paragraph they are cut off. The opening tag
// is recognised by its "p" alone, which is why "<pre>" closed by "</p>" goes too. Three or more
// breaks become "<br><br>", along with the white space between and after them, while two stay as
// spelled. A link is unwrapped when an image is its sole content; with text beside the image it
// stays.
INSTANTIATE_TEST_SUITE_P(
    Patterns, TidyTest,
    ::testing::Values(HtmlCase{"empty_paragraph_removed", "a<p class=\"x\"> &nbsp;<br/></p>b",
                               "ab"},
                      HtmlCase{"empty_paragraph_any_case", "<P>\u00A0<BR ></P>", ""},
                      HtmlCase{"tag_starting_with_p_counts", "<pre>\n</p>", ""},
                      HtmlCase{"paragraph_tail_breaks_removed", "<p>Hi<br> </p>", "<p>Hi</p>"},
                      HtmlCase{"unicode_space_before_close", "<p>Hi\u3000&nbsp;</p>", "<p>Hi</p>"},
                      HtmlCase{"three_breaks_become_two", "a<br><BR/><br />b", "a<br><br>b"},
                      HtmlCase{"breaks_with_space_between", "a<br>\n<br> <br>\tb", "a<br><br>b"},
                      HtmlCase{"two_breaks_stay", "a<br/><BR>b", "a<br/><BR>b"},
                      HtmlCase{"linked_image_unwrapped", "<a href=\"x\"> <img src=\"y.png\"/> </a>",
                               "<img src=\"y.png\"/>"},
                      HtmlCase{"link_with_text_stays", "<a href=\"x\">see <img src=\"y.png\"></a>",
                               "<a href=\"x\">see <img src=\"y.png\"></a>"},
                      HtmlCase{"attributes_across_lines", "<a\nhref=\"x\"><img\nsrc=\"y\"></a>",
                               "<img\nsrc=\"y\">"},
                      HtmlCase{"result_not_trimmed", "  <p>x</p>  ", "  <p>x</p>  "}),
    case_name);

// Runs the sanitize pass by itself, so nothing in the expected texts comes from tidying.
class SanitizeTest : public ::testing::TestWithParam<HtmlCase> {};

// A removed attribute takes the blank before it along, and what is left of the tag keeps its
// spelling, quotes and order.
TEST_P(SanitizeTest, RemovesOnlyWhatCanActOrLeaveThePage) {
  EXPECT_EQ(sanitize_news_html(GetParam().input), GetParam().expected);
}

// Script and frame elements go with their content, and an unclosed script takes the rest of the
// body; form, object and submit button lose just their tags, so "send" remains. Addresses are
// decoded before their scheme is checked: "&#106;avascript" reads as "javascript", and a tab
// inside the word does not hide it. One refused candidate drops the whole srcset. A stray "<"
// becomes "&lt;" so that it cannot form a new tag with the text that follows a removed element. A
// CDATA opening ends at the first ">", and the remainder is treated as ordinary markup.
INSTANTIATE_TEST_SUITE_P(
    Hostile, SanitizeTest,
    ::testing::Values(
        HtmlCase{"script_removed_with_content", "a<script>alert(1)</script>b", "ab"},
        HtmlCase{"script_any_case", "<ScRiPt src=//x></sCrIpT >ok", "ok"},
        HtmlCase{"script_unclosed", "a<script>alert(1)", "a"},
        HtmlCase{"script_comment_inside", "<script><!--</script>b", "b"},
        HtmlCase{"event_handler_dropped", "<img src=\"a.png\" onerror=\"alert(1)\">",
                 "<img src=\"a.png\">"},
        HtmlCase{"handler_any_case_others_kept",
                 "<p OnClick=alert(1) style=\"color:red\" class=c>t</p>",
                 "<p style=\"color:red\" class=c>t</p>"},
        HtmlCase{"handler_after_quoted_value", "<a href=\"x\"onmouseover=alert(1)>t</a>",
                 "<a href=\"x\">t</a>"},
        // An unquoted value runs to a blank or ">": there is no onerror attribute here.
        HtmlCase{"slash_inside_unquoted_value", "<img/src=a.png/onerror=alert(1)>",
                 "<img/src=a.png/onerror=alert(1)>"},
        HtmlCase{"handler_in_svg", "<svg onload=alert(1)><circle r=1 /></svg>",
                 "<svg><circle r=1 /></svg>"},
        HtmlCase{"self_closing_after_unquoted", "<img src=a.png onerror=x />", "<img src=a.png />"},
        HtmlCase{"javascript_link", "<a href=\"javascript:alert(1)\" target=\"_blank\">x</a>",
                 "<a target=\"_blank\">x</a>"},
        HtmlCase{"javascript_link_obfuscated", "<a href=\" JaVa&#x09;Script&colon;alert(1)\">x</a>",
                 "<a>x</a>"},
        HtmlCase{"javascript_link_entity_encoded", "<a href=\"&#106;avascript:alert(1)\">x</a>",
                 "<a>x</a>"},
        HtmlCase{"javascript_link_no_semicolon", "<a href=&#106&#97vascript:alert(1)>x</a>",
                 "<a>x</a>"},
        HtmlCase{"javascript_link_named_tab", "<a href='java&Tab;script:alert(1)'>x</a>",
                 "<a>x</a>"},
        HtmlCase{"data_image_source", "<img src=\"data:image/svg+xml,<svg onload=alert(1)>\">",
                 "<img>"},
        HtmlCase{"vbscript_and_mailto",
                 "<a href=\"vbscript:x\">v</a><a href=\"mailto:a@b.c\">m</a>", "<a>v</a><a>m</a>"},
        HtmlCase{"srcset_with_script_address",
                 "<img src=a.png srcset=\"b.png 2x, javascript:x 3x\">", "<img src=a.png>"},
        HtmlCase{"svg_xlink_href",
                 "<svg><a xlink:href=\"javascript:alert(1)\"><text>t</text></a></svg>",
                 "<svg><a><text>t</text></a></svg>"},
        HtmlCase{
            "svg_animation_sets_href",
            "<svg><a><set attributeName=href to=\"javascript:alert(1)\"/><text>t</text></a></svg>",
            "<svg><a><set attributeName=href /><text>t</text></a></svg>"},
        HtmlCase{"form_and_submit_controls",
                 "<form action=\"https://x\"><input name=q><input type=Submit value=go>"
                 "<button>send</button><button type=button>b</button></form>k",
                 "<input name=q>send<button type=button>b</button>k"},
        HtmlCase{"formaction_address", "<input type=text formaction=javascript:x>",
                 "<input type=text>"},
        HtmlCase{"frames_removed",
                 "<iframe src=\"https://x\"><p>f</p></iframe><frameset><frame src=x></frameset>k",
                 "k"},
        HtmlCase{"object_tags_removed_fallback_kept",
                 "<object data=x.swf><param name=a value=b><embed src=y>"
                 "<p>fallback</p></object><applet code=z>a</applet>",
                 "<p>fallback</p>a"},
        HtmlCase{"meta_and_base_removed",
                 "<meta http-equiv=refresh content=\"0;url=https://x\"><base href=https://x/>k",
                 "k"},
        HtmlCase{"style_attribute_with_script_address",
                 "<p style=\"background:url( 'javascript:x' )\" class=c>t</p>", "<p class=c>t</p>"},
        HtmlCase{"style_attribute_escaped_expression",
                 "<p style=\"width:e\\78 pression(alert(1))\">t</p>", "<p>t</p>"},
        HtmlCase{"style_element_with_import", "<style>@import 'data:text/css,x';</style>k", "k"},
        HtmlCase{"style_element_with_binding",
                 "<style>p{-moz-binding:url(https://x/b.xml)}</style>k", "k"},
        HtmlCase{"textarea_breakout",
                 "<textarea></textarea><img src=x onerror=alert(1)></textarea>",
                 "<textarea></textarea><img src=x></textarea>"},
        // A page with scripts on ends the noscript inside the attribute; what follows is checked.
        HtmlCase{"noscript_breakout",
                 "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
                 "<noscript>&lt;p title=\"</noscript><img src=x>\"></noscript>"},
        // Inside SVG a style element holds markup, so its "<" must stay text there too.
        HtmlCase{"svg_style_holds_no_markup",
                 "<svg><style><img src=x onerror=alert(1)></style></svg>",
                 "<svg><style>&lt;img src=x onerror=alert(1)></style></svg>"},
        HtmlCase{"cdata_dropped", "<svg><![CDATA[ > <img src=x onerror=alert(1)> ]]></svg>",
                 "<svg> <img src=x> ]]></svg>"},
        HtmlCase{"stray_lt_cannot_join_a_tag", "<<script>x</script>script>alert(1)</script>",
                 "&lt;script>alert(1)"},
        HtmlCase{"unfinished_tag_dropped", "ok<img src=x onerror=alert(1)", "ok"},
        HtmlCase{"doctype_and_processing_dropped", "<!DOCTYPE html><?xml x?><!x>k", "k"},
        HtmlCase{"comment_kept_as_read", "a<!-- <script>x</script> -->b<!-->c<!--->d",
                 "a<!-- <script>x</script> -->b<!-->c<!--->d"},
        HtmlCase{"comment_ends_at_bang", "<!-- x --!><img src=x onerror=y>",
                 "<!-- x --!><img src=x>"}),
    case_name);

// Allowed markup comes back as sent: tags keep their letter case, quotes stay as they are, and
// unclosed or stray tags are not repaired. The exception is a bare "<" in text, so "1 < 2 > 1"
// becomes "1 &lt; 2 > 1", while ">" and the unfinished "&copy" stay. In "a/b:c" the colon follows
// a slash, so there is no scheme and the address is relative. In the last case the script tag sits
// inside a single-quoted value, where it is plain text and must not end the image tag.
INSTANTIATE_TEST_SUITE_P(
    Harmless, SanitizeTest,
    ::testing::Values(
        HtmlCase{"font_colour_and_classes",
                 "<font color=\"#ff0000\" face=Arial>red</font><span class='a b' id=x>s</span>",
                 "<font color=\"#ff0000\" face=Arial>red</font><span class='a b' id=x>s</span>"},
        HtmlCase{
            "link_target_and_relative",
            "<a href=\"/news/1?a=1&amp;b=2\" target=_blank rel=noopener>r</a>"
            "<a href=\"#top\">t</a><a href=\"//cdn.example.org/x\">c</a><a href=\"a/b:c\">p</a>",
            "<a href=\"/news/1?a=1&amp;b=2\" target=_blank rel=noopener>r</a>"
            "<a href=\"#top\">t</a><a href=\"//cdn.example.org/x\">c</a><a href=\"a/b:c\">p</a>"},
        HtmlCase{"table_structure",
                 "<TABLE border=1><tr><TD colspan=2 align=center>c</td></tr></TABLE>",
                 "<TABLE border=1><tr><TD colspan=2 align=center>c</td></tr></TABLE>"},
        HtmlCase{"character_references", "&eacute;&nbsp;&#8212;&amp;&lt;b&gt; &copy 1 < 2 > 1",
                 "&eacute;&nbsp;&#8212;&amp;&lt;b&gt; &copy 1 &lt; 2 > 1"},
        HtmlCase{"styles_and_https_images",
                 "<style>p{color:red;background:url(/i.png)}</style>"
                 "<p style=\"background:url(https://x/i.png)\">t</p><img src=\"https://x/i.png\" "
                 "srcset=\"a.png 1x, b.png 2x\">",
                 "<style>p{color:red;background:url(/i.png)}</style>"
                 "<p style=\"background:url(https://x/i.png)\">t</p><img src=\"https://x/i.png\" "
                 "srcset=\"a.png 1x, b.png 2x\">"},
        HtmlCase{"unclosed_and_stray_tags_as_sent", "</div>x</p><p><b>bold",
                 "</div>x</p><p><b>bold"},
        HtmlCase{"unknown_elements_and_media",
                 "<section><video src=v.mp4 poster=p.png controls></video><details open>"
                 "<summary>s</summary>d</details></section>",
                 "<section><video src=v.mp4 poster=p.png controls></video><details "
                 "open><summary>s</summary>d</details></section>"},
        HtmlCase{"pre_and_textarea_text", "<pre>\n\ncode</pre><textarea>a &lt; b</textarea>",
                 "<pre>\n\ncode</pre><textarea>a &lt; b</textarea>"},
        HtmlCase{"quotes_inside_values", "<img alt='\"><script>x</script>'>",
                 "<img alt='\"><script>x</script>'>"}),
    case_name);

TEST(SanitizeTest, KeepsTheMarkupThePageStyles) {
  // Uses unmixed, ordinary markup with https addresses, so the output must equal the input to the
  // byte.
  const std::string body =
      "<h1>T</h1><h2>S</h2><h3>s</h3><p>A <strong>b</strong> <em>i</em> <b>x</b> <i>y</i> "
      "<u>u</u></p>"
      "<ul><li>one</li></ul><ol start=\"3\"><li>two</li></ol><blockquote>q</blockquote><br><hr>"
      "<table><tbody><tr><td colspan=\"2\">c</td></tr></tbody></table>"
      "<a href=\"https://example.org/p\" title=\"t\">link</a><img "
      "src=\"https://example.org/i.png\" alt=\"a\" width=\"10\">";
  EXPECT_EQ(sanitize_news_html(body), body);
}

// 200,000 open elements make about 3.8 MB of markup. A pass that called itself once per nesting
// level would run out of stack here, so the depth must not cost stack space.
TEST(SanitizeTest, ABodyOfAnySizeOrDepthKeepsItsMarkup) {
  std::string body;
  for (int i = 0; i < 200'000; ++i) body += "<div class=d>";
  body += "deep &amp; <script>x</script><b onclick=y>z</b>";
  for (int i = 0; i < 200'000; ++i) body += "</div>";
  std::string expected = body;
  // The expected text is the input minus two pieces: the script element, 18 characters long, and "
  // onclick=y", which is 10 with its leading blank. Both occur once, so find() hits the right
  // place.
  expected.replace(expected.find("<script>x</script>"), 18, "");
  expected.replace(expected.find(" onclick=y"), 10, "");
  std::string out;
  // Task bodies run on pool threads with the default stack; the pass must fit there.
  std::thread worker([&] { out = sanitize_news_html(body); });
  // The worker writes to out by reference, so it must have ended before out is compared.
  worker.join();
  EXPECT_EQ(out, expected);
}

TEST(CleanNewsHtmlTest, TidiesThenSanitizes) {
  // Tidying removes the blank paragraph, the break before "</p>" and the third "<br>", and unwraps
  // the image, so the link and its address are gone before the second pass starts. Sanitizing then
  // drops onload from the image.
  EXPECT_EQ(
      clean_news_html(
          "<p> </p><p>Hi<br> </p><a href=\"javascript:x\"><img src=\"i.png\" onload=\"x()\"></a>"
          "a<br><br><br>b"),
      "<p>Hi</p><img src=\"i.png\">a<br><br>b");
  // An empty body is valid input and stays empty, with no wrapper markup added.
  EXPECT_EQ(clean_news_html(""), "");
}

}  // namespace
}  // namespace velkarune::news
