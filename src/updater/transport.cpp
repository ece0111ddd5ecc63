/*
 * Carries the updater's requests over libcurl. fetch gathers a small document in memory, while
 * stream hands each piece of the body to the caller's sink as it arrives. Both start in
 * open_transfer, which refuses a bad address before a handle exists, then point libcurl's
 * callbacks at state on their own stack and block in curl_easy_perform. A callback can only stop a
 * transfer through its return value, so it leaves a flag in that state, and the code after the
 * transfer combines flag and curl code into one message.
 */
#include "updater/transport.h"

#include <algorithm>
#include <cctype>

#include <curl/curl.h>
#include <fmt/format.h>

#include "api/curl_global.h"
#include "api/curl_transfer.h"

namespace velkarune::updater {
namespace {

// Limit on what fetch holds in memory. A body of exactly 1,048,576 bytes passes, one byte more
// fails.
constexpr std::size_t kDescriptionLimit = 1024 * 1024;
// Covers the connecting phase only, for both kinds of transfer.
constexpr long kConnectTimeoutMs = 30'000;
// Covers a whole fetch, connecting included. stream sets no such total, so a large download may
// take as long as it keeps moving.
constexpr long kDescriptionTimeoutMs = 30'000;
// A download that moves less than one byte a second for this long is given up.
constexpr long kStallSeconds = 60;

// ---- Addresses --------------------------------------------------------------------------------

struct AddressKind {
  bool plain_http = false;  // allowed only because the host is a loopback one
};

Result<AddressKind, std::string> classify_address(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return Failure{fmt::format("the update address {} is not a valid address", url)};
  }
  // Copies one part in lower case, since schemes and host names ignore case. A part that cannot be
  // read becomes an empty string, which matches none of the tests below.
  auto part = [&](CURLUPart which) {
    char* value = nullptr;
    std::string text;
    if (curl_url_get(parsed.get(), which, &value, 0) == CURLUE_OK && value) text = value;
    curl_free(value);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return text;
  };
  const std::string scheme = part(CURLUPART_SCHEME);
  if (scheme == "https") return AddressKind{false};
  const std::string host = part(CURLUPART_HOST);
  if (scheme == "http" && (host == "127.0.0.1" || host == "[::1]" || host == "localhost"))
    return AddressKind{true};
  return Failure{
      fmt::format("the update address {} is refused: updates travel over https only (plain http "
                  "only to a loopback host)",
                  url)};
}

// ---- libcurl ----------------------------------------------------------------------------------

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// A handle for url with the transport rules: the address's own scheme, certificate checks, https
// redirects only.
Result<CurlHandle, std::string> open_transfer(const std::string& url, char* error_buffer) {
  auto kind = classify_address(url);
  if (!kind) return Failure{kind.error()};
  // libcurl's global set-up has to be done before the first easy handle is created.
  if (CURLcode code = api::ensure_curl_global(); code != CURLE_OK)
    return Failure{std::string(curl_easy_strerror(code))};
  CurlHandle handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return Failure{std::string("could not create a transfer handle")};
  CURL* curl = handle.get();
  // Only the one scheme the address was accepted with is enabled. error_buffer belongs to the
  // caller and must stay alive while the handle can still write to it.
  api::set_transfer_rules(curl, {.url = url.c_str(),
                                 .protocols = kind->plain_http ? "http" : "https",
                                 .redirect_protocols = "https",
                                 .max_redirects = 5L,
                                 .error_buffer = error_buffer});
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  return handle;
}

struct DocumentSink {
  std::string body;
  bool too_large = false;
  const std::atomic<bool>& cancelled;
};

// A non-zero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK. libcurl calls
// this also while no data moves, so a cancel does not wait for the next bytes.
int document_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<DocumentSink*>(user)->cancelled.load() ? 1 : 0;
}

// Returning fewer bytes than were delivered makes libcurl fail with CURLE_WRITE_ERROR; too_large
// records why, since the code alone does not tell.
size_t collect_document(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<DocumentSink*>(user);
  const size_t bytes = size * count;
  // Tested before the append, so the body never outgrows the limit: with 1,040,000 bytes held, a
  // piece of 16,384 would make 1,056,384 and is refused whole.
  if (sink.body.size() + bytes > kDescriptionLimit) {
    sink.too_large = true;
    return 0;
  }
  sink.body.append(data, bytes);
  return bytes;
}

