/*
 * Finds, downloads, verifies and installs a new launcher executable. check() asks the configured
 * endpoints in order and records an offer in offered_ under a rid; download() streams that release
 * into a temporary file beside the executable and keeps it only once its minisign signatures
 * match; install() renames the kept copy over the executable. The rid ties the three calls
 * together, and they must come in that order. mutex_ guards offered_ and downloading_ but is not
 * held during a transfer, a signature check or the rename. A StagedFile unlinks its file when
 * destroyed, so an early return drops the partial copy.
 */
#include "shell/updater.h"

#include <fcntl.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/logging.h"
#include "core/os_error.h"
#include "shell/version_comparator.h"

namespace velkarune::shell {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "velkarune_launcher_lib::shell::updater";

// Cap on the body held in memory by collect_document(); it applies to the release description
// only, while the update itself goes to disk piece by piece.
constexpr std::size_t kDescriptionLimit = 1024 * 1024;
constexpr long kConnectTimeoutMs = 30'000;
// Bounds the whole description request, connecting included. The update download has no such
// total, because its duration depends on size and line speed; it is given up on a stall instead.
constexpr long kDescriptionTimeoutMs = 30'000;
// A download that moves less than one byte a second for this long is given up.
constexpr long kStallSeconds = 60;
// A Progress event goes out once this much time has passed since the last one, even if fewer than
// progress_bytes have gathered, so a slow download still shows movement.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// Unlike the untrusted prefix this one ends in a space, because its length is cut off the line to
// get the exact comment text that was signed.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// ---- Addresses --------------------------------------------------------------------------------

struct AddressKind {
  bool plain_http = false;  // allowed only because the host is a loopback one
};

// Decides whether an address may be used at all, and whether it is the loopback exception. Both
// open_transfer() and check_update_address() go through here, so an address is judged by one rule
// when it is offered and when it is fetched.
Result<AddressKind, std::string> classify_address(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  // With no flags libcurl does not guess a missing scheme, so "host/path" is refused here as
  // invalid rather than being treated as http.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return Failure{fmt::format("the update address {} is not a valid address", url)};
  }
  // Returns a part of the address in lower case, or an empty text when the address lacks it, so
  // that the comparisons below need no case variants.
  auto part = [&](CURLUPart which) {
    char* value = nullptr;
    std::string text;
    if (curl_url_get(parsed.get(), which, &value, 0) == CURLUE_OK && value) text = value;
    curl_free(value);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  };
  const std::string scheme = part(CURLUPART_SCHEME);
  if (scheme == "https") return AddressKind{false};
  const std::string host = part(CURLUPART_HOST);
  // The whole host must match: "localhost.example.com" is not loopback. libcurl keeps the brackets
  // around an IPv6 host, hence "[::1]".
  if (scheme == "http" && (host == "127.0.0.1" || host == "[::1]" || host == "localhost")) return AddressKind{true};
  return Failure{fmt::format(
      "the update address {} is refused: updates travel over https only (plain http only to a loopback host)", url)};
}

// ---- libcurl ----------------------------------------------------------------------------------

CURLcode curl_init_once() {
  // The static makes the global setup run once even when several threads arrive together. Its
  // result is remembered, so a failed setup is reported to each later transfer too.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// A handle for url with the transport rules: the address's own scheme, certificate checks, https
// redirects only.
Result<CurlHandle, std::string> open_transfer(const std::string& url, char* error_buffer) {
  // The address is judged before any libcurl handle exists, so a refused one causes no network
  // traffic.
  auto kind = classify_address(url);
  if (!kind) return Failure{kind.error()};
  if (CURLcode code = curl_init_once(); code != CURLE_OK) return Failure{std::string(curl_easy_strerror(code))};
  CurlHandle handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return Failure{std::string("could not create a transfer handle")};
  CURL* curl = handle.get();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // A handle is limited to the one scheme its address was accepted with.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kind->plain_http ? "http" : "https");
  // This holds for a loopback http address as well: it may redirect to https, but a redirect to
  // plain http fails, even one back to loopback.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 asks for the certificate to match the host name; checking the peer alone would accept a
  // valid certificate issued for another host.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for its timeouts, which matters in a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  // libcurl keeps this pointer rather than a copy, so the buffer must outlive the handle. Callers
  // declare the buffer first, which makes it the last to be destroyed.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  return handle;
}

// Prefers libcurl's detailed message and falls back to the generic text for the code. The buffer
// must start zeroed, since libcurl may leave it untouched on failure.
std::string curl_detail(CURLcode code, const char* error_buffer) {
  return error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
}

// Shared by the write and progress callbacks of one fetch(). too_large records why the write
// callback stopped the transfer, which the resulting libcurl code cannot tell.
struct DocumentSink {
  std::string body;
  bool too_large = false;
  const std::atomic<bool>& cancelled;
};

// A non-zero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK. libcurl also
// calls this while no data arrives, so a cancel does not have to wait for the next bytes.
int document_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<DocumentSink*>(user)->cancelled.load() ? 1 : 0;
}

