#pragma once
// How the updater reaches the release endpoint and the artefact.
//
// https with certificate checks; plain http only to a loopback host (127.0.0.1, ::1, localhost), so
// tests can serve releases locally. Redirects may lead to https addresses only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velkarune::updater {

struct FetchedDocument {
  long status = 0;
  std::string body;
};

// Where a streamed download goes.
class ArtefactSink {
 public:
  virtual ~ArtefactSink() = default;
  // The answer's headers arrived; the length is its Content-Length when it announced one.
  virtual void started(std::optional<std::uint64_t> content_length) = 0;
  // The next bytes of the body; false ends the transfer as failed.
  virtual bool received(std::string_view bytes) = 0;
  // Asked while the transfer runs, also while it stalls; true ends it as failed.
  virtual bool cancelled() const = 0;
};

class UpdateTransport {
 public:
  virtual ~UpdateTransport() = default;
  // A small document (the release description) with its status; the error is a network failure.
  // Setting cancelled ends the request as failed.
  virtual Result<FetchedDocument, std::string> fetch(const std::string& url,
                                                     const std::atomic<bool>& cancelled) = 0;
  // Streams the body of a successful answer into sink. An error status, a body shorter than
  // announced, a stall or a cancel fail.
  virtual Result<void, std::string> stream(const std::string& url, ArtefactSink& sink) = 0;
};

// libcurl with certificate checks on; every address (also after a redirect) must pass
// check_update_address.
std::shared_ptr<UpdateTransport> make_curl_update_transport();

// Https, or http to a loopback host; the error names the address and the rule.
Result<void, std::string> check_update_address(std::string_view url);

}  // namespace velkarune::updater
