#pragma once
// Real file systems mounted for a test: a btrfs image on a loop device and a FUSE mount whose
// daemon never answers. The test process enters a mount namespace of its own before its first
// test (and before any thread starts), so its mounts are seen by nobody else and vanish with it.
// They need root (CAP_SYS_ADMIN), loop devices, btrfs with mkfs.btrfs, and /dev/fuse: where one is
// missing, the fixture's failure() says which, and the test fails with that text.

#include <filesystem>
#include <string>

namespace velkarune::testing {

// Empty when this process runs in a private mount namespace, else why it does not.
const std::string& private_namespace_failure();

// A btrfs file system made on an image file in folder, its top level mounted at folder/btrfs
// through a loop device, with the subvolume folder/btrfs/games.
class BtrfsImage {
 public:
  explicit BtrfsImage(const std::filesystem::path& folder);
  ~BtrfsImage();
  BtrfsImage(const BtrfsImage&) = delete;
  BtrfsImage& operator=(const BtrfsImage&) = delete;

  // Empty when the file system is mounted.
  const std::string& failure() const { return failure_; }
  const std::filesystem::path& top() const { return top_; }
  std::filesystem::path subvolume() const { return top_ / "games"; }
  // The loop device's name in /sys/block ("loop3").
  const std::string& loop_name() const { return loop_name_; }

 private:
  std::filesystem::path top_;
  std::string loop_name_;
  std::string failure_;
  bool mounted_ = false;
};

// A FUSE mount at mount_point whose daemon never answers: /dev/fuse is opened and handed to
// mount(2), and nothing ever reads it, so every request to the mount (stat, statfs) waits. abort()
// closes the device, which ends the connection: the waiting requests then fail with ENOTCONN.
class StalledFuseMount {
 public:
  explicit StalledFuseMount(std::filesystem::path mount_point);
  ~StalledFuseMount();
  StalledFuseMount(const StalledFuseMount&) = delete;
  StalledFuseMount& operator=(const StalledFuseMount&) = delete;

  const std::string& failure() const { return failure_; }
  const std::filesystem::path& mount_point() const { return mount_point_; }
  void abort();

 private:
  std::filesystem::path mount_point_;
  int device_ = -1;
  bool mounted_ = false;
  std::string failure_;
};

}  // namespace velkarune::testing
