/*
 * Compares the table of compressed embedded files with the files it was made from. The fixture
 * folder is read from disk and set against what EmbeddedFiles decodes, and paths, content types
 * and script hashes are checked along the way. Entries altered by hand show when a body is
 * refused: the tests copy an entry, change its body or recorded size, and build a one-entry table
 * around it. The last test applies the page and hash rules to the launcher's own table.
 */
#include "shell/embedded_files.h"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "unit/shell/embedded_fixture.h"

namespace velkarune::shell {
namespace {

namespace fs = std::filesystem;
using velkarune::testing::fixture_dir;
using velkarune::testing::read_text;
using velkarune::testing::sha256_source;

// Keys are spelled as the table spells its paths: relative to the root, with forward slashes and a
// leading one, such as "/assets/empty-00000000.txt". Folders are skipped because only files have
// entries.
std::map<std::string, std::string> files_on_disk(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files["/" + entry.path().lexically_relative(root).generic_string()] = read_text(entry.path());
    }
  }
  return files;
}

TEST(EmbeddedTable, EveryFixtureFileDecodesToItsBytesInAPathSortedTable) {
  const EmbeddedFiles files(velkarune::testing::fixture_embedded_table());
  const auto on_disk = files_on_disk(fixture_dir("embed"));
  // Equal counts, a file on disk for each entry and no repeated path together mean that the table
  // holds exactly the files in the folder.
  ASSERT_EQ(files.list_files().size(), on_disk.size());
  std::vector<std::string_view> paths;
  for (const EmbeddedFile& file : files.list_files()) {
    paths.push_back(file.path);
    auto expected = on_disk.find(std::string(file.path));
    ASSERT_NE(expected, on_disk.end()) << file.path;
    EXPECT_EQ(file.size, expected->second.size()) << file.path;
    // This holds for the empty fixture file too, since a brotli stream for no data still takes at
    // least one byte.
    EXPECT_NE(file.body, expected->second) << file.path << " is stored compressed";
    auto bytes = files.get_file(file.path);
    ASSERT_TRUE(bytes) << file.path;
    EXPECT_EQ(*bytes, expected->second) << file.path;
  }
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  // In a sorted list equal paths stand side by side, so finding no equal neighbours means that
  // there are no duplicates.
  EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end());
}

TEST(EmbeddedTable, ScriptHashesAreTheDigestsOfEveryModuleAndOfInlineScripts) {
  const EmbeddedFiles files(velkarune::testing::fixture_embedded_table());
  const auto on_disk = files_on_disk(fixture_dir("embed"));
  // Modules in path order, as the generator lists them.
  const std::vector<std::string> modules = {
      sha256_source(on_disk.at("/assets/app-Ab3_x-9Z.js")),
      sha256_source(on_disk.at("/assets/zeta-0000aaaa.js")),
  };
  const auto table = velkarune::testing::fixture_embedded_table();
  ASSERT_EQ(table.script_hashes.size(), modules.size());
  for (std::size_t i = 0; i < modules.size(); ++i) {
    EXPECT_EQ(table.script_hashes[i], modules[i]);
    // A quoted policy source: 2 quotes, 7 characters for "sha256-" and 44 for the base64 form of a
    // 32-byte digest make 53.
    EXPECT_EQ(table.script_hashes[i].size(), 53u);
  }

  // Reduces the hashes to their texts for comparison and checks on the way that each one is meant
  // for scripts.
  auto texts = [](const std::vector<PolicyHash>& hashes) {
    std::vector<std::string> out;
    for (const PolicyHash& hash : hashes) {
      EXPECT_EQ(hash.kind, PolicyHash::Kind::Script);
      out.emplace_back(hash.text);
    }
    return out;
  };
  // The splash fixture has only external scripts and styles: the module hashes alone.
  EXPECT_EQ(texts(files.page_csp_hashes("/src/windows/splash/splash.html")), modules);
  // An unknown page is not an error here; it gets the module hashes and nothing more.
  EXPECT_EQ(texts(files.page_csp_hashes("/no/such/page.html")), modules);
  // Two inline scripts (one marked with a nonce); the external SCRIPT element is not one.
  auto with_inline = modules;
  // Inline hashes follow the module hashes, and the comparison depends on that order.
  with_inline.push_back(sha256_source("window.inlineRan = true;"));
  with_inline.push_back(sha256_source("window.second = 2;"));
  EXPECT_EQ(texts(files.page_csp_hashes("/src/windows/inline/inline.html")), with_inline);
}

