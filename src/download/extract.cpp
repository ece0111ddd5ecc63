/*
 * Unpacks a list of zip archives in an install folder, each into the folder that holds it, and
 * deletes an archive once all its entries are handled. The install folder is opened once, and
 * archives, folders and output files are opened relative to that descriptor. One name resolver
 * serves the whole run and is told of each creation and removal, so its cached listings keep
 * matching the disk. The first hard error ends the run and leaves that archive in place, while
 * missing archives and failed clean-up are only logged.
 */
#include "download/extract.h"
#include "download/extract_internal.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>

#include "core/logging.h"
#include "core/os_error.h"
#include "platform/beneath.h"
#include "platform/case_insensitive_path.h"

namespace velkarune::download {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::download::orchestrator";
constexpr std::string_view kControlSuffix = ".aria2";

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Gives libzip's wording for a code chosen here. The text is copied before the error is finalised,
// since that may free the string.
std::string zip_code_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Discarding closes the archive without writing anything back and also frees the source it was
// opened from.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// Owns one output descriptor. The destructor is the fallback for early returns and drops the
// result of closing; the success path calls close() to learn of it.
class OutputFile {
 public:
  explicit OutputFile(int fd) : fd_(fd) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The system's text of a failed write; empty on success.
  std::string write_all(const char* data, std::size_t size) {
    while (size > 0) {
      // A write may take fewer bytes than asked, so the loop advances by what was written and
      // repeats a call that a signal interrupted.
      const ssize_t written = ::write(fd_, data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        return last_os_error_text();
      }
      data += written;
      size -= static_cast<std::size_t>(written);
    }
    return {};
  }

  std::string close() {
    const int fd = fd_;
    // Cleared before closing, so the destructor cannot close the same number again after it may
    // have been given to another file.
    fd_ = -1;
    return ::close(fd) == 0 ? std::string() : last_os_error_text();
  }

 private:
  int fd_;
};

// A link entry made on a Unix system; it is never created as a link (nor as a file holding the
// link's target text).
bool is_link_entry(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  // Attributes that cannot be read count as "not a link".
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  // Unix archives keep the file mode in the upper 16 bits. For 0xA1FF0000 the shift gives 0xA1FF,
  // and masking with S_IFMT leaves 0xA000, which is S_IFLNK.
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Opens entry i for reading its decompressed bytes; only stored and deflate entries are read.
Result<Entry, std::string> open_entry(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0)
    return Failure{std::string(zip_strerror(archive))};
  // The method is compared only when libzip marks the field as valid; otherwise opening the entry
  // decides.
  if ((stat.valid & ZIP_STAT_COMP_METHOD) != 0 && stat.comp_method != ZIP_CM_STORE &&
      stat.comp_method != ZIP_CM_DEFLATE) {
    return Failure{zip_code_text(ZIP_ER_COMPNOTSUPP)};
  }
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
    return Failure{zip_code_text(ZIP_ER_ENCRNOTSUPP)};
  }
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (entry == nullptr) return Failure{std::string(zip_strerror(archive))};
  return Entry(entry);
}

// Writes the entry's bytes into the file name of the open folder (created or truncated, never
// through a link); the CRC-32 is checked by the reader when the last byte has been read. The error
// is the failing step's text.
Result<void, std::string> copy_entry(zip_file_t* entry, int folder, const std::string& name,
                                     bool& created) {
  // Tells the caller, also on failure, whether the file was opened: this picks the error's wording
  // and whether the resolver learns of the file.
  created = false;
  auto opened = platform::open_beneath(folder, name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!opened) return Failure{os_error_text(opened.error())};
  created = true;
  OutputFile file(opened->release());
  char buffer[kExtractBufferBytes];
  for (;;) {
    const zip_int64_t got = zip_fread(entry, buffer, sizeof buffer);
    // A checksum mismatch arrives here as a negative count, after the data itself has been
    // written.
    if (got < 0) return Failure{std::string(zip_file_strerror(entry))};
    if (got == 0) break;
    if (auto error = file.write_all(buffer, static_cast<std::size_t>(got)); !error.empty())
      return Failure{error};
  }
  // Closed explicitly because some file systems report a failed write only at this point.
  if (auto error = file.close(); !error.empty()) return Failure{error};
  return {};
}