size_t collect_document(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<DocumentSink*>(user);
  const size_t bytes = size * count;
  // Checked before appending, so the body never grows past the limit: with 1,048,000 bytes held, a
  // piece of 576 still fits exactly and one of 577 is refused.
  if (sink.body.size() + bytes > kDescriptionLimit) {
    sink.too_large = true;
    // Returning a count other than the one offered makes libcurl stop with a write error.
    return 0;
  }
  sink.body.append(data, bytes);
  return bytes;
}

// Joins libcurl's callbacks to an ArtefactSink for one stream(). It needs the handle itself
// because the length is asked for only when the first body bytes arrive.
struct StreamState {
  ArtefactSink& sink;
  CURL* curl;
  bool started = false;
  bool refused = false;

  // Reports the start once. By the first body bytes the headers of the final response are in, so
  // the length belongs to the file and not to a redirect.
  void announce() {
    if (started) return;
    started = true;
    // libcurl gives -1 when the server sent no length; the sink then gets nullopt, which differs
    // from a known length of 0.
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    sink.started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
  }
};

size_t stream_body(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<StreamState*>(user);
  state.announce();
  if (!state.sink.received(std::string_view(data, size * count))) {
    // Marks the write error that follows as the sink's own choice; the sink keeps the reason.
    state.refused = true;
    return 0;
  }
  return size * count;
}

int stream_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<StreamState*>(user)->sink.cancelled() ? 1 : 0;
}

// The libcurl transport. Each call opens its own handle and keeps its state on the stack, so the
// object holds nothing between calls.
class CurlUpdateTransport final : public UpdateTransport {
 public:
  // Returns whatever HTTP status the server gave, with its body, as a success; only transport
  // trouble, cancelling or an oversized body is a failure. Updater::check() relies on this to tell
  // 204 from other answers.
  Result<FetchedDocument, std::string> fetch(const std::string& url, const std::atomic<bool>& cancelled) override {
    char error_buffer[CURL_ERROR_SIZE] = {};
    auto handle = open_transfer(url, error_buffer);
    if (!handle) return Failure{handle.error()};
    CURL* curl = handle->get();
    DocumentSink sink{.cancelled = cancelled};
    // libcurl does not copy the header list, so it has to stay alive until the transfer has ended.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Accept: application/json"), &curl_slist_free_all);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kDescriptionTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect_document);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // Progress callbacks are off by default; without this line document_progress() would not be
    // called and a cancel would go unnoticed.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &document_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_ABORTED_BY_CALLBACK) return Failure{std::string("the update check was cancelled")};
    // Must come before the general check: an oversized body also ends with an error code, and the
    // message would otherwise speak only of a failed write.
    if (sink.too_large) {
      return Failure{fmt::format("the release description at {} is larger than {} bytes", url, kDescriptionLimit)};
    }
    if (code != CURLE_OK) {
      return Failure{fmt::format("could not fetch the release description from {}: {}", url,
                                 curl_detail(code, error_buffer))};
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return FetchedDocument{status, std::move(sink.body)};
  }

  // Passes the body to the sink as it arrives. A failure may come after the sink has already taken
  // some bytes, so the caller has to throw the partial result away.
  Result<void, std::string> stream(const std::string& url, ArtefactSink& sink) override {
    char error_buffer[CURL_ERROR_SIZE] = {};
    auto handle = open_transfer(url, error_buffer);
    if (!handle) return Failure{handle.error()};
    CURL* curl = handle->get();
    StreamState state{sink, curl};
    // Turns an HTTP status of 400 or above into CURLE_HTTP_RETURNED_ERROR, so a server's error
    // page is not written to the sink as if it were the update.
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
      return Failure{fmt::format("the update download from {} failed: the server answered HTTP {}", url, status)};
    }
    // The text is general on purpose of order: fetch_verified() replaces it with the sink's own
    // error, such as a full disk, when there is one.
    if (code == CURLE_WRITE_ERROR && state.refused) return Failure{std::string("the download was stopped")};
    if (code == CURLE_ABORTED_BY_CALLBACK) return Failure{std::string("the update download was cancelled")};
    if (code == CURLE_PARTIAL_FILE) {
      return Failure{fmt::format("the update download from {} ended early: {}", url, curl_detail(code, error_buffer))};
    }
    return Failure{fmt::format("the update download from {} failed: {}", url, curl_detail(code, error_buffer))};
  }
};