// "/assets/sniffed" has no extension, so its type can only come from its bytes.
TEST(EmbeddedTable, ContentTypesComeFromTheExtensionOrTheContent) {
  const EmbeddedFiles files(velkarune::testing::fixture_embedded_table());
  const std::pair<const char*, const char*> cases[] = {
      {"/src/windows/splash/splash.html", "text/html"},
      {"/assets/app-Ab3_x-9Z.js", "text/javascript"},
      {"/assets/app-Qw12Er34.css", "text/css"},
      {"/assets/pic-Mn0pQr1s.avif", "image/avif"},
      {"/assets/dot-Zz99Yy88.png", "image/png"},
      {"/assets/manifest-q1w2e3r4.json", "application/json"},
      {"/assets/empty-00000000.txt", "text/plain"},
      {"/assets/sniffed", "image/png"},
  };
  for (const auto& [path, type] : cases) {
    const EmbeddedFile* file = files.find(path);
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(file->content_type, type) << path;
  }
}

// The clean-up and fallbacks of serve_asset are not part of this lookup. A change of letter case,
// a missing leading slash, a doubled slash or a trailing one is a miss.
TEST(EmbeddedTable, LookupIsExact) {
  const EmbeddedFiles files(velkarune::testing::fixture_embedded_table());
  EXPECT_TRUE(files.get_file("/assets/app-Ab3_x-9Z.js"));
  for (const char* miss :
       {"/ASSETS/app-Ab3_x-9Z.js", "assets/app-Ab3_x-9Z.js", "/assets/app-ab3_x-9Z.js",
        "/assets//app-Ab3_x-9Z.js", "/assets/app-Ab3_x-9Z.js/", "", "/"}) {
    EXPECT_FALSE(files.get_file(miss)) << miss;
    EXPECT_EQ(files.find(miss), nullptr) << miss;
  }
  const EmbeddedFile* empty = files.find("/assets/empty-00000000.txt");
  ASSERT_NE(empty, nullptr);
  // An empty file gives an empty string, which is not the same as the empty optional of a miss.
  EXPECT_EQ(files.get_file(empty->path), std::string());
}

TEST(EmbeddedTable, ADamagedBodyIsNotServed) {
  const EmbeddedFiles fixture(velkarune::testing::fixture_embedded_table());
  const EmbeddedFile* original = fixture.find("/assets/pic-Mn0pQr1s.avif");
  ASSERT_NE(original, nullptr);
  // Needs a name of its own: `bodies` holds only views, and a temporary string would be gone
  // before the loop reads it.
  const std::string trailing = std::string(original->body) + "x";
  // (A stream carries no checksum: a changed byte inside stored data is not detectable.)
  const std::string_view bodies[] = {original->body.substr(0, original->body.size() / 2), trailing,
                                     std::string_view("not brotli at all")};
  for (std::string_view body : bodies) {
    // The copy keeps the right path and recorded size, so only the body can be the reason for the
    // refusal.
    EmbeddedFile damaged = *original;
    damaged.body = body;
    const EmbeddedFiles files(EmbeddedTable{std::span<const EmbeddedFile>(&damaged, 1), {}});
    EXPECT_FALSE(files.get_file(damaged.path));
  }
  // A stream that decodes but to another length than recorded is damage too.
  EmbeddedFile resized = *original;
  // The body is intact here and only the recorded size is one too large, so the refusal has to
  // come from comparing lengths after decoding.
  resized.size += 1;
  const EmbeddedFiles files(EmbeddedTable{std::span<const EmbeddedFile>(&resized, 1), {}});
  EXPECT_FALSE(files.get_file(resized.path));
}

// The launcher's own table: what web/ built in this build folder.
TEST(BuiltInEmbeddedTable, HoldsEveryPageAndTheHashOfEveryModule) {
  const EmbeddedFiles files = EmbeddedFiles::built_in();
  for (const char* label : {"install", "locate", "login", "main", "settings", "splash"}) {
    const std::string path = std::string("/src/windows/") + label + "/" + label + ".html";
    const EmbeddedFile* page = files.find(path);
    ASSERT_NE(page, nullptr) << path;
    EXPECT_EQ(page->content_type, "text/html");
    EXPECT_TRUE(page->inline_script_hashes.empty()) << path << " has no inline script";
  }
  // With a root index in the table, the last fallback would answer unknown paths with that page
  // instead of a 404.
  EXPECT_EQ(files.find("/index.html"), nullptr);

  const auto table = built_in_embedded_table();
  std::vector<std::string> served_modules;
  for (const EmbeddedFile& file : files.list_files()) {
    // Files are listed in path order and the generator lists the hashes in the same order, so the
    // two lists can be compared directly.
    if (file.content_type != "text/javascript") continue;
    auto bytes = files.get_file(file.path);
    ASSERT_TRUE(bytes) << file.path;
    served_modules.push_back(sha256_source(*bytes));
  }
  // Two empty lists would compare equal, so a build without any module has to fail here.
  ASSERT_FALSE(served_modules.empty());
  EXPECT_EQ(std::vector<std::string>(table.script_hashes.begin(), table.script_hashes.end()),
            served_modules);
}

}  // namespace
}  // namespace velkarune::shell
