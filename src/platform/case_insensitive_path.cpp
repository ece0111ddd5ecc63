/*
 * Maps paths written in another letter case or slash style onto the spelling found on disk. Names
 * are compared through a folded form, and when several entries fold alike the smallest in byte
 * order wins, so the answer does not hang on the order a directory is read in. The free functions
 * ask the disk for each path; the resolver works from listings it keeps, which follow later
 * changes through note_created and note_removed.
 */
#include "platform/case_insensitive_path.h"

#include <string>
#include <vector>

#include <glib.h>

namespace velkarune::platform {

namespace {

// A key for comparison, not a name to write to disk. g_utf8_casefold needs valid UTF-8, hence the
// check; other names get A to Z lowered and keep their remaining bytes.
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

// Empty pieces are dropped, so "\a//b/" gives "a" and "b", and a leading separator does not make
// the path absolute.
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
  // symlink_status does not follow the entry, so a link with a missing target still counts as
  // existing.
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

std::filesystem::path resolve_ignoring_case(const std::filesystem::path& base,
                                            std::string_view relative) {
  std::filesystem::path out = base;
  bool matching = true;
  for (const auto& part : components(relative)) {
    if (matching && part != "." && part != "..") {
      if (auto found = find_entry_ignoring_case(out, part)) {
        out = *found;
        continue;
      }
      // With only "Data" on disk, "data/New/x" becomes "Data/New/x": nothing below a missing
      // folder can match, so lookups end here.
      matching = false;
    }
    out /= part;
  }
  return out;
}

void CaseInsensitiveResolver::Listing::add(const std::string& name) {
  names.insert(name);
  // Adding "Data" and then "DATA" leaves "DATA" as the spelling for their shared fold, since
  // capitals sort first.
  auto [it, inserted] = smallest_by_fold.try_emplace(folded(name), name);
  if (!inserted && name < it->second) it->second = name;
}

CaseInsensitiveResolver::Listing* CaseInsensitiveResolver::cached(
    const std::filesystem::path& folder) {
  auto it = folders_.find(folder.lexically_normal().string());
  return it == folders_.end() || !it->second ? nullptr : &*it->second;
}

CaseInsensitiveResolver::Listing* CaseInsensitiveResolver::listing(
    const std::filesystem::path& folder) {
  auto [it, inserted] = folders_.try_emplace(folder.lexically_normal().string());
  if (inserted) {
    std::error_code ec;
    std::filesystem::directory_iterator entries(folder, ec);
    if (!ec) {
      Listing read;
      for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
        read.add(entries->path().filename().string());
      }
      it->second = std::move(read);
    }
  }
  return it->second ? &*it->second : nullptr;
}

std::filesystem::path CaseInsensitiveResolver::resolve(const std::filesystem::path& base,
                                                       std::string_view relative) {
  std::filesystem::path out = base;
  bool matching = true;
  for (const auto& part : components(relative)) {
    if (matching && part != "." && part != "..") {
      if (Listing* found = listing(out)) {
        // The exact spelling goes before the folded one, as in find_entry_ignoring_case; otherwise
        // asking for "Data" beside "DATA" would give "DATA".
        if (found->names.count(part) != 0) {
          out /= part;
          continue;
        }
        if (auto it = found->smallest_by_fold.find(folded(part));
            it != found->smallest_by_fold.end()) {
          out /= it->second;
          continue;
        }
      }
      matching = false;
    }
    out /= part;
  }
  return out;
}

void CaseInsensitiveResolver::note_created(const std::filesystem::path& base,
                                           const std::filesystem::path& path) {
  const auto stop = base.lexically_normal();
  // For base "/g" and path "/g/a/b", "b" is added to the listing of "/g/a" and "a" to that of
  // "/g", where the walk stops.
  for (auto at = path.lexically_normal();
       at.has_relative_path() && at != stop && at.has_parent_path(); at = at.parent_path()) {
    const auto folder = at.parent_path();
    // A folder first listed after this creation reads it from the disk anyway.
    if (auto* known = cached(folder)) known->add(at.filename().string());
    if (folder == stop) break;
  }
}

void CaseInsensitiveResolver::note_removed(const std::filesystem::path& path) {
  const auto normal = path.lexically_normal();
  // A removed folder's own listing goes too, so one made later under that name is read afresh.
  folders_.erase(normal.string());
  auto* known = cached(normal.parent_path());
  if (!known) return;
  const std::string name = normal.filename().string();
  if (known->names.erase(name) == 0) return;
  // The folded entry again from the names left.
  const std::string fold = folded(name);
  known->smallest_by_fold.erase(fold);
  // Collected first because add inserts into the set this loop walks. After "DATA" goes, a
  // remaining "Data" becomes the spelling for the fold.
  std::vector<std::string> same;
  for (const auto& other : known->names) {
    if (folded(other) == fold) same.push_back(other);
  }
  for (const auto& other : same) known->add(other);
}

}  // namespace velkarune::platform
