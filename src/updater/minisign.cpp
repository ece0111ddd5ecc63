/*
 * Turns base64 key and signature files into fixed-size byte arrays and checks Ed25519 signatures
 * with libsodium. The parsers unwrap two layers: the outer base64 gives the text of the file, and
 * the binary lines inside it are then decoded in turn. Lengths are checked before bytes are
 * copied, so a parsed struct has its binary fields filled completely. Verification compares the
 * key ids first, then checks the file's signature, then the global one, and the first failure ends
 * it.
 */
#include "updater/minisign.h"
#include "updater/minisign_internal.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/os_error.h"

namespace velkarune::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// ---- minisign ---------------------------------------------------------------------------------

void sodium_init_once() {
  // The static's initialiser runs once, even when several threads arrive together.
  static const int ready = sodium_init();
  (void)ready;  // 1 (already set up) and 0 are both fine; -1 cannot happen once the library loads
}

// Characters listed in ignore are skipped; with a null ignore, a space or line break inside the
// text makes decoding fail. The outer file may be wrapped, so its callers pass whitespace, while
// the inner lines are decoded strictly.
std::optional<std::string> decode_base64(std::string_view text, const char* ignore) {
  sodium_init_once();
  // Four characters carry three bytes, and the extra three cover an incomplete last group. The
  // buffer is cut to the real length afterwards.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  // Given an end pointer, libsodium stops at the first character it cannot use and may still
  // report success. Comparing end with the end of the text rejects such leftovers.
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), ignore, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a key or signature file, without line ends; trailing empty lines dropped.
std::vector<std::string> file_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The "<=" lets the piece after a final line break count as a line: "a\nb\n" gives "a", "b" and
  // "", and the empty one is dropped below. Empty lines in the middle stay, so they count towards
  // the line totals that the parsers demand.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// No bounds check here: the caller must already know that from holds at least offset + N bytes.
template <std::size_t N>
void copy_bytes(std::array<unsigned char, N>& to, const std::string& from, std::size_t offset) {
  std::copy_n(reinterpret_cast<const unsigned char*>(from.data()) + offset, N, to.begin());
}

// Reads an open file from its start in pieces.
Result<void, std::string> for_each_piece(int fd,
                                         const std::function<void(std::string_view)>& piece) {
  std::vector<char> buffer(64 * 1024);
  // pread takes an explicit offset, so reading starts at byte 0 wherever earlier writes left the
  // descriptor's position, and that position does not move.
  for (off_t offset = 0;;) {
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return Failure{fmt::format("cannot read the downloaded file: {}", last_os_error_text())};
    if (n == 0) break;
    piece(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    offset += n;
  }
  return {};
}

}  // namespace

std::string key_id_text(const std::array<unsigned char, 8>& key_id) {
  // minisign prints the id as a little-endian 64-bit number in hex, without leading zeros.
  std::uint64_t number = 0;
  // Going from the last byte to the first puts the most significant byte on top: 01 02 followed by
  // six zero bytes becomes 0x0201 and prints as "201".
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) number = (number << 8) | *it;
  return fmt::format("{:X}", number);
}

Result<MinisignKey, std::string> parse_minisign_public_key(std::string_view base64_key_file) {
  // Blank text would decode to nothing and be reported as a malformed file, so it gets its own
  // message first.
  if (base64_key_file.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return Failure{std::string("the public key is empty")};
  }
  auto file = decode_base64(base64_key_file, " \t\r\n");
  if (!file) return Failure{std::string("the public key is not base64 text")};
  std::vector<std::string> lines = file_lines(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return Failure{std::string("the public key is not a two-line minisign public-key file")};
  }
  auto key = decode_base64(lines[1], nullptr);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which is where the
  // offsets 2 and 10 below come from.
  if (!key || key->size() != 42 || key->compare(0, 2, "Ed") != 0) {
    return Failure{std::string("the public key line is not a minisign Ed25519 key")};
  }
  MinisignKey parsed;
  copy_bytes(parsed.key_id, *key, 2);
  copy_bytes(parsed.public_key, *key, 10);
  return parsed;
}

