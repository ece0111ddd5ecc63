/*
 * Collects machine facts by reading small system files whole and handing their text to parsers,
 * and by asking uname. The three parsers share one line splitter and pick out the keys they know,
 * ignoring the rest. A file that cannot be read is not reported as an error by the
 * LinuxSystemFacts methods: the caller gets zero counts, empty text or a fallback name.
 */
#include "platform/system_facts.h"
#include "platform/system_facts_internal.h"

#include <sys/utsname.h>

#include "platform/regular_file.h"

namespace velkarune::platform {

namespace {

// The result is a view into text and is valid only as long as text is.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Calls fn(key, value) for each "key<separator>value" line, both trimmed.
template <class F>
void for_each_pair(std::string_view text, char separator, F fn) {
  std::size_t at = 0;
  while (at < text.size()) {
    // A last line without a newline ends at the text's end, since min turns npos into the size.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // Only the first separator splits, so "NAME=a=b" gives the value "a=b".
    const auto split = line.find(separator);
    if (split == std::string_view::npos) continue;
    fn(trim(line.substr(0, split)), trim(line.substr(split + 1)));
  }
}

// os-release values are shell words: quoted in single or double quotes, backslash escapes inside
// double quotes.
std::string unquote(std::string_view value) {
  // The size check keeps a lone quote, which is both front and back, from counting as a quoted
  // pair.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // Skips the backslash and keeps the character after it, so a\"b becomes a"b; a backslash at
      // the very end stays.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  return std::string(value);
}

}  // namespace

Result<std::string, FileReadError> read_machine_id_file(const std::filesystem::path& path) {
  return read_regular_file(path);
}

ProcessorSummary parse_cpuinfo(std::string_view text) {
  ProcessorSummary summary;
  bool have_brand = false;
  for_each_pair(text, ':', [&](std::string_view key, std::string_view value) {
    if (key == "processor") ++summary.logical;
    // A flag and not an empty brand marks the first entry, so a blank first model name is not
    // replaced by a later one.
    if (key == "model name" && !have_brand) {
      summary.brand = std::string(value);
      have_brand = true;
    }
  });
  return summary;
}

MemorySummary parse_meminfo(std::string_view text) {
  MemorySummary summary;
  auto kib = [](std::string_view value) -> std::uint64_t {
    std::uint64_t number = 0;
    for (char c : value) {
      // Stops at the unit: "2048 kB" gives 2048 * 1024 = 2097152 bytes, and a value without
      // leading digits gives 0.
      if (c < '0' || c > '9') break;
      number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return number * 1024;
  };
  for_each_pair(text, ':', [&](std::string_view key, std::string_view value) {
    if (key == "MemTotal") summary.total = kib(value);
    if (key == "MemAvailable") summary.available = kib(value);
  });
  return summary;
}

OsRelease parse_os_release(std::string_view text) {
  OsRelease release;
  // Held back until all lines are read, because VERSION wins over VERSION_ID in whichever order
  // they come.
  std::string version_id;
  for_each_pair(text, '=', [&](std::string_view key, std::string_view value) {
    if (key == "NAME") release.name = unquote(value);
    if (key == "VERSION") release.version = unquote(value);
    if (key == "VERSION_ID") version_id = unquote(value);
  });
  if (release.name.empty()) release.name = "Linux";
  if (release.version.empty()) release.version = version_id;
  return release;
}

ProcessorSummary LinuxSystemFacts::processors() const {
  auto text = read_regular_file("/proc/cpuinfo");
  return text ? parse_cpuinfo(*text) : ProcessorSummary{};
}

MemorySummary LinuxSystemFacts::memory() const {
  auto text = read_regular_file("/proc/meminfo");
  return text ? parse_meminfo(*text) : MemorySummary{};
}

OsRelease LinuxSystemFacts::os_release() const {
  // The second file is read only when the first cannot be; their fields are not merged.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto text = read_regular_file(path)) return parse_os_release(*text);
  }
  return parse_os_release("");
}

std::optional<std::string> LinuxSystemFacts::kernel_release() const {
  struct utsname names {};
  if (::uname(&names) != 0) return std::nullopt;
  return std::string(names.release);
}

std::string LinuxSystemFacts::architecture() const {
  struct utsname names {};
  if (::uname(&names) != 0) return "x86_64";
  return names.machine;
}

}  // namespace velkarune::platform
