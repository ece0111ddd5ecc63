/*
 * Writes a folder of reproducible test files and zip archives and returns the size and SHA-256
 * hashes, whole and per piece, of what it wrote. Seeds come from the shape's seed through mix,
 * ByteSource turns a seed into bytes, and PieceHasher hashes them on their way out, so generated
 * files need no second read. Archive entries take the same path inside a libzip callback that runs
 * while zip_close writes; the closed archive is then read back for its own hash. The order in
 * which salts and sizes are drawn decides the content, so reordering those steps changes the
 * output.
 */
#include "fixture_game.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <zip.h>

namespace velkarune::fakes {

namespace fs = std::filesystem;

namespace {

// A multiple of 8, so ByteSource's random stream runs on without dropped bytes from one full
// buffer to the next.
constexpr std::size_t kWriteBuffer = 1 << 20;
constexpr std::uint64_t kExecutableBytes = 48 * 1024;
constexpr std::time_t kEntryTime =
    1767225600;  // 2026-01-01, so archives come out byte for byte the same

// Advances the caller's state and returns a scrambled copy of it, so the same starting state gives
// the same sequence.
std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Derives an independent seed per salt. The multiplier is odd and splitmix's steps are reversible,
// so two different salts never give the same result for one seed.
std::uint64_t mix(std::uint64_t seed, std::uint64_t salt) {
  std::uint64_t state = seed ^ (salt * 0xd1342543de82ef95ull);
  return splitmix(state);
}

// Bytes derived from a seed: random ones, or words of a small vocabulary that deflate well.
class ByteSource {
 public:
  ByteSource(std::uint64_t seed, bool compressible)
      : seed_(seed), state_(seed), compressible_(compressible) {}

  void restart() {
    state_ = seed_;
    pending_.clear();
  }

  // The random branch draws whole 8-byte words and drops what a short tail leaves over, so the
  // stream depends on how calls are split: 12 then 4 bytes use three words, 16 at once use two.
  // Only the last call of a file should have a size that is not a multiple of 8. The word branch
  // keeps its leftovers in pending_, so there the split does not matter.
  void fill(char* out, std::size_t size) {
    if (!compressible_) {
      std::size_t i = 0;
      for (; i + 8 <= size; i += 8) {
        const std::uint64_t v = splitmix(state_);
        std::memcpy(out + i, &v, 8);
      }
      if (i < size) {
        const std::uint64_t v = splitmix(state_);
        std::memcpy(out + i, &v, size - i);
      }
      return;
    }
    static constexpr std::array<std::string_view, 16> kWords = {
        "alpha ",  "bravo ", "castle ", "delta ",   "ember ",  "forest ", "grove ",   "harbor ",
        "island ", "jade ",  "keep ",   "lantern ", "meadow ", "north ",  "orchard ", "peak\n"};
    std::size_t at = 0;
    while (at < size) {
      if (pending_.empty()) {
        std::uint64_t v = splitmix(state_);
        // One 64-bit draw holds sixteen 4-bit indexes, hence sixteen words per refill.
        for (int k = 0; k < 16; ++k, v >>= 4) pending_ += kWords[v & 15];
      }
      const std::size_t take = std::min(pending_.size(), size - at);
      std::memcpy(out + at, pending_.data(), take);
      pending_.erase(0, take);
      at += take;
    }
  }

