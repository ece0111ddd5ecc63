#include "download/metalink.h"

#include <algorithm>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/json.h"

namespace velkarune::download {
namespace {

constexpr std::string_view kNamespace = "urn:ietf:params:xml:ns:metalink";
constexpr std::size_t kReservePerEntry = 256;

// The path as a quoted literal for error texts: quotes, backslashes and control characters escaped.
std::string quoted_literal(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::uint64_t expected_pieces(std::uint64_t size, std::uint64_t chunk_size) {
  const std::uint64_t pieces = size / chunk_size + (size % chunk_size != 0 ? 1 : 0);
  return pieces == 0 ? 1 : pieces;
}

std::string without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string encode_url_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\') {
      out += '/';
    } else if (is_unreserved(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock takes an int length; documents stay far below that, but refuse to truncate.
  std::size_t written = 0;
  constexpr std::size_t kBlock = 3 * (1u << 28);
  for (std::size_t offset = 0; offset < bytes.size(); offset += kBlock) {
    const std::size_t length = std::min(kBlock, bytes.size() - offset);
    written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                        reinterpret_cast<const unsigned char*>(bytes.data() + offset),
                                                        static_cast<int>(length)));
  }
  out.resize(written);
  return out;
}

Result<std::string> build_metalink_xml(const Manifest& manifest, const std::vector<std::string>& base_urls,
                                       std::uint64_t chunk_size_bytes) {
  return build_metalink_xml(manifest, {}, base_urls, chunk_size_bytes);
}

Result<std::string> build_metalink_xml(const Manifest& manifest, const std::vector<std::string>& file_names,
                                       const std::vector<std::string>& base_urls, std::uint64_t chunk_size_bytes) {
  if (manifest.empty()) return AppError::invalid_input("metalink: manifest must be non-empty");
  if (base_urls.empty()) return AppError::invalid_input("metalink: at least one base URL is required");
  if (chunk_size_bytes == 0) return AppError::invalid_input("metalink: chunk_size_bytes must be > 0");

  std::vector<std::string> bases;
  bases.reserve(base_urls.size());
  for (const auto& url : base_urls) bases.push_back(without_trailing_slashes(url));

  std::string doc;
  doc.reserve(kReservePerEntry * manifest.size());
  doc += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  doc += fmt::format("<metalink xmlns=\"{}\">\n", kNamespace);

  for (std::size_t index = 0; index < manifest.size(); ++index) {
    const ManifestEntry& entry = manifest[index];
    if (entry.path.empty() || entry.sha256.empty()) {
      return AppError::invalid_input(
          fmt::format("metalink: invalid manifest entry (empty path or sha256): {}", quoted_literal(entry.path)));
    }
    if (!is_enclosed_manifest_path(entry.path)) {
      return AppError::invalid_input(
          fmt::format("metalink: entry path leaves the install folder: {}", quoted_literal(entry.path)));
    }
    const std::size_t hash_count = entry.chunk_hashes.empty() ? 1 : entry.chunk_hashes.size();
    const std::uint64_t expected = expected_pieces(entry.size, chunk_size_bytes);
    if (hash_count != expected) {
      return AppError::invalid_input(fmt::format("metalink: {} has {} chunkHashes, expected {} for size {} / chunk_size {}",
                                                 entry.path, hash_count, expected, entry.size, chunk_size_bytes));
    }

    std::string name = index < file_names.size() && is_enclosed_manifest_path(file_names[index]) ? file_names[index]
                                                                                                : entry.path;
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    doc += fmt::format("  <file name=\"{}\">\n", xml_escape(name));
    doc += fmt::format("    <size>{}</size>\n", entry.size);
    doc += fmt::format("    <hash type=\"sha-256\">{}</hash>\n", xml_escape(entry.sha256));
    doc += fmt::format("    <pieces length=\"{}\" type=\"sha-256\">\n", chunk_size_bytes);
    if (entry.chunk_hashes.empty()) {
      doc += fmt::format("      <hash>{}</hash>\n", xml_escape(entry.sha256));
    } else {
      for (const auto& hash : entry.chunk_hashes) doc += fmt::format("      <hash>{}</hash>\n", xml_escape(hash));
    }
    doc += "    </pieces>\n";
    const std::string url_path = encode_url_path(entry.path);
    for (const auto& base : bases) doc += fmt::format("    <url>{}</url>\n", xml_escape(base + "/" + url_path));
    doc += "  </file>\n";
  }
  doc += "</metalink>\n";
  return doc;
}

Result<std::string> build_metalink(const Manifest& manifest, const std::vector<std::string>& base_urls,
                                   std::uint64_t chunk_size_bytes) {
  return build_metalink(manifest, {}, base_urls, chunk_size_bytes);
}

Result<std::string> build_metalink(const Manifest& manifest, const std::vector<std::string>& file_names,
                                   const std::vector<std::string>& base_urls, std::uint64_t chunk_size_bytes) {
  auto xml = build_metalink_xml(manifest, file_names, base_urls, chunk_size_bytes);
  if (!xml) return std::move(xml).error();
  return base64_encode(*xml);
}

}  // namespace velkarune::download
