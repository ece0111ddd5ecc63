// Writes the back end's table of settings as the TypeScript module the pages import:
// setting-table <file>. The file is replaced only when its text changes, so that an unchanged
// table leaves the pages built as they are.

#include <filesystem>
#include <iostream>
#include <string>

#include "build_files.h"
#include "settings/setting_table_text.h"

int main(int argc, char** argv) {
  using namespace velkarune;
  if (argc != 2) {
    std::cerr << "usage: setting-table <file.ts>\n";
    return 2;
  }
  const std::filesystem::path target = argv[1];
  const std::string text = settings::setting_table_typescript();
  if (build_tools::read_file(target) == text) return 0;
  std::error_code ignored;
  std::filesystem::create_directories(target.parent_path(), ignored);
  if (const std::string error = build_tools::replace_file(target, text); !error.empty()) {
    std::cerr << "setting-table: " << error << "\n";
    return 1;
  }
  return 0;
}
