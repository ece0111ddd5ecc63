/*
 * Makes named log fields by turning each value into text. The text and path overloads end in the
 * string_view one, which marks the value as quoted; numbers and booleans stay unquoted, so the
 * text "7" and the number 7 look different in a line. A field owns its strings, so the caller's
 * buffers need not outlive the call.
 */
#include "core/log_record.h"

#include <fmt/format.h>

namespace velkarune::log {

Field field(std::string_view name, std::string_view value) {
  return {std::string(name), std::string(value), true};
}
// Without this overload a string literal would pick the bool one, as a pointer converts to bool
// more readily than to string_view. The pointer must not be null.
Field field(std::string_view name, const char* value) {
  return field(name, std::string_view(value));
}
Field field(std::string_view name, const std::string& value) {
  return field(name, std::string_view(value));
}
Field field(std::string_view name, const std::filesystem::path& value) {
  return field(name, value.string());
}
Field field(std::string_view name, bool value) {
  return {std::string(name), value ? "true" : "false", false};
}
Field field(std::string_view name, std::int64_t value) {
  return {std::string(name), std::to_string(value), false};
}
Field field(std::string_view name, std::uint64_t value) {
  return {std::string(name), std::to_string(value), false};
}
// Where std::int64_t is long, as on 64-bit Linux, long long is a separate type and would be
// ambiguous without its own overload.
Field field(std::string_view name, long long value) {
  return {std::string(name), std::to_string(value), false};
}
Field field(std::string_view name, unsigned long long value) {
  return {std::string(name), std::to_string(value), false};
}
Field field(std::string_view name, int value) {
  return {std::string(name), std::to_string(value), false};
}
Field field(std::string_view name, unsigned value) {
  return {std::string(name), std::to_string(value), false};
}
Field field(std::string_view name, double value) {
  // Gives the shortest text that reads back as the same number: 0.1 stays "0.1", where
  // std::to_string gives "0.100000".
  return {std::string(name), fmt::format("{}", value), false};
}

}  // namespace velkarune::log
