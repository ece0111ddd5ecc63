#pragma once
// Fixture games: a game folder generated from a seed and a shape (files in subfolders, large files,
// ZIP archives with stored, deflate and folder entries) and its manifest in the front end's format,
// a JSON array of {path, sha256, size, chunkHashes} with the SHA-256 of each file and of each
// 100 MiB piece. The same seed and shape always give the same bytes, so nothing large is committed:
// tests and benchmarks generate what they need in a temporary folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velkarune::fakes {

inline constexpr std::uint64_t kFixturePieceBytes = 104'857'600;

struct ArchiveShape {
  std::string path;           // relative to the game folder, such as "Data/patch.zip"
  std::uint32_t entries = 6;  // file entries, alternately stored and deflate
  std::uint64_t entry_min = 1;
  std::uint64_t entry_max = 64 * 1024;
  std::vector<std::uint64_t>
      large_entries;      // further entries of these exact sizes, alternately stored and deflate
  int deflate_level = 0;  // 1 (fastest) to 9; 0 for libzip's default
};

struct FixtureShape {
  std::uint64_t seed = 1;
  std::string executable = "Game.exe";  // written first, at the top of the folder
  std::uint32_t files = 20;             // further files, spread over subfolders
  std::uint32_t folders = 6;            // subfolders to spread them over (nested two deep)
  std::uint64_t file_min = 1;
  std::uint64_t file_max = 64 * 1024;
  std::vector<std::uint64_t>
      large_files;  // further files of these exact sizes ("Data/large{n}.bin")
  std::vector<ArchiveShape> archives = {ArchiveShape{.path = "Data/patch.zip"}};
};

struct FixtureFile {
  std::string path;  // "/" between folders
  std::uint64_t size = 0;
  std::string sha256;
  std::vector<std::string> chunk_hashes;
};

struct FixtureGame {
  std::filesystem::path folder;
  std::vector<FixtureFile> files;      // the manifest's entries, in path order
  std::vector<FixtureFile> extracted;  // what the archives hold, as paths below the game folder
  std::uint64_t total_bytes = 0;

  // The manifest: [{"path","sha256","size","chunkHashes"}, ...].
  nlohmann::ordered_json manifest() const;
  std::vector<std::string> zip_paths() const;
};

// Writes the game into folder (created; existing files of the same names are replaced) and
// answers its description. Throws std::runtime_error when a file cannot be written.
FixtureGame write_fixture_game(const std::filesystem::path& folder, const FixtureShape& shape);

// The whole-file and piece hashes of a file on disk, by the manifest's rules (a file of one piece,
// an empty one included, has its own hash as its only piece hash).
FixtureFile hash_fixture_file(const std::filesystem::path& file, std::string relative_path);

// Writes size bytes derived from seed (fast; incompressible) to the file, hashing as it goes.
FixtureFile write_generated_file(const std::filesystem::path& file, std::string relative_path,
                                 std::uint64_t seed, std::uint64_t size);

// Writes a ZIP archive whose entries are generated from seed: even entries stored and random, odd
// ones deflate and compressible, one folder entry, then the large entries (the same way). Answers
// the entries as files (paths relative to the archive's folder). Entries are streamed, never held
// whole in memory.
std::vector<FixtureFile> write_fixture_archive(const std::filesystem::path& file,
                                               const ArchiveShape& shape, std::uint64_t seed);

}  // namespace velkarune::fakes
