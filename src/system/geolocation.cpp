/*
 * Looks up a country code over HTTP at most once per cell and shares the result among its callers.
 * The first detect_country call on a cell claims the lookup; later ones return the stored value or
 * park a resume function in the cell's state. When look_up returns, the first caller stores the
 * code or kUnknownCountry under the mutex, then resumes the parked callers outside it.
 * cached_geo_is_ru reads the same cell without waiting, so it answers false until a value is
 * there.
 */
#include "system/geolocation.h"
#include "system/geolocation_internal.h"

#include <functional>

#include <fmt/format.h>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "api/http_client.h"
#include "config.h"
#include "core/backslash_escape.h"
#include "core/json.h"
#include "core/logging.h"
#include "ipc/dispatcher.h"

namespace velkarune::system {

namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::system::geolocation";
constexpr std::string_view kServiceName = "ipapi";
constexpr auto kLookupTimeout = std::chrono::seconds(10);
constexpr const char* kUserAgent = "Velkarune/2.0";
// A two-letter code with a line break fits many times over; a longer reply is not a code.
constexpr std::size_t kMaxBodyBytes = 64;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// A bounded excerpt of outside bytes for a log line: printable ASCII kept, quotes, backslashes and
// everything else escaped (\n, \xNN).
std::string escaped_excerpt(std::string_view bytes) {
  return backslash_escaped(bytes.substr(0, kMaxBodyBytes),
                           {.backslashed = "\"", .unprintable_as_hex = true});
}

struct LookupFailure {
  std::string text;
};

// The country code, or the failure text.
Task<Result<std::string, LookupFailure>> look_up(Runtime& runtime, std::string endpoint) {
  auto client =
      api::make_curl_http_client(runtime, {.timeout = kLookupTimeout, .user_agent = kUserAgent});
  if (!client) co_return LookupFailure{"client build: " + client.error()};

  api::HttpRequest request;
  request.url = std::move(endpoint);
  request.max_body_bytes = kMaxBodyBytes;
  auto reply = co_await (*client)->send(std::move(request));
  if (!reply) {
    const char* step =
        reply.error().stage == api::HttpError::Stage::Body ? "body read: " : "request: ";
    co_return LookupFailure{step + reply.error().text};
  }
  const std::string cut = reply->truncated ? fmt::format(" (cut at {} bytes)", kMaxBodyBytes) : "";
  if (reply->status < 200 || reply->status > 299) {
    co_return LookupFailure{fmt::format("HTTP {}: {}{}", api::status_with_reason(reply->status),
                                        escaped_excerpt(reply->body), cut)};
  }
  const std::string_view code = trim(reply->body);
  // A cut reply is refused even when it looks right: "RU" followed by a long run of blanks would
  // trim to two letters although the rest was not read. "RU\n" passes, as trim leaves two letters;
  // their case is kept as sent.
  if (reply->truncated || code.size() != 2 || !is_ascii_letter(code[0]) ||
      !is_ascii_letter(code[1])) {
    co_return LookupFailure{
        fmt::format("invalid country code: \"{}\"{}", escaped_excerpt(code), cut)};
  }
  co_return std::string(code);
}

}  // namespace

// The mutex guards the other fields. started goes from false to true once and marks the lookup as
// claimed; value is set later, so started without a value means that the lookup is still running.
struct CountryCell::State {
  mutable std::mutex mutex;
  bool started = false;
  std::optional<std::string> value;
  std::vector<std::function<void()>> waiters;  // resume one suspended caller each
};

CountryCell::CountryCell() : state_(std::make_unique<State>()) {}
CountryCell::~CountryCell() = default;

std::optional<std::string> CountryCell::get() const {
  std::lock_guard lock(state_->mutex);
  return state_->value;
}

CountryCell& process_country_cell() {
  // Never destroyed: waiters still parked at exit hold handlers of runtimes that are gone by the
  // time static objects are destroyed.
  static CountryCell* cell = new CountryCell;
  return *cell;
}

Task<std::string> detect_country(CountryCell& cell, Runtime& runtime, std::string endpoint) {
  CountryCell::State& state = *cell.state_;
  bool run_lookup = false;
  {
    std::lock_guard lock(state.mutex);
    if (state.value) co_return *state.value;
    // Claimed under the same lock as the check above, so of two simultaneous first callers just
    // one gets run_lookup. The lock ends with this block and is not held across the co_awaits
    // below.
    if (!state.started) state.started = run_lookup = true;
  }

  if (!run_lookup) {
    // Suspend until the running lookup sets the cell.
    auto resume_on = co_await asio::this_coro::executor;
    // Named, not a temporary of the co_await: it captures the executor by value (see runtime.h).
    auto park = [&state, resume_on](auto handler) {
      // std::function needs a copyable callable, but the completion handler is move-only; the
      // shared pointer makes the waiter copyable.
      auto shared = std::make_shared<decltype(handler)>(std::move(handler));
      std::lock_guard lock(state.mutex);
      // The lookup may have finished between the first check and this lock. Without this second
      // look the handler would join a list that was already emptied, and nothing would resume it.
      if (state.value) {
        asio::post(resume_on, std::move(*shared));
      } else {
        state.waiters.push_back([shared, resume_on] { asio::post(resume_on, std::move(*shared)); });
      }
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(std::move(park),
                                                                         asio::use_awaitable);
    std::lock_guard lock(state.mutex);
    co_return *state.value;
  }

  auto found = co_await look_up(runtime, std::move(endpoint));
  std::string value;
  if (found) {
    value = std::move(*found);
    log::info(kTarget, "geolocation: detected country = " + value);
  } else {
    log::warn(kTarget,
              fmt::format("geolocation: {} lookup failed: {}", kServiceName, found.error().text));
    value = std::string(kUnknownCountry);
  }
  std::vector<std::function<void()>> waiters;
  {
    // Value and list change under one lock: a caller that parks before it is in the swapped list,
    // and one that comes after it sees the value. The resume functions run after the unlock.
    std::lock_guard lock(state.mutex);
    state.value = value;
    waiters.swap(state.waiters);
  }
  for (auto& resume : waiters) resume();
  co_return value;
}

Task<std::string> detect_country(App& app) {
  co_return co_await detect_country(process_country_cell(), app.runtime,
                                    country_endpoint(app.config.geo_url));
}

// An empty optional compares unequal to "RU", so an unset cell gives false, as do "ru" and
// "UNKNOWN".
bool cached_geo_is_ru(const CountryCell& cell) { return cell.get() == "RU"; }
bool cached_geo_is_ru() { return cached_geo_is_ru(process_country_cell()); }

// Trailing slashes are dropped first, so a base ending in "geo//" gives "geo/country_code".
std::string country_endpoint(std::string_view geo_url) {
  while (!geo_url.empty() && geo_url.back() == '/') geo_url.remove_suffix(1);
  return std::string(geo_url) + "/country_code";
}

namespace {

// Body of get_geolocation_is_russian.
OrderedJson get_geolocation_is_russian() { return cached_geo_is_ru(); }

}  // namespace

void register_country_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.set_main_body("get_geolocation_is_russian",
                           [](const ipc::CommandContext&, const ipc::Args&) {
                             return ipc::CommandResult(get_geolocation_is_russian());
                           });
}

}  // namespace velkarune::system
