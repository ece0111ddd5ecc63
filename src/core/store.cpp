/*
 * Keeps JSON objects in memory and saves them so that a reader of the path finds either the old
 * content or the complete new one. StoreRegistry hands out one StoreFile per name, whose mutex
 * guards the parsed data_ and the kept_ texts. Its set and remove change memory only; the disk
 * follows on save. Each write goes to a new temporary in the target's folder, is synced, and is
 * then renamed over the target.
 */
#include "core/store.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/input_rules.h"
#include "core/logging.h"
#include "core/os_error.h"
#include "core/paths.h"

namespace velkarune {

namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::core::store";

// Sixteen characters for a four-digit year, with no colons or spaces, so the stamp can end a file
// name.
std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
  return buffer;
}

// write may take fewer bytes than asked or be interrupted by a signal, so the loop drops what was
// taken and repeats until nothing is left.
Result<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Failure{last_os_error_text()};
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// The longest entry name the usual file systems hold (NAME_MAX).
constexpr std::size_t kLongestName = 255;

// Room a library that writes the temporary through its own one beside it adds (libzip: ".XXXXXX").
constexpr std::size_t kLibraryRoom = 8;

// ".<name>.<pid>-<n>.tmp", the name cut (at a character's start) so that the whole, and a
// library's own temporary beside it, still fit a folder entry when the name is near the limit.
std::string temporary_name(std::string_view name, unsigned number) {
  // With pid 4242 and number 7 the suffix ".4242-7.tmp" has 11 bytes, which leaves 255 - 1 - 11 -
  // 8 = 235 for the name; the 1 is the leading dot.
  const std::string suffix = fmt::format(".{}-{}.tmp", ::getpid(), number);
  const std::size_t room = kLongestName - 1 - suffix.size() - kLibraryRoom;
  if (name.size() > room) {
    name = name.substr(0, room);
    // The cut may fall inside a UTF-8 character: its trailing bytes (10xxxxxx) go first, then its
    // lead byte. A multi-byte character that ends exactly at the cut is dropped too.
    while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
      name.remove_suffix(1);
    if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0) name.remove_suffix(1);
  }
  return "." + std::string(name) + suffix;
}

// A new, empty 0600 file beside path, made in the open folder under a name nobody else uses (a
// leftover of an earlier process with the same id takes the next number); never through a link.
struct Temporary {
  std::string name;
  // Nothing closes this on destruction: the holder must close it or pass it to put_in_place.
  int fd = -1;
};

Result<Temporary, std::string> make_temporary(int folder_fd, const fs::path& folder,
                                              const fs::path& path) {
  // Shared by all threads, so two writers of the same path ask for different names.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0;; ++attempt) {
    std::string name = temporary_name(path.filename().string(), counter++);
    const int fd = ::openat(folder_fd, name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return Temporary{std::move(name), fd};
    // Only a taken name is worth another try; the loop gives up when the 101st is taken as well.
    if (errno != EEXIST || attempt >= 100) {
      return Failure{
          fmt::format("create {}: {}", excerpt((folder / name).string()), last_os_error_text())};
    }
  }
}

// Syncs the temporary through fd (closing it), renames it over path and syncs the folder.
Result<void, std::string> put_in_place(int folder_fd, const fs::path& folder,
                                       const std::string& temporary, int fd, const fs::path& path) {
  const fs::path temp = folder / temporary;
  // Synced before the rename: otherwise a crash could leave path naming a file whose bytes never
  // reached the disk.
  const bool synced = ::fsync(fd) == 0;
  const std::string sync_error = synced ? "" : last_os_error_text();
  ::close(fd);
  if (!synced) return Failure{fmt::format("sync {}: {}", temp.string(), sync_error)};
  // When the sync or the rename fails, the temporary stays in the folder and the caller has to
  // unlink it.
  if (::renameat(folder_fd, temporary.c_str(), folder_fd, path.filename().c_str()) != 0) {
    return Failure{
        fmt::format("rename {} to {}: {}", temp.string(), path.string(), last_os_error_text())};
  }
  // The rename is durable only once the folder's entry is on disk.
  ::fsync(folder_fd);
  return {};
}

// On success the caller owns the descriptor. folder is set on failure too, to "." when path is a
// bare name.
Result<int, std::string> open_folder_of(const fs::path& path, fs::path& folder) {
  folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const std::string text = last_os_error_text();
    return Failure{fmt::format(
        "create {}: {}", excerpt((folder / temporary_name(path.filename().string(), 0)).string()),
        text)};
  }
  return fd;
}

// Hands the bytes of a file on in pieces, as they are made.
using PieceSink = std::function<void(std::string_view)>;

