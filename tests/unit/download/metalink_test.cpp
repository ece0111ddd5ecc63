/*
 * Checks the Metalink XML built from a manifest and a list of base URLs, and its base64 form. The
 * XML is compared as text, either whole or by picking out its url elements, while the base64
 * result is held against the encoding of that same XML. Further cases pin the refusal messages,
 * the piece-count rule, and the two escaping steps, one for XML text and one for URL paths.
 */
#include "download/metalink_internal.h"

#include <gtest/gtest.h>

namespace velkarune::download {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

std::string xml_of(const Manifest& manifest, const std::vector<std::string>& bases) {
  // Uses the real piece size, so an entry above kChunkSizeBytes needs its full list of piece
  // hashes. A refusal is recorded as a test failure but does not stop the test: callers then get
  // an empty string and their own checks fail too.
  auto xml = build_metalink_xml(manifest, bases, kChunkSizeBytes);
  EXPECT_TRUE(xml.ok()) << (xml.ok() ? "" : xml.error().text());
  return xml.ok() ? *xml : std::string();
}

// The url elements of a one-file document, in order.
std::vector<std::string> urls_of(const std::string& xml) {
  std::vector<std::string> urls;
  for (std::size_t at = xml.find("<url>"); at != std::string::npos;
       at = xml.find("<url>", at + 1)) {
    const auto end = xml.find("</url>", at);
    // The 5 is the length of "<url>", so the text starts right after the tag. It is returned still
    // XML-escaped, and expected values must be written that way.
    urls.push_back(xml.substr(at + 5, end - at - 5));
  }
  return urls;
}

TEST(Metalink, WritesTheExactDocument) {
  // The first file is exactly two pieces, 2 x 104857600 = 209715200 bytes, and lists two hashes.
  // The empty file lists none and still gets one piece, which carries its whole-file hash. Each
  // file gets one url per base, in the order the bases are given.
  const Manifest manifest{
      {"Data/common.MPQ", "aa11", 2 * kChunkSizeBytes, {"p1", "p2"}},
      {"Wow.exe", "bb22", 0, {}},
  };
  EXPECT_EQ(xml_of(manifest, {"https://cdn.example/wotlk/", "https://proxy.example/wotlk"}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\">\n"
            "  <file name=\"Data/common.MPQ\">\n"
            "    <size>209715200</size>\n"
            "    <hash type=\"sha-256\">aa11</hash>\n"
            "    <pieces length=\"104857600\" type=\"sha-256\">\n"
            "      <hash>p1</hash>\n"
            "      <hash>p2</hash>\n"
            "    </pieces>\n"
            "    <url>https://cdn.example/wotlk/Data/common.MPQ</url>\n"
            "    <url>https://proxy.example/wotlk/Data/common.MPQ</url>\n"
            "  </file>\n"
            "  <file name=\"Wow.exe\">\n"
            "    <size>0</size>\n"
            "    <hash type=\"sha-256\">bb22</hash>\n"
            "    <pieces length=\"104857600\" type=\"sha-256\">\n"
            "      <hash>bb22</hash>\n"
            "    </pieces>\n"
            "    <url>https://cdn.example/wotlk/Wow.exe</url>\n"
            "    <url>https://proxy.example/wotlk/Wow.exe</url>\n"
            "  </file>\n"
            "</metalink>\n");
}

TEST(Metalink, ReturnsTheDocumentInBase64) {
  // Entries of differing lengths: the document is encoded piece by piece, so groups of three
  // bytes straddle the pieces.
  const Manifest manifest{{"a", "ff", 1, {}}, {"bb/c", "ff0", 22, {}}, {"d&e", "f", 333, {}}};
  auto encoded = build_metalink(manifest, {"http://h"}, kChunkSizeBytes);
  ASSERT_TRUE(encoded.ok());
  // Encoding pieces separately is only right if leftover bytes carry over to the next piece;
  // otherwise padding would appear in the middle and this comparison with the one-pass encoding
  // would fail.
  EXPECT_EQ(*encoded, base64_encode(xml_of(manifest, {"http://h"})));
  EXPECT_EQ(encoded->find('\n'), std::string::npos);
  EXPECT_EQ(encoded->size() % 4, 0u);
}

TEST(Metalink, Base64Vectors) {
  // RFC 4648, section 10.
  const std::pair<std::string, std::string> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"},
                                                         {"\xff\xfe", "//4="}};
  // The last vector holds bytes above 0x7f, which would go wrong if they were widened as signed
  // chars.
  for (const auto& [plain, encoded] : vectors) EXPECT_EQ(base64_encode(plain), encoded) << plain;
}

TEST(Metalink, RefusesBadInput) {
  struct Case {
    const char* name;
    Manifest manifest;
    std::vector<std::string> bases;
    std::uint64_t chunk;
    std::string message;
  };
  const std::vector<std::string> base{"http://h"};
  // The first three cases also fix the order of the checks: the empty manifest comes with no base
  // and a zero piece size, yet the manifest is what gets reported, and a missing base is reported
  // ahead of the zero piece size.
  const Case cases[] = {
      {"empty manifest", {}, {}, 0, "metalink: manifest must be non-empty"},
      {"no base url", {{"a", "ff", 1, {}}}, {}, 0, "metalink: at least one base URL is required"},
      {"zero piece size", {{"a", "ff", 1, {}}}, base, 0, "metalink: chunk_size_bytes must be > 0"},
      {"empty path",
       {{"ok", "ff", 1, {}}, {"", "ff", 1, {}}},
       base,
       kChunkSizeBytes,
       R"(metalink: invalid manifest entry (empty path or sha256): "")"},
      {"empty hash, quoted path",
       {{"a\"b\\c\n", "", 1, {}}},
       base,
       kChunkSizeBytes,
       R"(metalink: invalid manifest entry (empty path or sha256): "a\"b\\c\n")"},
      {"250 MiB without piece hashes",
       {{"big.MPQ", "ff", 250 * kMiB, {}}},
       base,
       kChunkSizeBytes,
       "metalink: big.MPQ has 1 chunkHashes, expected 3 for size 262144000 / chunk_size 104857600"},
      {"one byte past a piece",
       {{"x", "ff", kChunkSizeBytes + 1, {"p"}}},
       base,
       kChunkSizeBytes,
       "metalink: x has 1 chunkHashes, expected 2 for size 104857601 / chunk_size 104857600"},
      {"too many hashes for an empty file",
       {{"e", "ff", 0, {"p", "q"}}},
       base,
       kChunkSizeBytes,
       "metalink: e has 2 chunkHashes, expected 1 for size 0 / chunk_size 104857600"},
      {"climbs out",
       {{"Data/../../.bashrc", "ff", 1, {}}},
       base,
       kChunkSizeBytes,
       R"(metalink: entry path leaves the install folder: "Data/../../.bashrc")"},
      {"absolute",
       {{"/etc/cron.d/x", "ff", 1, {}}},
       base,
       kChunkSizeBytes,
       R"(metalink: entry path leaves the install folder: "/etc/cron.d/x")"},
      {"drive",
       {{"C:\\x.dll", "ff", 1, {}}},
       base,
       kChunkSizeBytes,
       R"(metalink: entry path leaves the install folder: "C:\\x.dll")"},
  };
  for (const auto& c : cases) {
    auto result = build_metalink(c.manifest, c.bases, c.chunk);
    ASSERT_FALSE(result.ok()) << c.name;
    // Compares the kind of error as well as the full text, so rewording a message means changing
    // this table.
    EXPECT_EQ(result.error(), EngineError::invalid_input(c.message))
        << c.name << ": " << result.error().text();
  }
}

TEST(Metalink, PieceCountBoundaries) {
  const std::vector<std::string> base{"http://h"};
  EXPECT_TRUE(build_metalink({{"a", "ff", kChunkSizeBytes, {}}}, base, kChunkSizeBytes).ok());
  EXPECT_TRUE(build_metalink({{"a", "ff", kChunkSizeBytes, {"ff"}}}, base, kChunkSizeBytes).ok());
  EXPECT_TRUE(
      build_metalink({{"a", "ff", kChunkSizeBytes + 1, {"p", "q"}}}, base, kChunkSizeBytes).ok());
  EXPECT_TRUE(
      build_metalink({{"a", "ff", 250 * kMiB, {"p", "q", "r"}}}, base, kChunkSizeBytes).ok());
}

TEST(Metalink, BaseUrlsLoseTrailingSlashes) {
  const Manifest manifest{{"Data/x", "ff", 1, {}}};
  // All trailing slashes are dropped before one is put back, so the first two bases give the same
  // url. Equal results are not merged, and an empty base leaves just the path with a leading
  // slash.
  EXPECT_EQ(urls_of(xml_of(manifest, {"http://h/base///", "http://h/base", ""})),
            (std::vector<std::string>{"http://h/base/Data/x", "http://h/base/Data/x", "/Data/x"}));
}

TEST(Metalink, PathsBecomeNamesAndUrlPaths) {
  const std::string xml =
      xml_of({{"Data\\My Folder\\a&b.txt", "ff", 1, {}}}, {"http://h/?k=1&t=2"});
  // The same "&" is written differently in each place: in the name it is only XML-escaped, in the
  // url path it becomes %26. The base is not percent-encoded, so its own "&" turns into "&amp;".
  // Backslashes become slashes in both.
  EXPECT_NE(xml.find("<file name=\"Data/My Folder/a&amp;b.txt\">"), std::string::npos) << xml;
  EXPECT_EQ(urls_of(xml),
            (std::vector<std::string>{"http://h/?k=1&amp;t=2/Data/My%20Folder/a%26b.txt"}));
}

TEST(Metalink, HostileValuesCannotAddMarkup) {
  // The path, the hash and the base URL each try to close their element and open another, so every
  // place a manifest or base value is written has to be escaped.
  const std::string evil = "x\"><url>http://evil/</url><file name=\"y";
  const std::string xml =
      xml_of({{evil, "ff</hash><hash>00", 1, {}}}, {"http://h/</url><url>http://evil"});
  EXPECT_EQ(xml.find("http://evil/</url>"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("<hash>00"), std::string::npos) << xml;
  // One file, one url, one whole-file hash and one piece hash: the counts of the plain document.
  auto count = [&](std::string_view needle) {
    std::size_t n = 0;
    for (auto at = xml.find(needle); at != std::string::npos; at = xml.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<file "), 1u);
  EXPECT_EQ(count("<url>"), 1u);
  // The needle leaves out ">" because the whole-file hash has a type attribute and the piece hash
  // has none. With no piece hashes listed, the hostile hash is written in both places.
  EXPECT_EQ(count("<hash"), 2u);
}

TEST(Metalink, XmlEscape) {
  // Text that already looks escaped is escaped again, "&amp;" becoming "&amp;amp;", so a reader
  // gets back exactly the input. Control and non-ASCII bytes pass through unchanged.
  EXPECT_EQ(xml_escape(R"(<a href="x">'&amp;'</a>)"),
            "&lt;a href=&quot;x&quot;&gt;&apos;&amp;amp;&apos;&lt;/a&gt;");
  EXPECT_EQ(xml_escape("plain \x01 \xc3\xa9"), "plain \x01 \xc3\xa9");
}

TEST(Metalink, EncodeUrlPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"Data/enUS/x.MPQ", "Data/enUS/x.MPQ"},
      {"a b\\c", "a%20b/c"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"a//b", "a//b"},
      {"\\lead", "/lead"},
      {"-._~!*'()%+?#", "-._~%21%2A%27%28%29%25%2B%3F%23"},
  };
  // Encoding works byte by byte, so the two-byte é becomes %C3%A9. Slashes stay as separators,
  // doubled ones included, and "%" itself is encoded, so a path must not be passed through twice.
  for (const auto& [path, encoded] : cases) EXPECT_EQ(encode_url_path(path), encoded) << path;
}

}  // namespace
}  // namespace velkarune::download
