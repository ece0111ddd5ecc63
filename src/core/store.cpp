#include "core/store.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/input_rules.h"
#include "core/logging.h"
#include "core/os_error.h"
#include "core/paths.h"

namespace velkarune {

namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::core::store";

std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
  return buffer;
}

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

Result<void, std::string> replace_file_atomically(
    const std::filesystem::path& path,
    const std::function<Result<void, std::string>(const std::filesystem::path& temporary)>& fill) {
  static std::atomic<unsigned> counter{0};
  if (!path.has_filename())
    return Failure{fmt::format("create {}: {}", excerpt(path.string()), os_error_text(ENOENT))};
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();

  // Beside the file, so the rename stays on one file system; a name nobody else uses (a leftover
  // of an earlier process with the same id takes the next number).
  std::filesystem::path temp;
  for (int attempt = 0;; ++attempt) {
    temp = folder / fmt::format(".{}.{}-{}.tmp", path.filename().string(), ::getpid(), counter++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    if (errno != EEXIST || attempt >= 100) {
      return Failure{fmt::format("create {}: {}", excerpt(temp.string()), last_os_error_text())};
    }
  }
  auto fail = [&temp](std::string text) -> Result<void, std::string> {
    ::unlink(temp.c_str());
    return Failure{std::move(text)};
  };

  if (auto filled = fill(temp); !filled.ok()) return fail(filled.error());
  // Opened anew: the filler may have replaced the temporary file by its own rename.
  const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("sync {}: {}", temp.string(), last_os_error_text()));
  const bool synced = ::fsync(fd) == 0;
  const std::string sync_error = synced ? "" : last_os_error_text();
  ::close(fd);
  if (!synced) return fail(fmt::format("sync {}: {}", temp.string(), sync_error));
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return fail(
        fmt::format("rename {} to {}: {}", temp.string(), path.string(), last_os_error_text()));
  }
  // The rename is durable only once the folder's entry is on disk.
  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

namespace {

// Hands the bytes of a file on in pieces, as they are made.
using PieceSink = std::function<void(std::string_view)>;

// write_file_atomically with the bytes that produce hands on; after the first failed write the
// rest is dropped and that failure is the answer.
Result<void, std::string> write_pieces_atomically(
    const std::filesystem::path& path, const std::function<void(const PieceSink&)>& produce) {
  const auto folder = path.parent_path();
  if (std::error_code ec = create_private_directories(folder); ec) {
    return Failure{fmt::format("create folder {}: {}", folder.string(), os_error_text(ec))};
  }
  return replace_file_atomically(
      path, [&produce](const std::filesystem::path& temp) -> Result<void, std::string> {
        const int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0)
          return Failure{fmt::format("write {}: {}", temp.string(), last_os_error_text())};
        Result<void, std::string> written;
        produce([&](std::string_view piece) {
          if (written.ok()) written = write_all(fd, piece);
        });
        if (::close(fd) != 0 && written.ok()) written = Failure{last_os_error_text()};
        if (!written.ok())
          return Failure{fmt::format("write {}: {}", temp.string(), written.error())};
        return {};
      });
}

// The serializer's output handed on in pieces of about 64 KiB.
class PieceOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit PieceOutput(const PieceSink& sink) : sink_(sink) { buffer_.reserve(2 * kPiece); }
  void write_character(char c) override {
    buffer_ += c;
    if (buffer_.size() >= kPiece) flush();
  }
  void write_characters(const char* text, std::size_t length) override {
    buffer_.append(text, length);
    if (buffer_.size() >= kPiece) flush();
  }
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

Result<std::shared_ptr<StoreFile>, std::string> StoreFile::load(std::filesystem::path path) {
  std::error_code ec;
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

StoreFile::KeptValues StoreFile::keep_values_with_repeats(std::string_view text, const Json& data,
                                                          RepeatedKeys repeated) {
  std::map<std::string, RepeatedKeys, std::less<>> by_member;
  for (auto& found : repeated) {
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

std::optional<Json> StoreFile::Locked::get(std::string_view key) const {
  auto it = file_.data_.find(key);
  if (it == file_.data_.end()) return std::nullopt;
  return *it;
}

void StoreFile::Locked::set(const std::string& key, Json value) {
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

Result<void, std::string> StoreFile::save_locked() {
  // Serialized straight into the file: a store that holds a big game's manifest is not held a
  // second time as text. The same text as dump(2) with a line end, the values kept as read
  // standing in their own text.
  std::erase_if(kept_, [this](const auto& kept) { return !unchanged_kept(kept.first); });
  return write_pieces_atomically(path_, [this](const PieceSink& sink) {
    auto output = std::make_shared<PieceOutput>(sink);
    nlohmann::detail::serializer<Json> serializer(output, ' ', Json::error_handler_t::replace);
    if (kept_.empty()) {
      serializer.dump(data_, true, false, 2);
    } else {
      output->write_characters("{\n", 2);
      std::size_t left = data_.size();
      for (const auto& [key, value] : data_.items()) {
        output->write_characters("  ", 2);
        serializer.dump(Json(key), false, false, 0);
        output->write_characters(": ", 2);
        if (auto kept = kept_.find(key); kept != kept_.end()) {
          output->write_characters(kept->second.text.data(), kept->second.text.size());
        } else {
          serializer.dump(value, true, false, 2, 2);
        }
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