Result<MinisignSignature, std::string> parse_minisign_signature(
    std::string_view base64_signature_file) {
  auto file = decode_base64(base64_signature_file, " \t\r\n");
  if (!file) return Failure{std::string("the signature is not base64 text")};
  std::vector<std::string> lines = file_lines(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return Failure{std::string("the signature is not a four-line minisign signature file")};
  }
  auto signature = decode_base64(lines[1], nullptr);
  // 2 algorithm bytes, 8 of key id and 64 of signature make 74.
  if (!signature || signature->size() != 74)
    return Failure{std::string("the signature line is malformed")};
  MinisignSignature parsed;
  // The two algorithms differ only in the case of the second letter, so the comparison must stay
  // case-sensitive.
  if (signature->compare(0, 2, "ED") == 0) {
    parsed.prehashed = true;
  } else if (signature->compare(0, 2, "Ed") != 0) {
    return Failure{
        fmt::format("the signature uses the unknown algorithm \"{}\"", signature->substr(0, 2))};
  }
  copy_bytes(parsed.key_id, *signature, 2);
  copy_bytes(parsed.signature, *signature, 10);
  // The text is kept exactly as it stands, inner spaces included, because the global signature is
  // computed over these bytes.
  parsed.trusted_comment = lines[2].substr(kTrustedPrefix.size());
  auto global = decode_base64(lines[3], nullptr);
  // This line is a bare signature, with no algorithm or key id in front of it.
  if (!global || global->size() != 64)
    return Failure{std::string("the trusted comment's signature is malformed")};
  copy_bytes(parsed.global_signature, *global, 0);
  return parsed;
}

// An id is only a label that anyone can copy, so a match proves nothing about the signature. It
// serves to tell a wrong key apart from a damaged file.
Result<void, std::string> check_key_id(const MinisignKey& key, const MinisignSignature& signature) {
  if (key.key_id == signature.key_id) return {};
  return Failure{fmt::format("the update is signed with key {}, not with the configured key {}",
                             key_id_text(signature.key_id), key_id_text(key.key_id))};
}

Result<void, std::string> verify_minisign_file(const MinisignKey& key,
                                               const MinisignSignature& signature,
                                               const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return Failure{fmt::format("cannot read {}: {}", file.string(), last_os_error_text())};
  auto verified = verify_minisign(key, signature, fd);
  ::close(fd);
  return verified;
}

Result<void, std::string> verify_minisign(const MinisignKey& key,
                                          const MinisignSignature& signature, int fd) {
  sodium_init_once();
  if (auto same = check_key_id(key, signature); !same) return same;
  std::string message;
  // A prehashed file is hashed piece by piece, so memory use does not grow with its size. A legacy
  // signature covers the contents themselves, which must therefore be held in memory whole.
  if (signature.prehashed) {
    crypto_generichash_state state;
    // No hash key and the full 64-byte length, which gives plain BLAKE2b-512; the final call must
    // ask for the same length.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    auto read = for_each_piece(fd, [&](std::string_view piece) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(piece.data()),
                                piece.size());
    });
    if (!read) return read;
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(message.data()),
                             message.size());
  } else {
    auto read = for_each_piece(fd, [&](std::string_view piece) { message.append(piece); });
    if (!read) return read;
  }
  if (crypto_sign_verify_detached(signature.signature.data(),
                                  reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), key.public_key.data()) != 0) {
    return Failure{std::string("the signature does not match the downloaded file")};
  }
  return verify_trusted_comment(key, signature);
}

Result<void, std::string> verify_trusted_comment(const MinisignKey& key,
                                                 const MinisignSignature& signature) {
  sodium_init_once();
  if (auto same = check_key_id(key, signature); !same) return same;
  // The signed message is the 64 raw signature bytes followed directly by the comment, without its
  // "trusted comment: " prefix. This ties the comment to one signature: moved beside another, it
  // no longer verifies.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.public_key.data()) != 0) {
    return Failure{std::string("the signature's trusted comment does not match its signature")};
  }
  return {};
}

}  // namespace velkarune::updater
