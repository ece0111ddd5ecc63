/*
 * Exercises the keyed JSON store and the atomic file replacement functions, nearly always inside a
 * fresh TempDir. A StoreRegistry is bound to a folder, open() gives a result holding a pointer to
 * the file's store, edits go through that store or through with_lock(), and save() comes before
 * the file's text is read back. Since one registry hands out one object per name, a second
 * registry on the same folder is what makes a saved file be read anew. The replacement functions
 * are driven with filler callbacks that write, fail or swap the temporary file they are handed.
 */
#include "core/store.h"

#include <algorithm>
#include <csignal>
#include <random>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/logging.h"
#include "support/temp_dir.h"

namespace velkarune {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST(Store, MissingFileOpensEmptyAndSavesSortedKeys) {
  TempDir dir;
  StoreRegistry stores(dir.path());
  auto store = stores.open("settings.json");
  ASSERT_TRUE(store.ok());
  EXPECT_TRUE((*store)->snapshot().empty());
  (*store)->set("zeta", 1);
  (*store)->set("alpha", Json{{"b", 1}, {"a", 2}});
  ASSERT_TRUE((*store)->save().ok());
  // Parsing and dumping again compares the content whatever white space the file uses; the order
  // in the file itself is checked next, by position.
  EXPECT_EQ(parse_json(read_text(dir / "settings.json"))->dump(),
            R"({"alpha":{"a":2,"b":1},"zeta":1})");
  EXPECT_LT(read_text(dir / "settings.json").find("alpha"),
            read_text(dir / "settings.json").find("zeta"));
}

TEST(Store, OneObjectPerFileNameForTheProcess) {
  TempDir dir;
  StoreRegistry stores(dir.path());
  auto first = stores.open("auth.json");
  auto second = stores.open("auth.json");
  ASSERT_TRUE(first.ok() && second.ok());
  // Both opens must give the same address, so an edit made through one is seen through the other
  // with no save between them.
  EXPECT_EQ(first->get(), second->get());
  (*first)->set("email", "a@b");
  EXPECT_EQ((*second)->get("email"), Json("a@b"));
}

TEST(Store, ExistingFileIsReadAndKeptAcrossOpens) {
  TempDir dir;
  write_text(dir / "installs.json", R"({"7": {"install_path": "/games/x"}})");
  StoreRegistry stores(dir.path());
  auto store = stores.open("installs.json");
  ASSERT_TRUE(store.ok());
  EXPECT_EQ((*store)->get("7").value()["install_path"], "/games/x");
  EXPECT_EQ((*store)->keys(), std::vector<std::string>{"7"});
}

TEST(Store, UnreadableFileIsMovedAsideWithAWarningAndNeverOverwritten) {
  // The last two are valid JSON but not objects, and a store needs an object at its top, so they
  // are treated like the broken text.
  for (const char* content : {"{not json", "[1, 2]", "\"text\""}) {
    TempDir dir;
    write_text(dir / "settings.json", content);
    // The capture has to exist before open(), which is where the file is read and the warning
    // arises.
    log::Capture capture;
    StoreRegistry stores(dir.path());
    auto store = stores.open("settings.json");
    ASSERT_TRUE(store.ok()) << content;
    EXPECT_TRUE((*store)->snapshot().empty());
    EXPECT_TRUE(capture.contains(log::Level::Warn, "store: unreadable file moved aside"));
    ASSERT_TRUE((*store)->save().ok());

    // The moved copy's name only has a known start, so the folder is searched for it. Exactly one
    // copy must remain with the original bytes, even after the save above wrote a new
    // settings.json.
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().filename().string().starts_with("settings.json.unreadable-")) {
        EXPECT_EQ(read_text(entry.path()), content);
        ++kept;
      }
    }
    EXPECT_EQ(kept, 1) << content;
  }
}

