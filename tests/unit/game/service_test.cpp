/*
 * Runs the game-folder probe, the version parser and the language reader and writer against real
 * files in temporary folders. Small PE images with chosen version strings stand in for the client,
 * so the probe finds a product name and a version in them. The probe tests go from a folder to its
 * executable, version and language; the language-file tests go the other way, from a language code
 * to the bytes of Config.wtf. Each test that touches the disk makes its own TempDir, so the tests
 * share no files and need no order.
 */
#include "game/service_internal.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/logging.h"
#include "fakes/game/pe_image_builder.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace velkarune::game {
namespace {

using testing::PeImageSpec;
using testing::read_text;
using testing::TempDir;
using testing::write_pe_image;
using testing::write_text;
namespace fs = std::filesystem;

const std::vector<std::string> kEnFr = {"enUS", "frFR"};

// An empty product leaves ProductName out of the image instead of storing an empty string, so a
// case can show an executable that names no product. The default version reads back as
// 3.3.5.12340.
PeImageSpec exe(std::u16string product, std::array<std::uint16_t, 4> version = {3, 3, 5, 12340}) {
  PeImageSpec spec;
  spec.file_version = version;
  spec.strings = {{u"CompanyName", u"Velkarune"}};
  if (!product.empty()) spec.strings.push_back({u"ProductName", product});
  return spec;
}

// A client folder: the service's launcher, the game and its configuration.
fs::path client_folder(const TempDir& dir) {
  auto game = dir / "client";
  // The launcher carries the game's version, so a version match alone would let it through; the
  // product name is what tells the two apart.
  write_pe_image(game / "Launcher.exe", exe(u"Velkarune Launcher", {3, 3, 5, 12340}));
  write_pe_image(game / "Wow.exe", exe(u"World of Warcraft"));
  write_text(game / "WTF" / "Config.wtf",
             "SET gxResolution \"1920x1080\"\nSET textLocale \"frFR\"\n");
  return game;
}

TEST(Probe, FindsTheGameExecutableItsVersionAndLanguage) {
  TempDir dir;
  auto game = client_folder(dir);
  log::Capture capture;
  // The expected version has three numbers and the file has four: the build number 12340 takes no
  // part in the match.
  EXPECT_EQ(probe_install(game, kEnFr, "3.3.5"),
            (ProbeResult{"Wow.exe", "3.3.5.12340", true, "frFR"}));
  EXPECT_TRUE(capture.contains(log::Level::Info, "detected language from WTF"));
  EXPECT_EQ(
      probe_result_json(probe_install(game, kEnFr, "3.3.5")).dump(),
      R"({"executable":"Wow.exe","executable_version":"3.3.5.12340","version_matches":true,"language":"frFR"})");
  // Another expected version, or one of two numbers: the second pass still finds the game.
  EXPECT_EQ(probe_install(game, kEnFr, "3.4.0"),
            (ProbeResult{"Wow.exe", "3.3.5.12340", false, "frFR"}));
  // Two numbers are not taken as a prefix: {3, 3} differs from {3, 3, 5}, so the version does not
  // match although the game is still reported.
  EXPECT_EQ(probe_install(game, kEnFr, "3.3"),
            (ProbeResult{"Wow.exe", "3.3.5.12340", false, "frFR"}));
  // Config.wtf says frFR, which is not in this supported list, so the language stays empty while
  // the rest of the result stands.
  EXPECT_EQ(probe_install(game, {"deDE"}, "3.3.5"),
            (ProbeResult{"Wow.exe", "3.3.5.12340", true, std::nullopt}));
}

// The extension and the product are compared ignoring case, and the product may be part of a
// longer one. A leading dot or a further extension rules a file out, and so does a product one
// letter short.
TEST(Probe, WhichNamesAndProductsCount) {
  struct Case {
    const char* name;
    std::u16string product;
    bool found;
  } cases[] = {
      {"WOW.EXE", u"World of Warcraft", true},
      {"client.Exe", u"The WORLD OF warcraft Client (Retail)", true},
      {".Wow.exe", u"World of Warcraft", false},
      {"Wow.exe.bak", u"World of Warcraft", false},
      {"Wow.exe", u"", false},
      {"Wow.exe", u"World of Warcraf", false},
  };
  for (const auto& c : cases) {
    // A new folder for each case, or an executable from an earlier row could be the one found.
    TempDir dir;
    write_pe_image(dir / "g" / c.name, exe(c.product));
    auto result = probe_install(dir / "g", kEnFr, "3.3.5");
    EXPECT_EQ(result.executable.has_value(), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(*result.executable, c.name);
    } else {
      // A miss leaves the whole result at its defaults, version and language included, not just
      // the executable.
      EXPECT_EQ(result, ProbeResult{});
    }
  }
  TempDir dir;
  write_text(dir / "file", "x");
  EXPECT_EQ(probe_install(dir / "file", kEnFr, "3.3.5"), ProbeResult{});
  EXPECT_EQ(probe_install(dir / "absent", kEnFr, "3.3.5"), ProbeResult{});
}

TEST(Probe, AVersionMatchIsPreferredAndOnlyTwentyEntriesAreExamined) {
  TempDir dir;
  auto game = dir / "g";
  // Many other files, and a FIFO named like an executable, which must not stall the probe.
  for (int i = 0; i < 60; ++i) write_text(game / ("file" + std::to_string(i) + ".txt"), "x");
  // Opening a FIFO for reading blocks until a writer comes, so the probe has to pass over it
  // before it opens anything.
  ASSERT_EQ(::mkfifo((game / "pipe.exe").c_str(), 0600), 0);
  write_pe_image(game / "Wow.exe", exe(u"World of Warcraft"));

  // Only executables count in the first pass: a matching game is found wherever it is listed.
  EXPECT_EQ(probe_install(game, kEnFr, "3.3.5").executable, "Wow.exe");
  // The second pass looks at the first 20 entries of any kind.
  std::size_t position = 0;
  // The order of a directory listing is unspecified, so the test cannot choose where Wow.exe
  // stands among the 62 entries. It finds the place itself and derives the expected result from
  // it.
  for (const auto& entry : fs::directory_iterator(game)) {
    if (entry.path().filename() == "Wow.exe") break;
    ++position;
  }
  // No file has version 3.4.0, so the first pass finds nothing and the second one decides.
  auto second = probe_install(game, kEnFr, "3.4.0");
  // Positions count from 0: at 19 the game is the twentieth entry and is found, at 20 it is
  // missed.
  EXPECT_EQ(second.executable.has_value(), position < 20) << position;
}

// Config.wtf is asked before the Data folders. An unsupported value does not end the search: with
// locale deDE and textLocale frFR, the second one answers. SET may stand in the middle of a line
// and be followed by several blanks, which the rewriting rules further down do not accept. Data
// folder names must match exactly, so enus does not count as enUS.
TEST(Probe, LanguageDetection) {
  struct Case {
    const char* wtf;  // Config.wtf text; null for none
    std::vector<const char*> data_dirs;
    std::vector<std::string> supported;
    std::optional<std::string> language;
  } cases[] = {
      {"SET textLocale \"frFR\"\n", {}, {"enUS", "frFR"}, "frFR"},
      {"SET locale \"enus\"\nSET audioLocale \"enUS\"\n", {}, {"enUS"}, "enUS"},
      {"SET locale \"deDE\"\nSET textLocale \"frFR\"\n", {}, {"frFR"}, "frFR"},
      // Only the first match of each pattern counts; line breaks may stand inside the quotes.
      {"SET locale \"deDE\"\nSET locale \"frFR\"\n", {}, {"frFR"}, std::nullopt},
      {"x SET\t\tinstallLocale  \"frFR\"", {}, {"frFR"}, "frFR"},
      {"set locale \"frFR\"\n", {}, {"frFR"}, std::nullopt},
      {"SET locale \"\"\n", {"frFR"}, {"frFR"}, "frFR"},
      {nullptr, {"enGB", "frFR"}, {"frFR", "deDE"}, "frFR"},
      {nullptr, {"enus"}, {"enUS"}, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto game = dir / "g";
    write_pe_image(game / "Wow.exe", exe(u"World of Warcraft"));
    if (c.wtf) write_text(game / "WTF" / "Config.wtf", c.wtf);
    for (auto d : c.data_dirs) fs::create_directories(game / "Data" / d);
    EXPECT_EQ(probe_install(game, c.supported, "3.3.5").language, c.language)
        << (c.wtf ? c.wtf : "(data)");
  }
}

TEST(Probe, WtfFilesAreCollectedDepthFirstWithoutFollowingLinks) {
  TempDir dir;
  auto wtf = dir / "g" / "wtf";  // the folder's spelling does not matter
  write_text(wtf / "Account" / "NAME" / "config-cache.wtf", "SET locale \"frFR\"\n");
  write_text(wtf / "notes.txt", "SET locale \"enUS\"\n");
  write_text(wtf / "Bad.wtf", "\xff\xfe SET locale \"enUS\"\n");  // not UTF-8: skipped
  write_text(dir / "elsewhere" / "Config.wtf", "SET locale \"enUS\"\n");
  // Following this link would add a third file to the collection and bring in a Config.wtf that
  // says enUS.
  fs::create_directory_symlink(dir / "elsewhere", wtf / "link");
  auto files = collect_wtf_files(wtf);
  // The two are config-cache.wtf and Bad.wtf: collecting goes by file name, and text that is not
  // UTF-8 is dropped only when the language is read.
  ASSERT_EQ(files.size(), 2u);
  // enUS comes first in the list and stands in the three files that must not count, so the answer
  // frFR shows that none of them was used.
  EXPECT_EQ(detect_wtf_language(dir / "g", {"enUS", "frFR"}), "frFR");
}

TEST(VersionNumbers, Parsing) {
  struct Case {
    const char* text;
    std::optional<std::vector<std::uint32_t>> numbers;
  } cases[] = {
      {"3.3.5.12340", std::vector<std::uint32_t>{3, 3, 5}},
      {"11.1", std::vector<std::uint32_t>{11, 1}},
      {" 3 . +3 .5", std::vector<std::uint32_t>{3, 3, 5}},
      {"4294967295", std::vector<std::uint32_t>{4294967295u}},
      {"3.3.5.x", std::vector<std::uint32_t>{3, 3, 5}},
      {"3.3.5a", std::nullopt},
      {"4294967296", std::nullopt},
      {"3..5", std::nullopt},
      {"", std::nullopt},
      {"-1.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version_numbers(c.text), c.numbers) << c.text;
}

// A matching line is replaced whole, losing its indentation and whatever follows the value;
// settings not found are appended in the order of fr4. To match, a line needs SET, a single space,
// the exact name and then white space, Unicode blanks included. So a double space after SET leaves
// the line alone, and all four settings are appended. Line ends become a plain newline.
TEST(LanguageFile, RewriteRules) {
  const std::string fr4 =
      "SET locale \"frFR\"\nSET installLocale \"frFR\"\nSET textLocale \"frFR\"\nSET audioLocale "
      "\"frFR\"\n";
  struct Case {
    std::string before, after;
  } cases[] = {
      {"", fr4},
      {"SET gxApi \"d3d9\"\r\nSET locale \"enUS\"\r\nSET sound \"1\"\r\n",
       "SET gxApi \"d3d9\"\nSET locale \"frFR\"\nSET sound \"1\"\nSET installLocale \"frFR\"\nSET "
       "textLocale \"frFR\"\n"
       "SET audioLocale \"frFR\"\n"},
      {"  \tSET textLocale \"enUS\" -- comment\n",
       "SET textLocale \"frFR\"\nSET locale \"frFR\"\nSET installLocale \"frFR\"\nSET audioLocale "
       "\"frFR\"\n"},
      {"SET  locale \"enUS\"\n", "SET  locale \"enUS\"\n" + fr4},
      {"SET locale\nset locale \"x\"\nSET localeX \"x\"\n",
       "SET locale\nset locale \"x\"\nSET localeX \"x\"\n" + fr4},
      {"SET locale \"a\"\nSET locale \"b\"\n",
       "SET locale \"frFR\"\nSET locale \"frFR\"\nSET installLocale \"frFR\"\nSET textLocale "
       "\"frFR\"\nSET audioLocale \"frFR\"\n"},
      {fr4 + "\n", fr4},  // one trailing blank line goes
      {"SET a \"1\"\n\nSET b \"2\"",
       "SET a \"1\"\n\nSET b \"2\"\n" + fr4},  // inner blank line stays
      {"\xe3\x80\x80SET audioLocale\xe2\x80\x83\"x\"\n",
       "SET audioLocale \"frFR\"\nSET locale \"frFR\"\nSET installLocale \"frFR\"\nSET textLocale "
       "\"frFR\"\n"},
      {"SET name \"\xff\xfe\"\r\n",
       "SET name \"\xff\xfe\"\n" + fr4},  // other bytes kept as they are
  };
  for (const auto& c : cases)
    EXPECT_EQ(rewrite_language_lines(c.before, "frFR"), c.after) << c.before;
}

TEST(LanguageFile, WritesThroughARenameAndTwiceGivesTheSameBytes) {
  TempDir dir;
  auto config = dir / "g" / "WTF" / "Config.wtf";
  log::Capture capture;
  // The folder g does not exist yet: the write creates it together with WTF.
  ASSERT_TRUE(write_language_to_wtf(dir / "g", "frFR").ok());
  EXPECT_TRUE(capture.contains(log::Level::Info, "wrote language to Config.wtf"));
  const auto first = read_text(config);
  ASSERT_TRUE(write_language_to_wtf(dir / "g", "frFR").ok());
  EXPECT_EQ(read_text(config), first);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(config.parent_path()), fs::directory_iterator()),
            1);

  // A write that fails half way (here: the file-size limit) leaves the old file whole.
  const std::string old_text = "SET gxApi \"d3d9\"\n" + std::string(4000, '#') + "\n";
  write_text(config, old_text);
  // The limit lasts only as long as this lambda, so it covers the write but not the checks and
  // writes after it. The old text alone is over 4000 bytes, so its rewritten form cannot fit in
  // 1024.
  auto cut = [&] {
    const testing::FileSizeLimit limit(1024);
    EXPECT_TRUE(limit.ok());
    return write_language_to_wtf(dir / "g", "deDE");
  }();
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(cut.error().text().starts_with("write " + config.string() + ": "))
      << cut.error().text();
  EXPECT_EQ(read_text(config), old_text);
  EXPECT_EQ(std::distance(fs::directory_iterator(config.parent_path()), fs::directory_iterator()),
            1);

  // Only a language code reaches the file: anything else could end its line and add settings.
  write_text(config, old_text);
  for (const char* hostile : {"enUS\"\nSET portal \"evil.example", "", "enus", "en US"}) {
    auto refused = write_language_to_wtf(dir / "g", hostile);
    ASSERT_FALSE(refused.ok()) << hostile;
    EXPECT_EQ(refused.error().kind(), AppError::Kind::InvalidInput) << hostile;
    EXPECT_EQ(read_text(config), old_text) << hostile;
  }
  // The code is checked before any folder is made, so a refusal leaves no trace on disk.
  EXPECT_FALSE(write_language_to_wtf(dir / "new", "xx").ok());
  EXPECT_FALSE(fs::exists(dir / "new"));

  // The WTF folder cannot be created.
  write_text(dir / "h" / "WTF", "a file");
  auto failed = write_language_to_wtf(dir / "h", "frFR");
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().text().starts_with("create " + (dir / "h" / "WTF").string() + ": "))
      << failed.error().text();
}

// A shared game folder may hold links planted by another user: neither the file nor its folder is
// followed, so a private file of this user's is neither copied into Config.wtf nor overwritten.
TEST(LanguageFile, NoLinkOnTheWayIsFollowed) {
  TempDir dir;
  // Known text and a mode of 0600 make any overwriting or change of permissions visible
  // afterwards.
  const fs::path decoy = dir / "private.txt";
  write_text(decoy, "my private notes\n");
  ::chmod(decoy.c_str(), 0600);
  const fs::path decoy_folder = dir / "private-folder";
  fs::create_directories(decoy_folder);

  fs::create_directories(dir / "g1" / "WTF");
  fs::create_symlink(decoy, dir / "g1" / "WTF" / "Config.wtf");
  fs::create_directories(dir / "g2");
  fs::create_symlink(decoy_folder, dir / "g2" / "wtf");  // matched ignoring case
  for (const char* game : {"g1", "g2"}) {
    SCOPED_TRACE(game);
    auto refused = write_language_to_wtf(dir / game, "frFR");
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().text().find("a link is on the way"), std::string::npos)
        << refused.error().text();
  }
  EXPECT_EQ(read_text(decoy), "my private notes\n");
  EXPECT_EQ(fs::status(decoy).permissions(), fs::perms(0600));
  EXPECT_TRUE(fs::is_empty(decoy_folder));
  // Renaming a new file over the link would spare the decoy but replace the link, so the link
  // itself is checked too.
  EXPECT_TRUE(fs::is_symlink(dir / "g1" / "WTF" / "Config.wtf"));

  // A new file is 0644 whatever the process's umask; an existing one keeps its mode.
  const mode_t saved = ::umask(077);
  ASSERT_TRUE(write_language_to_wtf(dir / "g3", "frFR").ok());
  ::umask(saved);
  EXPECT_EQ(fs::status(dir / "g3" / "WTF" / "Config.wtf").permissions(), fs::perms(0644));
  ::chmod((dir / "g3" / "WTF" / "Config.wtf").c_str(), 0640);
  ASSERT_TRUE(write_language_to_wtf(dir / "g3", "deDE").ok());
  // A rename puts a new file in place of the old one, so the old mode has to be carried over; 0640
  // differs from the 0644 of a new file and shows that it was.
  EXPECT_EQ(fs::status(dir / "g3" / "WTF" / "Config.wtf").permissions(), fs::perms(0640));
}

}  // namespace
}  // namespace velkarune::game
