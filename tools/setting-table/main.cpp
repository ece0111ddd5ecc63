// Writes the back end's table of settings as the TypeScript module the pages import:
// setting-table <file>. The file is replaced only when its text changes, through a new file
// renamed over it, since every build folder writes the same one into web/.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "settings/setting_table_text.h"

namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: setting-table <file.ts>\n";
    return 2;
  }
  const std::filesystem::path target = argv[1];
  const std::string text = velkarune::settings::setting_table_typescript();
  if (std::filesystem::exists(target) && read_text(target) == text) return 0;

  std::error_code error;
  std::filesystem::create_directories(target.parent_path(), error);
  const std::filesystem::path temporary =
      target.string() + ".new-" + std::to_string(static_cast<long>(getpid()));
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::cerr << "setting-table: cannot write " << temporary << "\n";
      std::filesystem::remove(temporary, error);
      return 1;
    }
  }
  std::filesystem::rename(temporary, target, error);
  if (error) {
    std::cerr << "setting-table: cannot replace " << target << ": " << error.message() << "\n";
    std::filesystem::remove(temporary, error);
    return 1;
  }
  return 0;
}
