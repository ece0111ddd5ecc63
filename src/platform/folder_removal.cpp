/*
 * Deletes a folder tree depth first through directory descriptors, and answers two questions about
 * paths that can be asked before a deletion. remove_folder_tree opens the top folder,
 * remove_contents empties it by calling itself for subfolders, and the emptied top folder goes
 * last, by its path. The removal does not run the two checks itself, so a caller that needs those
 * limits must ask first.
 */
#include "platform/folder_removal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os_error.h"
#include "core/paths.h"

namespace velkarune::platform {

namespace {

// Empties the folder open as dir_fd (which this call owns and closes). Answers 0 or an errno.
int remove_contents(int dir_fd) {
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    // A failed fdopendir leaves the descriptor with this call; errno is saved first because close
    // may change it. After success closedir closes it.
    const int error = errno;
    ::close(dir_fd);
    return error;
  }
  int failure = 0;
  for (;;) {
    // readdir answers null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      failure = errno;
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that vanished since it was listed is already gone, which is the wanted result.
      if (errno == ENOENT) continue;
      failure = errno;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      const int child = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        failure = errno;
        break;
      }
      // The child must be empty before AT_REMOVEDIR can remove it. Each level keeps its own
      // descriptor open during the recursion.
      if ((failure = remove_contents(child)) != 0) break;
      if (::unlinkat(dir_fd, name, AT_REMOVEDIR) != 0) {
        failure = errno;
        break;
      }
    } else if (::unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT) {
      failure = errno;
      break;
    }
  }
  ::closedir(dir);
  return failure;
}

// Resolves links in the part of the path that exists and tidies the rest as text, so a missing
// folder can still be compared.
std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code ec;
  auto out = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  if (ec) out = path.lexically_normal();
  // "/home/u/" and "/home/u" are one folder.
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

}  // namespace

Result<void, std::string> remove_folder_tree(const std::filesystem::path& path) {
  // The system would stop reading the path at a NUL and remove the folder that part names.
  if (holds_nul(path.native())) return Failure{os_error_text(EINVAL)};
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Failure{last_os_error_text()};
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return Failure{last_os_error_text()};
    return {};
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Failure{last_os_error_text()};
  if (int error = remove_contents(fd); error != 0) return Failure{os_error_text(error)};
  if (::rmdir(path.c_str()) != 0) return Failure{last_os_error_text()};
  return {};
}

bool is_root_or_home_folder(const std::filesystem::path& path) {
  const auto target = resolved(path);
  if (target.empty() || target == target.root_path() || !target.has_relative_path()) return true;
  const char* home = std::getenv("HOME");
  if (home && *home && resolved(home) == target) return true;
  // The account's own entry is checked too, since HOME may be unset or point elsewhere.
  if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir && *user->pw_dir) {
    if (resolved(user->pw_dir) == target) return true;
  }
  return false;
}

bool is_strictly_inside(const std::filesystem::path& folder, const std::filesystem::path& root) {
  // A path ending in a slash has an empty last part after normalising, so "/games/a/" is refused
  // where "/games/a" is accepted.
  const auto name = folder.lexically_normal().filename();
  if (name.empty() || name == "." || name == "..") return false;
  const auto where = resolved(folder.parent_path()) / name;
  const auto base = resolved(root);
  auto w = where.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++w) {
    if (w == where.end() || *w != *b) return false;
  }
  // With root "/games", "/games/a" has "a" left over and passes; "/games" itself has nothing left
  // and fails.
  return w != where.end();
}

}  // namespace velkarune::platform
