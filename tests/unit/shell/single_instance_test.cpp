#include "shell/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdlib.h>

#include <gtest/gtest.h>

namespace velkarune::shell {
namespace {

namespace fs = std::filesystem;

class WithoutRuntimeDir : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = ::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    ::unsetenv("XDG_RUNTIME_DIR");
    folder_ = fmt_folder();
    fs::remove_all(folder_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove(folder_, ec);
    fs::remove_all(folder_, ec);
    if (saved_) ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
  }
  std::string identifier() const { return "velkarune-test-si-" + std::to_string(::getpid()); }
  fs::path fmt_folder() const { return "/tmp/" + identifier() + "-" + std::to_string(::getuid()); }

  fs::path folder_;
  std::optional<std::string> saved_;
};

TEST_F(WithoutRuntimeDir, UsesAPrivateFolderUnderTmp) {
  auto folder = single_instance_dir(identifier());
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, folder_);
  struct stat info{};
  ASSERT_EQ(::lstat(folder->c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A second start finds it again.
  auto again = single_instance_dir(identifier());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, folder_);
}

TEST_F(WithoutRuntimeDir, RefusesAFolderOthersCanEnterOrALink) {
  ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
  ::chmod(folder_.c_str(), 0755);
  auto open_folder = single_instance_dir(identifier());
  ASSERT_FALSE(open_folder);
  EXPECT_NE(open_folder.error().find("not a private folder"), std::string::npos) << open_folder.error();
  ASSERT_EQ(::rmdir(folder_.c_str()), 0);

  const fs::path target = folder_.string() + "-target";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  fs::create_directory_symlink(target, folder_);
  EXPECT_FALSE(single_instance_dir(identifier()));
  fs::remove(folder_);
  fs::remove(target);
}

TEST(SingleInstanceDir, PrefersTheRuntimeFolder) {
  const char* old = ::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  auto folder = single_instance_dir("com.velkarune.launcher");
  if (saved) ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, fs::path("/run/user/4242"));
}

}  // namespace
}  // namespace velkarune::shell
