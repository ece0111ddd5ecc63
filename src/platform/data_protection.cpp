/*
 * Encrypts small secrets into self-describing blobs and opens them again, with a 32-byte key
 * fetched from a KeySource at the time of the call. protect writes header, random nonce,
 * ciphertext and tag; unprotect cuts the blob at the same offsets and returns data once the tag
 * has verified. Both feed the header and the caller's entropy as associated data, so the same
 * entropy must be passed both times. The Secret Service source looks its key up, or makes and
 * stores one, under a mutex.
 */
#include "platform/data_protection.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/logging.h"
#include "platform/hex_text.h"
#include "platform/secret_service_calls.h"

namespace velkarune::platform {

namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::platform::data_protection";
constexpr char kMagic[4] = {'V', 'K', 'P', '1'};
// Twelve bytes is OpenSSL's default nonce length for GCM, which is why no call sets the length.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

struct CipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

Bytes header_of(std::string_view description) {
  Bytes header(kMagic, kMagic + 4);
  const auto length = static_cast<std::uint32_t>(description.size());
  // Lowest byte first: a length of 300 (0x12C) is written as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) header.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  header.insert(header.end(), description.begin(), description.end());
  return header;
}

// Feeds the associated data: the blob's header, then the entropy.
bool add_associated_data(EVP_CIPHER_CTX* ctx, const Bytes& header,
                         std::span<const std::uint8_t> entropy) {
  // A null output makes EVP_CipherUpdate take the bytes as associated data, whether encrypting or
  // decrypting. Both directions must feed the same bytes in the same order, and before the data
  // itself, or the tag will not match.
  int ignored = 0;
  if (EVP_CipherUpdate(ctx, nullptr, &ignored, header.data(), static_cast<int>(header.size())) != 1)
    return false;
  return entropy.empty() || EVP_CipherUpdate(ctx, nullptr, &ignored, entropy.data(),
                                             static_cast<int>(entropy.size())) == 1;
}

class AesGcmProtector final : public DataProtector {
 public:
  explicit AesGcmProtector(std::shared_ptr<KeySource> keys) : keys_(std::move(keys)) {}

  Result<Bytes, std::string> protect(std::span<const std::uint8_t> data,
                                     std::string_view description,
                                     std::span<const std::uint8_t> entropy) override {
    auto key = keys_->key();
    if (!key) return Failure{std::move(key).error()};
    Bytes blob = header_of(description);
    const Bytes header = blob;
    // Fresh for each blob: repeating a nonce under one key breaks both GCM's secrecy and its tag.
    std::uint8_t nonce[kNonceSize];
    if (RAND_bytes(nonce, sizeof nonce) != 1)
      return Failure{std::string("no random bytes for the nonce")};
    blob.insert(blob.end(), nonce, nonce + kNonceSize);

    CipherContext c;
    int written = 0;
    // With a 4-byte description and 10 bytes of data, the header takes 12 bytes and the nonce 12,
    // so body is 24, the tag starts at 34 and the blob is 50 bytes long.
    const std::size_t body = blob.size();
    blob.resize(body + data.size() + kTagSize);
    if (!c.ctx ||
        EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key->bytes().data(), nonce) != 1 ||
        !add_associated_data(c.ctx, header, entropy) ||
        EVP_EncryptUpdate(c.ctx, blob.data() + body, &written, data.data(),
                          static_cast<int>(data.size())) != 1 ||
        EVP_EncryptFinal_ex(c.ctx, blob.data() + body + written, &written) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize,
                            blob.data() + body + data.size()) != 1) {
      return Failure{std::string("AES-256-GCM encryption failed")};
    }
    return blob;
  }

  Result<Bytes, std::string> unprotect(std::span<const std::uint8_t> blob,
                                       std::span<const std::uint8_t> entropy) override {
    if (blob.size() < 8 || std::memcmp(blob.data(), kMagic, 4) != 0)
      return Failure{std::string("not a protected blob")};
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(blob[4 + i]) << (8 * i);
    // The first check leaves at least 8 bytes, so the subtraction cannot wrap. Passing here also
    // keeps cipher_size from going below zero; it is zero for empty data.
    if (blob.size() - 8 < std::size_t{length} + kNonceSize + kTagSize)
      return Failure{std::string("truncated protected blob")};
    // Taken from the blob as received, so a changed description feeds different associated data
    // and the tag fails.
    const Bytes header(blob.begin(), blob.begin() + 8 + length);
    const std::uint8_t* nonce = blob.data() + header.size();
    const std::uint8_t* cipher = nonce + kNonceSize;
    const std::size_t cipher_size = blob.size() - header.size() - kNonceSize - kTagSize;
    // Asked for after the format checks, so a malformed blob is refused without a call to the key
    // source.
    auto key = keys_->key();
    if (!key) return Failure{std::move(key).error()};

    CipherContext c;
    Bytes out(cipher_size + 16);
    int written = 0, final_written = 0;
    std::uint8_t tag[kTagSize];
    std::memcpy(tag, cipher + cipher_size, kTagSize);
    if (!c.ctx ||
        EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key->bytes().data(), nonce) != 1 ||
        !add_associated_data(c.ctx, header, entropy) ||
        EVP_DecryptUpdate(c.ctx, out.data(), &written, cipher, static_cast<int>(cipher_size)) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
        EVP_DecryptFinal_ex(c.ctx, out.data() + written, &final_written) != 1) {
      // EVP_DecryptUpdate writes plaintext before the tag is checked, so what it wrote is wiped
      // and not returned.
      OPENSSL_cleanse(out.data(), out.size());
      return Failure{std::string("the protected blob does not verify")};
    }
    out.resize(static_cast<std::size_t>(written + final_written));
    return out;
  }

 private:
  std::shared_ptr<KeySource> keys_;
};

