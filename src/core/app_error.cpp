/*
 * Turns an AppError into a display text, a debugging text and the JSON object for the page, which
 * carries the display text as its message. Each switch names every kind and has no default, so a
 * compiler can warn when a new kind is left out; the return behind it covers a value outside the
 * enum.
 */
#include "core/app_error.h"
#include "core/app_error_internal.h"

#include <fmt/format.h>

namespace velkarune {

namespace {

// "network", "api", "storage", "invalid_input", "not_authenticated", "internal".
const char* app_error_code(const AppError& error) {
  switch (error.kind()) {
    case AppError::Kind::Network:
      return "network";
    case AppError::Kind::Api:
      return "api";
    case AppError::Kind::Storage:
      return "storage";
    case AppError::Kind::InvalidInput:
      return "invalid_input";
    case AppError::Kind::NotAuthenticated:
      return "not_authenticated";
    case AppError::Kind::Internal:
      return "internal";
  }
  return "internal";
}

}  // namespace

std::string app_error_display(const AppError& error) {
  switch (error.kind()) {
    case AppError::Kind::Network:
      return "network: " + error.text();
    case AppError::Kind::Api:
      return fmt::format("api error {}: {}", error.error_id(), error.text());
    case AppError::Kind::Storage:
      return "storage: " + error.text();
    case AppError::Kind::InvalidInput:
      return "invalid input: " + error.text();
    case AppError::Kind::NotAuthenticated:
      return "not authenticated";
    case AppError::Kind::Internal:
      return "internal: " + error.text();
  }
  return "internal: " + error.text();
}

std::string app_error_debug(const AppError& error) {
  // Dumping the text as a JSON string adds the quotes and escapes those inside it. The text must
  // be valid UTF-8, as dump() throws otherwise.
  const nlohmann::json quoted = error.text();
  switch (error.kind()) {
    case AppError::Kind::Network:
      return fmt::format("Network({})", quoted.dump());
    case AppError::Kind::Api:
      // Doubled braces are how fmt writes a literal brace.
      return fmt::format("Api {{ error_id: {}, error_msg: {} }}", error.error_id(), quoted.dump());
    case AppError::Kind::Storage:
      return fmt::format("Storage({})", quoted.dump());
    case AppError::Kind::InvalidInput:
      return fmt::format("InvalidInput({})", quoted.dump());
    case AppError::Kind::NotAuthenticated:
      return "NotAuthenticated";
    case AppError::Kind::Internal:
      return fmt::format("Internal({})", quoted.dump());
  }
  return "Internal";
}

nlohmann::ordered_json app_error_to_json(const AppError& error) {
  // ordered_json keeps the order of insertion; the plain json type would sort the keys and put
  // errorId before message.
  nlohmann::ordered_json out;
  out["code"] = app_error_code(error);
  out["message"] = app_error_display(error);
  if (error.kind() == AppError::Kind::Api) {
    out["errorId"] = error.error_id();
  } else {
    out["errorId"] = nullptr;
  }
  return out;
}

AppError network_error_from_http(std::string http_error_text) {
  return AppError::network(std::move(http_error_text));
}

AppError internal_error_from_json(std::string json_error_text) {
  // The display form puts the kind in front, so a text "x" is shown as "internal: json: x".
  return AppError::internal("json: " + json_error_text);
}

}  // namespace velkarune