TEST(Store, AValueWithARepeatedKeyIsReportedAndWrittenBackAsItStoodUntilChanged) {
  using Place = std::vector<std::string>;
  const std::string five = R"({"a": 1, "a": 2, "n": {"k": [1], "k": [2]}})";
  // Each entry pairs the path of the enclosing object, counted from the value, with the key
  // repeated there: "a" repeats at the value's own level, so its path is empty, while "k" repeats
  // inside "n".
  const RepeatedKeys repeats{{Place{}, "a"}, {Place{"n"}, "k"}};
  TempDir dir;
  // Key "6" holds "b" at two different depths, which is no repeat: only keys within the same
  // object count.
  write_text(dir / "installs.json", "{\"5\": " + five + R"(, "6": {"b": 1, "c": {"b": 2}}})");
  {
    StoreRegistry stores(dir.path());
    auto store = *stores.open("installs.json");
    EXPECT_EQ(store->repeated_keys("5"), repeats);
    EXPECT_EQ(store->repeated_keys("6"), RepeatedKeys{});
    // The parsed value keeps the last of each pair: 2 for "a" and [2] for "k". The earlier values
    // live on only in the stored text.
    EXPECT_EQ(store->get("5"), Json::parse(R"({"a": 2, "n": {"k": [2]}})"));
    // Another key's save writes the value back in its own text.
    store->set("7", 1);
    ASSERT_TRUE(store->save().ok());
    const auto text = read_text(dir / "installs.json");
    // The value must come back on one line with its own spacing and both copies of each key. The
    // comma and newline after it show that it was set among the other entries, not left as the
    // whole old file.
    EXPECT_NE(text.find("\"5\": " + five + ",\n"), std::string::npos) << text;
    EXPECT_EQ(
        Json::parse(text),
        Json::parse(R"({"5": {"a": 2, "n": {"k": [2]}}, "6": {"b": 1, "c": {"b": 2}}, "7": 1})"));
  }
  StoreRegistry again(dir.path());
  auto store = *again.open("installs.json");
  // A fresh registry finds the same repeats, so they survived the save in the file and not just in
  // memory.
  EXPECT_EQ(store->repeated_keys("5"), repeats);

  // A change through the object, a replacement and a removal each end it.
  store->with_lock([](StoreFile::Locked& file) { file.object()["5"]["a"] = 3; });
  EXPECT_EQ(store->repeated_keys("5"), RepeatedKeys{});
  ASSERT_TRUE(store->save().ok());
  // With the repeats gone, no kept text is left, and the whole file is the plain dump with an
  // indent of two and a final newline.
  EXPECT_EQ(read_text(dir / "installs.json"),
            Json::parse(read_text(dir / "installs.json")).dump(2) + "\n");
  // The unary plus turns each lambda into a function pointer. Without it the two would have
  // different types and could not share one braced list.
  for (auto end :
       {+[](StoreFile& file) { file.set("5", 9); }, +[](StoreFile& file) { file.remove("5"); }}) {
    write_text(dir / "downloads.json", "{\"5\": " + five + "}");
    StoreRegistry stores(dir.path());
    auto file = *stores.open("downloads.json");
    // The repeats must be there first, or their absence after the edit would prove nothing.
    ASSERT_EQ(file->repeated_keys("5"), repeats);
    end(*file);
    EXPECT_EQ(file->repeated_keys("5"), RepeatedKeys{});
    ASSERT_TRUE(file->save().ok());
    EXPECT_EQ(read_text(dir / "downloads.json").find("\"a\": 1"), std::string::npos);
  }
}

// In the first case the repeat sits in the earlier "5", which the later clean value replaces, so
// nothing is reported. In the second the later value has the repeat and it is reported. Saving
// another key and reopening must give the same answer.
TEST(Store, OfATopLevelKeyGivenTwiceTheLastValueCounts) {
  struct Case {
    const char* text;
    bool repeats;
  } cases[] = {
      {R"({"5": {"a": 1, "a": 2}, "5": {"a": 3}})", false},
      {R"({"5": {"a": 3}, "5": {"a": 1, "a": 2}})", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir / "installs.json", c.text);
    StoreRegistry stores(dir.path());
    auto store = *stores.open("installs.json");
    EXPECT_EQ(store->repeated_keys("5").empty(), !c.repeats) << c.text;
    store->set("6", 1);
    ASSERT_TRUE(store->save().ok());
    StoreRegistry again(dir.path());
    EXPECT_EQ((*again.open("installs.json"))->repeated_keys("5").empty(), !c.repeats) << c.text;
  }
}

