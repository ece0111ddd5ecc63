#pragma once
// Opening and making files and folders inside a game folder without following a link at any
// step. A game folder may be shared with other users, who can plant a link there ("Data -> a
// folder of yours"); the launcher's own writes must stay inside. openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS where the kernel has it (5.6 and later), else openat with O_NOFOLLOW one
// component at a time. A link met anywhere fails with ELOOP.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace velkarune::platform {

// An open descriptor, closed when it goes.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  int release();

 private:
  int fd_ = -1;
};

// The errno of a failed step; ELOOP when a link was met.
using OpenResult = Result<FileDescriptor, int>;

// The folder the player chose (a link there is the player's own choice and is followed).
OpenResult open_folder(const std::filesystem::path& folder);

// relative (no root, no ".." above root) beneath the open folder root, opened with flags
// (O_CREAT makes a new file with mode), no component being a link.
OpenResult open_beneath(int root, const std::filesystem::path& relative, int flags,
                        mode_t mode = 0);

// The folder relative beneath root, each missing folder made (0755 less the umask), none a link;
// an empty relative is root itself.
OpenResult make_folders_beneath(int root, const std::filesystem::path& relative);

// "relative" of a path inside folder, lexically: none when path is not below it.
std::optional<std::filesystem::path> relative_inside(const std::filesystem::path& folder,
                                                     const std::filesystem::path& path);

}  // namespace velkarune::platform
