#include "shell/dialogs.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace velkarune::shell {
namespace {

namespace fs = std::filesystem;

// A chooser opens on a real folder (the proposed one, its nearest existing parent, or home), never
// on the toolkit's "Recent", where a typed path is not taken.
TEST(DialogStartFolder, IsTheProposedFolderItsNearestParentOrHome) {
  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path games = dir.path() / "games";
  fs::create_directories(home);
  fs::create_directories(games);
  const auto folder_request = [](std::optional<std::string> default_path) {
    DialogRequest request;
    request.directory = true;
    request.default_path = std::move(default_path);
    return request;
  };
  DialogRequest save;
  save.kind = DialogRequest::Kind::Save;
  save.default_path = (games / "report.zip").string();
  const struct {
    const char* name;
    DialogRequest request;
    fs::path expected;
  } cases[] = {
      {"none", folder_request(std::nullopt), home},
      {"empty", folder_request(""), home},
      {"relative", folder_request("Games/Velkarune"), home},
      {"existing", folder_request(games.string()), games},
      {"not made yet", folder_request((games / "Velkarune" / "Classic").string()), games},
      {"a file's folder", save, games},
  };
  for (const auto& c : cases) EXPECT_EQ(dialog_start_folder(c.request, home), c.expected) << c.name;
}

}  // namespace
}  // namespace velkarune::shell
