#pragma once
// Names inside a game folder follow Windows rules: letter case does not matter. On Linux the game
// catalogue's "WoW.exe" and a manifest's "Wow.exe" must reach the same file, and "wtf/config.WTF"
// written by hand is the game's "WTF/Config.wtf". These helpers find the existing spelling; records
// keep the spelling they were given.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace velkarune::platform {

// True when the two names are equal after Unicode case folding (ASCII folding for names that are
// not valid UTF-8).
bool names_equal_ignoring_case(std::string_view a, std::string_view b);

// The entry of `folder` named `name`: the exact spelling when it exists, else the entry whose name
// equals it ignoring case (the smallest such name when several do); none when there is none or the
// folder cannot be listed.
std::optional<std::filesystem::path> find_entry_ignoring_case(const std::filesystem::path& folder,
                                                              std::string_view name);

// base joined with each component of `relative` (split at "/" and "\"), every component matched to
// an existing entry ignoring case; from the first component that does not exist on, the given
// spelling is kept (so the path can be created).
std::filesystem::path resolve_ignoring_case(const std::filesystem::path& base,
                                            std::string_view relative);

// resolve_ignoring_case for many paths below one folder, as when an archive of thousands of entries
// is unpacked: each folder is listed once and kept, so a path costs no listing of its own. The
// caller writes the folders it resolves into and reports what it creates or removes there; other
// writers' changes are not seen.
class CaseInsensitiveResolver {
 public:
  // The same answer as resolve_ignoring_case(base, relative) for the folders as last seen.
  std::filesystem::path resolve(const std::filesystem::path& base, std::string_view relative);
  // path and each missing folder above it, up to and excluding base, now exist.
  void note_created(const std::filesystem::path& base, const std::filesystem::path& path);
  void note_removed(const std::filesystem::path& path);

 private:
  struct Listing {
    std::unordered_set<std::string> names;
    std::unordered_map<std::string, std::string>
        smallest_by_fold;  // folded name -> smallest spelling
    void add(const std::string& name);
  };
  // The folder's listing, read at the first call; null when it cannot be listed.
  Listing* listing(const std::filesystem::path& folder);
  Listing* cached(const std::filesystem::path& folder);

  std::unordered_map<std::string, std::optional<Listing>> folders_;  // by lexically normal path
};

}  // namespace velkarune::platform
