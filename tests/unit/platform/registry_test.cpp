/*
 * Checks the registry kept in a JSON file: how strings are encoded as registry values, how keys
 * and values are stored and found again, and what happens when the file cannot be written or
 * parsed. Work goes through make_file_registry, whose create_key gives a key to write through,
 * while read_value looks a value up by key path and name. Several tests then look at the file or
 * its folder directly, because the stored form and its permissions are part of what is promised.
 */
#include "platform/registry.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace velkarune::platform {
namespace {

TEST(RegistryString, IsUtf16LittleEndianWithTheTerminatingZero) {
  struct Case {
    std::string text;
    std::vector<std::uint8_t> bytes;
  };
  // For the surrogate pair, U+1F3AE less 0x10000 is 0xF3AE. Its upper ten bits, 0x3C, give 0xD83C
  // and its lower ten, 0x3AE, give 0xDFAE, each stored low byte first.
  for (const auto& c : {
           Case{"", {0, 0}}, Case{"A:1", {'A', 0, ':', 0, '1', 0, 0, 0}},
           Case{"\xc3\xa9", {0xe9, 0, 0, 0}},                         // é
           Case{"\xf0\x9f\x8e\xae", {0x3c, 0xd8, 0xae, 0xdf, 0, 0}},  // a surrogate pair
           Case{"a\xff", {'a', 0, 0xfd, 0xff, 0, 0}},                 // invalid byte: U+FFFD
       }) {
    EXPECT_EQ(registry_string(c.text), (RegistryValue{RegistryType::String, c.bytes})) << c.text;
  }
}

TEST(FileRegistry, KeysAndValuesLastInTheUsersOwnFileAndIgnoreCase) {
  testing::TempDir temp;
  const auto file = registry_file_in(temp.path() / "data");
  {
    // This instance ends with the block, so the reads after it can only be answered from the file.
    auto registry = make_file_registry(file);
    auto key = registry->create_key("Software\\Game\\Launch Options\\WoW");
    ASSERT_TRUE(key.ok()) << key.error();
    ASSERT_TRUE((*key)->set_value("CONNECTION_STRING", registry_string("first")).ok());
    // Another spelling reaches the same key and value; the first spelling stays.
    auto again = registry->create_key("software\\GAME\\launch options\\wow");
    ASSERT_TRUE(again.ok());
    ASSERT_TRUE((*again)->set_value("connection_string", registry_string("second")).ok());
    ASSERT_TRUE((*again)->set_value("WEB_TOKEN", registry_binary({1, 2, 0xff})).ok());
  }
  // A new instance reads what the old one wrote.
  auto registry = make_file_registry(file);
  EXPECT_EQ(*registry->read_value("SOFTWARE\\game\\Launch Options\\WoW", "Connection_String"),
            registry_string("second"));
  EXPECT_EQ(*registry->read_value("Software\\Game\\Launch Options\\WoW", "WEB_TOKEN"),
            registry_binary({1, 2, 0xff}));
  // An absent value or key is a successful read of nothing, not an error; the outer result is
  // dereferenced first and holds an empty optional.
  EXPECT_EQ(*registry->read_value("Software\\Game\\Launch Options\\WoW", "GAME_ACCOUNT"),
            std::nullopt);
  EXPECT_EQ(*registry->read_value("Software\\Other", "x"), std::nullopt);

  // The file is one flat object keyed by full key path, with parent keys as members of their own.
  // Binary data is stored as lowercase hex, so 1, 2, 0xff becomes 0102ff.
  auto stored = nlohmann::json::parse(testing::read_text(file));
  EXPECT_TRUE(stored.contains("Software"));
  EXPECT_TRUE(stored.contains("Software\\Game\\Launch Options"));
  EXPECT_EQ(stored["Software\\Game\\Launch Options\\WoW"]["CONNECTION_STRING"]["type"], "REG_SZ");
  EXPECT_EQ(stored["Software\\Game\\Launch Options\\WoW"]["WEB_TOKEN"]["data"], "0102ff");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // Only the owner may read or write the file; the mask drops the file type bits from st_mode.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(FileRegistry, FailsWithTheReasonWhenItCannotWrite) {
  // Making a registry without a file succeeds; the reason is reported once a key is to be created.
  auto unknown = make_file_registry(std::nullopt);
  auto key = unknown->create_key("Software\\x");
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error(), "the application-data folder is unknown");

  testing::TempDir temp;
  testing::write_text(temp / "blocker", "a file where the folder should be");
  auto blocked = make_file_registry(temp / "blocker" / "registry" / "HKEY_CURRENT_USER.json");
  // A regular file stands where a folder is needed on the path, which Linux reports as ENOTDIR,
  // number 20.
  auto failed = blocked->create_key("Software\\x");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("(os error 20)"), std::string::npos) << failed.error();
}

TEST(FileRegistry, ADamagedFileIsSetAsideAndTheHiveStartsOver) {
  testing::TempDir temp;
  const auto file = registry_file_in(temp.path());
  testing::write_text(file, "{not json");
  auto registry = make_file_registry(file);
  auto key = registry->create_key("Software\\x");
  ASSERT_TRUE(key.ok()) << key.error();
  ASSERT_TRUE((*key)->set_value("v", registry_string("ok")).ok());
  EXPECT_EQ(*registry->read_value("Software\\x", "v"), registry_string("ok"));
  // Exactly one file must carry the marker: the damaged content is kept under another name, and
  // the later write must not set a second file aside.
  std::size_t aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    aside += entry.path().filename().string().find(".unreadable-") != std::string::npos;
  }
  EXPECT_EQ(aside, 1u);
}

}  // namespace
}  // namespace velkarune::platform