// ---- minisign ---------------------------------------------------------------------------------

void sodium_init_once() {
  static const int ready = sodium_init();
  (void)ready;  // 1 (already set up) and 0 are both fine; -1 cannot happen once the library loads
}

// Decodes padded standard base64, skipping the characters in ignore (null means none may be
// skipped). Returns nullopt unless the whole text was used.
std::optional<std::string> decode_base64(std::string_view text, const char* ignore) {
  sodium_init_once();
  // Room for three bytes per full group of four plus one partial group: 56 characters get 45
  // bytes, of which at most 42 are filled. resize() trims to the real length afterwards.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, libsodium stops at an unexpected character and still reports
  // success, so the comparison of end with the text's end is what rejects trailing junk.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), ignore,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a key or signature file, without line ends; trailing empty lines dropped.
std::vector<std::string> file_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The <= gives one more, empty line after a final line end: "a\n" yields "a" and "", and the
  // loop after this one drops the empty one. Empty text ends up as no lines.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Copies exactly N bytes from offset without a bounds check; callers compare the decoded size with
// the full layout first.
template <std::size_t N>
void copy_bytes(std::array<unsigned char, N>& to, const std::string& from, std::size_t offset) {
  std::copy_n(reinterpret_cast<const unsigned char*>(from.data()) + offset, N, to.begin());
}

// Reads a file in pieces; the error names it.
Result<void, std::string> for_each_piece(const fs::path& file, const std::function<void(std::string_view)>& piece) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failure{fmt::format("cannot read {}: {}", file.string(), last_os_error_text())};
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The text is taken before close(), which may overwrite errno.
      std::string error = last_os_error_text();
      ::close(fd);
      return Failure{fmt::format("cannot read {}: {}", file.string(), error)};
    }
    if (n == 0) break;
    // The view points into the reused buffer, so a callback must copy what it wants to keep.
    piece(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return {};
}

// ---- Streaming into the staged file -----------------------------------------------------------

OrderedJson download_event(const char* name, std::optional<OrderedJson> data = std::nullopt) {
  // Builds {"event":"Progress","data":{"chunkLength":4096}}; without data, as for "Finished", the
  // "data" key is left out entirely.
  OrderedJson event = {{"event", name}};
  if (data) event["data"] = std::move(*data);
  return event;
}

// Writes the incoming update to the staged file and reports progress to the caller. It holds
// references to the file, the event callback and the cancel flag, so it must not outlive them.
class StagingSink final : public ArtefactSink {
 public:
  StagingSink(StagedFile& file, const DownloadEvents& events, std::size_t progress_bytes,
              const std::atomic<bool>& cancelled)
      : file_(file), events_(events), progress_bytes_(progress_bytes), cancelled_(cancelled) {}

  void started(std::optional<std::uint64_t> content_length) override {
    OrderedJson data = OrderedJson::object();
    if (content_length) data["contentLength"] = *content_length;
    emit(download_event("Started", std::move(data)));
    last_progress_ = std::chrono::steady_clock::now();
  }

  // Writes first and counts afterwards, so events report only bytes the file accepted. A failed
  // write is kept in error_ and the false return stops the transfer.
  bool received(std::string_view bytes) override {
    if (auto written = file_.write(bytes); !written) {
      error_ = written.error();
      return false;
    }
    total_ += bytes.size();
    pending_ += bytes.size();
    // Whichever limit is reached first sends the event. With progress_bytes at 65,536, four pieces
    // of 16,384 arriving within the interval give one event with chunkLength 65,536.
    if (pending_ >= progress_bytes_ || std::chrono::steady_clock::now() - last_progress_ >= kProgressInterval) {
      flush();
    }
    return true;
  }

  bool cancelled() const override { return cancelled_.load(); }

  // Sends the bytes not yet reported, so the chunk lengths add up to everything received.
  void flush() {
    // A final flush right after a reported piece would otherwise send an event with chunkLength 0.
    if (pending_ == 0) return;
    emit(download_event("Progress", OrderedJson{{"chunkLength", pending_}}));
    pending_ = 0;
    last_progress_ = std::chrono::steady_clock::now();
  }

  void emit(const OrderedJson& event) {
    if (events_) events_(event);
  }

  const std::optional<std::string>& error() const { return error_; }
  std::uint64_t total() const { return total_; }

