// The updater's parts that need no network: minisign signatures made by the real minisign, the
// release description, the transport rule for addresses and the replacement of the executable.
#include "shell/updater.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include "fake_updater.h"
#include "support/temp_dir.h"

namespace velkarune::shell {
namespace {

namespace fs = std::filesystem;
using testing::MinisignTool;
using testing::read_text;
using testing::TempDir;
using testing::to_base64;
using testing::write_text;

// Drops the line ends. A final newline adds no empty line, and a last line without one is kept:
// "a\nb\n" and "a\nb" both give two lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Undoes lines_of for text that ends with a newline, so a signature file can be taken apart,
// changed in one line and put together again.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The buffer is as long as the input, which is enough because four base64 characters hold at most
// three bytes. It is then cut to the decoded length.
std::string decode(std::string_view base64) {
  std::string out(base64.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), base64.data(), base64.size(), nullptr,
                    &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(length);
  return out;
}

// Flips one bit of the decoded bytes of a base64 line.
std::string flip_in_base64(const std::string& line, std::size_t byte) {
  // The index counts decoded bytes, not characters, and must lie within them. The result is valid
  // base64 again, so a test reaches the signature check and not just a decoding error.
  std::string bytes = decode(line);
  bytes[byte] = static_cast<char>(bytes[byte] ^ 0x01);
  return to_base64(bytes);
}

// The order of a directory listing is not specified, so the tests use only the number of entries.
std::vector<fs::directory_entry> entries(const fs::path& folder) {
  return {fs::directory_iterator(folder), fs::directory_iterator()};
}

// Keys and the signed file are made once for the whole suite. Tests must leave build() as it is
// and write changed copies elsewhere, or the tests after them would fail.
class MinisignSignatures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Comes first because both key folders and the build lie inside it.
    folder_ = new TempDir();
    trusted_ = new MinisignTool(folder_->path() / "trusted");
    other_ = new MinisignTool(folder_->path() / "other");
    std::string bytes;
    // Gives the same bytes on each run: byte 0 is 0 and byte 1 is 7919 % 251 = 138. The largest
    // product, 199,999 * 7919, is about 1.58 billion and still fits a 32-bit int.
    for (int i = 0; i < 200'000; ++i) bytes.push_back(static_cast<char>((i * 7919) % 251));
    write_text(build(), bytes);
  }
  static void TearDownTestSuite() {
    // Deleted in reverse order of creation, so the folder outlives the tools that were set up
    // inside it.
    delete other_;
    delete trusted_;
    delete folder_;
  }
  static fs::path build() { return folder_->path() / "build"; }

  // Runs the whole chain: parse the key, parse the signature, check the file. The prefix "key: "
  // or "signature: " tells which parse failed; an error of the check itself has no prefix. The
  // defaults are evaluated at each call, so trusted_ is already set by then.
  Result<void, std::string> verify(const std::string& signature_file, const fs::path& file = build(),
                                   const std::string& pubkey = trusted_->pubkey_setting()) {
    auto key = parse_minisign_public_key(pubkey);
    if (!key) return Failure{"key: " + key.error()};
    // The parser expects the whole signature file wrapped in base64 once more, while minisign
    // writes it as plain text.
    auto signature = parse_minisign_signature(to_base64(signature_file));
    if (!signature) return Failure{"signature: " + signature.error()};
    return verify_minisign_file(*key, *signature, file);
  }

