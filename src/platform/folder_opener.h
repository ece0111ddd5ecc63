#pragma once
// Showing a folder in the user's file manager. On Linux the folder goes, as a file:// address, to
// the desktop's address handler (xdg-open), which starts the default file manager; the launcher
// does not wait for it, and the finished child is reaped in the background.

#include <filesystem>
#include <string>

#include "core/result.h"

namespace velkarune::platform {

class FolderOpener {
 public:
  virtual ~FolderOpener() = default;
  // Succeeds once the handler process exists; the error is the system's text of the failed start.
  virtual Result<void, std::string> open_folder(const std::filesystem::path& folder) = 0;
};

class UriHandlerFolderOpener final : public FolderOpener {
 public:
  // program: found on PATH like any command.
  explicit UriHandlerFolderOpener(std::string program = "xdg-open")
      : program_(std::move(program)) {}
  Result<void, std::string> open_folder(const std::filesystem::path& folder) override;

 private:
  std::string program_;
};

}  // namespace velkarune::platform
