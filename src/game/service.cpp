/*
 * Probes a game folder for its executable, version and language, and rewrites the language lines
 * of its configuration file. probe_install picks an executable in two passes, then asks
 * detect_wtf_language, which searches the files gathered by collect_wtf_files before the "Data"
 * subfolders. write_language_to_wtf checks the code, reads the old text, passes it through
 * rewrite_language_lines and replaces the file. Probing treats an unreadable entry as absent and
 * goes on, while writing stops at the first error, because going on could lose the player's
 * settings.
 */
#include "game/service.h"
#include "game/service_internal.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include "core/input_rules.h"
#include "core/logging.h"
#include "core/os_error.h"
#include "core/store.h"
#include "core/unicode.h"
#include "platform/beneath.h"
#include "platform/case_insensitive_path.h"
#include "platform/pe_version.h"
#include "platform/regular_file.h"

namespace velkarune::game {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "velkarune_launcher_lib::game::service";
// The first pass counts only executables against this limit, the second counts every entry.
constexpr std::size_t kCandidatesPerPass = 20;
// The order matters twice: detection tries the keys in this order within each file, and missing
// lines are appended in it.
constexpr std::string_view kLanguageKeys[] = {"locale", "installLocale", "textLocale",
                                              "audioLocale"};

// Leading white space is allowed. White space must follow the key, so "SET localeX" is no line of
// the key "locale".
bool is_language_line(std::string_view line, std::string_view key) {
  line = unicode::trim_start(line);
  if (!line.starts_with("SET ")) return false;
  line.remove_prefix(4);
  if (!line.starts_with(key)) return false;
  return unicode::white_space_at(line.substr(key.size())) > 0;
}

std::string language_line(std::string_view key, std::string_view language) {
  return fmt::format("SET {} \"{}\"", key, language);
}

// Only A to Z change. The bytes of a multi-byte UTF-8 character lie outside that range, so valid
// UTF-8 stays valid and the length stays the same.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A file name on Linux may be any bytes, while JSON text must be UTF-8, so invalid bytes are
// replaced. The result may then differ from the real name and must not be used to open the file.
// GLib allocates the text, hence the g_free.
std::string display_name(const fs::path& name) {
  const std::string raw = name.string();
  gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// is_directory follows a symbolic link, so the second test is what keeps links to folders out.
bool is_real_directory(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec) && !entry.is_symlink(ec);
}

// path keeps the exact bytes for opening the file; name is the UTF-8 form for reporting.
struct Candidate {
  fs::path path;
  std::string name;
};

// The entry as an executable candidate: not hidden, ending in ".exe" in any case.
std::optional<Candidate> as_candidate(const fs::directory_entry& entry) {
  auto name = display_name(entry.path().filename());
  if (name.starts_with(".")) return std::nullopt;
  // Lowered only for the suffix test; the candidate keeps the letter case of the folder's listing.
  const auto lower = lower_ascii(name);
  if (lower.size() < 4 || !lower.ends_with(".exe")) return std::nullopt;
  return Candidate{entry.path(), std::move(name)};
}

bool is_game_product(const platform::ExecutableInfo& info) {
  return lower_ascii(info.product_name).find("world of warcraft") != std::string::npos;
}

// Both sides need three readable numbers and later ones are ignored: "3.3.5.12340" matches
// "3.3.5", while an expected "3.3" matches nothing.
bool versions_match(std::string_view file_version, std::string_view expected) {
  auto have = parse_version_numbers(file_version);
  auto want = parse_version_numbers(expected);
  return have && want && have->size() == 3 && want->size() == 3 && *have == *want;
}

// Built once, on the first call, in the order of kLanguageKeys. RE2 objects can be neither copied
// nor moved, so the vector holds pointers. Each pattern captures the non-empty text between the
// quotes: SET locale "enUS" gives enUS.
const std::vector<std::unique_ptr<RE2>>& language_patterns() {
  static const auto patterns = [] {
    const std::string space = fmt::format("[{}]+", unicode::kWhiteSpaceClass);
    std::vector<std::unique_ptr<RE2>> out;
    for (auto key : kLanguageKeys) {
      out.push_back(std::make_unique<RE2>(fmt::format("SET{}{}{}\"([^\"]+)\"", space, key, space)));
    }
    return out;
  }();
  return patterns;
}

bool is_supported(const std::vector<std::string>& supported, std::string_view code) {
  for (const auto& s : supported) {
    if (s == code) return true;
  }
  return false;
}

}  // namespace

// An absent optional is written as null, so the four keys are present even for an empty result.
OrderedJson probe_result_json(const ProbeResult& result) {
  OrderedJson out = OrderedJson::object();
  out["executable"] = result.executable ? OrderedJson(*result.executable) : OrderedJson(nullptr);
  out["executable_version"] =
      result.executable_version ? OrderedJson(*result.executable_version) : OrderedJson(nullptr);
  out["version_matches"] = result.version_matches;
  out["language"] = result.language ? OrderedJson(*result.language) : OrderedJson(nullptr);
  return out;
}

