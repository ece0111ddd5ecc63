// fixture-game --out DIR [--seed N] [--files N] [--folders N] [--min BYTES] [--max BYTES]
//              [--large BYTES[,BYTES...]] [--archives N] [--archive-entries N] [--manifest FILE]
// Writes a generated game folder and its manifest (default: DIR.manifest.json), then prints the
// manifest's path, the number of files and the total size.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "fixture_game.h"

namespace {

// Answers 2 so that main can write "return usage()" for any bad command line; failures while
// generating end with 1 instead.
int usage() {
  std::cerr << "usage: fixture-game --out DIR [--seed N] [--files N] [--folders N] [--min BYTES] "
               "[--max BYTES]\n"
               "                    [--large BYTES[,BYTES...]] [--archives N] [--archive-entries "
               "N] [--manifest FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using velkarune::fakes::ArchiveShape;
  velkarune::fakes::FixtureShape shape;
  std::string out;
  std::string manifest;
  std::uint32_t archives = 1;
  std::uint32_t archive_entries = 6;
  // Options come strictly in pairs: each turn consumes a name and its value, so a name left
  // without a value ends in the usage text.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    // Converted before the option is known, for the numeric branches to share. Text that isn't a
    // number gives 0, which the path options ignore but "--seed abc" takes as seed 0.
    const auto number = std::strtoull(value.c_str(), nullptr, 10);
    if (arg == "--out")
      out = value;
    else if (arg == "--manifest")
      manifest = value;
    else if (arg == "--seed")
      shape.seed = number;
    else if (arg == "--files")
      shape.files = static_cast<std::uint32_t>(number);
    else if (arg == "--folders")
      shape.folders = static_cast<std::uint32_t>(number);
    else if (arg == "--min")
      shape.file_min = number;
    else if (arg == "--max")
      shape.file_max = number;
    else if (arg == "--archives")
      archives = static_cast<std::uint32_t>(number);
    else if (arg == "--archive-entries")
      archive_entries = static_cast<std::uint32_t>(number);
    else if (arg == "--large") {
      // Sizes are appended, so "--large 10,20" adds files of 10 and 20 bytes and a second --large
      // adds more. An empty piece, as in "10,,20", counts as size 0.
      std::stringstream sizes(value);
      std::string size;
      while (std::getline(sizes, size, ','))
        shape.large_files.push_back(std::strtoull(size.c_str(), nullptr, 10));
    } else {
      return usage();
    }
  }
  if (out.empty()) return usage();
  if (manifest.empty()) manifest = out + ".manifest.json";
  // A new FixtureShape already lists one archive, Data/patch.zip. Without clearing it, --archives
  // 0 would still write that one and higher counts would list it twice.
  shape.archives.clear();
  for (std::uint32_t k = 0; k < archives; ++k) {
    // With --archives 3 the paths are Data/patch.zip, Data/archive1.zip and Data/archive2.zip.
    shape.archives.push_back(
        ArchiveShape{.path = k == 0 ? "Data/patch.zip" : fmt::format("Data/archive{}.zip", k),
                     .entries = archive_entries});
  }
  try {
    const auto game = velkarune::fakes::write_fixture_game(out, shape);
    // Written only after the whole game exists, since the hashes come from the files generated
    // above.
    std::ofstream(manifest) << game.manifest().dump(2) << "\n";
    std::cout << manifest << " " << game.files.size() << " files " << game.total_bytes
              << " bytes\n";
  } catch (const std::exception& e) {
    std::cerr << "fixture-game: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