// The bytes that produce hands on as path's new content, written through the temporary's own
// descriptor and given mode; after the first failed write the rest is dropped and that failure
// is the answer.
Result<void, std::string> write_pieces_at(int folder_fd, const fs::path& folder,
                                          const fs::path& path, mode_t mode,
                                          const std::function<void(const PieceSink&)>& produce) {
  if (!path.has_filename())
    return Failure{fmt::format("create {}: {}", excerpt(path.string()), os_error_text(ENOENT))};
  auto temporary = make_temporary(folder_fd, folder, path);
  if (!temporary) return Failure{temporary.error()};
  const fs::path temp = folder / temporary->name;
  // Usable only until put_in_place is called, which closes the descriptor itself; after that a
  // failure just unlinks.
  auto fail = [&](std::string text) -> Result<void, std::string> {
    ::close(temporary->fd);
    ::unlinkat(folder_fd, temporary->name.c_str(), 0);
    return Failure{std::move(text)};
  };
  Result<void, std::string> written;
  produce([&](std::string_view piece) {
    if (written.ok()) written = write_all(temporary->fd, piece);
  });
  if (!written.ok()) return fail(fmt::format("write {}: {}", temp.string(), written.error()));
  // The umask does not apply to fchmod, so the file gets exactly this mode, and only once its
  // content is complete.
  if (::fchmod(temporary->fd, mode) != 0)
    return fail(fmt::format("write {}: {}", temp.string(), last_os_error_text()));
  auto placed = put_in_place(folder_fd, folder, temporary->name, temporary->fd, path);
  if (!placed) ::unlinkat(folder_fd, temporary->name.c_str(), 0);
  return placed;
}

}  // namespace

// For writers that need a path instead of handing over bytes. The folder must exist already. fill
// gets the path of an empty temporary on which no descriptor is open any more; if it fails, its
// text is returned and path stays untouched. No mode is set afterwards, so the file keeps the one
// fill left it with.
Result<void, std::string> replace_file_atomically(
    const std::filesystem::path& path,
    const std::function<Result<void, std::string>(const std::filesystem::path& temporary)>& fill) {
  if (!path.has_filename())
    return Failure{fmt::format("create {}: {}", excerpt(path.string()), os_error_text(ENOENT))};
  fs::path folder;
  auto folder_fd = open_folder_of(path, folder);
  if (!folder_fd) return Failure{folder_fd.error()};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{*folder_fd};

  auto temporary = make_temporary(*folder_fd, folder, path);
  if (!temporary) return Failure{temporary.error()};
  ::close(temporary->fd);
  const fs::path temp = folder / temporary->name;
  auto fail = [&](std::string text) -> Result<void, std::string> {
    ::unlinkat(*folder_fd, temporary->name.c_str(), 0);
    return Failure{std::move(text)};
  };

  if (auto filled = fill(temp); !filled.ok()) return fail(filled.error());
  // Opened anew: the filler may have replaced the temporary file by its own rename. Never
  // through a link put in its place.
  const int fd = ::openat(*folder_fd, temporary->name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("sync {}: {}", temp.string(), last_os_error_text()));
  struct stat st {};
  // A folder, pipe or device found under the temporary's name is refused instead of being renamed
  // over path.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(fmt::format("sync {}: {}", temp.string(), os_error_text(EINVAL)));
  }
  auto placed = put_in_place(*folder_fd, folder, temporary->name, fd, path);
  if (!placed) return fail(placed.error());
  return {};
}

// folder_fd must be open on path's parent folder: the files are created and renamed relative to
// it, and the folder part of path serves only the error texts. The caller keeps the descriptor.
Result<void, std::string> write_file_atomically_at(int folder_fd, const std::filesystem::path& path,
                                                   std::string_view bytes, mode_t mode) {
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  return write_pieces_at(folder_fd, folder, path, mode,
                         [bytes](const PieceSink& sink) { sink(bytes); });
}

namespace {

// write_pieces_at in path's folder, made private first (0700) when missing; the file is 0600.
Result<void, std::string> write_pieces_atomically(
    const std::filesystem::path& path, const std::function<void(const PieceSink&)>& produce) {
  // Empty for a bare file name: no folder is created then, and open_folder_of falls back to ".".
  const auto folder = path.parent_path();
  if (std::error_code ec = create_private_directories(folder); ec) {
    return Failure{fmt::format("create folder {}: {}", folder.string(), os_error_text(ec))};
  }
  fs::path opened;
  auto folder_fd = open_folder_of(path, opened);
  if (!folder_fd) return Failure{folder_fd.error()};
  auto written = write_pieces_at(*folder_fd, opened, path, 0600, produce);
  ::close(*folder_fd);
  return written;
}

// The serializer's output handed on in pieces of about 64 KiB.
class PieceOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  // The sink is held by reference and must outlive this object.
  explicit PieceOutput(const PieceSink& sink) : sink_(sink) { buffer_.reserve(2 * kPiece); }
  void write_character(char c) override {
    buffer_ += c;
    // A piece is everything buffered so far: 65,000 bytes followed by a write of 1,000 go out as
    // one piece of 66,000.
    if (buffer_.size() >= kPiece) flush();
  }
  void write_characters(const char* text, std::size_t length) override {
    buffer_.append(text, length);
    if (buffer_.size() >= kPiece) flush();
  }
  // Must be called after the last write: no destructor does it, and the tail of up to 65,535 bytes
  // would be missing from the file.
  void flush() {
    if (!buffer_.empty()) sink_(buffer_);
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kPiece = 64 * 1024;
  const PieceSink& sink_;
  std::string buffer_;
};

}  // namespace

