#pragma once
// Protection of small secrets for the current user, the Linux counterpart of the Windows
// data-protection call: AES-256-GCM under a per-user key that lives in the Secret Service, never
// on disk. A protected blob carries its description in the clear and is bound to it and to the
// caller's optional entropy: a blob whose description, entropy or bytes were changed does not
// unprotect.
//
// Blob layout (version 1): "VKP1", the description's length (4 bytes, little-endian), the
// description (UTF-8), a 12-byte nonce, the ciphertext, the 16-byte tag. The associated data is
// everything before the nonce followed by the entropy.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velkarune::platform {

using Bytes = std::vector<std::uint8_t>;

// A 32-byte key, wiped when it goes.
class ProtectionKey {
 public:
  ProtectionKey() = default;
  explicit ProtectionKey(const std::array<std::uint8_t, 32>& bytes) : bytes_(bytes) {}
  ~ProtectionKey();
  ProtectionKey(const ProtectionKey&) = default;
  ProtectionKey& operator=(const ProtectionKey&) = default;
  const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, 32> bytes_{};
};

// Where the per-user key comes from; created at the first use.
class KeySource {
 public:
  virtual ~KeySource() = default;
  virtual Result<ProtectionKey, std::string> key() = 0;
};

class DataProtector {
 public:
  virtual ~DataProtector() = default;
  virtual Result<Bytes, std::string> protect(std::span<const std::uint8_t> data,
                                             std::string_view description,
                                             std::span<const std::uint8_t> entropy) = 0;
  // The data, or an error when the blob is malformed, altered or protected under another key.
  virtual Result<Bytes, std::string> unprotect(std::span<const std::uint8_t> blob,
                                               std::span<const std::uint8_t> entropy) = 0;
};

std::shared_ptr<DataProtector> make_aes_gcm_protector(std::shared_ptr<KeySource> keys);

// The key as a Secret Service item (schema "com.velkarune.launcher.DataProtectionKey", attribute
// purpose="data-protection", hexadecimal), made from 32 random bytes when absent or unreadable.
// Each Secret Service call waits for its answer at most the bound (a keyring prompt answered by the
// player included); without a Secret Service, or past the bound, the key fails with the text why.
std::shared_ptr<KeySource> make_secret_service_key_source(std::chrono::seconds bound);

}  // namespace velkarune::platform