  static TempDir* folder_;
  static MinisignTool* trusted_;
  static MinisignTool* other_;
};
TempDir* MinisignSignatures::folder_ = nullptr;
MinisignTool* MinisignSignatures::trusted_ = nullptr;
MinisignTool* MinisignSignatures::other_ = nullptr;

TEST_F(MinisignSignatures, LegacyAndPrehashedSignaturesOfTheTrustedKeyPass) {
  // A legacy signature covers the file's bytes themselves, a prehashed one covers their BLAKE2b
  // hash. Both forms must be accepted.
  for (bool legacy : {true, false}) {
    auto verified = verify(trusted_->sign(build(), legacy));
    EXPECT_TRUE(verified.ok()) << (legacy ? "legacy: " : "prehashed: ") << (verified ? "" : verified.error());
  }
}

TEST_F(MinisignSignatures, ATamperedFileSignatureOrCommentFails) {
  for (bool legacy : {true, false}) {
    const std::string good = trusted_->sign(build(), legacy);
    const std::vector<std::string> lines = lines_of(good);
    // The lines are the untrusted comment, the signature, the trusted comment and the global
    // signature. The indexes 1 to 3 below count on this.
    ASSERT_EQ(lines.size(), 4u);

    std::string changed = read_text(build());
    // Flips one bit in the middle of the file. The length stays the same, so only the content can
    // give the change away.
    changed[123'456] = static_cast<char>(changed[123'456] ^ 0x20);
    write_text(folder_->path() / "changed", changed);

    // Works on a fresh copy each time, so each case differs from the good signature in one line
    // only.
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
    // lies in the last part, so the key id still matches and the signature check itself must fail.
    // The global signature covers the signature and the trusted comment, so a change to either of
    // the last two lines gives the same error.
    const Case cases[] = {
        {"file", good, folder_->path() / "changed", "does not match the downloaded file"},
        {"signature", with_line(1, flip_in_base64(lines[1], 40)), build(), "does not match the downloaded file"},
        {"trusted comment", with_line(2, lines[2] + "x"), build(), "trusted comment"},
        {"global signature", with_line(3, flip_in_base64(lines[3], 5)), build(), "trusted comment"},
    };
    for (const Case& c : cases) {
      auto verified = verify(c.signature_file, c.file);
      ASSERT_FALSE(verified.ok()) << c.what << (legacy ? " (legacy)" : "");
      EXPECT_NE(verified.error().find(c.error), std::string::npos) << c.what << ": " << verified.error();
    }
  }
}

TEST_F(MinisignSignatures, ASignatureOfAnotherKeyFailsOnItsKeyId) {
  auto verified = verify(other_->sign(build()));
  ASSERT_FALSE(verified.ok());
  auto trusted = parse_minisign_public_key(trusted_->pubkey_setting());
  ASSERT_TRUE(trusted.ok());
  // The error must name the configured key, not just report a mismatch, so the key ids are
  // compared before any signature check.
  EXPECT_NE(verified.error().find("not with the configured key " + key_id_text(trusted->key_id)), std::string::npos)
      << verified.error();
  // The key file's comment names the id the way minisign prints it.
  EXPECT_NE(decode(trusted_->pubkey_setting()).find(key_id_text(trusted->key_id)), std::string::npos);
}

TEST_F(MinisignSignatures, MalformedKeysAndSignaturesAreRefused) {
  // The setting is the whole key file in base64, and the key line inside it is base64 again, so
  // reaching the raw key takes two decodings.
  const std::vector<std::string> key_lines = lines_of(decode(trusted_->pubkey_setting()));
  ASSERT_EQ(key_lines.size(), 2u);
  std::string wrong_algorithm = decode(key_lines[1]);
  // Turns the mark "Ed" into "ED", which minisign uses for prehashed signatures and not for keys.
  wrong_algorithm[1] = 'D';
  // In the too short key, "RWQ=" decodes to the two bytes "Ed" alone, with no key id and no key
  // after them. The last entry has a good key line, but its first line lacks the "untrusted
  // comment:" start.
  for (const std::string& key : {std::string(), std::string("  \n"), std::string("not base64!"),
                                 to_base64(key_lines[1]),                                // the key line alone
                                 to_base64(key_lines[0] + "\nRWQ=\n"),                   // too short
                                 to_base64(key_lines[0] + "\n" + to_base64(wrong_algorithm) + "\n"),
                                 to_base64("untrusted: x\n" + key_lines[1] + "\n")}) {  // no comment line
    EXPECT_FALSE(parse_minisign_public_key(key).ok()) << key;
  }
  // The build's own key (its private half is nowhere) has the form too.
  EXPECT_TRUE(parse_minisign_public_key(ContextSettings::built_in().updater_pubkey).ok());
  // Line ends of either kind and surrounding white space are accepted.
  EXPECT_TRUE(parse_minisign_public_key(to_base64(key_lines[0] + "\r\n" + key_lines[1] + "\r\n")).ok());
  EXPECT_TRUE(parse_minisign_public_key(trusted_->pubkey_setting() + "\n").ok());

  const std::vector<std::string> sig_lines = lines_of(trusted_->sign(build()));
  // Only the algorithm mark is changed; key id and signature bytes stay intact.
  std::string unknown = decode(sig_lines[1]);
  unknown[0] = 'X';
  // In order: not base64, the global signature missing, an unknown algorithm, a third line without
  // its usual start, and a global signature that decodes to 3 bytes instead of 64.
  for (const std::string& signature :
       {std::string("@@@"), to_base64(sig_lines[0] + "\n" + sig_lines[1] + "\n" + sig_lines[2] + "\n"),
        to_base64(joined({sig_lines[0], to_base64(unknown), sig_lines[2], sig_lines[3]})),
        to_base64(joined({sig_lines[0], sig_lines[1], "comment: " + sig_lines[2], sig_lines[3]})),
        to_base64(joined({sig_lines[0], sig_lines[1], sig_lines[2], "AAAA"}))}) {
    EXPECT_FALSE(parse_minisign_signature(signature).ok()) << signature;
  }
}

