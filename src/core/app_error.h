#pragma once
// The one error type of the launcher's commands. Errors inside the back end travel as values and
// are turned into an AppError at the latest where a command answers; the page receives its JSON
// form.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace velkarune {

class AppError {
 public:
  // Declaration order is the variants' order.
  enum class Kind { Network, Api, Storage, InvalidInput, NotAuthenticated, Internal };

  static AppError network(std::string text) { return {Kind::Network, 0, std::move(text)}; }
  static AppError api(std::int64_t error_id, std::string error_msg) {
    return {Kind::Api, error_id, std::move(error_msg)};
  }
  static AppError storage(std::string text) { return {Kind::Storage, 0, std::move(text)}; }
  static AppError invalid_input(std::string text) {
    return {Kind::InvalidInput, 0, std::move(text)};
  }
  static AppError not_authenticated() { return {Kind::NotAuthenticated, 0, {}}; }
  static AppError internal(std::string text) { return {Kind::Internal, 0, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The payload text (error_msg for Api); empty for NotAuthenticated.
  const std::string& text() const { return text_; }
  // The service's error number; meaningful for Api only.
  std::int64_t error_id() const { return error_id_; }

  bool operator==(const AppError&) const = default;

 private:
  AppError(Kind kind, std::int64_t error_id, std::string text)
      : kind_(kind), error_id_(error_id), text_(std::move(text)) {}

  Kind kind_;
  std::int64_t error_id_;
  std::string text_;
};

// The display text, such as "api error 3: need_authenticator_code".
std::string app_error_display(const AppError& error);
// {"code", "message", "errorId"} in this order; errorId is null except for Api.
nlohmann::ordered_json app_error_to_json(const AppError& error);

// Network holding the HTTP client's own wording of its failure.
AppError network_error_from_http(std::string http_error_text);
// Internal holding "json: {}" with the JSON reader's or writer's text.
AppError internal_error_from_json(std::string json_error_text);

}  // namespace velkarune
