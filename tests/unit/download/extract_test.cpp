/*
 * Exercises the unpacking of downloaded zip archives into an install folder, from judging entry
 * names to cleaning up afterwards. Two tables drive the pure name checks; the other tests build
 * archives in memory with build_zip, write them to disk, run extract_zip on a list of archive
 * paths relative to the folder, and compare files, error texts and log records. Tests that touch
 * the disk work in a TempDir of their own, so their order does not matter. A log::Capture has to
 * be created before the extract_zip call whose records it should hold.
 */
#include "download/extract_internal.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/logging.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace velkarune::download {
namespace {

namespace fs = std::filesystem;
using test::build_zip;
using test::ZipArchiveSpec;
using test::ZipEntrySpec;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Gathers the "name" field of the matching warnings in the order they were logged, so one
// comparison checks both which entries were skipped and their sequence. The message is matched as
// a whole: rewording it in the extractor makes this list come back empty rather than fail here.
std::vector<std::string> skipped_names(const log::Capture& capture) {
  std::vector<std::string> names;
  for (const auto& record : capture.records()) {
    if (record.level != log::Level::Warn || record.message != "skipping zip entry with bad path")
      continue;
    for (const auto& field : record.fields) {
      if (field.name == "name") names.push_back(field.value);
    }
  }
  return names;
}

// A name passes while its ".." parts never climb above the starting folder at any step, wherever
// it ends. "a/../b" goes through depths 1, 0, 1 and passes; "a/../../b" goes 1, 0, -1 and fails
// although it ends back at 0. Backslashes count as separators, and a leading separator or a drive
// prefix fails even without a separator after the colon, as in "C:x".
TEST(ZipEntryName, EnclosedNamesPassAndEscapesFail) {
  struct Case {
    std::string name;
    bool enclosed;
  };
  // The last case gives its length, 13, because 8 characters, the NUL and ".txt" make 13 bytes.
  // Built from the literal alone, the string would stop at the NUL and become the harmless
  // relative name "evil.dll", and the case would test nothing about embedded NULs.
  const std::vector<Case> cases = {
      {"a/b.txt", true},
      {"a/../b", true},
      {"./a/./b", true},
      {"a/..", true},
      {"maps/", true},
      {"a\\b\\c.txt", true},
      {"..", false},
      {"../x", false},
      {"..\\x", false},
      {"a/../../b", false},
      {"a\\..\\..\\b", false},
      {"a/b/../../../c", false},
      {"/etc/x", false},
      {"\\x", false},
      {"C:\\x", false},
      {"c:/x", false},
      {"C:x", false},
      {"\\\\server\\share\\x", false},
      {"//server/share/x", false},
      {"\\\\?\\C:\\x", false},
      {"\\\\.\\device", false},
      {std::string("evil.dll\0.txt", 13), false},
  };
  for (const auto& c : cases) EXPECT_EQ(zip_entry_name_is_enclosed(c.name), c.enclosed) << c.name;
}

// The accepted form is the archive's name in any letter case, a dot, at least one digit, then any
// number of ".aria2" endings. The digits must come directly after the name, so "patch.zip.aria2.1"
// fails, and nothing else may follow them, so "patch.zip.1a" fails. The plain control file
// "patch.zip.aria2" is not a leftover by this check, though extract_zip removes it too.
TEST(CollisionLeftover, DigitsWithAnyControlSuffixes) {
  struct Case {
    std::string name;
    bool leftover;
  };
  const std::vector<Case> cases = {
      {"patch.zip.1", true},       {"patch.zip.2.aria2", true},  {"patch.zip.17.aria2.aria2", true},
      {"PATCH.ZIP.3", true},       {"patch.zip.bak", false},     {"patch.zip.1a", false},
      {"patch.zip.", false},       {"patch.zip.aria2", false},   {"patch.zip", false},
      {"patch.zip..1", false},     {"patch.zip.aria2.1", false}, {"xpatch.zip.1", false},
      {"patch.zip.1.aria", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_collision_leftover(c.name, "patch.zip"), c.leftover) << c.name;
  // With an empty archive name, ".1" would fit the pattern as nothing followed by a number. The
  // check has to refuse that, or a file merely called ".1" would count as a leftover.
  EXPECT_FALSE(is_collision_leftover(".1", ""));
}

void write_zip(const fs::path& path, const ZipArchiveSpec& spec) {
  write_text(path, build_zip(spec));
}

TEST(ExtractZip, ExtractsBesideTheArchiveSkipsHostileEntriesAndCleansUp) {
  TempDir dir;
  const fs::path install = dir.path() / "game";
  // The folder exists in another letter case than the manifest and the archive spell it.
  fs::create_directories(install / "data" / "Maps");
  // The old text has 28 characters and the new one 3, so a file opened without truncation would
  // keep a visible tail of the old contents and fail the comparison below.
  write_text(install / "data" / "Old.txt", "old contents that are longer");
  write_text(dir.path() / "x", "outside");
  ZipArchiveSpec spec;
  // Ordinary entries come first, then the ones that must not be written, then one more ordinary
  // entry which shows that skipping does not end the run. Method 8 is deflate; entries that do not
  // set a method are stored. The "link" entry is marked as a symbolic link by its S_IFLNK mode,
  // and its data would be the link's target.
  spec.entries = {
      {.name = "x/y.txt", .data = "stored bytes"},
      {.name = "deflated.txt", .data = std::string(20000, 'z'), .method = 8},
      {.name = "empty-folder/"},
      {.name = "maps\\inside.txt", .data = "in maps"},
      {.name = "old.txt", .data = "new"},
      {.name = "../x", .data = "escaped"},
      {.name = "../evil.dll", .data = "escaped"},
      {.name = "/tmp/abs", .data = "escaped"},
      {.name = "C:\\x", .data = "escaped"},
      {.name = "link", .data = "/etc/passwd", .mode = S_IFLNK | 0777},
      {.name = std::string("evil.dll\0.txt", 13), .data = "nul"},
      {.name = "after/z.txt", .data = "after the hostile ones"},
  };
  write_zip(install / "data" / "patch.zip", spec);
  // The first three names belong to the archive, as its control file or as numbered copies, and
  // have to go with it. The last three differ from that pattern by a little and have to survive
  // the cleanup.
  for (const char* name : {"patch.zip.aria2", "patch.zip.1", "patch.zip.3.aria2", "patch.zip.bak",
                           "patch.zip.1a", "patch.zip."}) {
    write_text(install / "data" / name, "x");
  }

  log::Capture capture;
  // The path is spelled with a backslash and a capital D while the folder on disk is "data", so
  // the archive is found only if the separator is converted and the letter case ignored.
  auto result = extract_zip(install, {"Data\\patch.zip"}, 7);
  // A fatal check, since the file checks below mean nothing after a failed run. The streamed text
  // is evaluated only on failure, so error() is not called on a successful result.
  ASSERT_TRUE(result.ok()) << result.error().text();

  const fs::path data = install / "data";
  EXPECT_EQ(read_text(data / "x" / "y.txt"), "stored bytes");
  // Entry names are resolved from the archive's own folder, so "x/y.txt" lands in data and must
  // not appear under the install root. The same check covers "../x", which would resolve to
  // install/x from there; resolved from the install root it would overwrite the outside file,
  // which is read back below.
  EXPECT_FALSE(fs::exists(install / "x"));
  EXPECT_EQ(read_text(data / "deflated.txt"), std::string(20000, 'z'));
  EXPECT_TRUE(fs::is_directory(data / "empty-folder"));
  EXPECT_EQ(read_text(data / "Maps" / "inside.txt"), "in maps");
  // On a file system that tells letter cases apart, a "maps" folder here would mean that the entry
  // made a second folder beside "Maps" instead of using the existing one. The check for "old.txt"
  // below does the same for a file.
  EXPECT_FALSE(fs::exists(data / "maps"));
  EXPECT_EQ(read_text(data / "Old.txt"), "new");
  EXPECT_FALSE(fs::exists(data / "old.txt"));
  EXPECT_EQ(read_text(dir.path() / "x"), "outside");
  EXPECT_FALSE(fs::exists(install / "evil.dll"));
  EXPECT_FALSE(fs::exists(data / "evil.dll"));
  EXPECT_FALSE(fs::exists(data / "link"));
  // fs::exists follows links, so it is also false for a link whose target is missing. is_symlink
  // looks at the link itself and closes that gap.
  EXPECT_FALSE(fs::is_symlink(data / "link"));
  EXPECT_EQ(read_text(data / "after" / "z.txt"), "after the hostile ones");

  // The comparison is exact, in archive order, with names as the archive spells them. The link
  // entry is reported with the same message as the bad paths. The name with the NUL byte is not in
  // the list; for that one the test checks that no evil.dll was written.
  EXPECT_EQ(skipped_names(capture),
            (std::vector<std::string>{"../x", "../evil.dll", "/tmp/abs", "C:\\x", "link"}));

  for (const char* gone : {"patch.zip", "patch.zip.aria2", "patch.zip.1", "patch.zip.3.aria2"}) {
    EXPECT_FALSE(fs::exists(data / gone)) << gone;
  }
  for (const char* kept : {"patch.zip.bak", "patch.zip.1a", "patch.zip."})
    EXPECT_TRUE(fs::exists(data / kept)) << kept;
  EXPECT_TRUE(capture.contains(log::Level::Info, "post-extract: removed archive"));
}

// Links planted in the install folder (by another user of a shared folder) are never written
// through: neither a folder link on an entry's way nor a file link under an entry's name.
TEST(ExtractZip, NoEntryIsWrittenThroughALink) {
  TempDir dir;
  const fs::path install = dir / "game";
  const fs::path decoy = dir / "decoy";
  fs::create_directories(decoy);
  write_text(decoy / "private.txt", "private");
  fs::create_directories(install / "Data");
  // create_symlink takes the target first and the link second: Interface leads to the decoy folder
  // and readme.txt to the private file in it. Anything written through either would show up in the
  // decoy.
  fs::create_symlink(decoy, install / "Data" / "Interface");
  fs::create_symlink(decoy / "private.txt", install / "Data" / "readme.txt");
  // A folder link is met while the entry's folders are made, so the error starts with "mkdir"; a
  // file link is met when the file itself is opened, so it starts with "create". The entry
  // "Interface/" shows that naming just the folder is refused too. Each round replaces patch.zip,
  // which the failed run before it left in place.
  for (const auto& [entry, expected] : std::vector<std::pair<std::string, std::string>>{
           {"Interface/evil.desktop", "mkdir " + (install / "Data" / "Interface").string()},
           {"Interface/", "mkdir " + (install / "Data" / "Interface").string()},
           {"readme.txt", "create " + (install / "Data" / "readme.txt").string()}}) {
    SCOPED_TRACE(entry);
    ZipArchiveSpec spec;
    spec.entries = {{.name = entry, .data = "planted"}};
    write_zip(install / "Data" / "patch.zip", spec);
    auto result = extract_zip(install, {"Data/patch.zip"}, 1);
    ASSERT_FALSE(result.ok());
    // rfind with position 0 can match only at the very start, which makes this a prefix test. The
    // system's wording after it is left open apart from the number: 40 is ELOOP on Linux, the
    // error for a link met where none may be followed.
    EXPECT_EQ(result.error().text().rfind(expected, 0), 0u) << result.error().text();
    EXPECT_NE(result.error().text().find("(os error 40)"), std::string::npos)
        << result.error().text();
  }
  EXPECT_EQ(read_text(decoy / "private.txt"), "private");
  // The whole decoy folder is listed, so a stray file under any name fails the test, not just the
  // names tried above.
  std::vector<std::string> in_decoy;
  for (const auto& e : fs::directory_iterator(decoy)) in_decoy.push_back(e.path().filename());
  EXPECT_EQ(in_decoy, std::vector<std::string>{"private.txt"});

  // An archive reached through a link is not opened, nor removed from where the link points.
  write_zip(decoy / "other.zip", ZipArchiveSpec{});
  // The archive has no entries and an empty archive extracts without error, as empty.zip does in
  // the next test, so the failure here can only come from the link on its way.
  auto through = extract_zip(install, {"Data/Interface/other.zip"}, 1);
  ASSERT_FALSE(through.ok());
  EXPECT_NE(through.error().text().find("(os error 40)"), std::string::npos)
      << through.error().text();
  EXPECT_TRUE(fs::exists(decoy / "other.zip"));
}

// A missing archive is a warning and not a failure, and the run goes on with the next one. An
// archive without entries counts as extracted and is removed, and an empty list of archives
// succeeds.
TEST(ExtractZip, MissingArchiveIsSkippedAndTheNextOneExtracted) {
  TempDir dir;
  ZipArchiveSpec spec;
  spec.entries = {{.name = "b.txt", .data = "b"}};
  write_zip(dir / "b.zip", spec);
  write_zip(dir / "empty.zip", ZipArchiveSpec{});

  log::Capture capture;
  ASSERT_TRUE(extract_zip(dir.path(), {"gone/a.zip", "b.zip", "empty.zip"}, 1).ok());
  EXPECT_TRUE(capture.contains(log::Level::Warn, "zip not found, skipping"));
  EXPECT_EQ(read_text(dir / "b.txt"), "b");
  EXPECT_FALSE(fs::exists(dir / "b.zip"));
  EXPECT_FALSE(fs::exists(dir / "empty.zip"));
  EXPECT_TRUE(extract_zip(dir.path(), {}, 1).ok());
}

// The sizes, 70000 and 5000 bytes, fit the classic 32-bit fields, so it is the flags that bring in
// the Zip64 records. One entry is stored and one deflated, so the sizes are needed on both ways of
// reading.
TEST(ExtractZip, Zip64RecordsAreRead) {
  TempDir dir;
  ZipArchiveSpec spec;
  spec.zip64_end = true;
  spec.entries = {{.name = "big/one.bin", .data = std::string(70000, '\x01'), .zip64 = true},
                  {.name = "two.txt", .data = std::string(5000, 'q'), .method = 8, .zip64 = true}};
  write_zip(dir / "z64.zip", spec);
  auto result = extract_zip(dir.path(), {"z64.zip"}, 1);
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(read_text(dir / "big" / "one.bin"), std::string(70000, '\x01'));
  EXPECT_EQ(read_text(dir / "two.txt"), std::string(5000, 'q'));
}

// Each failure stops the run: the failed archive and the later one stay, entries before stay
// written.
TEST(ExtractZip, FailuresStopTheRunWithTheirTexts) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir)> prepare;  // writes first.zip
    std::string expected;                              // "{dir}" stands for the folder
  };
  // Wraps a list of entries in a spec with defaults elsewhere. The prepare functions that use it
  // capture it by reference, so they must run while this test's scope is alive, as the loop below
  // does.
  auto archive = [](std::vector<ZipEntrySpec> entries) {
    ZipArchiveSpec spec;
    spec.entries = std::move(entries);
    return spec;
  };
  const std::vector<Case> cases = {
      {"crc mismatch",
       [&](const fs::path& d) {
         // The recorded checksum is overridden while the data stays as written, so the entry
         // unpacks and then disagrees with it. The "copy" at the start of the expected text places
         // the error in writing the contents, after the file could be created.
         write_zip(d / "first.zip",
                   archive({{.name = "ok.txt", .data = "fine"},
                            {.name = "bad.txt", .data = "corrupt", .crc = 0x12345678}}));
       },
       "copy {dir}/bad.txt: CRC error"},
      {"deflate crc mismatch",
       [&](const fs::path& d) {
         write_zip(
             d / "first.zip",
             archive({{.name = "ok.txt", .data = "fine"},
                      {.name = "bad.txt", .data = std::string(9000, 'd'), .method = 8, .crc = 1}}));
       },
       "copy {dir}/bad.txt: CRC error"},
      {"not a zip",
       [](const fs::path& d) {
         write_text(d / "first.zip", "this is not an archive at all, really");
       },
       "read {dir}/first.zip: Not a zip archive"},
      {"multi-disk",
       [&](const fs::path& d) {
         auto spec = archive({{.name = "ok.txt", .data = "fine"}});
         spec.disk = 1;
         write_zip(d / "first.zip", spec);
       },
       "read {dir}/first.zip: Multi-disk zip archives not supported"},
      {"unknown method",
       [&](const fs::path& d) {
         // Entries are counted from 0 in the error text: ok.txt is entry 0, so the second one is
         // reported as "zip entry 1".
         write_zip(d / "first.zip", archive({{.name = "ok.txt", .data = "fine"},
                                             {.name = "odd.bin", .data = "xx", .method = 12}}));
       },
       "zip entry 1: Compression method not supported"},
      {"encrypted",
       [&](const fs::path& d) {
         write_zip(d / "first.zip",
                   archive({{.name = "ok.txt", .data = "fine"},
                            {.name = "secret.bin", .data = "xx", .encrypted = true}}));
       },
       "zip entry 1: Encryption method not supported"},
      {"target is a folder",
       [&](const fs::path& d) {
         // A folder already stands where the entry's file should go. The error numbers in this
         // case and the next are Linux's EISDIR (21) and ENOTDIR (20).
         fs::create_directories(d / "taken.txt");
         write_zip(d / "first.zip", archive({{.name = "ok.txt", .data = "fine"},
                                             {.name = "taken.txt", .data = "x"}}));
       },
       "create {dir}/taken.txt: Is a directory (os error 21)"},
      {"parent is a file",
       [&](const fs::path& d) {
         write_text(d / "plain", "a file");
         write_zip(d / "first.zip", archive({{.name = "ok.txt", .data = "fine"},
                                             {.name = "plain/x.txt", .data = "x"}}));
       },
       "mkdir {dir}/plain: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.prepare(dir.path());
    // A good archive is queued behind the failing one, so a missing later.txt proves that the run
    // stopped and did not move on.
    write_zip(dir / "second.zip", archive({{.name = "later.txt", .data = "later"}}));
    auto result = extract_zip(dir.path(), {"first.zip", "second.zip"}, 3);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), EngineError::Kind::Internal);
    std::string expected = c.expected;
    // The 5 is the length of "{dir}". Replacing the first occurrence is enough because no expected
    // text holds it twice; "zip entry" texts hold none and stay as they are.
    if (auto at = expected.find("{dir}"); at != std::string::npos)
      expected.replace(at, 5, dir.path().string());
    EXPECT_EQ(result.error().text(), expected);
    EXPECT_TRUE(fs::exists(dir / "first.zip"));
    EXPECT_TRUE(fs::exists(dir / "second.zip"));
    EXPECT_FALSE(fs::exists(dir / "later.txt"));
    // These errors arise at the second entry, so the first must already be on disk and stays
    // there. The remaining two cases begin with "read": the archive itself is refused.
    if (c.expected.starts_with("copy") || c.expected.starts_with("zip entry") ||
        c.expected.starts_with("create") || c.expected.starts_with("mkdir")) {
      EXPECT_EQ(read_text(dir / "ok.txt"), "fine");
    }
  }
}

}  // namespace
}  // namespace velkarune::download
