// The readers of os-release, /proc/cpuinfo and /proc/meminfo, and the file manager start.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/folder_opener_internal.h"
#include "platform/system_facts_internal.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace velkarune::platform {
namespace {

namespace fs = std::filesystem;

// VERSION is preferred to VERSION_ID, which serves only when VERSION is absent. Values may be bare
// or in single or double quotes, with backslash escapes resolved, and a text without NAME gives
// Linux.
TEST(SystemFacts, OsRelease) {
  EXPECT_EQ(
      parse_os_release("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                       "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n"),
      (OsRelease{"Debian GNU/Linux", "12 (bookworm)"}));
  EXPECT_EQ(parse_os_release("NAME='Arch Linux'\nVERSION_ID=rolling\n"),
            (OsRelease{"Arch Linux", "rolling"}));
  EXPECT_EQ(parse_os_release("NAME=\"Say \\\"hi\\\"\"\n"), (OsRelease{"Say \"hi\"", ""}));
  EXPECT_EQ(parse_os_release(""), (OsRelease{"Linux", ""}));
}

// Logical processors are counted by their processor lines, and a missing model name leaves the
// name empty. Memory figures in kB are multiplied by 1024, so 16314372 kB becomes 16705916928
// bytes.
TEST(SystemFacts, CpuinfoAndMeminfo) {
  EXPECT_EQ(parse_cpuinfo("processor\t: 0\nmodel name\t: AMD Ryzen 7\nflags\t: fpu\n\n"
                          "processor\t: 1\nmodel name\t: AMD Ryzen 7\n"),
            (ProcessorSummary{"AMD Ryzen 7", 2}));
  EXPECT_EQ(parse_cpuinfo("processor : 0\nBogoMIPS : 50\n"), (ProcessorSummary{"", 1}));
  EXPECT_EQ(
      parse_meminfo("MemTotal:       16314372 kB\nMemFree:  1 kB\nMemAvailable:    8123456 kB\n"),
      (MemorySummary{16314372ull * 1024, 8123456ull * 1024}));
  EXPECT_GT(LinuxSystemFacts().memory().total, 0u);
  EXPECT_GT(LinuxSystemFacts().processors().logical, 0u);
}

TEST(SystemFacts, MachineIdFileIsReadAsStored) {
  testing::TempDir temp;
  testing::write_text(temp / "machine-id", "abc\n");
  // The trailing newline is kept, so whoever uses the id has to allow for it.
  EXPECT_EQ(*read_machine_id_file(temp / "machine-id"), "abc\n");
  EXPECT_EQ(read_machine_id_file(temp / "missing").error().text,
            "No such file or directory (os error 2)");
}

TEST(FolderOpener, FileAddressEscapesEveryOddByte) {
  // The space becomes %20 and the percent sign %25, while slashes and the hyphen stay as they are.
  EXPECT_EQ(file_uri("/tmp/a b/-x/%"), "file:///tmp/a%20b/-x/%25");
  // A relative path is made absolute first, since the address must start with three slashes; rfind
  // from position 0 is a prefix test.
  EXPECT_EQ(file_uri("rel").rfind("file:///", 0), 0u);
}

TEST(FolderOpener, StartsTheHandlerWithTheFolderAddressAndDoesNotWait) {
  testing::TempDir temp;
  const fs::path record = temp / "args.txt";
  const fs::path handler = temp / "handler.sh";
  // The arguments go to a .part file that is then renamed, so the record appears only once it is
  // complete. One line is written per argument, which also shows that the address is the only one.
  // The exit code 3 must not turn into an error, because opening counts as done when the handler
  // has started.
  testing::write_text(handler, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.string() +
                                   ".part\"\nmv \"" + record.string() + ".part\" \"" +
                                   record.string() + "\"\nexit 3\n");
  fs::permissions(handler, fs::perms::owner_all);
  fs::create_directories(temp / "My Games");

  UriHandlerFolderOpener opener(handler.string());
  ASSERT_TRUE(opener.open_folder(temp / "My Games").ok());
  // The handler runs on its own; wait for its record.
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(record); }));
  EXPECT_EQ(testing::read_text(record), file_uri(temp / "My Games") + "\n");

  UriHandlerFolderOpener missing("velkarune-no-such-handler");
  // Although the handler's end is not awaited, a failure to start it still reaches the caller.
  EXPECT_EQ(missing.open_folder(temp.path()).error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velkarune::platform
