/*
 * Writes a manifest as a Metalink document, either as plain XML or as Base64 of that XML. A
 * document object is made by prepare, which checks the input and then runs the writer once merely
 * to count bytes. The same writer afterwards feeds its text, one file at a time, to a sink that
 * appends it directly or through a streaming Base64 encoder. The object only points at the
 * manifest and the file names, so both must outlive it and stay unchanged.
 */
#include "download/metalink.h"
#include "download/metalink_internal.h"

#include <algorithm>
#include <array>
#include <iterator>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/json.h"

namespace velkarune::download {
namespace {

constexpr std::string_view kNamespace = "urn:ietf:params:xml:ns:metalink";

// The path as a quoted literal for error texts: quotes, backslashes and control characters escaped.
std::string quoted_literal(std::string_view text) {
  // The replace handler puts a substitute character in place of invalid UTF-8; the default handler
  // would throw while an error text is being made.
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::uint64_t expected_pieces(std::uint64_t size, std::uint64_t chunk_size) {
  // Rounds up without adding to size first, which could overflow. At 100 MiB a piece, 250 MiB
  // gives 2 + 1 = 3 and 200 MiB gives exactly 2; an empty file still counts as one piece.
  const std::uint64_t pieces = size / chunk_size + (size % chunk_size != 0 ? 1 : 0);
  return pieces == 0 ? 1 : pieces;
}

std::string without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

// The characters a URL may carry unescaped under RFC 3986. Explicit ranges keep the answer
// independent of the locale, unlike isalnum.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string xml_escape(std::string_view text) {
  // Names and hashes seldom hold any of these: a game of 60,000 files spent a tenth of a second
  // here, a character at a time.
  if (text.find_first_of("&<>\"'") == std::string_view::npos) return std::string(text);
  std::string out;
  // A lower bound only, since each replacement is longer than its character.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string encode_url_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    // Without the unsigned cast, a byte above 0x7F could be negative where char is signed, and the
    // shift below would index before kHex.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\') {
      out += '/';
    } else if (is_unreserved(byte)) {
      out += c;
    } else {
      // A space (0x20) becomes "%20", and the two UTF-8 bytes C3 A9 become "%C3%A9". A "%" already
      // in the path is escaped as well, to "%25".
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::vector<std::string> file_addresses(std::string_view path,
                                        const std::vector<std::string>& base_urls) {
  // The path is encoded once and shared by the addresses, which come out in the order of
  // base_urls.
  const std::string url_path = encode_url_path(path);
  std::vector<std::string> out;
  out.reserve(base_urls.size());
  for (const auto& base : base_urls) out.push_back(without_trailing_slashes(base) + "/" + url_path);
  return out;
}

namespace {

// Padded standard Base64 appended to a text as the bytes arrive: whole groups of three at once,
// the last one or two bytes of a piece held until the next piece or the end.
class Base64Appender {
 public:
  explicit Base64Appender(std::string& out) : out_(out) {}

  void append(std::string_view bytes) {
    // Bytes left from the piece before go first. After "ab", the piece "cdef" gives up its "c" to
    // complete "abc", and "def" is then encoded as a whole group.
    if (held_ > 0) {
      while (held_ < 3 && !bytes.empty()) {
        held_bytes_[held_++] = bytes.front();
        bytes.remove_prefix(1);
      }
      // The piece ran out before the group was full, so nothing can be encoded yet.
      if (held_ < 3) return;
      encode({held_bytes_.data(), 3});
      held_ = 0;
    }
    // No bytes are held at this point, so the remainder of at most two fits: of 10 bytes, 9 are
    // encoded and 1 is held.
    const std::size_t whole = bytes.size() - bytes.size() % 3;
    encode(bytes.substr(0, whole));
    for (char c : bytes.substr(whole)) held_bytes_[held_++] = c;
  }

  void finish() {
    // The only call that may pass an incomplete group, since "=" padding is valid only at the end.
    // With nothing held, encode's loop does not run and no text is added.
    encode({held_bytes_.data(), held_});
    held_ = 0;
  }

 private:
  // Whole groups, or the padded last one.
  void encode(std::string_view bytes) {
    // EVP_EncodeBlock takes an int length; documents stay far below that, but refuse to truncate.
    constexpr std::size_t kBlock = 3 * (1u << 28);
    // A block is 805,306,368 bytes, a multiple of three, so no padding falls between blocks. Its
    // 1,073,741,824 output characters also fit an int.
    for (std::size_t offset = 0; offset < bytes.size(); offset += kBlock) {
      const std::size_t length = std::min(kBlock, bytes.size() - offset);
      const std::size_t at = out_.size();
      // Four characters for each started group of three: 2 bytes give 4, and 4 bytes give 8. The
      // resize precedes data() because it may move the buffer.
      out_.resize(at + 4 * ((length + 2) / 3));
      // Its closing NUL lands on the string's own terminator.
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out_.data() + at),
                      reinterpret_cast<const unsigned char*>(bytes.data() + offset),
                      static_cast<int>(length));
    }
  }

  std::string& out_;
  std::array<char, 3> held_bytes_{};
  std::size_t held_ = 0;
};

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3));
  Base64Appender appender(out);
  appender.append(bytes);
  appender.finish();
  return out;
}