 private:
  StagedFile& file_;
  const DownloadEvents& events_;
  std::size_t progress_bytes_;
  const std::atomic<bool>& cancelled_;
  std::uint64_t total_ = 0;
  std::uint64_t pending_ = 0;
  std::chrono::steady_clock::time_point last_progress_ = std::chrono::steady_clock::now();
  std::optional<std::string> error_;
};

// Reads two decimal digits at a position and checks them against max. It is false when the text is
// too short, so callers may try positions near the end; value is meaningful only when it returns
// true.
bool two_digits(std::string_view text, std::size_t at, int max, int& value) {
  if (at + 2 > text.size() || !std::isdigit(static_cast<unsigned char>(text[at])) ||
      !std::isdigit(static_cast<unsigned char>(text[at + 1]))) {
    return false;
  }
  value = (text[at] - '0') * 10 + (text[at + 1] - '0');
  return value <= max;
}

}  // namespace

// ---- Public helpers ---------------------------------------------------------------------------

std::shared_ptr<UpdateTransport> make_curl_update_transport() { return std::make_shared<CurlUpdateTransport>(); }

// Applies the transport's address rule without opening a connection, so check() can turn down a
// release before offering it.
Result<void, std::string> check_update_address(std::string_view url) {
  auto kind = classify_address(url);
  if (!kind) return Failure{kind.error()};
  return {};
}

std::string key_id_text(const std::array<unsigned char, 8>& key_id) {
  // minisign prints the id as a little-endian 64-bit number in hex, without leading zeros.
  std::uint64_t number = 0;
  // Starts from the last byte, the most significant one: bytes 01 02 followed by six zeros fold to
  // 0x0201 and print as "201".
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) number = (number << 8) | *it;
  return fmt::format("{:X}", number);
}

// The input is a whole minisign key file wrapped in base64 once more, so it is decoded twice:
// first the file, then its second line.
Result<MinisignKey, std::string> parse_minisign_public_key(std::string_view base64_key_file) {
  // Empty text would decode without error and then fail the line count, so it gets its own
  // message, which points to a key that was not set.
  if (base64_key_file.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return Failure{std::string("the public key is empty")};
  }
  auto file = decode_base64(base64_key_file, " \t\r\n");
  if (!file) return Failure{std::string("the public key is not base64 text")};
  std::vector<std::string> lines = file_lines(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return Failure{std::string("the public key is not a two-line minisign public-key file")};
  }
  auto key = decode_base64(lines[1], nullptr);
  // The decoded line is 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the Ed25519
  // key, which gives the offsets 2 and 10 below.
  if (!key || key->size() != 42 || key->compare(0, 2, "Ed") != 0) {
    return Failure{std::string("the public key line is not a minisign Ed25519 key")};
  }
  MinisignKey parsed;
  copy_bytes(parsed.key_id, *key, 2);
  copy_bytes(parsed.public_key, *key, 10);
  return parsed;
}

// Also decoded twice. The four lines are an untrusted comment, the file's signature, the trusted
// comment, and a second signature that covers the first signature and the trusted comment.
Result<MinisignSignature, std::string> parse_minisign_signature(std::string_view base64_signature_file) {
  auto file = decode_base64(base64_signature_file, " \t\r\n");
  if (!file) return Failure{std::string("the signature is not base64 text")};
  std::vector<std::string> lines = file_lines(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return Failure{std::string("the signature is not a four-line minisign signature file")};
  }
  auto signature = decode_base64(lines[1], nullptr);
  // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!signature || signature->size() != 74) return Failure{std::string("the signature line is malformed")};
  MinisignSignature parsed;
  // "ED" means the signature was made over a hash of the file, "Ed" over the file's own bytes. The
  // two differ only in the case of one letter, so the comparison must stay exact.
  if (signature->compare(0, 2, "ED") == 0) {
    parsed.prehashed = true;
  } else if (signature->compare(0, 2, "Ed") != 0) {
    return Failure{fmt::format("the signature uses the unknown algorithm \"{}\"", signature->substr(0, 2))};
  }
  copy_bytes(parsed.key_id, *signature, 2);
  copy_bytes(parsed.signature, *signature, 10);
  parsed.trusted_comment = lines[2].substr(kTrustedPrefix.size());
  auto global = decode_base64(lines[3], nullptr);
  if (!global || global->size() != 64) return Failure{std::string("the trusted comment's signature is malformed")};
  copy_bytes(parsed.global_signature, *global, 0);
  return parsed;
}

namespace {

// Gives a clear message when the wrong key is configured. The id is only a label in the signature
// file; whether the update is genuine is decided by verify_minisign_file().
Result<void, std::string> check_key_id(const MinisignKey& key, const MinisignSignature& signature) {
  if (key.key_id == signature.key_id) return {};
  return Failure{fmt::format("the update is signed with key {}, not with the configured key {}",
                             key_id_text(signature.key_id), key_id_text(key.key_id))};
}

}  // namespace

