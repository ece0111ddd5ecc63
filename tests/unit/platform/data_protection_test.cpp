/*
 * Checks that protected data comes back only with the same key, the same entropy and an unchanged
 * blob. A key source with a fixed fill byte feeds the protector, which makes wrong-key and
 * missing-key cases easy to set up. The tests also pin the byte layout of the blob, and the
 * tampering cases rely on those offsets to hit a chosen field.
 */
#include "platform/data_protection.h"

#include <gtest/gtest.h>

#include <optional>

namespace velkarune::platform {
namespace {

class Key : public KeySource {
 public:
  explicit Key(std::uint8_t fill) { bytes_.fill(fill); }
  Result<ProtectionKey, std::string> key() override {
    // The failure is looked at on each call, so a test can set it after the protector was built
    // around this object.
    if (failure) return Failure{*failure};
    return ProtectionKey(bytes_);
  }
  std::optional<std::string> failure;

 private:
  std::array<std::uint8_t, 32> bytes_{};
};

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

class Protection : public ::testing::Test {
 protected:
  // Declared before protector_, whose initialiser uses it; members are initialised in declaration
  // order.
  std::shared_ptr<Key> key_ = std::make_shared<Key>(7);
  std::shared_ptr<DataProtector> protector_ = make_aes_gcm_protector(key_);
  const Bytes entropy_ = {0x3b, 0x19, 0xd0, 0x7a};
};

TEST_F(Protection, RoundTripsAndKeepsOnlyTheDescriptionInTheClear) {
  auto blob = protector_->protect(bytes("one-time ticket"), "DaZirorure", entropy_);
  ASSERT_TRUE(blob.ok()) << blob.error();
  const std::string text(blob->begin(), blob->end());
  // The explicit length 18 is needed because the literal holds zero bytes. It covers a 4-byte
  // mark, the description length 10 as four little-endian bytes, and the 10 letters.
  EXPECT_TRUE(text.starts_with(std::string("VKP1\x0a\0\0\0DaZirorure", 18)));
  EXPECT_EQ(text.find("one-time ticket"), std::string::npos);
  // Mark, length, description, nonce, ciphertext as long as the plaintext, and tag: 61 bytes.
  EXPECT_EQ(blob->size(), 4 + 4 + 10 + 12 + 15 + 16u);
  EXPECT_EQ(*protector_->unprotect(*blob, entropy_), bytes("one-time ticket"));
  // A fresh nonce each time.
  EXPECT_NE(*protector_->protect(bytes("one-time ticket"), "DaZirorure", entropy_), *blob);
  // Empty data and no entropy are fine too.
  auto empty = protector_->protect({}, "", {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*protector_->unprotect(*empty, {}), Bytes{});
}

TEST_F(Protection, AnythingChangedDoesNotUnprotect) {
  const Bytes blob = *protector_->protect(bytes("ticket"), "DaZirorure", entropy_);
  // Changes a single bit in a fresh copy, so each case differs from the good blob in one place.
  auto flipped = [&](std::size_t at) {
    Bytes out = blob;
    out[at] ^= 1;
    return out;
  };
  const Bytes other_entropy = {0x3b, 0x19, 0xd0, 0x7b};
  struct Case {
    const char* what;
    Bytes blob;
    Bytes entropy;
  };
  // With a 10-byte description the nonce fills bytes 18 to 29, the 6-byte ciphertext 30 to 35 and
  // the tag 36 to 51. Flipping byte 6 turns the length 10 into 65546, far past the end, and
  // cutting at 20 stops inside the nonce.
  for (const auto& c :
       {Case{"description", flipped(9), entropy_}, Case{"nonce", flipped(19), entropy_},
        Case{"ciphertext", flipped(31), entropy_}, Case{"tag", flipped(blob.size() - 1), entropy_},
        Case{"entropy", blob, other_entropy},
        Case{"truncated", Bytes(blob.begin(), blob.begin() + 20), entropy_},
        Case{"not a blob", bytes("plain text"), entropy_},
        Case{"length past the end", flipped(6), entropy_}}) {
    EXPECT_FALSE(protector_->unprotect(c.blob, c.entropy).ok()) << c.what;
  }
  auto other_key = make_aes_gcm_protector(std::make_shared<Key>(8));
  EXPECT_FALSE(other_key->unprotect(blob, entropy_).ok());
}

TEST_F(Protection, AMissingKeyFailsWithItsReason) {
  key_->failure = "Cannot autolaunch D-Bus without X11 $DISPLAY";
  auto blob = protector_->protect(bytes("ticket"), "DaZirorure", entropy_);
  ASSERT_FALSE(blob.ok());
  EXPECT_EQ(blob.error(), "Cannot autolaunch D-Bus without X11 $DISPLAY");
}

}  // namespace
}  // namespace velkarune::platform