// The manifest and the names are kept as pointers, not copies; only the trimmed base addresses are
// owned.
MetalinkDocument::MetalinkDocument(const Manifest& manifest,
                                   const std::vector<std::string>& file_names,
                                   std::vector<std::string> bases, std::uint64_t chunk_size_bytes)
    : manifest_(&manifest),
      file_names_(&file_names),
      bases_(std::move(bases)),
      chunk_size_bytes_(chunk_size_bytes) {}

EngineResult<MetalinkDocument> MetalinkDocument::prepare(const Manifest& manifest,
                                                         const std::vector<std::string>& file_names,
                                                         const std::vector<std::string>& base_urls,
                                                         std::uint64_t chunk_size_bytes) {
  if (manifest.empty()) return EngineError::invalid_input("metalink: manifest must be non-empty");
  if (base_urls.empty())
    return EngineError::invalid_input("metalink: at least one base URL is required");
  if (chunk_size_bytes == 0)
    return EngineError::invalid_input("metalink: chunk_size_bytes must be > 0");
  for (const ManifestEntry& entry : manifest) {
    if (entry.path.empty() || entry.sha256.empty()) {
      return EngineError::invalid_input(
          fmt::format("metalink: invalid manifest entry (empty path or sha256): {}",
                      quoted_literal(entry.path)));
    }
    if (!is_enclosed_manifest_path(entry.path)) {
      return EngineError::invalid_input(fmt::format(
          "metalink: entry path leaves the install folder: {}", quoted_literal(entry.path)));
    }
    // An entry without chunk hashes has its file hash stand in as the one piece hash. It is
    // therefore accepted up to one chunk in size; a single byte more needs two hashes and is
    // refused.
    const std::size_t hash_count = entry.chunk_hashes.empty() ? 1 : entry.chunk_hashes.size();
    const std::uint64_t expected = expected_pieces(entry.size, chunk_size_bytes);
    if (hash_count != expected) {
      return EngineError::invalid_input(
          fmt::format("metalink: {} has {} chunkHashes, expected {} for size {} / chunk_size {}",
                      entry.path, hash_count, expected, entry.size, chunk_size_bytes));
    }
  }
  std::vector<std::string> bases;
  bases.reserve(base_urls.size());
  for (const auto& url : base_urls) bases.push_back(without_trailing_slashes(url));

  MetalinkDocument document(manifest, file_names, std::move(bases), chunk_size_bytes);
  std::size_t size = 0;
  // A dry run: the sink adds up lengths and keeps no text, so the size is known before a caller
  // reserves memory or compares it with a limit.
  document.write([&size](std::string_view piece) { size += piece.size(); });
  document.xml_size_ = size;
  return document;
}

