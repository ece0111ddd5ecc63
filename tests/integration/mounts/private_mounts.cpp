/*
 * Prepares the mounts the tests run on, inside a mount namespace that a global test environment
 * enters before the first test. Both mount classes first ask whether that worked and otherwise
 * take over its failure text. Their constructors do not throw for a failed system call: they stop
 * at that step and leave a text in failure_, which the fixture must check before it uses the
 * mount. mounted_ is set only after mount(2) succeeded and decides whether the destructor
 * unmounts.
 */
#include "integration/mounts/private_mounts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/btrfs.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "core/os_error.h"
#include "platform/process_run.h"

namespace velkarune::testing {

namespace {

namespace fs = std::filesystem;

// A static inside the function exists from its first use, whatever order static objects are
// initialised in. It starts out as a failure, and SetUp() clears it only after both of its steps
// succeeded, so a mount asked for too early is refused.
std::string& namespace_failure() {
  static std::string failure = "the private mount namespace was not set up";
  return failure;
}

// Enters the namespace once, before the first test: unshare() moves only the calling thread, so
// it has to run while the process has no other.
class PrivateMountNamespace final : public ::testing::Environment {
 public:
  void SetUp() override {
    if (::unshare(CLONE_NEWNS) != 0) {
      namespace_failure() = fmt::format(
          "unshare(CLONE_NEWNS): {}: these tests mount file systems and need root (CAP_SYS_ADMIN)",
          last_os_error_text());
      return;
    }
    // Nothing mounted here may reach the machine's own namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      namespace_failure() = fmt::format("making the mounts private: {}", last_os_error_text());
      return;
    }
    namespace_failure().clear();
  }
};

// Registered during static initialisation, before the test run starts. GoogleTest owns the
// environment and deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const kNamespace =
    ::testing::AddGlobalTestEnvironment(new PrivateMountNamespace);

// The program on PATH or in the system folders root's PATH usually holds; empty when absent.
fs::path find_program(std::string_view name) {
  // The system folders go last, so a program found on PATH wins.
  std::string folders = std::getenv("PATH") ? std::getenv("PATH") : "";
  folders += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::size_t at = 0;
  while (at <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', at), folders.size());
    const fs::path candidate = fs::path(folders.substr(at, end - at)) / name;
    // An empty entry (end == at) is skipped, so it does not stand for the current folder: with
    // PATH unset the text begins with ":" and the first round finds nothing.
    if (end > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return {};
}

// Attaches image to a free loop device that lets go of it once unmounted; gives the open device.
int attach_loop(const fs::path& image, std::string& name, std::string& failure) {
  const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) {
    failure = fmt::format("open /dev/loop-control: {}: the test needs loop devices",
                          last_os_error_text());
    return -1;
  }
  const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  if (backing < 0) {
    failure = fmt::format("open {}: {}", image.string(), last_os_error_text());
    ::close(control);
    return -1;
  }
  int device = -1;
  // Another process may take the free device between the question and the attach: ask again.
  for (int attempt = 0; attempt < 20 && device < 0; ++attempt) {
    // The answer is only a number and reserves nothing: 3 means /dev/loop3, which is then reported
    // as "loop3".
    const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) {
      failure = fmt::format("LOOP_CTL_GET_FREE: {}", last_os_error_text());
      break;
    }
    const std::string path = fmt::format("/dev/loop{}", number);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      failure = fmt::format("open {}: {}", path, last_os_error_text());
      break;
    }
    if (::ioctl(fd, LOOP_SET_FD, backing) != 0) {
      // Saved before close(), which may overwrite errno.
      const int error = errno;
      ::close(fd);
      // Leaves failure empty, so that 20 lost races in a row end in the general text after the
      // loop.
      if (error == EBUSY) continue;
      failure = fmt::format("LOOP_SET_FD {}: {}", path, os_error_text(error));
      break;
    }
    loop_info64 info{};
    info.lo_flags = LO_FLAGS_AUTOCLEAR;
    // Autoclear is not in force until this call succeeds, so on failure the image has to be
    // detached by hand, or the device would stay taken.
    if (::ioctl(fd, LOOP_SET_STATUS64, &info) != 0) {
      failure = fmt::format("LOOP_SET_STATUS64 {}: {}", path, last_os_error_text());
      (void)::ioctl(fd, LOOP_CLR_FD, 0);
      ::close(fd);
      break;
    }
    device = fd;
    name = fmt::format("loop{}", number);
  }
  if (device < 0 && failure.empty()) failure = "no free loop device could be attached";
  ::close(backing);
  ::close(control);
  return device;
}

}  // namespace

const std::string& private_namespace_failure() { return namespace_failure(); }