TEST(UpdaterKeyId, PrintsTheLittleEndianNumber) {
  // The bytes are printed from last to first: 0x9e opens the text and 0x9d closes it.
  EXPECT_EQ(key_id_text({0x9d, 0x8f, 0x6d, 0xc4, 0x3e, 0x4e, 0xec, 0x9e}), "9EEC4E3EC46D8F9D");
  // The number has no leading zero: a top byte of 0x0e prints as "E", giving 15 digits instead of
  // 16.
  EXPECT_EQ(key_id_text({0x9d, 0x8f, 0x6d, 0xc4, 0x3e, 0x4e, 0xec, 0x0e}), "EEC4E3EC46D8F9D");
}

TEST(UpdaterAddress, HttpsOnlyExceptPlainHttpToALoopbackHost) {
  struct Case {
    const char* url;
    bool allowed;
  };
  for (const Case& c : {Case{"https://api.velkarune.com/launcher/latest", true},
                        Case{"https://api.velkarune.com:8443/x", true},
                        Case{"http://127.0.0.1:8080/launcher/latest", true},
                        Case{"http://[::1]:8080/a", true},
                        Case{"http://localhost/a", true},
                        Case{"HTTP://LOCALHOST/a", true},
                        Case{"http://api.velkarune.com/launcher/latest", false},
                        Case{"http://127.0.0.2/a", false},
                        Case{"http://127.0.0.1.example.com/a", false},
                        Case{"http://localhost.example.com/a", false},
                        Case{"ftp://127.0.0.1/a", false},
                        Case{"file:///usr/bin/velkarune-launcher", false},
                        Case{"not an address", false},
                        Case{"", false}}) {
    auto checked = check_update_address(c.url);
    EXPECT_EQ(checked.ok(), c.allowed) << c.url;
    if (!checked.ok()) {
      // The refusal must quote the address, so that a wrong setting can be found from the message.
      EXPECT_NE(checked.error().find(c.url), std::string::npos) << checked.error();
    }
  }
}