// "3.3.5.12340" gives 3, 3, 5 and the fourth piece is never looked at. An empty piece, as in
// "3..5" or an empty text, gives none.
std::optional<std::vector<std::uint32_t>> parse_version_numbers(std::string_view text) {
  std::vector<std::uint32_t> out;
  std::size_t start = 0;
  for (int piece = 0; piece < 3; ++piece) {
    const std::size_t dot = text.find('.', start);
    std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    part = unicode::trim(part);
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Tested after each digit, so value is at most 4294967295 before the next step and at most
      // 42949672959 after it, far below the 64-bit limit.
      if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    out.push_back(static_cast<std::uint32_t>(value));
    // A shorter text is accepted: "3.3" gives two numbers, so a caller that needs three must check
    // the size.
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

ProbeResult probe_install(const fs::path& install_path, const std::vector<std::string>& supported,
                          std::string_view expected_version) {
  std::error_code ec;
  if (!fs::is_directory(install_path, ec)) return {};

  // chosen and chosen_info are set together, so a chosen candidate has its info when the result is
  // filled in.
  std::optional<Candidate> chosen;
  std::optional<platform::ExecutableInfo> chosen_info;
  bool matches = false;

  // First pass: up to 20 executables, the first game executable of the expected version wins.
  {
    std::size_t examined = 0;
    fs::directory_iterator it(install_path, ec);
    // A listing error ends the loop like the end of the folder; what was found before it still
    // counts.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (examined == kCandidatesPerPass) break;
      auto candidate = as_candidate(*it);
      if (!candidate) continue;
      // Counted before the file is read, so an executable with unreadable version data uses up one
      // of the 20 as well.
      ++examined;
      auto info = platform::read_executable_version(candidate->path);
      if (info && is_game_product(*info) && versions_match(info->file_version, expected_version)) {
        chosen = std::move(candidate);
        chosen_info = std::move(info);
        matches = true;
        break;
      }
    }
  }
  // Second pass: the first game executable among the first 20 entries of any kind.
  if (!chosen && fs::is_directory(install_path, ec)) {
    std::size_t examined = 0;
    fs::directory_iterator it(install_path, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      // Counted before the filter: the loop stops at the 21st entry even when none of the first 20
      // was an executable.
      if (examined++ == kCandidatesPerPass) break;
      auto candidate = as_candidate(*it);
      if (!candidate) continue;
      auto info = platform::read_executable_version(candidate->path);
      // The version is not compared again and matches stays false: 20 entries hold at most 20
      // executables, and the first pass has already examined those.
      if (info && is_game_product(*info)) {
        chosen = std::move(candidate);
        chosen_info = std::move(info);
        break;
      }
    }
  }
  if (!chosen) return {};

  ProbeResult result;
  result.executable = chosen->name;
  result.executable_version = chosen_info->file_version;
  result.version_matches = matches;
  result.language = detect_wtf_language(install_path, supported);
  return result;
}

std::vector<fs::path> collect_wtf_files(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // Linked folders are not entered, so a link back to a parent cannot make the recursion
    // endless.
    if (is_real_directory(*it)) {
      auto inner = collect_wtf_files(it->path());
      out.insert(out.end(), inner.begin(), inner.end());
    } else if (it->path().extension() == ".wtf") {
      out.push_back(it->path());
    }
  }
  return out;
}

std::optional<std::string> detect_wtf_language(const fs::path& folder,
                                               const std::vector<std::string>& supported) {
  std::error_code ec;
  if (auto wtf = platform::find_entry_ignoring_case(folder, "WTF");
      wtf && fs::is_directory(*wtf, ec)) {
    // The first supported code ends the search, so the listing order decides between files that
    // disagree.
    for (const auto& file : collect_wtf_files(*wtf)) {
      auto text = platform::read_regular_file(file);
      // RE2 matches UTF-8 text here, so a file that is unreadable or not valid UTF-8 is skipped
      // and the next one is tried.
      if (!text.ok() || !g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr))
        continue;
      // Key order outranks line order: a "locale" line at the end of a file wins over a
      // "textLocale" line at its start. Only the first match of each pattern is looked at; when
      // its code is not supported, the next key is tried.
      for (const auto& pattern : language_patterns()) {
        std::string code;
        if (RE2::PartialMatch(*text, *pattern, &code) && is_supported(supported, code)) {
          log::info(kTarget, "detected language from WTF",
                    {log::field("path", file.string()), log::field("lang", code)});
          return code;
        }
      }
    }
  }
  if (auto data = platform::find_entry_ignoring_case(folder, "Data")) {
    fs::directory_iterator it(*data, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (!is_real_directory(*it)) continue;
      auto name = it->path().filename().string();
      // The folder name must equal the code exactly, letter case included.
      if (is_supported(supported, name)) return name;
    }
  }
  return std::nullopt;
}

