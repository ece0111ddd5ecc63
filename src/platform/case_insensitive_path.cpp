#include "platform/case_insensitive_path.h"

#include <string>
#include <vector>

#include <glib.h>

namespace velkarune::platform {

namespace {

std::string folded(std::string_view name) {
  if (g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
    gchar* fold = g_utf8_casefold(name.data(), static_cast<gssize>(name.size()));
    std::string out(fold);
    g_free(fold);
    return out;
  }
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string> components(std::string_view relative) {
  std::vector<std::string> out;
  std::string current;
  for (char c : relative) {
    if (c == '/' || c == '\\') {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace

bool names_equal_ignoring_case(std::string_view a, std::string_view b) {
  return a == b || folded(a) == folded(b);
}

std::optional<std::filesystem::path> find_entry_ignoring_case(const std::filesystem::path& folder,
                                                              std::string_view name) {
  std::error_code ec;
  const auto exact = folder / std::string(name);
  if (std::filesystem::exists(std::filesystem::symlink_status(exact, ec))) return exact;

  const std::string wanted = folded(name);
  std::optional<std::string> best;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (folded(entry) == wanted && (!best || entry < *best)) best = std::move(entry);
  }
  if (!best) return std::nullopt;
  return folder / *best;
}

std::filesystem::path resolve_ignoring_case(const std::filesystem::path& base, std::string_view relative) {
  std::filesystem::path out = base;
  bool matching = true;
  for (const auto& part : components(relative)) {
    if (matching && part != "." && part != "..") {
      if (auto found = find_entry_ignoring_case(out, part)) {
        out = *found;
        continue;
      }
      matching = false;
    }
    out /= part;
  }
  return out;
}

}  // namespace velkarune::platform