TEST(ReleaseDescription, ReadsTheOwnPlatformsEntryAndKeepsTheWholeObject) {
  const std::string body = R"({"version":"2.0.2","notes":"- One\n- Two","pub_date":"2026-12-01T10:00:00Z",)"
                           R"("platforms":{"linux-x86_64":{"url":"https://x/a","signature":"c2ln"},)"
                           R"("windows-x86_64":{"url":"https://x/b","signature":"d2lu"}},"extra":[1]})";
  auto release = parse_release_description(body, "linux-x86_64");
  ASSERT_TRUE(release.ok()) << release.error();
  EXPECT_EQ(release->version, "2.0.2");
  EXPECT_EQ(release->notes, "- One\n- Two");
  EXPECT_EQ(release->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(release->url, "https://x/a");
  EXPECT_EQ(release->signature, "c2ln");
  // "extra" is a field the parser has no member for, and the other platform's entry is not used
  // either; both must still be present in the raw object.
  EXPECT_EQ(release->raw.dump(), OrderedJson::parse(body).dump());  // field order kept

  // The platform name is matched as given, here "p". Notes and date are optional and stay empty
  // when the description lacks them.
  auto bare = parse_release_description(R"({"version":"1.0.0","platforms":{"p":{"url":"u","signature":"s"}}})", "p");
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->pub_date);

  // The offered version is lower than the current one on purpose of nothing here: update_metadata
  // reports both and compares neither. Notes go out as "body" and pub_date as "date", and missing
  // ones are written as null, not left out.
  OfferedUpdate offer{7, "2.0.1", *bare};
  EXPECT_EQ(update_metadata(offer).dump(),
            R"({"rid":7,"currentVersion":"2.0.1","version":"1.0.0","date":null,"body":null,"rawJson":)"
            R"({"version":"1.0.0","platforms":{"p":{"url":"u","signature":"s"}}}})");
}

TEST(ReleaseDescription, RefusesWhatIsNotADescriptionForThisPlatform) {
  struct Case {
    const char* body;
    const char* error;
  };
  // Each error text names the field at fault. A version given as a number is refused, not
  // converted, and a release for another platform only is reported with the name of the missing
  // one. An entry that is a string instead of an object counts as one without "url".
  for (const Case& c : {
           Case{"{not json", "not valid JSON"},
           Case{R"(["2.0.2"])", "not a JSON object"},
           Case{R"({"platforms":{}})", "\"version\""},
           Case{R"({"version":2,"platforms":{}})", "\"version\""},
           Case{R"({"version":"2.0.2","notes":["a"],"platforms":{}})", "\"notes\""},
           Case{R"({"version":"2.0.2","pub_date":"yesterday","platforms":{}})", "RFC 3339"},
           Case{R"({"version":"2.0.2"})", "\"platforms\""},
           Case{R"({"version":"2.0.2","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
                "no build for linux-x86_64"},
           Case{R"({"version":"2.0.2","platforms":{"linux-x86_64":{"url":"u"}}})", "\"signature\""},
           Case{R"({"version":"2.0.2","platforms":{"linux-x86_64":"u"}})", "\"url\""},
       }) {
    auto release = parse_release_description(c.body, "linux-x86_64");
    ASSERT_FALSE(release.ok()) << c.body;
    EXPECT_NE(release.error().find(c.error), std::string::npos) << c.body << ": " << release.error();
  }
}

TEST(ReleaseDescription, DatesFollowRfc3339) {
  // Lower-case "t" and "z", a fraction, a leap second (:60) and a negative offset are all allowed
  // by the standard.
  for (const char* good : {"2026-12-01T10:00:00Z", "2026-12-01t10:00:00z", "2026-12-01T10:00:00.123+02:00",
                           "2026-12-31T23:59:60-11:30"}) {
    EXPECT_TRUE(is_rfc3339_date_time(good)) << good;
  }
  // Month 13, day 00 and hour 24 are out of range. The others break the form: no time, a space for
  // the "T", no offset, a dot without digits, an offset without its colon, and text after the end.
  for (const char* bad : {"", "2026-12-01", "2026-12-01 10:00:00Z", "2026-13-01T10:00:00Z", "2026-12-00T10:00:00Z",
                          "2026-12-01T24:00:00Z", "2026-12-01T10:00:00", "2026-12-01T10:00:00.Z",
                          "2026-12-01T10:00:00+0200", "2026-12-01T10:00:00Zjunk"}) {
    EXPECT_FALSE(is_rfc3339_date_time(bad)) << bad;
  }
}

// Gives each test its own folder holding one file that plays the installed launcher, so the number
// of entries shows whether a temporary file was left behind.
class ExecutableReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mode set next, 0700, differs from the 0755 expected after an install, so the test can
    // tell that the install sets the mode itself.
    write_text(executable(), "old build");
    ::chmod(executable().c_str(), 0700);
  }
  fs::path executable() const { return folder / "VelkaruneLauncher"; }
  TempDir folder;
};