void MetalinkDocument::write(const std::function<void(std::string_view)>& sink) const {
  const Manifest& manifest = *manifest_;
  const std::vector<std::string>& file_names = *file_names_;
  // One file's elements at a time: the document itself is only ever written where it goes.
  std::string piece = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  fmt::format_to(std::back_inserter(piece), "<metalink xmlns=\"{}\">\n", kNamespace);
  for (std::size_t index = 0; index < manifest.size(); ++index) {
    const ManifestEntry& entry = manifest[index];
    // A missing or escaping name falls back to the manifest's path, which prepare has already
    // checked. An empty file_names thus gives each file its manifest path.
    std::string name = index < file_names.size() && is_enclosed_manifest_path(file_names[index])
                           ? file_names[index]
                           : entry.path;
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    auto out = std::back_inserter(piece);
    fmt::format_to(out, "  <file name=\"{}\">\n", xml_escape(name));
    fmt::format_to(out, "    <size>{}</size>\n", entry.size);
    fmt::format_to(out, "    <hash type=\"sha-256\">{}</hash>\n", xml_escape(entry.sha256));
    fmt::format_to(out, "    <pieces length=\"{}\" type=\"sha-256\">\n", chunk_size_bytes_);
    // The piece hash list must not be empty, so the file hash is repeated here, matching the count
    // of 1 that prepare assumed.
    if (entry.chunk_hashes.empty()) {
      fmt::format_to(out, "      <hash>{}</hash>\n", xml_escape(entry.sha256));
    } else {
      for (const auto& hash : entry.chunk_hashes)
        fmt::format_to(out, "      <hash>{}</hash>\n", xml_escape(hash));
    }
    piece += "    </pieces>\n";
    // The address uses the manifest's spelling, not the name chosen above, which may follow the
    // letter case found on disk.
    const std::string url_path = encode_url_path(entry.path);
    for (const auto& base : bases_)
      fmt::format_to(out, "    <url>{}</url>\n", xml_escape(base + "/" + url_path));
    piece += "  </file>\n";
    // The first call also carries the XML declaration and the opening tag. The view is valid only
    // during the call, as the buffer is cleared right after.
    sink(piece);
    piece.clear();
  }
  piece += "</metalink>\n";
  sink(piece);
}

void MetalinkDocument::append_xml(std::string& out) const {
  write([&out](std::string_view piece) { out += piece; });
}

void MetalinkDocument::append_base64(std::string& out) const {
  // One appender serves the whole document, because a file's text may end in the middle of a group
  // of three. finish must follow the last piece, or up to two bytes would be lost.
  Base64Appender appender(out);
  write([&appender](std::string_view piece) { appender.append(piece); });
  appender.finish();
}

namespace {

// The whole document in one of its two forms.
EngineResult<std::string> whole_document(const Manifest& manifest,
                                         const std::vector<std::string>& base_urls,
                                         std::uint64_t chunk_size_bytes,
                                         std::size_t (MetalinkDocument::*size)() const,
                                         void (MetalinkDocument::*append)(std::string&) const) {
  // Declared before the document because the document points to it until the text is built.
  const std::vector<std::string> manifest_paths;  // no names of its own: the document refers to it
  auto document = MetalinkDocument::prepare(manifest, manifest_paths, base_urls, chunk_size_bytes);
  if (!document) return std::move(document).error();
  std::string out;
  // Callers must pass the size and append functions of the same form, so that the space reserved
  // matches the text written.
  out.reserve(((*document).*size)());
  ((*document).*append)(out);
  return out;
}

}  // namespace

EngineResult<std::string> build_metalink_xml(const Manifest& manifest,
                                             const std::vector<std::string>& base_urls,
                                             std::uint64_t chunk_size_bytes) {
  return whole_document(manifest, base_urls, chunk_size_bytes, &MetalinkDocument::xml_size,
                        &MetalinkDocument::append_xml);
}

EngineResult<std::string> build_metalink(const Manifest& manifest,
                                         const std::vector<std::string>& base_urls,
                                         std::uint64_t chunk_size_bytes) {
  return whole_document(manifest, base_urls, chunk_size_bytes, &MetalinkDocument::base64_size,
                        &MetalinkDocument::append_base64);
}

}  // namespace velkarune::download