const SecretSchema* key_schema() {
  static const SecretSchema schema =
      string_attribute_schema("com.velkarune.launcher.DataProtectionKey", {"purpose"});
  return &schema;
}

constexpr const char* kPurpose = "data-protection";

// Wipes the caller's text too, whether or not it parses. AES-256 needs exactly 32 bytes, which is
// 64 hexadecimal digits.
std::optional<ProtectionKey> parse_key(std::string& hex) {
  auto bytes = from_hex(hex);
  OPENSSL_cleanse(hex.data(), hex.size());
  if (!bytes || bytes->size() != 32) return std::nullopt;
  std::array<std::uint8_t, 32> raw{};
  std::copy(bytes->begin(), bytes->end(), raw.begin());
  ProtectionKey key(raw);
  OPENSSL_cleanse(raw.data(), raw.size());
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return key;
}

class SecretServiceKeySource final : public KeySource {
 public:
  explicit SecretServiceKeySource(std::chrono::seconds bound) : bound_(bound) {}

  Result<ProtectionKey, std::string> key() override {
    // One lookup-or-create at a time, so two launches never make two keys.
    std::lock_guard lock(mutex_);
    auto stored = lookup_secret(item_, bound_);
    // A lookup that failed is not a missing key: a new key made then could not open blobs
    // protected under the old one.
    if (!stored) return Failure{std::move(stored.error().text)};
    if (*stored) {
      auto parsed = parse_key(**stored);
      if (parsed) return *parsed;
      log::warn(kTarget,
                "the data-protection key in the Secret Service is unreadable, making a new one");
    }
    return create();
  }

 private:
  Result<ProtectionKey, std::string> create() {
    std::array<std::uint8_t, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
      return Failure{std::string("no random bytes for the data-protection key")};
    }
    std::string hex = to_hex(bytes);
    auto stored = store_secret(item_, "Velkarune Launcher data-protection key", hex, bound_);
    // Wiping comes before the check of stored, so it happens on failure as well. A key that was
    // not stored is not handed out, since later launches could not open blobs made with it.
    OPENSSL_cleanse(hex.data(), hex.size());
    ProtectionKey key(bytes);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (!stored) return Failure{std::move(stored.error().text)};
    return key;
  }

  std::chrono::seconds bound_;
  const SecretItem item_{key_schema(), {{"purpose", kPurpose}}};
  std::mutex mutex_;
};

}  // namespace

// Each copy of a key wipes itself. OPENSSL_cleanse is used because a plain memset just before
// destruction may be optimised away.
ProtectionKey::~ProtectionKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

std::shared_ptr<DataProtector> make_aes_gcm_protector(std::shared_ptr<KeySource> keys) {
  return std::make_shared<AesGcmProtector>(std::move(keys));
}

std::shared_ptr<KeySource> make_secret_service_key_source(std::chrono::seconds bound) {
  return std::make_shared<SecretServiceKeySource>(bound);
}

}  // namespace velkarune::platform