 private:
  std::uint64_t seed_;
  std::uint64_t state_;
  bool compressible_;
  std::string pending_;
};

std::string hex(const unsigned char* digest, unsigned length) {
  std::string out;
  out.reserve(length * 2);
  for (unsigned i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// Feeds the same bytes to two digests, one over the whole input and one that starts afresh every
// kFixturePieceBytes. Owns both OpenSSL contexts, so it cannot be copied.
class PieceHasher {
 public:
  PieceHasher() : whole_(EVP_MD_CTX_new()), piece_(EVP_MD_CTX_new()) { restart(); }
  ~PieceHasher() {
    EVP_MD_CTX_free(whole_);
    EVP_MD_CTX_free(piece_);
  }
  PieceHasher(const PieceHasher&) = delete;
  PieceHasher& operator=(const PieceHasher&) = delete;

  void restart() {
    EVP_DigestInit_ex(whole_, EVP_sha256(), nullptr);
    EVP_DigestInit_ex(piece_, EVP_sha256(), nullptr);
    in_piece_ = 0;
    size_ = 0;
    pieces_.clear();
  }

  void update(const char* data, std::size_t size) {
    EVP_DigestUpdate(whole_, data, size);
    size_ += size;
    while (size > 0) {
      // Never zero, because in_piece_ goes back to 0 as soon as a piece is full; one update may
      // therefore finish several pieces or only part of one.
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(kFixturePieceBytes - in_piece_, size));
      EVP_DigestUpdate(piece_, data, take);
      in_piece_ += take;
      data += take;
      size -= take;
      if (in_piece_ == kFixturePieceBytes) {
        pieces_.push_back(final_hex(piece_));
        EVP_DigestInit_ex(piece_, EVP_sha256(), nullptr);
        in_piece_ = 0;
      }
    }
  }

  // Finalises the digests, so restart must come before any further update. Input of two and a half
  // pieces gives three hashes.
  FixtureFile finish(std::string path) {
    FixtureFile file;
    file.path = std::move(path);
    file.size = size_;
    file.sha256 = final_hex(whole_);
    // The last, partial piece is closed here. Input that ends exactly on a piece boundary gets no
    // extra empty piece, while empty input still gets one hash.
    if (in_piece_ > 0 || pieces_.empty()) pieces_.push_back(final_hex(piece_));
    // A single piece is the whole file: its hash is the file's own.
    file.chunk_hashes = pieces_.size() == 1 ? std::vector<std::string>{file.sha256} : pieces_;
    return file;
  }

 private:
  static std::string final_hex(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    return hex(digest, length);
  }

  EVP_MD_CTX* whole_;
  EVP_MD_CTX* piece_;
  std::uint64_t in_piece_ = 0;
  std::uint64_t size_ = 0;
  std::vector<std::string> pieces_;
};

// unique_ptr skips the deleter for a null pointer, so a failed fopen can be held in a File and
// tested.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_for_writing(const fs::path& file) {
  fs::create_directories(file.parent_path());
  File out(std::fopen(file.c_str(), "wbe"));
  if (!out)
    throw std::runtime_error(
        fmt::format("fixture: cannot create {}: {}", file.string(), std::strerror(errno)));
  return out;
}

// One generated entry of an archive, read by libzip when the archive is written. Its hash is
// taken while libzip reads (restarted on every open, in case it reads twice).
struct EntrySource {
  ByteSource bytes;
  std::uint64_t size;
  std::uint64_t left = 0;
  PieceHasher hasher;
  // Points into the results vector of write_fixture_archive, which must neither grow nor go away
  // before the archive is closed or discarded.
  FixtureFile* result;
  std::string name;
  zip_error_t error;
};

zip_int64_t entry_callback(void* userdata, void* data, zip_uint64_t length,
                           zip_source_cmd_t command) {
  auto* entry = static_cast<EntrySource*>(userdata);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      entry->bytes.restart();
      entry->hasher.restart();
      entry->left = entry->size;
      // An empty entry has no read that takes bytes, so its result has to be recorded at open.
      if (entry->size == 0) *entry->result = entry->hasher.finish(entry->name);
      return 0;
    case ZIP_SOURCE_READ: {
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(length, entry->left));
      entry->bytes.fill(static_cast<char*>(data), take);
      entry->hasher.update(static_cast<const char*>(data), take);
      entry->left -= take;
      // Records the result on the read that delivers the last byte. A later read takes 0 bytes,
      // which tells libzip the data has ended, and must not finish the hasher again.
      if (entry->left == 0 && take > 0) *entry->result = entry->hasher.finish(entry->name);
      return static_cast<zip_int64_t>(take);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->size = entry->size;
      stat->mtime = kEntryTime;
      stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&entry->error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&entry->error);
      // libzip sends this when it drops the source, which makes this the normal end of the entry's
      // life.
      delete entry;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // The list ends with -1. Seeking is not offered, so libzip has to read an entry from front
      // to back.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&entry->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Both ends are included: low 10 and high 12 take the draw modulo 3, giving 10 to 12. When the
// range is empty or a single value, no draw is made and the state stays as it was.
std::uint64_t size_between(std::uint64_t& state, std::uint64_t low, std::uint64_t high) {
  if (high <= low) return low;
  return low + splitmix(state) % (high - low + 1);
}

// Keeps the slash, so the result can be put straight before a name: "Data/a.zip" gives "Data/" and
// "a.zip" gives an empty string.
std::string parent_prefix(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// The ordered JSON type keeps the keys in the order written here; entries follow the order of
// files.
nlohmann::ordered_json FixtureGame::manifest() const {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const auto& file : files) {
    entries.push_back({{"path", file.path},
                       {"sha256", file.sha256},
                       {"size", file.size},
                       {"chunkHashes", file.chunk_hashes}});
  }
  return entries;
}

std::vector<std::string> FixtureGame::zip_paths() const {
  std::vector<std::string> out;
  for (const auto& file : files) {
    // The length test leaves out a file named just ".zip". The match is case-sensitive.
    if (file.path.size() > 4 && file.path.ends_with(".zip")) out.push_back(file.path);
  }
  return out;
}

FixtureFile hash_fixture_file(const fs::path& file, std::string relative_path) {
  File in(std::fopen(file.c_str(), "rbe"));
  if (!in)
    throw std::runtime_error(
        fmt::format("fixture: cannot read {}: {}", file.string(), std::strerror(errno)));
  PieceHasher hasher;
  std::vector<char> buffer(kWriteBuffer);
  std::size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0)
    hasher.update(buffer.data(), got);
  return hasher.finish(std::move(relative_path));
}

FixtureFile write_generated_file(const fs::path& file, std::string relative_path,
                                 std::uint64_t seed, std::uint64_t size) {
  File out = open_for_writing(file);
  ByteSource bytes(seed, false);
  PieceHasher hasher;
  std::vector<char> buffer(kWriteBuffer);
  for (std::uint64_t left = size; left > 0;) {
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    bytes.fill(buffer.data(), take);
    hasher.update(buffer.data(), take);
    if (std::fwrite(buffer.data(), 1, take, out.get()) != take) {
      throw std::runtime_error(
          fmt::format("fixture: cannot write {}: {}", file.string(), std::strerror(errno)));
    }
    left -= take;
  }
  // Closed by hand because buffered data may only reach the disk now, and the deleter would ignore
  // a failure.
  if (std::fclose(out.release()) != 0)
    throw std::runtime_error(fmt::format("fixture: cannot write {}", file.string()));
  return hasher.finish(std::move(relative_path));
}

// Plans names and sizes first, then registers one source per entry. The results are in planned
// order, with paths relative to the archive.
std::vector<FixtureFile> write_fixture_archive(const fs::path& file, const ArchiveShape& shape,
                                               std::uint64_t seed) {
  fs::create_directories(file.parent_path());
  int code = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr)
    throw std::runtime_error(fmt::format("fixture: cannot create archive {}", file.string()));

