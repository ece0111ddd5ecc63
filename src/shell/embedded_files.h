#pragma once
// The front end's built files, carried inside the executable. tools/embed/generate.py compresses
// each file of web/dist with brotli at build time and writes the table sorted by path, together
// with the policy hashes of the scripts, so that start-up does no hashing.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkarune::shell {

struct PolicyHash {
  enum class Kind { Script, Style };
  Kind kind = Kind::Script;
  std::string_view text;  // "'sha256-<base64>'"
  bool operator==(const PolicyHash&) const = default;
};

struct EmbeddedFile {
  std::string_view path;          // "/assets/app-4yRhWCG4.js": begins with "/", unique
  std::string_view body;          // one brotli stream of the file's bytes
  std::size_t size = 0;           // bytes of the file itself
  std::string_view content_type;  // "text/html", "text/javascript", "image/avif", ...
  // Pages only: hashes of their inline scripts, empty when they have none.
  std::span<const std::string_view> inline_script_hashes;
};

// The generated table: files sorted by path (byte order) and the hashes of every script module
// ("'sha256-...'", the digest of the module's plain bytes), in build order.
struct EmbeddedTable {
  std::span<const EmbeddedFile> files;
  std::span<const std::string_view> script_hashes;
};

// The table of web/dist, generated into the library vk_embedded.
EmbeddedTable built_in_embedded_table();

// Read-only view over a table; shared by every web view without locking.
class EmbeddedFiles {
 public:
  explicit EmbeddedFiles(EmbeddedTable table) : table_(table) {}
  static EmbeddedFiles built_in() { return EmbeddedFiles(built_in_embedded_table()); }

  // The entry whose path equals key exactly (no normalisation), or null.
  const EmbeddedFile* find(std::string_view key) const;
  // The decompressed bytes of that entry, a fresh copy per call; none when no entry matches or its
  // body does not decompress.
  std::optional<std::string> get_file(std::string_view key) const;
  std::span<const EmbeddedFile> list_files() const { return table_.files; }
  // Every script module's hash followed by the page's own inline-script hashes (none for an unknown
  // path).
  std::vector<PolicyHash> page_csp_hashes(std::string_view page) const;

 private:
  EmbeddedTable table_;
};

}  // namespace velkarune::shell
