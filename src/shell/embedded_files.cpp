#include "shell/embedded_files.h"

#include <algorithm>
#include <memory>

#include <brotli/decode.h>

namespace velkarune::shell {

namespace {

// Decodes one brotli stream; none when it is damaged or truncated.
std::optional<std::string> brotli_decompress(std::string_view compressed, std::size_t size_hint) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::string out;
  out.resize(std::max<std::size_t>(size_hint, 64));
  std::size_t available_in = compressed.size();
  auto next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t written = 0;
  for (;;) {
    std::size_t available_out = out.size() - written;
    auto next_out = reinterpret_cast<std::uint8_t*>(out.data()) + written;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream are damage too.
      if (available_in != 0) return std::nullopt;
      out.resize(written);
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    // NEEDS_MORE_INPUT with everything consumed (a truncated stream) or an ERROR.
    return std::nullopt;
  }
}

}  // namespace

const EmbeddedFile* EmbeddedFiles::find(std::string_view key) const {
  // The generator writes the table sorted by path.
  auto it =
      std::lower_bound(table_.files.begin(), table_.files.end(), key,
                       [](const EmbeddedFile& file, std::string_view k) { return file.path < k; });
  if (it == table_.files.end() || it->path != key) return nullptr;
  return &*it;
}

std::optional<std::string> EmbeddedFiles::get_file(std::string_view key) const {
  const EmbeddedFile* file = find(key);
  if (!file) return std::nullopt;
  auto bytes = brotli_decompress(file->body, file->size);
  // A length other than the recorded one means a damaged table: treated like a missing file.
  if (!bytes || bytes->size() != file->size) return std::nullopt;
  return bytes;
}

std::vector<PolicyHash> EmbeddedFiles::page_csp_hashes(std::string_view page) const {
  std::vector<PolicyHash> hashes;
  for (std::string_view hash : table_.script_hashes)
    hashes.push_back({PolicyHash::Kind::Script, hash});
  if (const EmbeddedFile* file = find(page)) {
    for (std::string_view hash : file->inline_script_hashes) {
      hashes.push_back({PolicyHash::Kind::Script, hash});
    }
  }
  return hashes;
}

}  // namespace velkarune::shell
