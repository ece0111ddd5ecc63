// Build-time generator of the embedded front-end table.
//
//   vk_embed_generate <input folder> <output .cpp> <qualified function name>
//
// Every file below the input folder becomes one entry "/<relative path>" with its bytes compressed
// as one brotli stream (quality 11, window 2^22), its content type, and, for pages, the hashes of
// their inline scripts. The hashes of all script modules ("'sha256-<base64>'") form the table's
// script hash list. Entries are sorted by path, so the server can search the table directly.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include "build_files.h"

namespace fs = std::filesystem;
namespace build_tools = velkarune::build_tools;
using build_tools::read_file;

namespace {

struct Entry {
  std::string path;
  std::string body;
  std::size_t size = 0;
  std::string content_type;
  std::vector<std::string> inline_script_hashes;
  std::optional<std::string> module_hash;  // script modules only
};

std::optional<std::string> compress(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(out_size);
  return out;
}

// The source form a content-security policy uses for a script: 'sha256-<standard base64>'.
std::string policy_hash(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_Digest(data.data(), data.size(), digest, &digest_size, EVP_sha256(), nullptr);
  unsigned char encoded[64 + 1];
  int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(digest_size));
  return "'sha256-" +
         std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(length)) + "'";
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string content_type(const fs::path& file, std::string_view data) {
  static const std::pair<std::string_view, std::string_view> by_extension[] = {
      {".html", "text/html"},       {".htm", "text/html"},       {".js", "text/javascript"},
      {".mjs", "text/javascript"},  {".css", "text/css"},        {".json", "application/json"},
      {".map", "application/json"}, {".avif", "image/avif"},     {".png", "image/png"},
      {".apng", "image/apng"},      {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},        {".webp", "image/webp"},     {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},     {".woff", "font/woff"},      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},         {".otf", "font/otf"},        {".wasm", "application/wasm"},
      {".txt", "text/plain"},       {".xml", "application/xml"}, {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},        {".wav", "audio/wav"},       {".mp4", "video/mp4"},
      {".webm", "video/webm"},
  };
  const std::string extension = lower(file.extension().string());
  for (const auto& [ext, type] : by_extension) {
    if (ext == extension) return std::string(type);
  }
  // No known extension: recognise the content by its signature.
  auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return data.size() >= at + magic.size() && data.substr(at, magic.size()) == magic;
  };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("ftypavif", 4) || starts("ftypavis", 4)) return "image/avif";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF8")) return "image/gif";
  if (starts("RIFF") && starts("WEBP", 8)) return "image/webp";
  if (starts(std::string_view("\0asm", 4))) return "application/wasm";
  if (lower(data.substr(0, 15)) == "<!doctype html>") return "text/html";
  return "application/octet-stream";
}

// Hashes of the page's inline scripts (script elements without a src attribute), which the policy
// must name so that they may run.
std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> hashes;
  const std::string folded = lower(html);
  std::size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    const std::size_t tag_end = folded.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::string_view tag = std::string_view(folded).substr(at, tag_end - at);
    const std::size_t close = folded.find("</script", tag_end);
    if (close == std::string::npos) break;
    const bool external = tag.find(" src=") != std::string_view::npos ||
                          tag.find("\tsrc=") != std::string_view::npos ||
                          tag.find("\nsrc=") != std::string_view::npos;
    if (!external) hashes.push_back(policy_hash(html.substr(tag_end + 1, close - tag_end - 1)));
    at = close;
  }
  return hashes;
}

// A C++ string literal of any bytes, split into pieces the compiler concatenates.
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  std::size_t piece = 0;
  for (unsigned char c : bytes) {
    if (piece >= 4000) {
      out += "\"\n\"";
      piece = 0;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      piece += 2;
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
      piece += 1;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      out += escaped;
      piece += 4;
    }
  }
  return out + "\"";
}

std::string generate(const std::vector<Entry>& entries,
                     const std::vector<std::string>& script_hashes, const std::string& function) {
  std::string ns;
  std::string name = function;
  if (auto split = function.rfind("::"); split != std::string::npos) {
    ns = function.substr(0, split);
    name = function.substr(split + 2);
  }
  std::ostringstream out;
  out << "// Generated by tools/embed/generate.cpp; do not edit.\n"
      << "#include <string_view>\n\n#include \"shell/embedded_files.h\"\n\nnamespace {\n"
      << "using velkarune::shell::EmbeddedFile;\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "constexpr char body_" << i << "[] =\n" << literal(entries[i].body) << ";\n";
    if (!entries[i].inline_script_hashes.empty()) {
      out << "constexpr std::string_view page_hashes_" << i << "[] = {";
      for (const auto& hash : entries[i].inline_script_hashes) out << literal(hash) << ", ";
      out << "};\n";
    }
  }
  out << "\n";
  if (!entries.empty()) {
    out << "constexpr EmbeddedFile files[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      out << "    {" << literal(e.path) << ", std::string_view(body_" << i << ", " << e.body.size()
          << "), " << e.size << ", " << literal(e.content_type) << ", "
          << (e.inline_script_hashes.empty() ? std::string("{}")
                                             : "page_hashes_" + std::to_string(i))
          << "},\n";
    }
    out << "};\n";
  }
  if (!script_hashes.empty()) {
    out << "constexpr std::string_view script_hashes[] = {\n";
    for (const auto& hash : script_hashes) out << "    " << literal(hash) << ",\n";
    out << "};\n";
  }
  out << "}  // namespace\n\n";
  if (!ns.empty()) out << "namespace " << ns << " {\n";
  out << "velkarune::shell::EmbeddedTable " << name << "();\n"
      << "velkarune::shell::EmbeddedTable " << name << "() {\n"
      << "  return {" << (entries.empty() ? "{}" : "files") << ", "
      << (script_hashes.empty() ? "{}" : "script_hashes") << "};\n}\n";
  if (!ns.empty()) out << "}  // namespace " << ns << "\n";
  return out.str();
}

int fail(const std::string& message) {
  std::cerr << "vk_embed_generate: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    return fail("usage: vk_embed_generate <input folder> <output .cpp> <qualified function name>");
  }
  const fs::path input = argv[1];
  const fs::path output = argv[2];
  const std::string function = argv[3];
  std::error_code ec;
  if (!fs::is_directory(input, ec)) return fail("not a folder: " + input.string());

  std::vector<Entry> entries;
  std::vector<std::string> script_hashes;
  for (auto it = fs::recursive_directory_iterator(input, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const fs::path file = it->path();
    auto data = read_file(file);
    if (!data) return fail("cannot read " + file.string());
    Entry entry;
    entry.path = "/" + file.lexically_relative(input).generic_string();
    entry.size = data->size();
    entry.content_type = content_type(file, *data);
    auto body = compress(*data);
    if (!body) return fail("cannot compress " + file.string());
    entry.body = std::move(*body);
    if (entry.content_type == "text/html") entry.inline_script_hashes = inline_script_hashes(*data);
    if (entry.content_type == "text/javascript") entry.module_hash = policy_hash(*data);
    entries.push_back(std::move(entry));
  }
  if (ec) return fail("cannot list " + input.string() + ": " + ec.message());
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });
  for (const Entry& entry : entries) {
    if (entry.module_hash) script_hashes.push_back(*entry.module_hash);
  }

  const std::string source = generate(entries, script_hashes, function);
  if (const std::string error = build_tools::replace_file(output, source); !error.empty())
    return fail(error);
  return 0;
}