  struct Planned {
    std::string name;
    std::uint64_t size;
    bool deflate;
  };
  std::vector<Planned> planned;
  std::uint64_t state = seed;
  for (std::uint32_t k = 0; k < shape.entries; ++k) {
    // Even entries are stored and odd ones deflated: k = 4 becomes "part1/entry004.dat", stored.
    planned.push_back({fmt::format("part{}/entry{:03}.dat", k % 3, k),
                       size_between(state, shape.entry_min, shape.entry_max), k % 2 == 1});
  }
  for (std::size_t k = 0; k < shape.large_entries.size(); ++k) {
    planned.push_back({fmt::format("large/entry{}.dat", k), shape.large_entries[k], k % 2 == 1});
  }

  // Sized once up front, because the entries keep pointers to its elements.
  std::vector<FixtureFile> results(planned.size());
  auto fail = [&](const std::string& what) {
    // The text is built before zip_discard, since zip_strerror's message belongs to the archive
    // being freed.
    std::string text =
        fmt::format("fixture: {} in {}: {}", what, file.string(), zip_strerror(archive));
    zip_discard(archive);
    throw std::runtime_error(text);
  };
  for (std::size_t k = 0; k < planned.size(); ++k) {
    // Owned here only until zip_source_function succeeds; from then on freeing the source deletes
    // it through the callback. Salts start at k + 1, and only deflated entries get compressible
    // words.
    auto* entry = new EntrySource{ByteSource(mix(seed, k + 1), planned[k].deflate),
                                  planned[k].size,
                                  0,
                                  {},
                                  &results[k],
                                  planned[k].name,
                                  {}};
    zip_error_init(&entry->error);
    zip_source_t* source = zip_source_function(archive, entry_callback, entry);
    if (source == nullptr) {
      delete entry;
      fail("source");
    }
    const zip_int64_t index =
        zip_file_add(archive, planned[k].name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      fail("add");
    }
    const auto at = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(
        archive, at, planned[k].deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
        planned[k].deflate ? static_cast<zip_uint32_t>(shape.deflate_level) : 0);
    zip_file_set_mtime(archive, at, kEntryTime, 0);
    // Adds one empty folder right after the first entry, so an archive without entries has none.
    // It does not appear in the results.
    if (k == 0) {
      const zip_int64_t folder = zip_dir_add(archive, "empty/", ZIP_FL_ENC_UTF_8);
      if (folder < 0) fail("folder");
      zip_file_set_mtime(archive, static_cast<zip_uint64_t>(folder), kEntryTime, 0);
    }
  }
  // Entry data is read and hashed during this call, so results is filled only once it succeeds. On
  // failure the archive is still open, and fail discards it.
  if (zip_close(archive) != 0) fail("close");
  return results;
}

