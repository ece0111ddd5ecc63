// Writes the fuzzer's seeds: well-formed images of both kinds, with and without a product name,
// and one without a version resource.
#include <cstdio>
#include <fstream>
#include <string>

#include "fakes/game/pe_image_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  using velkarune::testing::PeImageSpec;
  int n = 0;
  auto write = [&](const std::vector<unsigned char>& bytes) {
    std::ofstream(dir + "/seed-" + std::to_string(n++), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  };
  PeImageSpec plain;
  write(velkarune::testing::build_pe_image(plain));
  PeImageSpec plus;
  plus.pe32_plus = true;
  plus.strings = {{u"CompanyName", u"Velkarune"}, {u"ProductName", u"World of Warcraft"}};
  write(velkarune::testing::build_pe_image(plus));
  PeImageSpec unnamed;
  unnamed.strings = {};
  write(velkarune::testing::build_pe_image(unnamed));
  PeImageSpec bare;
  bare.with_version_resource = false;
  write(velkarune::testing::build_pe_image(bare));
  return 0;
}
