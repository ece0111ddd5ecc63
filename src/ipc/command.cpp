/*
 * Gives command bodies typed access to the arguments of one call by key. Each accessor fetches its
 * value through at(), then required() or optional() checks which alternative the variant holds. An
 * unknown key or a different alternative ends in wrong_access, which aborts. The accessors that
 * return references point into the Args object, so their results last only as long as it does.
 */
#include "ipc/command.h"

#include <cstdio>
#include <cstdlib>

namespace velkarune::ipc {
namespace {

// A body asked for a key its table row does not declare, or with another kind's accessor: a
// programming error that no call can cause, so it stops the process loudly.
[[noreturn]] void wrong_access(std::string_view key, const char* wanted) {
  // The precision bounds the print because a string_view need not end in a NUL.
  std::fprintf(stderr, "ipc: argument `%.*s` read as %s, which its command row does not declare\n",
               static_cast<int>(key.size()), key.data(), wanted);
  std::abort();
}

template <class T>
const T& required(const ArgValue& value, std::string_view key, const char* wanted) {
  if (const T* held = std::get_if<T>(&value)) return *held;
  wrong_access(key, wanted);
}

template <class T>
std::optional<T> optional(const ArgValue& value, std::string_view key, const char* wanted) {
  // Only monostate counts as no value: a number read through optional_text still aborts instead of
  // coming back empty.
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  return required<T>(value, key, wanted);
}

}  // namespace

const ArgValue& Args::at(std::string_view key) const {
  auto it = values_.find(key);
  // read_inputs puts an entry for each argument of the row, so an absent optional one is still
  // found here.
  if (it == values_.end()) wrong_access(key, "a declared argument");
  return it->second;
}

const std::string& Args::text(std::string_view key) const {
  return required<std::string>(at(key), key, "text");
}

std::uint32_t Args::u32(std::string_view key) const {
  return required<std::uint32_t>(at(key), key, "u32");
}

bool Args::boolean(std::string_view key) const { return required<bool>(at(key), key, "boolean"); }

std::optional<std::string> Args::optional_text(std::string_view key) const {
  return optional<std::string>(at(key), key, "optional text");
}

std::optional<std::uint32_t> Args::optional_u32(std::string_view key) const {
  return optional<std::uint32_t>(at(key), key, "optional u32");
}

std::optional<bool> Args::optional_boolean(std::string_view key) const {
  return optional<bool>(at(key), key, "optional boolean");
}

// A variant is held as plain text, so just the abort message differs from optional_text.
std::optional<std::string> Args::optional_variant(std::string_view key) const {
  return optional<std::string>(at(key), key, "optional variant");
}

const std::vector<std::string>& Args::texts(std::string_view key) const {
  return required<std::vector<std::string>>(at(key), key, "texts");
}

const Json& Args::json(std::string_view key) const { return required<Json>(at(key), key, "json"); }

}  // namespace velkarune::ipc
