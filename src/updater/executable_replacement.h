#pragma once
// Putting a downloaded build in place of the launcher's executable. The artefact is the executable
// itself (the front end is embedded in it). It is streamed into a temporary file in the
// executable's folder, verified, given mode 0755, flushed and renamed over the executable; then the
// folder is flushed. The running process keeps its image until the page asks for a restart. A
// folder that the launcher cannot write (an install owned by the system's package manager) refuses
// the update; nothing is written anywhere else.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace velkarune::updater {

// A temporary file beside the executable; removed when dropped unless it was installed.
class StagedFile {
 public:
  StagedFile() = default;
  StagedFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~StagedFile();
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool empty() const { return path_.empty(); }
  Result<void, std::string> write(std::string_view bytes);
  // Flushes the bytes and closes the file (before it is read back for the signature check).
  Result<void, std::string> finish();
  // Removes the file now.
  void discard();

 private:
  friend class ExecutableReplacement;
  std::filesystem::path path_;
  int fd_ = -1;
};

class ExecutableReplacement {
 public:
  explicit ExecutableReplacement(std::filesystem::path executable) : executable_(std::move(executable)) {}

  const std::filesystem::path& executable() const { return executable_; }
  // A new empty file in the executable's folder; fails with a text that says the folder is not
  // writable when it is not.
  Result<StagedFile, std::string> stage() const;
  // Mode 0755, flushed, renamed over the executable, folder flushed. On failure the executable is
  // untouched and the staged file is removed.
  Result<void, std::string> install(StagedFile staged) const;

 private:
  std::filesystem::path executable_;
};

}  // namespace velkarune::updater
