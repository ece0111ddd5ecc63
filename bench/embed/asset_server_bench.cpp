// Serving from the launcher's own embedded table (this build's web/dist): the largest file, which
// is all decoding, and the splash page, which adds the nonces and the policy header.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "application_context.h"
#include "shell/app_context.h"
#include "shell/asset_server.h"

namespace {

using velkarune::shell::ApplicationContext;
using velkarune::shell::EmbeddedFile;

const ApplicationContext& context() {
  static const ApplicationContext built = velkarune::build_app_context();
  return built;
}

void serve(benchmark::State& state, std::string_view path) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto response = velkarune::shell::serve_asset(context(), path);
    bytes += response.body.size();
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ServeLargestFile(benchmark::State& state) {
  const auto files = context().files.list_files();
  if (files.empty()) return state.SkipWithError("the embedded table is empty");
  const EmbeddedFile& largest = *std::max_element(
      files.begin(), files.end(),
      [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.size < b.size; });
  state.SetLabel(std::string(largest.path));
  serve(state, largest.path);
}
BENCHMARK(BM_ServeLargestFile);

void BM_ServeSplashPage(benchmark::State& state) {
  serve(state, "/src/windows/splash/splash.html");
}
BENCHMARK(BM_ServeSplashPage);

}  // namespace

BENCHMARK_MAIN();
