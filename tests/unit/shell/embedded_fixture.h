#pragma once
// The fixture folders of this test folder, embedded at build time by tools/embed like web/dist.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "shell/embedded_files.h"

namespace velkarune::testing {

shell::EmbeddedTable fixture_embedded_table();        // fixtures/embed
shell::EmbeddedTable index_fixture_embedded_table();  // fixtures/embed_index (has /index.html)

inline std::filesystem::path fixture_dir(std::string_view name) {
  const char* source = std::getenv("VELKARUNE_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / "tests/unit/shell/fixtures" / name;
}

// "'sha256-<base64>'", computed here independently of the generator.
inline std::string sha256_source(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  unsigned char encoded[65];
  const int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
  return "'sha256-" +
         std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(length)) + "'";
}

}  // namespace velkarune::testing