// Succeeds only when both signatures match: the one over the file, and the one over the trusted
// comment. It reads the file by path, so what was written must be finished first.
Result<void, std::string> verify_minisign_file(const MinisignKey& key, const MinisignSignature& signature,
                                               const fs::path& file) {
  sodium_init_once();
  if (auto same = check_key_id(key, signature); !same) return same;
  std::string message;
  if (signature.prehashed) {
    crypto_generichash_state state;
    // An unkeyed BLAKE2b with the longest output, 64 bytes, as minisign uses; another length would
    // give a different hash and no signature would match.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    auto read = for_each_piece(file, [&](std::string_view piece) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    });
    if (!read) return read;
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(message.data()), message.size());
  } else {
    // This form signs the bytes themselves, so the whole file has to be in memory; the hashed form
    // needs only one buffer at a time.
    auto read = for_each_piece(file, [&](std::string_view piece) { message.append(piece); });
    if (!read) return read;
  }
  if (crypto_sign_verify_detached(signature.signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), key.public_key.data()) != 0) {
    return Failure{std::string("the signature does not match the downloaded file")};
  }
  // The signed message is the 64 raw signature bytes followed directly by the comment text without
  // its prefix. This binds the comment to this one file signature, so it cannot be moved to
  // another.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.public_key.data()) != 0) {
    return Failure{std::string("the signature's trusted comment does not match its signature")};
  }
  return {};
}

// ---- StagedFile and ExecutableReplacement -----------------------------------------------------

StagedFile::~StagedFile() { discard(); }

// exchange() leaves the source with no path and no descriptor. A plain move does not promise an
// empty path, and the source's destructor would then unlink the file that now belongs to the new
// object.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed and removed before the other is taken over; the
    // self-assignment test keeps that from deleting the file being assigned.
    discard();
    path_ = std::exchange(other.path_, {});
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// write() may take only part of the bytes, so the loop continues with the rest: of 100 bytes with
// 60 taken, the next call gets the last 40. The file must still be open, that is, before finish().
Result<void, std::string> StagedFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failure{fmt::format("cannot write the update to {}: {}", path_.string(), last_os_error_text())};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Flushes and closes the file but keeps its path, so it can still be verified and renamed. A
// second call does nothing and succeeds, which lets install() call it again after
// fetch_verified().
Result<void, std::string> StagedFile::finish() {
  if (fd_ < 0) return {};
  std::optional<std::string> error;
  if (::fsync(fd_) != 0) error = last_os_error_text();
  // close() runs even when fsync() failed, so the descriptor is not leaked, and the first error is
  // the one reported.
  if (::close(fd_) != 0 && !error) error = last_os_error_text();
  fd_ = -1;
  if (error) return Failure{fmt::format("cannot write the update to {}: {}", path_.string(), *error)};
  return {};
}

// Closes and unlinks whatever is still held. It may be called on an empty or moved-from object,
// where both steps are skipped.
void StagedFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

// Creates the temporary file in the executable's own folder, because rename() can replace a file
// in one step only within one filesystem. It also shows before the download whether the folder is
// writable.
Result<StagedFile, std::string> ExecutableReplacement::stage() const {
  if (executable_.empty() || !executable_.has_filename()) {
    return Failure{std::string("cannot install the update: the launcher's executable is not known")};
  }
  fs::path folder = executable_.parent_path();
  // A bare file name has an empty parent path, which stands for the current folder.
  if (folder.empty()) folder = ".";
  // For /opt/app/launcher the pattern is /opt/app/.launcher.update-XXXXXX; mkostemp() overwrites
  // the X's in place, so pattern holds the real name afterwards.
  std::string pattern = (folder / ("." + executable_.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    // errno is saved at once, since building the message could change it.
    const int error = errno;
    if (error == EACCES || error == EPERM || error == EROFS) {
      return Failure{fmt::format(
          "cannot install the update: the launcher's folder {} is not writable ({}); a launcher installed by the "
          "system's package manager is updated through the package manager",
          folder.string(), os_error_text(error))};
    }
    return Failure{fmt::format("cannot create the update file in {}: {}", folder.string(), os_error_text(error))};
  }
  return StagedFile(fs::path(pattern), fd);
}

// Takes the staged file by value, so a failure on the way destroys it and removes the download,
// while the executable stays as it was. Only the rename changes the executable.
Result<void, std::string> ExecutableReplacement::install(StagedFile staged) const {
  if (auto finished = staged.finish(); !finished) return finished;
  auto fail = [&](std::string_view what) -> Result<void, std::string> {
    return Failure{fmt::format("cannot install the update over {}: {} failed: {}", executable_.string(), what,
                               last_os_error_text())};
  };
  // The mode is set and flushed through a descriptor so that the renamed file is complete on disk.
  int fd = ::open(staged.path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("opening the downloaded file");
  // mkostemp() creates files readable and writable by the owner alone, so without this mode the
  // new launcher could not be started.
  if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0) {
    // The message is built before close() so that it reads the errno of the failed step.
    auto failure = fail("setting its mode");
    ::close(fd);
    return failure;
  }
  ::close(fd);
  // Replaces the executable in one step: the path leads to the old file or the new one, never to a
  // half-written one. A running launcher keeps the old file open and is not disturbed.
  if (::rename(staged.path().c_str(), executable_.c_str()) != 0) return fail("renaming");
  staged.path_.clear();  // it is the executable now

  fs::path folder = executable_.parent_path();
  if (folder.empty()) folder = ".";
  // The rename is an entry in the folder, so the folder is flushed too. By now the update is in
  // place, which is why a failure here is only logged.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) {
    log::warn(kTarget, "could not flush the launcher's folder after the update",
              {log::field("folder", folder), log::field("error", last_os_error_text())});
  }
  if (dir >= 0) ::close(dir);
  return {};
}

