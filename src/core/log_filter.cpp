/*
 * Decides which log events pass, by directives read from a comma-separated text. parse turns each
 * directive into a target prefix and a highest level, and one bad directive refuses the whole
 * text; from_override then falls back to the default filter. allows goes through the directives in
 * their order and lets the longest matching target decide.
 */
#include "core/log_filter.h"

#include <utility>

namespace velkarune::log {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Only the first text is folded, so the second must already be in lower case, as the level names
// below are.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// The highest level a directive lets pass: 0 for "off".
std::optional<int> parse_level(std::string_view text) {
  // The numbers from 1 to 5 equal the values of Level, which allows relies on when it compares the
  // two.
  static constexpr std::pair<std::string_view, int> kNames[] = {
      {"off", 0}, {"error", 1}, {"warn", 2}, {"info", 3}, {"debug", 4}, {"trace", 5}};
  for (const auto& [name, value] : kNames) {
    if (equals_ignoring_case(text, name)) return value;
  }
  return std::nullopt;
}

// A module path: identifiers joined by "::".
bool is_target(std::string_view text) {
  if (text.empty()) return false;
  // Counts the characters since the last "::", so that no identifier is empty. "a::b" passes,
  // while "::a", "a:b" and "a::" are refused.
  std::size_t segment = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') {
      if (segment == 0 || i + 1 >= text.size() || text[i + 1] != ':') return false;
      ++i;
      segment = 0;
      if (i + 1 >= text.size()) return false;
      continue;
    }
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '-';
    if (!word) return false;
    ++segment;
  }
  return true;
}

bool target_matches(std::string_view prefix, std::string_view target) {
  if (prefix.empty()) return true;
  if (target.size() < prefix.size() || target.substr(0, prefix.size()) != prefix) return false;
  // The prefix must end where an identifier ends: "app" matches "app" and "app::net" but not
  // "apple".
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  while (true) {
    std::size_t comma = text.find(',');
    // Without a comma the position is npos, and substr then takes all that is left. Empty parts
    // are skipped, so "info," means the same as "info".
    std::string_view part = trim(text.substr(0, comma));
    if (!part.empty()) {
      std::size_t equals = part.find('=');
      std::string_view target =
          equals == std::string_view::npos ? std::string_view() : trim(part.substr(0, equals));
      std::string_view level =
          equals == std::string_view::npos ? part : trim(part.substr(equals + 1));
      // Tests for the equals sign and not for an empty target, so "=debug" is refused while a bare
      // "debug" applies to every target.
      if (equals != std::string_view::npos && !is_target(target)) return std::nullopt;
      auto max_level = parse_level(level);
      if (!max_level) return std::nullopt;
      filter.directives_.push_back({std::string(target), *max_level});
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // A text of nothing but blanks and commas gives no filter; an empty one would block every event.
  if (filter.directives_.empty()) return std::nullopt;
  return filter;
}

Filter Filter::default_filter() {
  Filter filter;
  filter.directives_ = {{"", static_cast<int>(Level::Info)},
                        {std::string(kRootTarget), static_cast<int>(Level::Debug)}};
  return filter;
}

Filter Filter::from_override(const std::optional<std::string>& value) {
  if (value) {
    if (auto parsed = parse(*value)) return *parsed;
  }
  return default_filter();
}

bool Filter::allows(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& directive : directives_) {
    // Later directives win a tie, as a later word on the command line would.
    if (target_matches(directive.target, target) &&
        (!best || directive.target.size() >= best->target.size())) {
      best = &directive;
    }
  }
  // No match means no. An "off" directive has level 0, below Error at 1, so nothing passes it.
  return best && static_cast<int>(level) <= best->max_level;
}

}  // namespace velkarune::log