// Where the install folder's own writes go: path's place below the open install folder.
struct InstallFolder {
  // The descriptor is borrowed: extract_zip keeps it open for as long as this struct is in use. A
  // target that cannot be expressed relative to the install folder is passed on unchanged.
  const fs::path& path;
  int fd;
  fs::path inside(const fs::path& target) const {
    return platform::relative_inside(path, target).value_or(target);
  }
};

// The matching names are collected before any is deleted, so the listing is not changed while it
// is read. By now the archive is unpacked, so a failed removal is logged and the loop goes on.
void remove_collision_leftovers(const fs::path& parent, int parent_fd,
                                const std::string& archive_name, std::uint32_t game_id,
                                platform::CaseInsensitiveResolver& names) {
  const auto leftovers = folder_entries_named(
      parent, [&](std::string_view name) { return is_collision_leftover(name, archive_name); });
  for (const auto& leftover : leftovers) {
    if (::unlinkat(parent_fd, leftover.filename().c_str(), 0) != 0) {
      log::warn(kTarget,
                fmt::format("post-extract cleanup: could not remove collision leftover: {}",
                            last_os_error_text()),
                {log::field("game_id", game_id), log::field("p", leftover)});
    } else {
      names.note_removed(leftover);
      log::info(kTarget, "post-extract: removed collision leftover",
                {log::field("game_id", game_id), log::field("p", leftover)});
    }
  }
}

// Names are matched to existing ones through `names`, which lists each folder once: an archive of
// thousands of entries must not list its folder again for every entry. Every folder and file is
// made beneath the install folder without following a link.
EngineResult<void> extract_entries(zip_t* archive, const fs::path& parent,
                                   const InstallFolder& install, std::uint32_t game_id,
                                   platform::CaseInsensitiveResolver& names) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  // The folder the last file went into: entries come grouped by folder.
  fs::path open_folder_path;
  // Kept open between entries: a/1, a/2, b/3 opens a once, then b. Returning to an earlier folder
  // opens it again.
  platform::FileDescriptor open_folder;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // Opened before its name is checked, so an unsupported or damaged entry fails the archive even
    // if its name would have been skipped.
    auto entry = open_entry(archive, index);
    if (!entry) return EngineError::internal(fmt::format("zip entry {}: {}", i, entry.error()));

    // Asks for the stored bytes without conversion, so the name checked below is the same one that
    // is resolved and created.
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    const std::string name = raw != nullptr ? raw : "";
    if (!zip_entry_name_is_enclosed(name) || is_link_entry(archive, index)) {
      log::warn(kTarget, "skipping zip entry with bad path",
                {log::field("game_id", game_id), log::field("name", name)});
      continue;
    }
    const fs::path target = names.resolve(parent, name);
    // A trailing separator of either kind marks a folder entry, which has no bytes to copy.
    if (!name.empty() && is_separator(name.back())) {
      auto made = platform::make_folders_beneath(install.fd, install.inside(target));
      if (!made)
        return EngineError::internal(
            fmt::format("mkdir {}: {}", target.string(), os_error_text(made.error())));
      names.note_created(parent, target);
      continue;
    }
    const fs::path folder = target.parent_path();
    if (!open_folder.get() || folder != open_folder_path) {
      open_folder = platform::FileDescriptor();
      auto made = platform::make_folders_beneath(install.fd, install.inside(folder));
      if (!made)
        return EngineError::internal(
            fmt::format("mkdir {}: {}", folder.string(), os_error_text(made.error())));
      names.note_created(parent, folder);
      open_folder = std::move(*made);
      open_folder_path = folder;
    }
    bool created = false;
    auto copied = copy_entry(entry->get(), open_folder.get(), target.filename().string(), created);
    // Noted before the error check because the file exists on disk even when copying its bytes
    // failed.
    if (created) names.note_created(parent, target);
    if (!copied) {
      return EngineError::internal(
          fmt::format("{} {}: {}", created ? "copy" : "create", target.string(), copied.error()));
    }
  }
  return {};
}