Result<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                std::string_view bytes) {
  return write_pieces_atomically(path, [bytes](const PieceSink& sink) { sink(bytes); });
}

// A missing file gives an empty store, and nothing is created until a save. A file that cannot be
// opened, does not parse or has no object at its top level is renamed aside and an empty store
// takes its place. If that rename fails the load fails too, so no later save can overwrite the
// unreadable file.
Result<std::shared_ptr<StoreFile>, std::string> StoreFile::load(std::filesystem::path path) {
  std::error_code ec;
  // Looks at a link itself, so a dangling link counts as existing and is moved aside when it
  // cannot be opened, not taken for a missing store.
  auto status = std::filesystem::symlink_status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Failure{fmt::format("inspect {}: {}", path.string(), os_error_text(ec))};
  }
  if (!std::filesystem::exists(status)) {
    return std::shared_ptr<StoreFile>(new StoreFile(std::move(path), Json::object()));
  }

  std::string problem;
  Json data;
  KeptValues kept;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problem = fmt::format("cannot open: {}", last_os_error_text());
  } else {
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    auto parsed = parse_json_noting_repeats(text);
    if (!parsed.ok()) {
      problem = parsed.error();
    } else if (!parsed->value.is_object()) {
      problem = "not a JSON object";
    } else {
      data = std::move(parsed->value);
      kept = keep_values_with_repeats(text, data, std::move(parsed->repeated));
    }
  }
  if (problem.empty()) {
    return std::shared_ptr<StoreFile>(
        new StoreFile(std::move(path), std::move(data), std::move(kept)));
  }

  // Keep the unreadable file for the player (or a diagnostics archive) instead of overwriting it.
  auto aside = path;
  aside += ".unreadable-" + utc_stamp();
  std::filesystem::rename(path, aside, ec);
  if (ec) {
    return Failure{fmt::format("{} is unreadable ({}) and could not be moved aside: {}",
                               path.string(), problem, os_error_text(ec))};
  }
  log::warn(kTarget, "store: unreadable file moved aside",
            {log::field("path", path.string()), log::field("moved_to", aside.string()),
             log::field("err", problem)});
  return std::shared_ptr<StoreFile>(new StoreFile(std::move(path), Json::object()));
}

// Json holds one value per key, so saving a member whose text repeats a key would lose the
// repeats. Such members keep their original text beside the parsed value. Paths are made relative
// to the member: a repeat in object ["a", "b"] is filed under "a" as ["b"].
StoreFile::KeptValues StoreFile::keep_values_with_repeats(std::string_view text, const Json& data,
                                                          RepeatedKeys repeated) {
  std::map<std::string, RepeatedKeys, std::less<>> by_member;
  for (auto& found : repeated) {
    // For {"a": {"x": 1, "x": 2}, "a": {"x": 3}} the repeat of x is filed under "a", then the
    // repeat of "a" itself erases it, and nothing is kept. This needs the repeats listed in
    // reading order.
    if (found.object.empty()) {
      // A member of the top level given again: only the last one's repeats count.
      by_member.erase(found.key);
      continue;
    }
    std::string member = std::move(found.object.front());
    found.object.erase(found.object.begin());
    by_member[std::move(member)].push_back(std::move(found));
  }
  KeptValues kept;
  if (by_member.empty()) return kept;
  const auto texts = object_member_texts(text);
  if (!texts) return kept;
  for (auto& [member, keys] : by_member) {
    auto value = data.find(member);
    auto member_text = texts->find(member);
    if (value == data.end() || member_text == texts->end()) continue;
    kept.emplace(member, KeptAsRead{*value, std::move(keys), std::string(member_text->second)});
  }
  return kept;
}

// Call with mutex_ held. Null when no text was kept for the member, when it is gone, or when it no
// longer equals the value read. The pointer leads into kept_ and ends with its entry.
const StoreFile::KeptAsRead* StoreFile::unchanged_kept(std::string_view key) const {
  auto kept = kept_.find(key);
  if (kept == kept_.end()) return nullptr;
  auto value = data_.find(key);
  if (value == data_.end() || *value != kept->second.value) return nullptr;
  return &kept->second;
}