TEST_F(ExecutableReplacementTest, RenamesTheStagedFileOverTheExecutableWhileTheOldImageStaysReadable) {
  ExecutableReplacement replacement(executable());
  int running = ::open(executable().c_str(), O_RDONLY);  // stands for the running process's image
  ASSERT_GE(running, 0);
  auto staged = replacement.stage();
  ASSERT_TRUE(staged.ok()) << staged.error();
  // The staged file must lie in the same folder as the executable: a rename replaces the target in
  // one step only within one file system.
  EXPECT_EQ(staged->path().parent_path(), folder.path());
  ASSERT_TRUE(staged->write("new build").ok());
  ASSERT_TRUE(replacement.install(std::move(*staged)).ok());

  EXPECT_EQ(read_text(executable()), "new build");
  struct stat info {};
  ASSERT_EQ(::stat(executable().c_str(), &info), 0);
  // The mask 07777 takes in the set-user-id, set-group-id and sticky bits, so these must be clear
  // as well.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(entries(folder.path()).size(), 1u);  // no temporary left
  char old[16] = {};
  // The open descriptor still refers to the old file after the rename has given its name to the
  // new one. "old build" is 9 bytes, and the zeroed buffer ends the string after them.
  EXPECT_EQ(::pread(running, old, sizeof old, 0), 9);
  EXPECT_EQ(std::string(old), "old build");
  ::close(running);
}

TEST_F(ExecutableReplacementTest, ADroppedStagedFileLeavesNothingBehind) {
  ExecutableReplacement replacement(executable());
  {
    // Lives only in this block; leaving it without an install must delete the temporary file.
    auto staged = replacement.stage();
    ASSERT_TRUE(staged.ok());
    ASSERT_TRUE(staged->write("half").ok());
    // The executable and the staged file.
    EXPECT_EQ(entries(folder.path()).size(), 2u);
  }
  EXPECT_EQ(entries(folder.path()).size(), 1u);
  EXPECT_EQ(read_text(executable()), "old build");
}

TEST_F(ExecutableReplacementTest, WithoutAKnownExecutableNothingIsWrittenAnywhere) {
  // An empty path and one that ends in a slash: neither names a file, so stage() refuses before it
  // creates anything.
  for (const char* unknown : {"", "some/folder/"}) {
    auto staged = ExecutableReplacement(unknown).stage();
    ASSERT_FALSE(staged.ok()) << unknown;
    EXPECT_EQ(staged.error(), "cannot install the update: the launcher's executable is not known");
  }
}

TEST_F(ExecutableReplacementTest, AFolderTheLauncherCannotWriteRefusesTheUpdate) {
  // Root writes anywhere, so the attempt runs in a child that has given up root.
  ::chmod(folder.path().c_str(), 0555);
  // Carries the child's message back, since values and test failures in a forked child do not
  // reach the parent's memory.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must leave through _exit: a normal return would run the rest of the tests twice, and
  // its TempDir would delete the folder under the parent.
  if (child == 0) {
    // The group goes first, because a process that has given up root may no longer change it. Exit
    // code 2 means that root could not be given up, 3 that the message was not written in full.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    auto staged = ExecutableReplacement(executable()).stage();
    std::string text = staged ? "staged" : staged.error();
    ssize_t written = ::write(pipe_ends[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 3);
  }
  ::close(pipe_ends[1]);
  // The parent has just closed its own write end; while that was open, the read loop below would
  // not see the end of the data.
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(text.find("the launcher's folder " + folder.path().string() + " is not writable"), std::string::npos)
      << text;
  // Error 13 is EACCES on Linux, permission denied.
  EXPECT_NE(text.find("(os error 13)"), std::string::npos) << text;
  ::chmod(folder.path().c_str(), 0700);
  // The folder is writable again by now, which removing it at the end of the test needs.
  EXPECT_EQ(entries(folder.path()).size(), 1u);
  EXPECT_EQ(read_text(executable()), "old build");
}

}  // namespace
}  // namespace velkarune::shell
