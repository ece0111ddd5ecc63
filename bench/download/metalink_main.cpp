// bench_metalink MANIFEST_JSON OUT_META4 BASE_URL...
// Writes the Metalink document that the launcher hands its agent for this manifest and these
// servers, so aria2c alone can be run on exactly the same document.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "download/manifest.h"
#include "download/metalink_internal.h"

int main(int argc, char** argv) {
  using namespace velkarune;
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_metalink MANIFEST_JSON OUT_META4 BASE_URL...\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  auto json = parse_json(text.str());
  if (!json) {
    std::fprintf(stderr, "bench_metalink: %s\n", json.error().c_str());
    return 1;
  }
  auto manifest = download::manifest_from_json(*json);
  if (!manifest) {
    std::fprintf(stderr, "bench_metalink: %s\n", manifest.error().c_str());
    return 1;
  }
  const std::vector<std::string> bases(argv + 3, argv + argc);
  auto document = download::build_metalink_xml(*manifest, bases, download::kChunkSizeBytes);
  if (!document) {
    std::fprintf(stderr, "bench_metalink: %s\n", document.error().text().c_str());
    return 1;
  }
  std::ofstream(argv[2], std::ios::binary) << *document;
  return 0;
}