// ---- The release description ------------------------------------------------------------------

std::string update_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

// Checks the form and the range of each field; it does not convert the date. The first 19
// characters have fixed positions, followed by an optional fraction and a required offset.
bool is_rfc3339_date_time(std::string_view text) {
  // date-time = full-date "T" partial-time time-offset
  int year_hi = 0, year_lo = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // 20 is the shortest form, as in "2024-01-02T03:04:05Z", and testing it first makes the direct
  // indexing below valid. Seconds may be 60 for a leap second.
  if (text.size() < 20 || !two_digits(text, 0, 99, year_hi) || !two_digits(text, 2, 99, year_lo) || text[4] != '-' ||
      !two_digits(text, 5, 12, month) || month == 0 || text[7] != '-' || !two_digits(text, 8, 31, day) || day == 0 ||
      (text[10] != 'T' && text[10] != 't') || !two_digits(text, 11, 23, hour) || text[13] != ':' ||
      !two_digits(text, 14, 59, minute) || text[16] != ':' || !two_digits(text, 17, 60, second)) {
    return false;
  }
  std::size_t at = 19;
  // For "05.123Z" the dot is at 19 and the digits end at 23, where the offset is then expected. A
  // dot without a digit is refused.
  if (at < text.size() && text[at] == '.') {
    std::size_t digits = at + 1;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    if (digits == at + 1) return false;
    at = digits;
  }
  // The Z must be the last character. The length test comes first, so text[at] is not read past
  // the end.
  if (at + 1 == text.size() && (text[at] == 'Z' || text[at] == 'z')) return true;
  int offset_hour = 0, offset_minute = 0;
  // A numeric offset is exactly six characters, such as "+02:00", so anything after it makes the
  // date invalid.
  return at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && two_digits(text, at + 1, 23, offset_hour) &&
         text[at + 3] == ':' && two_digits(text, at + 4, 59, offset_minute);
}

// Requires a version and a url and signature for the given platform. It checks types only: whether
// the address is allowed and the signature readable is decided later, by check() and
// fetch_verified().
Result<ReleaseDescription, std::string> parse_release_description(std::string_view body, std::string_view platform) {
  auto parsed = parse_ordered_json(body);
  if (!parsed) return Failure{"the release description is not valid JSON: " + parsed.error()};
  const OrderedJson& json = *parsed;
  if (!json.is_object()) return Failure{std::string("the release description is not a JSON object")};
  ReleaseDescription release;
  auto version = json.find("version");
  if (version == json.end() || !version->is_string()) {
    return Failure{std::string("the release description has no \"version\" text")};
  }
  release.version = version->get<std::string>();
  // A null counts as absent, but a value of another type rejects the whole description; "pub_date"
  // is treated alike.
  if (auto notes = json.find("notes"); notes != json.end() && !notes->is_null()) {
    if (!notes->is_string()) return Failure{std::string("the release description's \"notes\" is not a text")};
    release.notes = notes->get<std::string>();
  }
  if (auto date = json.find("pub_date"); date != json.end() && !date->is_null()) {
    if (!date->is_string() || !is_rfc3339_date_time(date->get_ref<const std::string&>())) {
      return Failure{std::string("the release description's \"pub_date\" is not an RFC 3339 date-time")};
    }
    release.pub_date = date->get<std::string>();
  }
  auto platforms = json.find("platforms");
  if (platforms == json.end() || !platforms->is_object()) {
    return Failure{std::string("the release description has no \"platforms\" object")};
  }
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end()) return Failure{fmt::format("the release offers no build for {}", platform)};
  // An entry that is not an object gives end() for both lookups, so it falls into the same error
  // as one with missing texts.
  auto url = entry->is_object() ? entry->find("url") : entry->end();
  auto signature = entry->is_object() ? entry->find("signature") : entry->end();
  if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string()) {
    return Failure{fmt::format("the release's {} entry lacks its \"url\" or \"signature\" text", platform)};
  }
  release.url = url->get<std::string>();
  release.signature = signature->get<std::string>();
  // The whole document is kept, other platforms and unknown keys included, for the "rawJson" field
  // of update_metadata().
  release.raw = json;
  return release;
}

