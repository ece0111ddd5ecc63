/*
 * Stages an update beside the executable and swaps it in with one rename, so the executable's path
 * leads to either the old build or the new one. A caller takes a file from stage(), writes the
 * bytes, can flush them with finish(), and hands the file over to install(). The descriptor and
 * the temporary path travel together in StagedFile, whose destructor closes the one and unlinks
 * the other, so an abandoned update cleans up after itself. An empty path means that the file has
 * no name yet.
 */
#include "updater/executable_replacement.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "core/logging.h"
#include "core/os_error.h"

namespace velkarune::updater {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "velkarune_launcher_lib::updater::executable_replacement";

fs::path folder_of(const fs::path& executable) {
  fs::path folder = executable.parent_path();
  // A bare "launcher" has an empty parent path, which cannot be opened as a folder; "." can.
  return folder.empty() ? fs::path(".") : folder;
}

// The temporary name shares the executable's folder because link and rename do not cross file
// systems. "/opt/app/launcher" gives "/opt/app/.launcher.update-XXXXXX", whose six X's mkostemp
// overwrites in place.
std::string temporary_pattern(const fs::path& executable) {
  return (folder_of(executable) / ("." + executable.filename().string() + ".update-XXXXXX"))
      .string();
}

// A fresh name in the folder for the nameless file. mkstemp picks a free name; the placeholder it
// creates is removed just before the link takes the name.
Result<fs::path, std::string> link_nameless(int fd, const fs::path& executable) {
  const std::string proc_path = fmt::format("/proc/self/fd/{}", fd);
  // Another process can take the name between the unlink and the link. linkat does not overwrite,
  // so it answers EEXIST and the next round tries a new name.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string pattern = temporary_pattern(executable);
    int placeholder = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (placeholder < 0) return Failure{last_os_error_text()};
    ::close(placeholder);
    ::unlink(pattern.c_str());
    // The /proc entry is a symbolic link; AT_SYMLINK_FOLLOW makes the new name refer to the open
    // file instead of to that link.
    if (::linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, pattern.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return fs::path(pattern);
    if (errno != EEXIST) return Failure{last_os_error_text()};
  }
  return Failure{std::string("no free temporary name")};
}

bool same_file(int fd, const fs::path& path) {
  struct stat opened {
  }, named{};
  // lstat looks at the name itself, so a symbolic link fails the regular-file test even if it
  // leads to the right file. An inode number is unique only within its device, hence both are
  // compared.
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         S_ISREG(named.st_mode) && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

StagedFile::~StagedFile() { discard(); }

// The source is left with -1 and an empty path, so its destructor neither closes nor unlinks what
// moved here.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, {})) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

Result<void, std::string> StagedFile::write(std::string_view bytes) {
  // A write may take only part of the bytes; the loop goes on with the remainder.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failure{fmt::format("cannot write the update: {}", last_os_error_text())};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void, std::string> StagedFile::finish() {
  if (fd_ >= 0 && ::fsync(fd_) != 0)
    return Failure{fmt::format("cannot write the update: {}", last_os_error_text())};
  return {};
}

void StagedFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // A nameless file has no path to unlink: closing its last descriptor frees it.
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

Result<StagedFile, std::string> ExecutableReplacement::stage() const {
  if (executable_.empty() || !executable_.has_filename()) {
    return Failure{
        std::string("cannot install the update: the launcher's executable is not known")};
  }
  const fs::path folder = folder_of(executable_);
  int fd = -1;
  std::string named;
  // With Staging::Named this open is skipped, and the test below then decides without reading
  // errno.
  if (staging_ == Staging::Nameless)
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // File systems without nameless files answer one of these; a named temporary file serves there.
  if (fd < 0 &&
      (staging_ == Staging::Named || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    named = temporary_pattern(executable_);
    fd = ::mkostemp(named.data(), O_CLOEXEC);
  }
  if (fd < 0) {
    // Saved at once, because later calls may change errno.
    const int error = errno;
    if (error == EACCES || error == EPERM || error == EROFS) {
      return Failure{
          fmt::format("cannot install the update: the launcher's folder {} is not writable ({}); a "
                      "launcher installed by the "
                      "system's package manager is updated through the package manager",
                      folder.string(), os_error_text(error))};
    }
    return Failure{fmt::format("cannot create the update file in {}: {}", folder.string(),
                               os_error_text(error))};
  }
  return StagedFile(fd, fs::path(named));
}

// Taking the file by value means that each early return destroys it, which closes it and removes
// any temporary name.
Result<void, std::string> ExecutableReplacement::install(StagedFile staged) const {
  auto fail = [&](std::string_view what, std::string error) -> Result<void, std::string> {
    return Failure{fmt::format("cannot install the update over {}: {} failed: {}",
                               executable_.string(), what, error)};
  };
  if (staged.empty()) return fail("opening the downloaded file", "it is not staged");
  // The file had mode 0600 until now. Its contents are flushed before the rename, so that a crash
  // cannot leave the executable's name on unwritten data.
  if (::fchmod(staged.fd_, 0755) != 0 || ::fsync(staged.fd_) != 0)
    return fail("setting its mode", last_os_error_text());
  if (staged.path_.empty()) {
    auto name = link_nameless(staged.fd_, executable_);
    if (!name) return fail("naming the downloaded file", name.error());
    // Recorded at once, so that a failure from here on also unlinks the new name.
    staged.path_ = std::move(*name);
  }
  // The name must still be the file that was checked: anything else swapped in is refused.
  if (!same_file(staged.fd_, staged.path_)) {
    log::warn(kTarget, "the staged update was replaced before its install",
              {log::field("file", staged.path_)});
    return Failure{fmt::format(
        "cannot install the update over {}: the downloaded file was replaced after its check",
        executable_.string())};
  }
  if (::rename(staged.path_.c_str(), executable_.c_str()) != 0)
    return fail("renaming", last_os_error_text());
  staged.path_.clear();  // it is the executable now

  const fs::path folder = folder_of(executable_);
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The rename has already taken effect, so a failed flush of the folder is logged and the install
  // still counts as done.
  if (dir < 0 || ::fsync(dir) != 0) {
    log::warn(kTarget, "could not flush the launcher's folder after the update",
              {log::field("folder", folder), log::field("error", last_os_error_text())});
  }
  if (dir >= 0) ::close(dir);
  return {};
}

}  // namespace velkarune::updater
