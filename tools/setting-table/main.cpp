// Writes the back end's tables as the TypeScript modules the pages import:
// setting-table <settings.ts> [<events.ts>], the table of settings into the first file and the
// table of events into the second. A file is replaced only when its text changes, so that an
// unchanged table leaves the pages built as they are.

#include <filesystem>
#include <iostream>
#include <string>

#include "build_files.h"
#include "core/event_table_text.h"
#include "settings/setting_table_text.h"

namespace {

// The error text, empty when the file holds the text.
std::string write_if_changed(const std::filesystem::path& target, const std::string& text) {
  using namespace velkarune;
  if (build_tools::read_file(target) == text) return {};
  std::error_code ignored;
  std::filesystem::create_directories(target.parent_path(), ignored);
  return build_tools::replace_file(target, text);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velkarune;
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: setting-table <settings.ts> [<events.ts>]\n";
    return 2;
  }
  std::string error = write_if_changed(argv[1], settings::setting_table_typescript());
  if (error.empty() && argc == 3)
    error = write_if_changed(argv[2], events::event_table_typescript());
  if (!error.empty()) {
    std::cerr << "setting-table: " << error << "\n";
    return 1;
  }
  return 0;
}
