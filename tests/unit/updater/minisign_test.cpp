// minisign signatures made by the real minisign: the trusted key passes, any change fails.
#include "updater/minisign_internal.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "config.h"
#include "fake_updater.h"
#include "support/temp_dir.h"

namespace velkarune::updater {
namespace {

namespace fs = std::filesystem;
using testing::MinisignTool;
using testing::read_text;
using testing::TempDir;
using testing::to_base64;
using testing::write_text;

// Splits at line feeds and keeps empty lines in between. A final line feed adds no empty last
// line, so "a\nb\n" gives two lines, and so does "a\nb".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may lack its line feed. Its end is then the end of the text, and start moves
    // past it, which ends the loop.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Puts a line feed after each line, the last included, and so undoes lines_of for text that ends
// with one.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Expects well-formed base64 of the standard variant. Four characters hold at most three bytes, so
// a buffer of the input's length is large enough, and it is cut to the decoded length afterwards.
std::string decode(std::string_view base64) {
  std::string out(base64.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), base64.data(),
                    base64.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(length);
  return out;
}

// Flips one bit of the decoded bytes of a base64 line.
std::string flip_in_base64(const std::string& line, std::size_t byte) {
  std::string bytes = decode(line);
  // The length stays the same, so the line still parses and the failure has to come from the
  // signature check. The index must lie inside the decoded bytes.
  bytes[byte] = static_cast<char>(bytes[byte] ^ 0x01);
  return to_base64(bytes);
}

// The folder, both key pairs and the signed file are made once and shared by the tests of this
// suite. Tests must leave build() unchanged and write altered copies under other names.
class MinisignSignatures : public ::testing::Test {
 protected:
  // The folder must exist first, because the two tools and the signed file live in it.
  static void SetUpTestSuite() {
    folder_ = new TempDir();
    trusted_ = new MinisignTool(folder_->path() / "trusted");
    other_ = new MinisignTool(folder_->path() / "other");
    std::string bytes;
    // A fixed pattern, so each run signs the same bytes. The values stay between 0 and 250, and
    // the largest product, 199,999 * 7919, still fits a 32-bit int.
    for (int i = 0; i < 200'000; ++i) bytes.push_back(static_cast<char>((i * 7919) % 251));
    write_text(build(), bytes);
  }
  // Deletes in reverse order, so the folder outlives the tools that were given paths inside it.
  static void TearDownTestSuite() {
    delete other_;
    delete trusted_;
    delete folder_;
  }
  static fs::path build() { return folder_->path() / "build"; }

  // Runs the three steps in turn: parse the key, parse the signature, check the file. The prefixes
  // "key: " and "signature: " tell a parsing error from a failed check. The signature text is
  // wrapped in base64 here because the parser takes it in that form. The default arguments are
  // evaluated at each call, after the shared objects have been made.
  Result<void, std::string> verify(const std::string& signature_file,
                                   const fs::path& file = build(),
                                   const std::string& pubkey = trusted_->pubkey_setting()) {
    auto key = parse_minisign_public_key(pubkey);
    if (!key) return Failure{"key: " + key.error()};
    auto signature = parse_minisign_signature(to_base64(signature_file));
    if (!signature) return Failure{"signature: " + signature.error()};
    return verify_minisign_file(*key, *signature, file);
  }

  // Null until SetUpTestSuite has run, and owned by this class until TearDownTestSuite deletes
  // them.
  static TempDir* folder_;
  static MinisignTool* trusted_;
  static MinisignTool* other_;
};
TempDir* MinisignSignatures::folder_ = nullptr;
MinisignTool* MinisignSignatures::trusted_ = nullptr;
MinisignTool* MinisignSignatures::other_ = nullptr;

// minisign has two forms, one signing the file's bytes directly and one signing a hash of them,
// and both must be accepted.
TEST_F(MinisignSignatures, LegacyAndPrehashedSignaturesOfTheTrustedKeyPass) {
  for (bool legacy : {true, false}) {
    auto verified = verify(trusted_->sign(build(), legacy));
    EXPECT_TRUE(verified.ok()) << (legacy ? "legacy: " : "prehashed: ")
                               << (verified ? "" : verified.error());
  }
}

// Changes one part at a time and leaves the others valid, so each failure can be traced to the
// check that covers that part.
TEST_F(MinisignSignatures, ATamperedFileSignatureOrCommentFails) {
  for (bool legacy : {true, false}) {
    const std::string good = trusted_->sign(build(), legacy);
    const std::vector<std::string> lines = lines_of(good);
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature. The indexes 1 to 3 below rely on this.
    ASSERT_EQ(lines.size(), 4u);

    std::string changed = read_text(build());
    // One changed bit in the middle of the file, with the size unchanged, must be enough to fail.
    changed[123'456] = static_cast<char>(changed[123'456] ^ 0x20);
    write_text(folder_->path() / "changed", changed);

    // Works on a copy, so the cases do not build on each other's changes.
    auto with_line = [&](std::size_t index, std::string line) {
      auto copy = lines;
      copy[index] = std::move(line);
      return joined(copy);
    };
    struct Case {
      const char* what;
      std::string signature_file;
      fs::path file;
      const char* error;
    };
    // A signature line decodes to 2 bytes of algorithm, 8 of key id and 64 of signature. Byte 40
    // lies in the last part, so the key id still matches and the mismatch is found against the
    // file. The global signature covers the trusted comment, so damage to either one is reported
    // as a trusted comment error.
    const Case cases[] = {
        {"file", good, folder_->path() / "changed", "does not match the downloaded file"},
        {"signature", with_line(1, flip_in_base64(lines[1], 40)), build(),
         "does not match the downloaded file"},
        {"trusted comment", with_line(2, lines[2] + "x"), build(), "trusted comment"},
        {"global signature", with_line(3, flip_in_base64(lines[3], 5)), build(), "trusted comment"},
    };
    for (const Case& c : cases) {
      auto verified = verify(c.signature_file, c.file);
      ASSERT_FALSE(verified.ok()) << c.what << (legacy ? " (legacy)" : "");
      EXPECT_NE(verified.error().find(c.error), std::string::npos)
          << c.what << ": " << verified.error();
    }
  }
}

TEST_F(MinisignSignatures, ASignatureOfAnotherKeyFailsOnItsKeyId) {
  // Signed with the other key but checked with the trusted one, the default of verify.
  auto verified = verify(other_->sign(build()));
  ASSERT_FALSE(verified.ok());
  auto trusted = parse_minisign_public_key(trusted_->pubkey_setting());
  ASSERT_TRUE(trusted.ok());
  // The message names the configured key's id, so a user can tell a wrong key from a damaged
  // download.
  EXPECT_NE(verified.error().find("not with the configured key " + key_id_text(trusted->key_id)),
            std::string::npos)
      << verified.error();
  // The key file's comment names the id the way minisign prints it.
  EXPECT_NE(decode(trusted_->pubkey_setting()).find(key_id_text(trusted->key_id)),
            std::string::npos);
}

TEST_F(MinisignSignatures, MalformedKeysAndSignaturesAreRefused) {
  const std::vector<std::string> key_lines = lines_of(decode(trusted_->pubkey_setting()));
  // A key file is a comment line followed by the key line, and both are needed below.
  ASSERT_EQ(key_lines.size(), 2u);
  // The decoded key starts with two algorithm characters. Changing the second leaves the length
  // right, so only the algorithm check can refuse this key.
  std::string wrong_algorithm = decode(key_lines[1]);
  wrong_algorithm[1] = 'D';
  for (const std::string& key :
       {std::string(), std::string("  \n"), std::string("not base64!"),
        to_base64(key_lines[1]),               // the key line alone
        to_base64(key_lines[0] + "\nRWQ=\n"),  // too short
        to_base64(key_lines[0] + "\n" + to_base64(wrong_algorithm) + "\n"),
        to_base64("untrusted: x\n" + key_lines[1] + "\n")}) {  // no comment line
    EXPECT_FALSE(parse_minisign_public_key(key).ok()) << key;
  }
  // The build's own key (its private half is nowhere) has the form too.
  EXPECT_TRUE(parse_minisign_public_key(Config::built_in().updater_pubkey).ok());
  // Line ends of either kind and surrounding white space are accepted.
  EXPECT_TRUE(
      parse_minisign_public_key(to_base64(key_lines[0] + "\r\n" + key_lines[1] + "\r\n")).ok());
  EXPECT_TRUE(parse_minisign_public_key(trusted_->pubkey_setting() + "\n").ok());

  // The intact lines serve as parts for the broken signatures, each of which differs from them in
  // one place.
  const std::vector<std::string> sig_lines = lines_of(trusted_->sign(build()));
  std::string unknown = decode(sig_lines[1]);
  unknown[0] = 'X';
  // In order: not base64, the fourth line missing, an unknown algorithm, a third line without its
  // expected prefix, and a global signature of 3 bytes where 64 are needed.
  for (const std::string& signature :
       {std::string("@@@"),
        to_base64(sig_lines[0] + "\n" + sig_lines[1] + "\n" + sig_lines[2] + "\n"),
        to_base64(joined({sig_lines[0], to_base64(unknown), sig_lines[2], sig_lines[3]})),
        to_base64(joined({sig_lines[0], sig_lines[1], "comment: " + sig_lines[2], sig_lines[3]})),
        to_base64(joined({sig_lines[0], sig_lines[1], sig_lines[2], "AAAA"}))}) {
    EXPECT_FALSE(parse_minisign_signature(signature).ok()) << signature;
  }
}

TEST(UpdaterKeyId, PrintsTheLittleEndianNumber) {
  // The id is stored with its lowest byte first, so the printed number starts with the last byte,
  // 9E, and ends with the first, 9D.
  EXPECT_EQ(key_id_text({0x9d, 0x8f, 0x6d, 0xc4, 0x3e, 0x4e, 0xec, 0x9e}), "9EEC4E3EC46D8F9D");
  // The number is printed without leading zeros: a highest byte of 0x0e gives a single "E" and 15
  // digits in all.
  EXPECT_EQ(key_id_text({0x9d, 0x8f, 0x6d, 0xc4, 0x3e, 0x4e, 0xec, 0x0e}), "EEC4E3EC46D8F9D");
}

}  // namespace
}  // namespace velkarune::updater