// A registry without a folder can be built; the failure is reported by open().
TEST(Store, UnknownFolderFailsEveryOpen) {
  StoreRegistry stores(std::nullopt);
  EXPECT_FALSE(stores.open("settings.json").ok());
}

TEST(Store, SaveIntoAFolderThatCannotBeWrittenFailsWithAText) {
  TempDir dir;
  std::filesystem::create_directories(dir / "data");
  // The store is opened while the folder is still usable, so that save() is the step that meets
  // the obstacle.
  StoreRegistry stores(dir / "data");
  auto store = stores.open("settings.json");
  ASSERT_TRUE(store.ok());
  if (::geteuid() == 0) {
    // Root writes into read-only folders: the folder gives way to a file of its name instead.
    std::filesystem::remove_all(dir / "data");
    write_text(dir / "data", "");
  } else {
    // Read and execute without write lets the folder be entered and listed, but no file can be
    // created in it.
    std::filesystem::permissions(
        dir / "data", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  }
  (*store)->set("a", 1);
  auto saved = (*store)->save();
  ASSERT_FALSE(saved.ok());
  // The two branches above lead to different error numbers, so only the common part of the text is
  // compared.
  EXPECT_NE(saved.error().find("os error"), std::string::npos) << saved.error();
}

TEST(Store, LockedUpdateIsOneStep) {
  TempDir dir;
  StoreRegistry stores(dir.path());
  auto store = *stores.open("installs.json");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // Reading, adding and saving happen under one lock. With a separate get() and set(), two
        // threads could both read 7 and both write 8, losing a step. The callback's result is what
        // with_lock() returns.
        auto saved = store->with_lock([](StoreFile::Locked& locked) {
          // The first update finds no "n" and starts from 0.
          int n = locked.get("n").value_or(0).get<int>();
          locked.set("n", n + 1);
          return locked.save();
        });
        EXPECT_TRUE(saved.ok());
      }
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads times 50 rounds make 400. The file must agree, because each save ran before the lock
  // passed to the next thread.
  EXPECT_EQ(store->get("n"), Json(400));
  EXPECT_EQ(parse_json(read_text(dir / "installs.json")).value()["n"], 400);
}

// Names in a folder, sorted: what a replacement leaves behind.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted to be comparable with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileReplacement, TheOldFileStaysUntilTheNewOneIsWhole) {
  TempDir dir;
  const auto file = dir / "entry.desktop";
  write_text(file, "old");

  // A filler that fails leaves the file as it was and nothing beside it.
  auto failed = replace_file_atomically(
      file, [](const std::filesystem::path& temp) -> Result<void, std::string> {
        // The temporary already holds data when the filler fails, so it has to be removed, and the
        // filler's error must come back unchanged.
        write_text(temp, "half");
        return Failure{std::string("the filler's own text")};
      });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "the filler's own text");
  EXPECT_EQ(read_text(file), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"entry.desktop"});

  // A library that writes a file of its own and renames it over the temporary one (as libzip does).
  auto renamed = replace_file_atomically(
      file, [](const std::filesystem::path& temp) -> Result<void, std::string> {
        // The filler is handed a path that already exists, empty and readable by its owner alone.
        EXPECT_TRUE(std::filesystem::is_empty(temp));
        EXPECT_EQ(std::filesystem::status(temp).permissions(), std::filesystem::perms(0600));
        const auto own = temp.string() + ".lib";
        write_text(own, "new");
        // The rename puts another file under the temporary's name. The result must be "new", so
        // the content has to be taken from that path after the filler returns, not from the file
        // created before it.
        std::filesystem::rename(own, temp);
        return {};
      });
  ASSERT_TRUE(renamed.ok()) << renamed.error();
  EXPECT_EQ(read_text(file), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"entry.desktop"});

  // No folder to write beside: the step and the system's text, and no filler call.
  bool called = false;
  auto nowhere = replace_file_atomically(dir / "missing/entry.desktop",
                                         [&called](const std::filesystem::path&) {
                                           called = true;
                                           return Result<void, std::string>{};
                                         });
  ASSERT_FALSE(nowhere.ok());
  EXPECT_FALSE(called);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(nowhere.error().rfind("create " + (dir / "missing").string(), 0), 0u)
      << nowhere.error();
  EXPECT_NE(nowhere.error().find("(os error 2)"), std::string::npos) << nowhere.error();
}

