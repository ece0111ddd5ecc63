#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "download/install_scan.h"
#include "download/metalink_internal.h"
#include "support/temp_dir.h"

namespace velkarune::download {
namespace {

// A manifest shaped like a game client's: nested folders, a few multi-piece files.
Manifest game_like_manifest(std::size_t entries) {
  Manifest manifest;
  manifest.reserve(entries);
  const std::string hash(64, 'a');
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint64_t size = i % 50 == 0 ? 3 * kChunkSizeBytes : 4096 + i;
    std::vector<std::string> pieces(i % 50 == 0 ? 3 : 1, hash);
    manifest.push_back({fmt::format("Data/enUS/Interface {}/file{}.MPQ", i % 20, i), hash, size,
                        std::move(pieces)});
  }
  return manifest;
}

void BM_BuildMetalink(benchmark::State& state) {
  const auto manifest = game_like_manifest(static_cast<std::size_t>(state.range(0)));
  const std::vector<std::string> bases{"https://cdn.example/client/",
                                       "https://proxy.example/client"};
  for (auto _ : state) {
    auto document = build_metalink(manifest, bases, kChunkSizeBytes);
    benchmark::DoNotOptimize(document);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildMetalink)->Arg(100)->Arg(2000)->Arg(20000);

// Every entry present, each in a folder that holds it in the manifest's spelling, and once with
// every name in another case (the slow path of the case-insensitive lookup).
void BM_SumPresentBytes(benchmark::State& state) {
  testing::TempDir dir;
  const auto count = static_cast<std::size_t>(state.range(0));
  Manifest manifest;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string path = fmt::format("Data/Part{}/file{}.bin", i % 10, i);
    testing::write_text(dir / path, "x");
    std::string listed = path;
    if (state.range(1) != 0) {
      for (char& c : listed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    manifest.push_back({listed, "ff", 1, {}});
  }
  for (auto _ : state) benchmark::DoNotOptimize(sum_present_bytes(dir.path(), manifest));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SumPresentBytes)->Args({500, 0})->Args({500, 1});

}  // namespace
}  // namespace velkarune::download

BENCHMARK_MAIN();
