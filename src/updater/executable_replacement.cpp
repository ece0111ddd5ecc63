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

}  // namespace

StagedFile::~StagedFile() { discard(); }

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::exchange(other.path_, {});
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Result<void, std::string> StagedFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failure{fmt::format("cannot write the update to {}: {}", path_.string(), last_os_error_text())};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void, std::string> StagedFile::finish() {
  if (fd_ < 0) return {};
  std::optional<std::string> error;
  if (::fsync(fd_) != 0) error = last_os_error_text();
  if (::close(fd_) != 0 && !error) error = last_os_error_text();
  fd_ = -1;
  if (error) return Failure{fmt::format("cannot write the update to {}: {}", path_.string(), *error)};
  return {};
}

void StagedFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

Result<StagedFile, std::string> ExecutableReplacement::stage() const {
  if (executable_.empty() || !executable_.has_filename()) {
    return Failure{std::string("cannot install the update: the launcher's executable is not known")};
  }
  fs::path folder = executable_.parent_path();
  if (folder.empty()) folder = ".";
  std::string pattern = (folder / ("." + executable_.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM || error == EROFS) {
      return Failure{fmt::format(
          "cannot install the update: the launcher's folder {} is not writable ({}); a launcher installed by the "
          "system's package manager is updated through the package manager",
          folder.string(), os_error_text(error))};
    }
    return Failure{fmt::format("cannot create the update file in {}: {}", folder.string(), os_error_text(error))};
  }
  return StagedFile(fs::path(pattern), fd);
}

Result<void, std::string> ExecutableReplacement::install(StagedFile staged) const {
  if (auto finished = staged.finish(); !finished) return finished;
  auto fail = [&](std::string_view what) -> Result<void, std::string> {
    return Failure{fmt::format("cannot install the update over {}: {} failed: {}", executable_.string(), what,
                               last_os_error_text())};
  };
  // The mode is set and flushed through a descriptor so that the renamed file is complete on disk.
  int fd = ::open(staged.path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("opening the downloaded file");
  if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0) {
    auto failure = fail("setting its mode");
    ::close(fd);
    return failure;
  }
  ::close(fd);
  if (::rename(staged.path().c_str(), executable_.c_str()) != 0) return fail("renaming");
  staged.path_.clear();  // it is the executable now

  fs::path folder = executable_.parent_path();
  if (folder.empty()) folder = ".";
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) {
    log::warn(kTarget, "could not flush the launcher's folder after the update",
              {log::field("folder", folder), log::field("error", last_os_error_text())});
  }
  if (dir >= 0) ::close(dir);
  return {};
}

}  // namespace velkarune::updater
