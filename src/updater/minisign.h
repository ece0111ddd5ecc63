#pragma once
// minisign signatures: Ed25519 over the file ("Ed", legacy) or over its BLAKE2b-512 hash ("ED",
// prehashed), by the configured key (the key ids must match), and the global signature over that
// signature and the trusted comment. Keys and signatures arrive as the base64 of their whole files.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velkarune::updater {

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature is over the BLAKE2b-512 hash of the file
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// The configured public key: the base64 of the two-line public-key file.
Result<MinisignKey, std::string> parse_minisign_public_key(std::string_view base64_key_file);
// The release's "signature": the base64 of the four-line signature file.
Result<MinisignSignature, std::string> parse_minisign_signature(
    std::string_view base64_signature_file);
// The signature names the configured key; the error names both ids.
Result<void, std::string> check_key_id(const MinisignKey& key, const MinisignSignature& signature);
// The global signature: the trusted comment is the key's own, which needs no file.
Result<void, std::string> verify_trusted_comment(const MinisignKey& key,
                                                 const MinisignSignature& signature);
// The key id, the file's signature over an open file read from its start, and the global signature.
Result<void, std::string> verify_minisign(const MinisignKey& key,
                                          const MinisignSignature& signature, int fd);

}  // namespace velkarune::updater