struct StreamState {
  ArtefactSink& sink;
  CURL* curl;
  bool started = false;
  bool refused = false;

  // Tells the sink once that the body begins. It is called from the first write, when the headers
  // are in and the length is known. libcurl gives -1 for an unknown length, which becomes nullopt,
  // while an announced 0 stays a real length.
  void announce() {
    if (started) return;
    started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    sink.started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                             : std::nullopt);
  }
};

size_t stream_body(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<StreamState*>(user);
  state.announce();
  // The view points into libcurl's buffer and is valid during this call only, so a sink must use
  // or copy the bytes before it returns.
  if (!state.sink.received(std::string_view(data, size * count))) {
    state.refused = true;
    return 0;
  }
  return size * count;
}

int stream_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<StreamState*>(user)->sink.cancelled() ? 1 : 0;
}

// Keeps no members: each call builds its own handle and state, and no connection or setting
// carries over to the next.
class CurlUpdateTransport final : public UpdateTransport {
 public:
  // An HTTP error status is still a successful result here, because the caller decides what 204,
  // 200 or another status means.
  Result<FetchedDocument, std::string> fetch(const std::string& url,
                                             const std::atomic<bool>& cancelled) override {
    // Declared before the handle, so it is destroyed after it.
    char error_buffer[CURL_ERROR_SIZE] = {};
    auto handle = open_transfer(url, error_buffer);
    if (!handle) return Failure{handle.error()};
    CURL* curl = handle->get();
    DocumentSink sink{.cancelled = cancelled};
    // libcurl keeps the pointer to this list without copying it, so the list has to live until the
    // transfer has ended.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Accept: application/json"), &curl_slist_free_all);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kDescriptionTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect_document);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // The progress callback is called only with NOPROGRESS off; without this line a cancel would
    // go unnoticed.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &document_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_ABORTED_BY_CALLBACK)
      return Failure{std::string("the update check was cancelled")};
    // Comes before the general code test, which would report an oversized body as a mere write
    // error.
    if (sink.too_large) {
      return Failure{fmt::format("the release description at {} is larger than {} bytes", url,
                                 kDescriptionLimit)};
    }
    if (code != CURLE_OK) {
      return Failure{fmt::format("could not fetch the release description from {}: {}", url,
                                 api::transfer_failure_detail(code, error_buffer))};
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return FetchedDocument{status, std::move(sink.body)};
  }

  Result<void, std::string> stream(const std::string& url, ArtefactSink& sink) override {
    char error_buffer[CURL_ERROR_SIZE] = {};
    auto handle = open_transfer(url, error_buffer);
    if (!handle) return Failure{handle.error()};
    CURL* curl = handle->get();
    StreamState state{sink, curl};
    // Makes a status of 400 or above fail the transfer, so a server's error page never reaches the
    // sink as if it were the update.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &stream_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &stream_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) {
      state.announce();  // an empty body calls no write
      return {};
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_HTTP_RETURNED_ERROR) {
      return Failure{fmt::format("the update download from {} failed: the server answered HTTP {}",
                                 url, status)};
    }
    // The sink knows the actual reason, so this text is general and a caller should prefer the
    // sink's own error.
    if (code == CURLE_WRITE_ERROR && state.refused)
      return Failure{std::string("the download was stopped")};
    if (code == CURLE_ABORTED_BY_CALLBACK)
      return Failure{std::string("the update download was cancelled")};
    if (code == CURLE_PARTIAL_FILE) {
      return Failure{fmt::format("the update download from {} ended early: {}", url,
                                 api::transfer_failure_detail(code, error_buffer))};
    }
    return Failure{fmt::format("the update download from {} failed: {}", url,
                               api::transfer_failure_detail(code, error_buffer))};
  }
};

}  // namespace

std::shared_ptr<UpdateTransport> make_curl_update_transport() {
  return std::make_shared<CurlUpdateTransport>();
}

// Uses the same test as open_transfer, so an address can be judged before any request is made for
// it.
Result<void, std::string> check_update_address(std::string_view url) {
  auto kind = classify_address(url);
  if (!kind) return Failure{kind.error()};
  return {};
}

}  // namespace velkarune::updater