BtrfsImage::BtrfsImage(const fs::path& folder) : top_(folder / "btrfs") {
  if (!private_namespace_failure().empty()) {
    failure_ = private_namespace_failure();
    return;
  }
  const fs::path mkfs = find_program("mkfs.btrfs");
  if (mkfs.empty()) {
    failure_ = "mkfs.btrfs is not installed (Debian package btrfs-progs, in scripts/install-deps)";
    return;
  }
  // A sparse file: only what mkfs writes takes room. btrfs wants a little over 100 MiB.
  const fs::path image = folder / "btrfs.img";
  {
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // 256 << 20 is 268435456 bytes, or 256 MiB. The error text is made before close() can change
    // errno.
    if (fd < 0 || ::ftruncate(fd, 256 << 20) != 0) {
      failure_ = fmt::format("make {}: {}", image.string(), last_os_error_text());
      if (fd >= 0) ::close(fd);
      return;
    }
    ::close(fd);
  }
  auto made = platform::run_and_wait(mkfs, {"-q", "-f", image.string()});
  // Two failures share this branch: the program could not be run (made holds an error), or it ran
  // and ended unsuccessfully (made holds its exit status).
  if (!made || !made->success()) {
    failure_ = fmt::format("mkfs.btrfs {}: {}", image.string(),
                           made ? platform::exit_status_text(*made) : made.error());
    return;
  }
  // The descriptor must stay open until the mount has succeeded: with autoclear set, closing the
  // last user of the device detaches the image.
  const int loop = attach_loop(image, loop_name_, failure_);
  if (loop < 0) return;
  std::error_code ec;
  // An error is not reported here: without the folder the mount below fails and gives the reason.
  fs::create_directories(top_, ec);
  const std::string device = "/dev/" + loop_name_;
  if (::mount(device.c_str(), top_.c_str(), "btrfs", 0, nullptr) != 0) {
    failure_ =
        fmt::format("mount {} (btrfs) at {}: {}", device, top_.string(), last_os_error_text());
    ::close(loop);
    return;
  }
  ::close(loop);  // the mount holds the device now; unmounting lets it go
  // Set before the subvolume is made, so that a failure there still leaves the destructor a mount
  // to undo.
  mounted_ = true;
  const int top = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  btrfs_ioctl_vol_args args{};
  // args starts zeroed and the last byte is never written, so the name stays terminated.
  std::strncpy(args.name, "games", sizeof args.name - 1);
  if (top < 0 || ::ioctl(top, BTRFS_IOC_SUBVOL_CREATE, &args) != 0) {
    failure_ =
        fmt::format("create the subvolume {}: {}", subvolume().string(), last_os_error_text());
  }
  if (top >= 0) ::close(top);
}

BtrfsImage::~BtrfsImage() {
  // MNT_DETACH takes the mount out of the tree at once, even if something still has a file open on
  // it.
  if (mounted_) (void)::umount2(top_.c_str(), MNT_DETACH);
}

StalledFuseMount::StalledFuseMount(fs::path mount_point) : mount_point_(std::move(mount_point)) {
  if (!private_namespace_failure().empty()) {
    failure_ = private_namespace_failure();
    return;
  }
  // Kept open for the object's lifetime: this descriptor is the daemon's side of the connection.
  // After a failed mount the destructor closes it.
  device_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device_ < 0) {
    failure_ = fmt::format("open /dev/fuse: {}: the test needs FUSE", last_os_error_text());
    return;
  }
  std::error_code ec;
  fs::create_directories(mount_point_, ec);
  // rootmode is read as octal, and 40000 is the file type of a directory. The descriptor is passed
  // by number, so it has to be open during the mount call.
  const std::string options =
      fmt::format("fd={},rootmode=40000,user_id={},group_id={}", device_, ::getuid(), ::getgid());
  if (::mount("velkarune-stalled", mount_point_.c_str(), "fuse", MS_NOSUID | MS_NODEV,
              options.c_str()) != 0) {
    failure_ = fmt::format("mount fuse at {}: {}", mount_point_.string(), last_os_error_text());
    return;
  }
  mounted_ = true;
}

void StalledFuseMount::abort() {
  if (device_ >= 0) ::close(device_);
  // Makes a second call harmless: the destructor calls abort() again, and by then the old number
  // could belong to another file.
  device_ = -1;
}

StalledFuseMount::~StalledFuseMount() {
  // The connection ends first, so that requests still waiting on the mount fail instead of
  // outliving it.
  abort();
  if (mounted_) (void)::umount2(mount_point_.c_str(), MNT_DETACH);
}

}  // namespace velkarune::testing
