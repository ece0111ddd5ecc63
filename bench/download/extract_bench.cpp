// Extraction by the launcher's extract_zip against `unzip` over the same archive on the same disk,
// run alternately, best of two each: a large archive (about 1 GiB: stored entries of random bytes,
// deflate entries of compressible text, a few hundred small entries) and one of 20,000 small
// entries. The archives are generated in the work folder and removed at the end.
// usage: bench_extract [WORK_FOLDER]   (default: a new folder below $TMPDIR or /tmp)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "download/extract.h"
#include "fixture_game.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kRounds = 2;

// User and system time of this process (RUSAGE_SELF) or of its waited-for children.
double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::uint64_t folder_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

// Extracts the archive alternately by extract_zip and by unzip, best of kRounds each, and prints
// the figures.
bool measure(const fs::path& work, const velkarune::fakes::ArchiveShape& shape, const char* label) {
  const fs::path archive = work / "source" / shape.path;
  std::fprintf(stderr, "generating %s ...\n", archive.c_str());
  velkarune::fakes::write_fixture_archive(archive, shape, 2026);
  const auto archive_bytes = fs::file_size(archive);

  double best_ours = 1e30;
  double best_unzip = 1e30;
  double cpu_ours = 1e30;
  double cpu_unzip = 1e30;
  std::uint64_t content_bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int which = 0; which < 2; ++which) {
      const bool ours = (round + which) % 2 == 0;
      const fs::path out = work / (ours ? "ours" : "unzip");
      fs::remove_all(out);
      fs::create_directories(out);
      ::sync();
      const auto start = Clock::now();
      const double cpu_start = cpu_seconds(ours ? RUSAGE_SELF : RUSAGE_CHILDREN);
      if (ours) {
        fs::create_hard_link(archive, out / shape.path);  // extract_zip deletes its archive
        auto result = velkarune::download::extract_zip(out, {shape.path}, 1);
        if (!result) {
          std::fprintf(stderr, "extract_zip failed: %s\n", result.error().text().c_str());
          return false;
        }
        best_ours = std::min(best_ours, seconds_since(start));
        cpu_ours = std::min(cpu_ours, cpu_seconds(RUSAGE_SELF) - cpu_start);
      } else {
        if (run({"unzip", "-q", "-o", archive.string(), "-d", out.string()}) != 0) {
          std::fprintf(stderr, "unzip failed\n");
          return false;
        }
        best_unzip = std::min(best_unzip, seconds_since(start));
        cpu_unzip = std::min(cpu_unzip, cpu_seconds(RUSAGE_CHILDREN) - cpu_start);
      }
      content_bytes = folder_bytes(out);
      fs::remove_all(out);
    }
  }
  fs::remove_all(work / "source");

  const double mib = 1024.0 * 1024.0;
  std::printf("extraction, %s: archive %.0f MiB, contents %.0f MiB in %zu entries\n", label,
              archive_bytes / mib, content_bytes / mib, shape.entries + shape.large_entries.size());
  std::printf(
      "  extract_zip %.2f s (%.0f MiB/s of contents), unzip %.2f s (%.0f MiB/s); best of %d each\n",
      best_ours, content_bytes / mib / best_ours, best_unzip, content_bytes / mib / best_unzip,
      kRounds);
  std::printf("  speed ratio extract_zip / unzip = %.3f (goal >= 0.9)\n", best_unzip / best_ours);
  // On a busy machine the wall times mostly measure waiting; the processor time each side needed
  // shows the work itself.
  std::printf(
      "  processor time (user + system): extract_zip %.2f s, unzip %.2f s; ratio unzip / "
      "extract_zip = %.3f\n",
      cpu_ours, cpu_unzip, cpu_unzip / cpu_ours);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work;
  if (argc > 1) {
    work = argv[1];
    fs::create_directories(work);
  } else {
    std::string pattern = (fs::temp_directory_path() / "bench-extract-XXXXXX").string();
    work = ::mkdtemp(pattern.data());
  }
  velkarune::fakes::ArchiveShape large{.path = "big.zip",
                                       .entries = 400,
                                       .entry_min = 1,
                                       .entry_max = 256 * 1024,
                                       .deflate_level = 1};
  // Stored entries of 192 MiB and deflate ones of 128 MiB, alternately: about 1 GiB of archive.
  for (int i = 0; i < 10; ++i)
    large.large_entries.push_back(i % 2 == 0 ? 192ull << 20 : 128ull << 20);
  // Many small files in few folders, as a game's interface archives hold them.
  const velkarune::fakes::ArchiveShape many{
      .path = "many.zip", .entries = 20'000, .entry_min = 10, .entry_max = 2000};
  const bool ok =
      measure(work, large, "1 GiB archive") && measure(work, many, "20,000 small entries");
  fs::remove_all(work);
  return ok ? 0 : 1;
}