RepeatedKeys StoreFile::Locked::repeated_keys(std::string_view key) const {
  const auto* kept = file_.unchanged_kept(key);
  return kept ? kept->repeated : RepeatedKeys{};
}

RepeatedKeys StoreFile::repeated_keys(std::string_view key) const {
  return const_cast<StoreFile*>(this)->with_lock(
      [&](Locked& view) { return view.repeated_keys(key); });
}

// Gives a copy, which stays valid after the lock is released. A stored JSON null comes back as a
// value, a missing key as nullopt.
std::optional<Json> StoreFile::Locked::get(std::string_view key) const {
  auto it = file_.data_.find(key);
  if (it == file_.data_.end()) return std::nullopt;
  return *it;
}

void StoreFile::Locked::set(const std::string& key, Json value) {
  // Dropped even when the new value equals the old one: from now on the member is saved from
  // data_, not from its original text.
  if (auto kept = file_.kept_.find(key); kept != file_.kept_.end()) file_.kept_.erase(kept);
  file_.data_[key] = std::move(value);
}

bool StoreFile::Locked::remove(std::string_view key) {
  if (auto kept = file_.kept_.find(key); kept != file_.kept_.end()) file_.kept_.erase(kept);
  auto it = file_.data_.find(key);
  if (it == file_.data_.end()) return false;
  file_.data_.erase(it);
  return true;
}

std::optional<Json> StoreFile::get(std::string_view key) const {
  return const_cast<StoreFile*>(this)->with_lock([&](Locked& view) { return view.get(key); });
}

void StoreFile::set(const std::string& key, Json value) {
  with_lock([&](Locked& view) { view.set(key, std::move(value)); });
}

bool StoreFile::remove(std::string_view key) {
  return with_lock([&](Locked& view) { return view.remove(key); });
}

std::vector<std::string> StoreFile::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [key, value] : data_.items()) out.push_back(key);
  return out;
}

Json StoreFile::snapshot() const {
  std::lock_guard lock(mutex_);
  return data_;
}

Result<void, std::string> StoreFile::save() {
  std::lock_guard lock(mutex_);
  return save_locked();
}

// Needs mutex_ held by the caller, through the whole disk write. A failure leaves data_ and the
// previous file as they were, so the save can be repeated.
Result<void, std::string> StoreFile::save_locked() {
  // Serialized straight into the file: a store that holds a big game's manifest is not held a
  // second time as text. The same text as dump(2) with a line end, the values kept as read
  // standing in their own text.
  std::erase_if(kept_, [this](const auto& kept) { return !unchanged_kept(kept.first); });
  return write_pieces_atomically(path_, [this](const PieceSink& sink) {
    auto output = std::make_shared<PieceOutput>(sink);
    // Invalid UTF-8 in a string comes out as U+FFFD instead of making the serializer throw.
    nlohmann::detail::serializer<Json> serializer(output, ' ', Json::error_handler_t::replace);
    if (kept_.empty()) {
      serializer.dump(data_, true, false, 2);
    } else {
      // The entries left in kept_ each have a member in data_, so the object written by hand here
      // is never empty.
      output->write_characters("{\n", 2);
      std::size_t left = data_.size();
      for (const auto& [key, value] : data_.items()) {
        output->write_characters("  ", 2);
        serializer.dump(Json(key), false, false, 0);
        output->write_characters(": ", 2);
        if (auto kept = kept_.find(key); kept != kept_.end()) {
          output->write_characters(kept->second.text.data(), kept->second.text.size());
        } else {
          // The last 2 is the indent this value already stands at: for "b": {"c": 2} the inner
          // member gets four spaces and the closing brace two.
          serializer.dump(value, true, false, 2, 2);
        }
        // With two members, left is 1 after the first, which gets a comma, and 0 after the second,
        // which gets none.
        if (--left > 0) output->write_character(',');
        output->write_character('\n');
      }
      output->write_character('}');
    }
    output->write_character('\n');
    output->flush();
  });
}

StoreRegistry::StoreRegistry(std::optional<std::filesystem::path> dir) : dir_(std::move(dir)) {}

// The lock spans the load, so two threads opening the same name share one StoreFile instead of
// holding two that overwrite each other's saves. A failed load is not remembered, and the next
// open tries again. Names are compared as text, so use one spelling per file.
Result<std::shared_ptr<StoreFile>, std::string> StoreRegistry::open(const std::string& file_name) {
  if (!dir_) return Failure{std::string("unable to determine the application data folder")};
  std::lock_guard lock(mutex_);
  if (auto it = files_.find(file_name); it != files_.end()) return it->second;
  auto loaded = StoreFile::load(*dir_ / file_name);
  if (!loaded.ok()) return loaded;
  files_.emplace(file_name, *loaded);
  return loaded;
}

}  // namespace velkarune
