// fake-game-folder <folder> <executable name> <version a.b.c.d> [text locale]: lays out a game
// folder for the page tests: a real PE executable with that file version and, when a locale is
// given, a WTF/Config.wtf that names it.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "pe_image_builder.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: fake-game-folder <folder> <executable> <a.b.c.d> [locale]\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path folder = argv[1];
  velkarune::testing::PeImageSpec spec;
  unsigned parts[4] = {};
  if (std::sscanf(argv[3], "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) != 4) {
    std::fprintf(stderr, "version must be four numbers: %s\n", argv[3]);
    return 2;
  }
  for (int i = 0; i < 4; ++i) spec.file_version[i] = static_cast<std::uint16_t>(parts[i]);
  fs::create_directories(folder);
  velkarune::testing::write_pe_image(folder / argv[2], spec);
  if (argc > 4) {
    fs::create_directories(folder / "WTF");
    std::ofstream(folder / "WTF" / "Config.wtf")
        << "SET gxWindow \"1\"\nSET textLocale \"" << argv[4] << "\"\n";
  }
  return 0;
}