FixtureGame write_fixture_game(const fs::path& folder, const FixtureShape& shape) {
  FixtureGame game;
  game.folder = folder;
  fs::create_directories(folder);
  std::uint64_t state = shape.seed;
  // Goes up by one for each file or archive written, so adding one shifts the seeds of those that
  // come after it.
  std::uint64_t salt = 0;

  game.files.push_back(write_generated_file(folder / shape.executable, shape.executable,
                                            mix(shape.seed, ++salt), kExecutableBytes));
  static constexpr std::array<std::string_view, 4> kTops = {"Data", "Interface", "Fonts", "Sound"};
  // At least 1, as the modulo below would otherwise divide by zero.
  const std::uint32_t folders = std::max<std::uint32_t>(shape.folders, 1);
  for (std::uint32_t i = 0; i < shape.files; ++i) {
    // With 5 folders, i = 7 gives f = 2 and "Fonts/group2/set1/file00007.bin"; f = 4 wraps round
    // to "Data".
    const std::uint32_t f = i % folders;
    const std::string path =
        fmt::format("{}/group{}/set{}/file{:05}.bin", kTops[f % kTops.size()], f, i % 2, i);
    game.files.push_back(write_generated_file(folder / path, path, mix(shape.seed, ++salt),
                                              size_between(state, shape.file_min, shape.file_max)));
  }
  for (std::size_t k = 0; k < shape.large_files.size(); ++k) {
    const std::string path = fmt::format("Data/large{}.bin", k);
    game.files.push_back(
        write_generated_file(folder / path, path, mix(shape.seed, ++salt), shape.large_files[k]));
  }
  for (const auto& archive : shape.archives) {
    auto entries = write_fixture_archive(folder / archive.path, archive, mix(shape.seed, ++salt));
    const std::string prefix = parent_prefix(archive.path);
    for (auto& entry : entries) {
      // Places the entry beside its archive: "part0/entry000.dat" from "Data/a.zip" becomes
      // "Data/part0/entry000.dat".
      entry.path = prefix + entry.path;
      game.extracted.push_back(std::move(entry));
    }
    // Hashed from disk, because the archive's own bytes exist only after libzip has written them.
    game.files.push_back(hash_fixture_file(folder / archive.path, archive.path));
  }
  std::sort(game.files.begin(), game.files.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  // Counts the archives as files but not their extracted entries.
  for (const auto& file : game.files) game.total_bytes += file.size;
  return game;
}

}  // namespace velkarune::fakes