// Opens the archive and its folder, unpacks, then removes the archive, its control file and its
// numbered leftovers. Removal comes last, so an error on the way leaves the archive there for
// another attempt.
EngineResult<void> extract_one(const InstallFolder& install, const std::string& listed,
                               std::uint32_t game_id, platform::CaseInsensitiveResolver& names) {
  const fs::path zip_path = names.resolve(install.path, listed);
  const fs::path relative = install.inside(zip_path);
  auto zip_fd = platform::open_beneath(install.fd, relative, O_RDONLY);
  // A missing archive is not an error. Since archives are deleted after unpacking, running the
  // same list again passes over those already done.
  if (!zip_fd && (zip_fd.error() == ENOENT || zip_fd.error() == ENOTDIR)) {
    log::warn(kTarget, "zip not found, skipping",
              {log::field("game_id", game_id), log::field("zip_path", zip_path)});
    return {};
  }
  if (!zip_fd)
    return EngineError::internal(
        fmt::format("open {}: {}", zip_path.string(), os_error_text(zip_fd.error())));
  const fs::path parent = zip_path.has_parent_path() ? zip_path.parent_path() : install.path;
  // Held until the end so that the archive and its companions are removed by name from this very
  // folder.
  auto parent_fd =
      platform::open_beneath(install.fd, relative.parent_path(), O_RDONLY | O_DIRECTORY);
  if (!parent_fd)
    return EngineError::internal(
        fmt::format("open {}: {}", parent.string(), os_error_text(parent_fd.error())));
  log::info(kTarget, "extracting zip",
            {log::field("game_id", game_id), log::field("zip_path", zip_path),
             log::field("parent", parent)});

  std::FILE* stream = ::fdopen(zip_fd->get(), "rb");
  if (stream == nullptr)
    return EngineError::internal(
        fmt::format("open {}: {}", zip_path.string(), last_os_error_text()));
  // fdopen takes the descriptor over only on success. Without the release it would be closed
  // twice, once by the stream and once by zip_fd.
  zip_fd->release();  // the stream has it now
  zip_error_t error;
  zip_error_init(&error);
  // The source owns the stream from here on and closes it when freed.
  zip_source_t* source = zip_source_filep_create(stream, 0, -1, &error);
  if (source == nullptr) {
    // A failed creation leaves the stream with the caller, so it is closed here.
    std::fclose(stream);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return EngineError::internal(fmt::format("read {}: {}", zip_path.string(), text));
  }
  Archive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    // Opening takes the source over only on success. On failure it is still ours, and freeing it
    // closes the stream too.
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return EngineError::internal(fmt::format("read {}: {}", zip_path.string(), text));
  }
  zip_error_fini(&error);

  if (auto extracted = extract_entries(archive.get(), parent, install, game_id, names); !extracted)
    return extracted;
  // Closes the archive and its stream before the file is unlinked.
  archive.reset();

  const std::string archive_name = zip_path.filename().string();
  if (::unlinkat(parent_fd->get(), archive_name.c_str(), 0) != 0) {
    log::warn(
        kTarget,
        fmt::format("post-extract cleanup: could not remove archive: {}", last_os_error_text()),
        {log::field("game_id", game_id), log::field("zip_path", zip_path)});
  } else {
    names.note_removed(zip_path);
    log::info(kTarget, "post-extract: removed archive",
              {log::field("game_id", game_id), log::field("zip_path", zip_path)});
  }
  const fs::path control = names.resolve(parent, archive_name + std::string(kControlSuffix));
  // A failure is not logged, since there may simply be no control file.
  if (::unlinkat(parent_fd->get(), control.filename().c_str(), 0) == 0) names.note_removed(control);
  if (!archive_name.empty())
    remove_collision_leftovers(parent, parent_fd->get(), archive_name, game_id, names);
  return {};
}

}  // namespace

