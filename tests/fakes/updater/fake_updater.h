#pragma once
// A stand-in for the launcher's release endpoint on 127.0.0.1 at a port chosen at run time:
// "/launcher/latest" answers the scripted release description (any status and body, 204 for
// nothing published, the first few checks finding nothing if asked) and "/artefact" serves the
// scripted build, with or without a Content-Length, cut short, or with an error status. Also the
// real minisign tool wrapped for making keys and signatures of test builds.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velkarune::testing {

class FakeUpdaterEndpoint {
 public:
  enum class Delivery {
    WithLength,     // Content-Length announced, the whole body sent
    WithoutLength,  // no Content-Length: the body ends when the connection closes
    Cut,            // the full length announced, then the connection closes after half the body
    Stall,  // the full length announced, half the body sent, then nothing until the fake stops
  };

  FakeUpdaterEndpoint();
  ~FakeUpdaterEndpoint();
  FakeUpdaterEndpoint(const FakeUpdaterEndpoint&) = delete;
  FakeUpdaterEndpoint& operator=(const FakeUpdaterEndpoint&) = delete;

  int port() const;
  std::string url(std::string_view path) const;  // "http://127.0.0.1:<port>" + path
  // The stand-in stops answering: stalled bodies end (the destructor calls it).
  void stop();

  std::string endpoint_url() const { return url("/launcher/latest"); }
  std::string artefact_url() const { return url("/artefact"); }

  void set_description(int status, std::string body);
  // The next `checks` requests for the description answer 204 (nothing published), whatever is set.
  void publish_after_checks(int checks);
  // While held, requests for the description wait (until released or the fake stops).
  void hold_description(bool held);
  int description_requests() const;
  void set_artefact(std::string bytes, Delivery delivery = Delivery::WithLength, int status = 200);
  int artefact_requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// {"version", "notes", "pub_date", "platforms": {platform: {"url", "signature"}}}
nlohmann::json release_description(std::string_view version, std::string_view url,
                                   std::string_view signature,
                                   std::string_view platform = "linux-x86_64");

std::string to_base64(std::string_view bytes);

// A minisign key pair without password in a folder of its own, made by the real minisign.
class MinisignTool {
 public:
  explicit MinisignTool(std::filesystem::path folder);
  // base64 of the public-key file: the form of the updater's pubkey setting.
  std::string pubkey_setting() const;
  // The text of the signature file of file, prehashed unless legacy is asked for.
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   std::string_view trusted_comment = "timestamp:1797372905\tfile:build") const;
  // base64 of a release's signature file: the form of the release's "signature", its trusted
  // comment naming the version and platform as scripts/sign-release writes it.
  std::string signature_setting(const std::filesystem::path& file, std::string_view version,
                                std::string_view platform = "linux-x86_64",
                                bool legacy = false) const {
    return to_base64(sign(file, legacy, release_comment(version, platform)));
  }
  static std::string release_comment(std::string_view version, std::string_view platform);

 private:
  std::filesystem::path folder_;
};

}  // namespace velkarune::testing