// Works in four steps: split into lines, replace the language lines in place, append the missing
// ones, join. With "enUS", the text SET locale "deDE" keeps its place as SET locale "enUS" and the
// other three keys follow it.
std::string rewrite_language_lines(std::string_view text, std::string_view language) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.emplace_back(text);
      break;
    }
    std::string_view line = text.substr(0, end);
    // Drops the carriage return of a Windows line ending, as the lines are joined with "\n" alone.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    text.remove_prefix(end + 1);
  }

  bool seen[std::size(kLanguageKeys)] = {};
  for (auto& line : lines) {
    for (std::size_t k = 0; k < std::size(kLanguageKeys); ++k) {
      if (is_language_line(line, kLanguageKeys[k])) {
        // The whole line is replaced, indentation included, and a key given twice has both lines
        // rewritten.
        line = language_line(kLanguageKeys[k], language);
        seen[k] = true;
        break;
      }
    }
  }
  for (std::size_t k = 0; k < std::size(kLanguageKeys); ++k) {
    // An empty text has no line to replace, so the result is just the four language lines.
    if (!seen[k]) lines.push_back(language_line(kLanguageKeys[k], language));
  }

  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  if (!out.ends_with('\n')) out += '\n';
  return out;
}

Result<void> write_language_to_wtf(const fs::path& folder, std::string_view language) {
  // The code goes between quotes on a line of its own: anything but a code could end that line
  // and set any client variable (the login server among them).
  if (!is_game_language_code(language)) {
    return AppError::invalid_input(
        fmt::format("\"{}\" is not a game language code such as enUS", excerpt(language)));
  }
  // An existing file or folder in another letter case, such as "wtf/config.wtf", is to be used as
  // it is, not joined by a second one.
  const fs::path config = platform::resolve_ignoring_case(folder, "WTF/Config.wtf");
  const fs::path relative = platform::relative_inside(folder, config).value_or("WTF/Config.wtf");
  // A game folder may be shared: a link planted on the way to the file would make the launcher
  // copy or overwrite a file of its own user's elsewhere. Nothing here follows one.
  auto refused_link = [&config] {
    return AppError::internal(
        fmt::format("write {}: a link is on the way, which the launcher does not follow ({})",
                    excerpt(config.string()), os_error_text(ELOOP)));
  };
  std::error_code ec;
  fs::create_directories(folder, ec);  // the player's own folder; absent only before an install
  // The steps below start from this open folder and not from its path, so they stay in the same
  // folder even if the path is changed meanwhile.
  auto root = platform::open_folder(folder);
  if (!root)
    return AppError::internal(
        fmt::format("open {}: {}", excerpt(folder.string()), os_error_text(root.error())));

  // Stays empty when there is no file yet, which makes the new file hold only the language lines.
  std::string old_text;
  mode_t mode = 0644;  // a new file's; an existing regular file keeps its own
  if (auto opened =
          platform::open_beneath(root->get(), relative, O_RDONLY | O_NONBLOCK | O_NOCTTY)) {
    // O_NONBLOCK above keeps the open from waiting on a named pipe without a writer, and O_NOCTTY
    // keeps a terminal device from becoming the controlling terminal.
    auto read = platform::read_regular_descriptor(opened->get());
    // Going on with an empty text would replace all the player's settings with four lines.
    if (!read.ok())
      return AppError::internal(
          fmt::format("read {}: {}", excerpt(config.string()), read.error().text));
    old_text = std::move(*read);
    struct stat st {};
    // Asked of the open descriptor, so the mode belongs to the very file that was read. The mask
    // drops the file type and keeps the permission bits.
    if (::fstat(opened->get(), &st) == 0) mode = st.st_mode & 07777;
  } else if (opened.error() == ELOOP) {
    return refused_link();
  } else if (opened.error() != ENOENT && opened.error() != ENOTDIR) {  // no file to read
    // A missing file or folder does not end here: the next step creates the folder or reports why
    // it cannot.
    return AppError::internal(
        fmt::format("read {}: {}", excerpt(config.string()), os_error_text(opened.error())));
  }

  auto wtf = platform::make_folders_beneath(root->get(), relative.parent_path());
  if (!wtf) {
    if (wtf.error() == ELOOP) return refused_link();
    return AppError::internal(fmt::format("create {}: {}", excerpt(config.parent_path().string()),
                                          os_error_text(wtf.error())));
  }
  // The rename puts a new file in place of the old one, so the old permission bits must be handed
  // over in mode.
  if (auto written = write_file_atomically_at(wtf->get(), config,
                                              rewrite_language_lines(old_text, language), mode);
      !written.ok()) {
    return AppError::internal(
        fmt::format("write {}: {}", excerpt(config.string()), written.error()));
  }
  log::info(kTarget, "wrote language to Config.wtf",
            {log::field("config_path", config.string()), log::field("language", language)});
  return {};
}

}  // namespace velkarune::game