OrderedJson update_metadata(const OfferedUpdate& update) {
  OrderedJson metadata = OrderedJson::object();
  metadata["rid"] = update.rid;
  metadata["currentVersion"] = update.current_version;
  metadata["version"] = update.release.version;
  // A missing date or body is written as null rather than left out, so the reader finds the same
  // keys for each update.
  metadata["date"] = update.release.pub_date ? OrderedJson(*update.release.pub_date) : OrderedJson(nullptr);
  metadata["body"] = update.release.notes ? OrderedJson(*update.release.notes) : OrderedJson(nullptr);
  metadata["rawJson"] = update.release.raw;
  return metadata;
}

// ---- Updater ----------------------------------------------------------------------------------

Updater::Updater(UpdaterOptions options, std::shared_ptr<UpdateTransport> transport)
    : options_(std::move(options)), transport_(std::move(transport)), replacement_(options_.executable) {}

// Staged copies that were downloaded but not installed are removed here, through the StagedFile
// destructors of the entries in offered_.
Updater::~Updater() = default;

// Only sets a flag, so it does not wait. A running transfer sees it in its progress callback, and
// check() and fetch_verified() refuse to start while it is set.
void Updater::cancel() { cancelled_ = true; }

// Takes the first endpoint that gives a usable answer: an offer, a 204, or a version that needs no
// update. Other outcomes move on to the next one. If the first answers 500 and the second offers a
// release, the result is the offer; if all fail, the last error is returned.
Result<std::optional<OfferedUpdate>, std::string> Updater::check() {
  std::string last_error = "no update endpoint is configured";
  for (const std::string& endpoint : options_.settings.endpoints) {
    log::info(kTarget, "checking for an update", {log::field("endpoint", endpoint)});
    // Tested for each endpoint, so a cancel during one request does not lead to a request to the
    // next.
    if (cancelled_) return Failure{std::string("the update check was cancelled")};
    auto fetched = transport_->fetch(endpoint, cancelled_);
    if (!fetched) {
      last_error = fetched.error();
    } else if (fetched->status == 204) {
      log::info(kTarget, "no update published");
      return std::optional<OfferedUpdate>();
    } else if (fetched->status != 200) {
      last_error = fmt::format("the update endpoint {} answered HTTP {}", endpoint, fetched->status);
    } else if (auto release = parse_release_description(fetched->body, options_.platform); !release) {
      last_error = release.error();
    } else if (!updater_version_comparator(options_.current_version, release->version)) {
      log::info(kTarget, "the published version is the running one", {log::field("version", release->version)});
      // The address is tested before a rid is given out, so a release that could not be fetched is
      // not offered; the next endpoint may still have a usable one.
      return std::optional<OfferedUpdate>();
    } else if (auto address = check_update_address(release->url); !address) {
      last_error = address.error();
    } else {
      std::lock_guard lock(mutex_);
      // Each offer gets a new rid, even for a version offered before, so earlier rids and their
      // staged copies stay valid. The entry keeps its own copy of the update, and the caller gets
      // the other.
      OfferedUpdate update{next_rid_++, options_.current_version, std::move(*release)};
      offered_[update.rid] = Entry{update, StagedFile()};
      log::info(kTarget, "update offered",
                {log::field("version", update.release.version), log::field("rid", update.rid)});
      return std::optional<OfferedUpdate>(std::move(update));
    }
    log::warn(kTarget, "update check failed", {log::field("endpoint", endpoint), log::field("error", last_error)});
  }
  return Failure{last_error};
}

