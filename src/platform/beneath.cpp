/*
 * Opens and creates paths below an already open root folder, refusing a link on the way down. A
 * relative path is first split and checked for a root or an escaping "..", then handed to the
 * kernel in one openat2 call; where that call is unavailable, the walk opens one component after
 * another, each from its parent's descriptor. make_folders_beneath tries the whole path first and
 * otherwise creates and opens folder by folder. The root descriptor stays the caller's, while
 * results own theirs.
 */
#include "platform/beneath.h"
#include "platform/beneath_internal.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <vector>

namespace velkarune::platform {

namespace fs = std::filesystem;

// Closes the held descriptor before taking the other's. Without the self check, a self-assignment
// would close the descriptor and then keep its dead number.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

// Hands ownership to the caller; the -1 left behind stops the destructor from closing a number now
// owned elsewhere.
int FileDescriptor::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

// The components of relative, "." dropped; none when it is absolute or climbs out with "..".
std::optional<std::vector<std::string>> components(const fs::path& relative) {
  if (relative.has_root_path()) return std::nullopt;
  std::vector<std::string> parts;
  // Normalising settles inner dots first: "a/../b" becomes "b" and passes, while "../b" keeps its
  // ".." and is refused. A trailing slash, as in "a/", yields an empty last element, skipped
  // below.
  for (const fs::path& part : relative.lexically_normal()) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") return std::nullopt;
    parts.push_back(name);
  }
  return parts;
}

OpenResult opened(int fd) {
  if (fd < 0) return Failure{errno};
  return FileDescriptor(fd);
}

// A folder component opened without following it; a link there answers ELOOP (openat itself says
// ENOTDIR for a link opened with O_DIRECTORY and O_NOFOLLOW).
OpenResult open_component(int at, const std::string& name, int flags, mode_t mode) {
  const int fd = ::openat(at, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0) return FileDescriptor(fd);
  // Saved first, since fstatat may overwrite errno.
  const int error = errno;
  struct stat st {};
  if (error == ENOTDIR && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    return Failure{ELOOP};
  }
  return Failure{error};
}

OpenResult open_component_folder(int at, const std::string& name) {
  return open_component(at, name, O_RDONLY | O_DIRECTORY, 0);
}

// The kernel's openat2; ENOSYS where it has none (also where a sandbox refuses the call).
std::atomic<bool> openat2_missing{false};

std::optional<OpenResult> open_by_openat2(int root, const std::string& relative, int flags,
                                          mode_t mode) {
  if (openat2_missing.load(std::memory_order_relaxed)) return std::nullopt;
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return FileDescriptor(static_cast<int>(fd));
    if (errno == EINTR || errno == EAGAIN) continue;
    // These answers are taken to mean the call itself is unavailable, so the flag sends later
    // calls straight to the walk. An empty result asks for the walk; a Failure is final.
    if (errno == ENOSYS || errno == EPERM || errno == E2BIG) {
      openat2_missing.store(true, std::memory_order_relaxed);
      return std::nullopt;
    }
    // EXDEV: a ".." or an absolute link would leave root; the same refusal as a link.
    return Failure{errno == EXDEV ? ELOOP : errno};
  }
}

}  // namespace

OpenResult open_folder(const fs::path& folder) {
  return opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

OpenResult open_beneath_by_walk(int root, const fs::path& relative, int flags, mode_t mode) {
  auto parts = components(relative);
  if (!parts) return Failure{ELOOP};
  if (parts->empty()) return opened(::openat(root, ".", flags | O_CLOEXEC, mode));
  FileDescriptor folder;
  int at = root;
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    auto next = open_component_folder(at, (*parts)[i]);
    if (!next) return next;
    // The move closes the previous folder, no longer needed once its child is open; at only
    // borrows the number that folder owns.
    folder = std::move(*next);
    at = folder.get();
  }
  return open_component(at, parts->back(), flags, mode);
}

OpenResult open_beneath(int root, const fs::path& relative, int flags, mode_t mode) {
  auto parts = components(relative);
  if (!parts) return Failure{ELOOP};
  // Starting from "." turns "a/b" into "./a/b" and an empty path into ".", which opens root.
  std::string joined = ".";
  for (const std::string& part : *parts) joined += "/" + part;
  if (auto done = open_by_openat2(root, joined, flags, mode)) return std::move(*done);
  return open_beneath_by_walk(root, relative, flags, mode);
}

OpenResult make_folders_beneath(int root, const fs::path& relative) {
  auto parts = components(relative);
  if (!parts) return Failure{ELOOP};
  // The whole path first: most folders exist already.
  if (auto existing = open_beneath(root, relative, O_RDONLY | O_DIRECTORY);
      existing || existing.error() != ENOENT) {
    return existing;
  }
  auto current = opened(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) return current;
  for (const std::string& part : *parts) {
    // EEXIST may stand for a folder, a file or a link; opening the name next tells them apart, so
    // a file gives ENOTDIR and a link ELOOP.
    if (::mkdirat(current->get(), part.c_str(), 0755) != 0 && errno != EEXIST)
      return Failure{errno};
    auto next = open_component_folder(current->get(), part);
    if (!next) return next;
    current = std::move(next);
  }
  return current;
}

std::optional<fs::path> relative_inside(const fs::path& folder, const fs::path& path) {
  const fs::path base = folder.lexically_normal();
  const fs::path inside = path.lexically_normal();
  auto b = base.begin(), p = inside.begin();
  // Compared by component, so "/g/ab" is not inside "/g/a". A folder written "/g/a/" ends in an
  // empty element, which stops the loop; "/g/a/x/y" then gives "x/y", and the folder itself gives
  // an empty path.
  for (; b != base.end() && !b->empty(); ++b, ++p) {
    if (p == inside.end() || *p != *b) return std::nullopt;
  }
  fs::path rest;
  for (; p != inside.end(); ++p) {
    if (p->empty()) continue;
    if (*p == "..") return std::nullopt;
    rest /= *p;
  }
  return rest;
}

}  // namespace velkarune::platform
