#pragma once
// Putting a downloaded build in place of the launcher's executable. The artefact is the executable
// itself (the front end is embedded in it). It is streamed into a file in the executable's folder
// that has no name (O_TMPFILE) while it downloads and is checked; the same open file is given mode
// 0755, flushed, linked under a fresh name whose identity is compared with the open file, and
// renamed over the executable; then the folder is flushed. So a file swapped in beside the
// executable is never installed. The running process keeps its image until the page asks for a
// restart. A folder that the launcher cannot write (an install owned by the system's package
// manager) refuses the update; nothing is written anywhere else.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace velkarune::updater {

// How the file is staged: without a name until it is installed, or, where the file system offers
// no such files, under a temporary name beside the executable.
enum class Staging { Nameless, Named };

// The staged file, open for reading and writing; removed when dropped unless it was installed.
class StagedFile {
 public:
  StagedFile() = default;
  StagedFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~StagedFile();
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  bool empty() const { return fd_ < 0; }
  // The open file: what is checked is what gets installed.
  int fd() const { return fd_; }
  // The temporary name of a named staging; empty for a nameless one.
  const std::filesystem::path& path() const { return path_; }
  Result<void, std::string> write(std::string_view bytes);
  // Flushes the bytes to disk; the file stays open.
  Result<void, std::string> finish();
  // Closes and removes the file now.
  void discard();

 private:
  friend class ExecutableReplacement;
  int fd_ = -1;
  std::filesystem::path path_;
};

class ExecutableReplacement {
 public:
  explicit ExecutableReplacement(std::filesystem::path executable,
                                 Staging staging = Staging::Nameless)
      : executable_(std::move(executable)), staging_(staging) {}

  const std::filesystem::path& executable() const { return executable_; }
  // A new empty file in the executable's folder; fails with a text that says the folder is not
  // writable when it is not.
  Result<StagedFile, std::string> stage() const;
  // Mode 0755, flushed, named, its identity checked, renamed over the executable, folder flushed.
  // On failure the executable is untouched and the staged file is removed.
  Result<void, std::string> install(StagedFile staged) const;

 private:
  std::filesystem::path executable_;
  Staging staging_;
};

}  // namespace velkarune::updater