// Returns a complete, flushed file whose signatures match, or an error. Key, rid, signature text,
// key id and folder are all checked before the first byte is fetched, so a wrong setup costs no
// download.
Result<StagedFile, std::string> Updater::fetch_verified(std::int64_t rid, const DownloadEvents& events) {
  if (cancelled_) return Failure{std::string("the update download was cancelled")};
  auto key = parse_minisign_public_key(options_.settings.pubkey);
  if (!key) return Failure{"cannot verify updates: " + key.error() + " (set VELKARUNE_UPDATER_PUBKEY)"};

  ReleaseDescription release;
  {
    std::lock_guard lock(mutex_);
    auto it = offered_.find(rid);
    if (it == offered_.end()) return Failure{fmt::format("no offered update has the rid {}", rid)};
    if (downloading_) return Failure{std::string("an update download is already running")};
    downloading_ = true;
    // Copied so that the lock can be released: the transfer may take minutes, and check() needs
    // the same mutex to add an offer.
    release = it->second.update.release;
  }
  // Clears downloading_ on each way out from here on. It is created after the lock's block has
  // closed, because its destructor takes the same mutex. Being declared before the staged file, it
  // is destroyed after it, so a failed copy is gone before another download may start.
  struct Running {
    Updater& self;
    ~Running() {
      std::lock_guard lock(self.mutex_);
      self.downloading_ = false;
    }
  } running{*this};

  auto signature = parse_minisign_signature(release.signature);
  if (!signature) return Failure{"the release's signature is unreadable: " + signature.error()};
  if (auto same = check_key_id(*key, *signature); !same) return Failure{same.error()};

  auto staged = replacement_.stage();
  if (!staged) return Failure{staged.error()};
  log::info(kTarget, "downloading the update",
            {log::field("version", release.version), log::field("url", release.url), log::field("to", staged->path())});
  StagingSink sink(*staged, events, options_.progress_bytes, cancelled_);
  if (auto streamed = transport_->stream(release.url, sink); !streamed) {
    // A sink error, such as a failed write, is the true cause; the transport knows only that it
    // was stopped.
    std::string error = sink.error() ? *sink.error() : streamed.error();
    log::warn(kTarget, "update download failed", {log::field("error", error)});
    return Failure{std::move(error)};
  }
  // Sends the remainder first, so the chunk lengths add up to the full size before "Finished".
  // That event means the bytes have arrived; the signature check is still to come and can fail.
  sink.flush();
  sink.emit(download_event("Finished"));
  // Closed before verification, so the check reads the finished file back rather than trusting
  // what was passed to write().
  if (auto finished = staged->finish(); !finished) return Failure{finished.error()};
  if (auto verified = verify_minisign_file(*key, *signature, staged->path()); !verified) {
    log::warn(kTarget, "the downloaded update failed its signature check", {log::field("error", verified.error())});
    return Failure{"the update's signature check failed: " + verified.error()};
  }
  log::info(kTarget, "update downloaded and verified", {log::field("bytes", sink.total())});
  return std::move(*staged);
}

// The copy is stored only after it has been verified, so a failed repeat download leaves an
// earlier good copy in place. fetch_verified() takes the mutex itself, so it must be called
// without it.
Result<void, std::string> Updater::download(std::int64_t rid, const DownloadEvents& events) {
  auto staged = fetch_verified(rid, events);
  if (!staged) return Failure{staged.error()};
  std::lock_guard lock(mutex_);
  offered_[rid].staged = std::move(*staged);  // drops an earlier staged copy
  return {};
}

// Needs a finished download() for the same rid. The rid stays known afterwards, but its copy is
// used up.
Result<void, std::string> Updater::install(std::int64_t rid) {
  StagedFile staged;
  {
    std::lock_guard lock(mutex_);
    auto it = offered_.find(rid);
    if (it == offered_.end()) return Failure{fmt::format("no offered update has the rid {}", rid)};
    if (it->second.staged.empty()) return Failure{fmt::format("the update {} has not been downloaded", rid)};
    // Taken out under the lock, so of two concurrent calls only one gets the file and the other is
    // told it has not been downloaded. After a failed install the copy is gone too, and download()
    // must run again.
    staged = std::move(it->second.staged);
  }
  auto installed = replacement_.install(std::move(staged));
  if (!installed) {
    log::warn(kTarget, "update install failed", {log::field("error", installed.error())});
    return installed;
  }
  log::info(kTarget, "update installed", {log::field("executable", replacement_.executable())});
  return {};
}

// The mutex is free between the two steps. A failed download returns before install(), so a copy
// staged earlier is not installed in its place.
Result<void, std::string> Updater::download_and_install(std::int64_t rid, const DownloadEvents& events) {
  if (auto downloaded = download(rid, events); !downloaded) return downloaded;
  return install(rid);
}

}  // namespace velkarune::shell
