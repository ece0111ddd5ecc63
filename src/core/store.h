#pragma once
// The per-file JSON key-value store: one JSON object per file name in the application-data folder,
// opened on first use and kept for the life of the process. Writers save right after their change.
// A save writes a temporary file, syncs it, renames it over the old one and syncs the folder, so a
// crash leaves either the old or the new content. A file that cannot be read counts as empty and
// is moved aside (with a WARN) before anything could overwrite it.
//
// A value in which the file names one key twice (inside the value; the top level is the store's
// own: its last key wins) is kept as it stood: the store holds it as the last key wins, tells its
// readers where the keys repeat, and writes it back unchanged at every save, until it is replaced
// or removed. So a reader that refuses such a value refuses it for good, not until the next save.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace velkarune {

class StoreFile {
 public:
  // Access under the file's lock, for a read-modify-write that must be one step.
  class Locked {
   public:
    std::optional<Json> get(std::string_view key) const;
    void set(const std::string& key, Json value);
    bool remove(std::string_view key);
    // Where the value under key names a key twice as the file held it; empty when it does not,
    // or once the value has changed.
    RepeatedKeys repeated_keys(std::string_view key) const;
    Json& object() { return file_.data_; }
    const Json& object() const { return file_.data_; }
    Result<void, std::string> save() { return file_.save_locked(); }

   private:
    friend class StoreFile;
    explicit Locked(StoreFile& file) : file_(file) {}
    StoreFile& file_;
  };

  // Runs fn(Locked&) with the file's lock held and answers what fn answers.
  template <class F>
  auto with_lock(F&& fn) {
    std::lock_guard lock(mutex_);
    Locked view(*this);
    return fn(view);
  }

  std::optional<Json> get(std::string_view key) const;
  void set(const std::string& key, Json value);
  bool remove(std::string_view key);
  RepeatedKeys repeated_keys(std::string_view key) const;
  std::vector<std::string> keys() const;
  Json snapshot() const;
  // Writes the object to disk; the error is the store's own text.
  Result<void, std::string> save();

  const std::filesystem::path& path() const { return path_; }

  // Loads the file at path: absent gives an empty object; unreadable is moved aside.
  static Result<std::shared_ptr<StoreFile>, std::string> load(std::filesystem::path path);

 private:
  // A value that the file gave with a repeated key: the value as read, where the keys repeat,
  // and its text as the file held it.
  struct KeptAsRead {
    Json value;
    RepeatedKeys repeated;
    std::string text;
  };
  using KeptValues = std::map<std::string, KeptAsRead, std::less<>>;

  StoreFile(std::filesystem::path path, Json data, KeptValues kept = {})
      : path_(std::move(path)), data_(std::move(data)), kept_(std::move(kept)) {}
  Result<void, std::string> save_locked();
  static KeptValues keep_values_with_repeats(std::string_view text, const Json& data,
                                             RepeatedKeys repeated);
  // The kept value of key while the stored value is still the one read.
  const KeptAsRead* unchanged_kept(std::string_view key) const;

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  Json data_;
  KeptValues kept_;
};

class StoreRegistry {
 public:
  // dir: the application-data folder; none when it cannot be determined (every open then fails).
  explicit StoreRegistry(std::optional<std::filesystem::path> dir);

  // The store of that file name, loaded at the first call.
  Result<std::shared_ptr<StoreFile>, std::string> open(const std::string& file_name);

  const std::optional<std::filesystem::path>& dir() const { return dir_; }

 private:
  std::optional<std::filesystem::path> dir_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<StoreFile>, std::less<>> files_;
};

// Replaces path so that it holds either what it held before or the whole new content, also after
// a crash: fill writes the content into a new, empty 0600 file beside path (by its name, so a
// library that writes files itself can), which is then synced (reopened without following a link),
// renamed over path, and the folder synced. A failure of fill or of any step removes the temporary
// file and leaves path as it was; the error names the failed step with the system's text (fill's
// own text as it is).
Result<void, std::string> replace_file_atomically(
    const std::filesystem::path& path,
    const std::function<Result<void, std::string>(const std::filesystem::path& temporary)>& fill);

// The same with the given bytes, written through the descriptor of the temporary file; a missing
// folder is created private first (0700); the file is 0600.
Result<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                std::string_view bytes);

// The same inside the open folder folder_fd, which holds path (path names the file in texts): the
// temporary is made there without following a link, written through its descriptor and given mode
// before the rename, so a link planted under either name is replaced, never written through.
Result<void, std::string> write_file_atomically_at(int folder_fd, const std::filesystem::path& path,
                                                   std::string_view bytes, mode_t mode);

}  // namespace velkarune