// Errors are not reported: a folder that cannot be opened gives an empty list, and an error
// part-way ends the list with what was found so far.
std::vector<fs::path> folder_entries_named(const fs::path& folder,
                                           const std::function<bool(std::string_view)>& matches) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (matches(it->path().filename().string())) found.push_back(it->path());
  }
  return found;
}

// Follows the depth part by part, with both slashes as separators, and refuses a name as soon as
// it climbs above its start. "a/../b" goes 1, 0, 1 and passes; "a/../../b" goes 1, 0, -1 and
// fails. Empty parts and "." leave the depth alone.
bool zip_entry_name_is_enclosed(std::string_view name) {
  // C functions would stop at the NUL and use a shorter name than the one checked here.
  if (name.find('\0') != std::string_view::npos) return false;
  // Drive ("C:x", "C:\x"), UNC and device prefixes ("\\server\share", "\\?\C:"), and a root.
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return false;
  if (!name.empty() && is_separator(name[0])) return false;
  int depth = 0;
  std::size_t start = 0;
  // With <= a name ending in a separator yields one last empty part, and the step past the end
  // then stops the loop.
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

// Matches the archive's name, a dot and digits, with any number of control suffixes after them.
// For "pack.zip", both "pack.zip.1" and "pack.zip.1.aria2" match. "pack.zip.aria2" does not,
// because "aria2" without its dot is not stripped and is not a number.
bool is_collision_leftover(std::string_view entry_name, std::string_view archive_name) {
  // Requires at least one character after the dot, which also keeps the indexing below in range.
  if (archive_name.empty() || entry_name.size() <= archive_name.size() + 1) return false;
  if (!platform::names_equal_ignoring_case(entry_name.substr(0, archive_name.size()), archive_name))
    return false;
  if (entry_name[archive_name.size()] != '.') return false;
  std::string_view suffix = entry_name.substr(archive_name.size() + 1);
  while (suffix.size() >= kControlSuffix.size() &&
         suffix.substr(suffix.size() - kControlSuffix.size()) == kControlSuffix) {
    suffix.remove_suffix(kControlSuffix.size());
  }
  // Reached by a name such as "pack.zip..aria2", where stripping leaves no digits.
  if (suffix.empty()) return false;
  for (char c : suffix) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

EngineResult<void> extract_zip(const fs::path& install_path,
                               const std::vector<std::string>& zip_files, std::uint32_t game_id) {
  if (zip_files.empty()) return {};
  auto root = platform::open_folder(install_path);
  // Without an install folder no archive can exist, so each is logged as missing and the call
  // succeeds, as for a single missing archive.
  if (!root && root.error() == ENOENT) {
    for (const auto& listed : zip_files) {
      log::warn(kTarget, "zip not found, skipping",
                {log::field("game_id", game_id), log::field("zip_path", install_path / listed)});
    }
    return {};
  }
  if (!root)
    return EngineError::internal(
        fmt::format("open {}: {}", install_path.string(), os_error_text(root.error())));
  // Borrows root's descriptor, so root must outlive the loop.
  const InstallFolder install{install_path, root->get()};
  // Shared by all archives, so folders listed for one need not be listed again for the next.
  platform::CaseInsensitiveResolver names;
  for (const auto& listed : zip_files) {
    if (auto extracted = extract_one(install, listed, game_id, names); !extracted) return extracted;
  }
  return {};
}

}  // namespace velkarune::download