// A link planted under the file's name or in place of the temporary is replaced or refused, never
// written through; a name at the file system's limit still gets its temporary beside it.
TEST(FileReplacement, NoWriteFollowsALink) {
  TempDir dir;
  const auto decoy = dir / "private.txt";
  write_text(decoy, "private");
  ::chmod(decoy.c_str(), 0600);
  const auto file = dir / "Config.wtf";
  std::filesystem::create_symlink(decoy, file);

  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  // The name is a link to the decoy at this point. The replacement must take the link's place and
  // leave its target alone.
  auto written = write_file_atomically_at(folder, file, "new\n", 0644);
  ::close(folder);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(read_text(decoy), "private");
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_EQ(read_text(file), "new\n");
  // The mode is the one asked for, not the 0600 of the link's former target.
  EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0644));

  // A filler that leaves a link where its temporary was: the target stays as it was.
  auto linked = replace_file_atomically(
      file, [&](const std::filesystem::path& temp) -> Result<void, std::string> {
        std::filesystem::remove(temp);
        std::filesystem::create_symlink(decoy, temp);
        return {};
      });
  ASSERT_FALSE(linked.ok());
  // Error 40 is ELOOP on Linux, the answer to opening a link that must not be followed.
  EXPECT_NE(linked.error().find("(os error 40)"), std::string::npos) << linked.error();
  EXPECT_EQ(read_text(file), "new\n");
  EXPECT_EQ(read_text(decoy), "private");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Config.wtf", "private.txt"}));

  // 255 bytes is the usual limit for one name on Linux, so a temporary named by adding to this one
  // would be too long.
  const auto longest = dir / std::string(255, 'n');
  auto at_limit = write_file_atomically(longest, "x");
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(read_text(longest), "x");
}

// A writer process saves two alternating large contents in a loop; it is killed at random moments.
// The file must always hold one of the two whole contents.
TEST(Store, SurvivesKillAtAnyPointOfASave) {
  TempDir dir;
  // The contents differ in both letter and length, so a cut or mixed file equals neither.
  const std::string a(200'000, 'a');
  const std::string b(300'000, 'b');
  std::mt19937 random(12345);
  // The rounds share one folder, so later writers start from whatever the last kill left. Each is
  // killed between 2 and 32 milliseconds after the fork, and the fixed seed repeats the same
  // delays on every run.
  for (int round = 0; round < 25; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit or the kill. Returning would run the TempDir destructor
    // and delete the folder the parent still uses.
    if (child == 0) {
      StoreRegistry stores(dir.path());
      auto store = stores.open("downloads.json");
      if (!store.ok()) _exit(3);
      for (unsigned i = 0;; ++i) {
        (*store)->set("payload", i % 2 ? a : b);
        if (!(*store)->save().ok()) _exit(4);
      }
    }
    ::usleep(2'000 + random() % 30'000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // An exit code of 3 or 4 means that the child could not open or save, and such a round says
    // nothing about being killed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended on its own with " << status;

    if (!std::filesystem::exists(dir / "downloads.json")) continue;  // killed before the first save
    auto parsed = parse_json(read_text(dir / "downloads.json"));
    ASSERT_TRUE(parsed.ok()) << "torn file in round " << round;
    const auto payload = (*parsed)["payload"].get<std::string>();
    EXPECT_TRUE(payload == a || payload == b) << "round " << round;
  }
}

}  // namespace
}  // namespace velkarune
