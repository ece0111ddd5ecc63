// export_diagnostics through the dispatcher: the archive read back with libzip (entries, order,
// method, time stamps, bytes), what never goes in, the report's probe line, partial archives.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>
#include <zip.h>

#include "core/logging.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "system/diagnostics.h"
#include "system_world.h"

namespace velkarune::testing {
namespace {

namespace fs = std::filesystem;

// One entry copied out of the archive, so the tests can look at it after the archive has been
// closed.
struct ZipEntry {
  std::string name;
  zip_uint16_t method = 0;
  zip_uint16_t encryption = 0;
  std::time_t mtime = 0;
  std::string bytes;
};

// Every entry of the archive in its stored order; fails the test when the file is no valid ZIP.
std::vector<ZipEntry> read_archive(const fs::path& path) {
  int error = 0;
  // ZIP_CHECKCONS adds libzip's stricter consistency checks to the open, so a damaged directory
  // fails here and not at some later entry.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(archive, nullptr) << "libzip error " << error << " opening " << path;
  if (!archive) return {};
  std::vector<ZipEntry> entries;
  // Index order is the order of the archive's directory. The tests compare whole lists of names,
  // so a changed order fails them as much as a missing entry.
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    // st.name points into memory of the archive and is gone after zip_close, hence the copy. bytes
    // gets its full size here because zip_fread writes straight into it.
    ZipEntry entry{st.name, st.comp_method, st.encryption_method, st.mtime,
                   std::string(st.size, '\0')};
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    // zip_fread gives the number of bytes read, or -1 on an error, so a short read and a failed
    // one both miss the comparison.
    EXPECT_EQ(zip_fread(file, entry.bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(file);
    entries.push_back(std::move(entry));
  }
  zip_close(archive);
  return entries;
}

std::vector<std::string> names(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.name);
  return out;
}

// The names directly inside the folder, hidden ones included, so a forgotten partial file shows
// up. directory_iterator promises no order; sorting makes the list comparable.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Midnight on 1 January 1980 in local time, the earliest stamp a ZIP entry can hold. tm_year
// counts from 1900, so 80 is 1980, and tm_mon stays 0 for January. ZIP stamps carry no zone and
// libzip reads them as local time, which is why mktime is used; -1 lets it find out about daylight
// saving itself.
std::time_t zip_epoch() {
  std::tm earliest{};
  earliest.tm_year = 80;
  earliest.tm_mday = 1;
  earliest.tm_isdst = -1;
  return std::mktime(&earliest);
}

// A probe target that answers every request with 404 and remembers what it saw.
class ProbeTarget {
 public:
  ProbeTarget() {
    server_.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
          // This runs on a thread of the server. The counter is raised after both strings are set,
          // so a test that first reads the new count finds them filled in.
          method_ = request.method;
          user_agent_ = request.get_header_value("User-Agent");
          ++requests_;
          response.status = 404;
          return httplib::Server::HandlerResponse::Handled;
        });
    // The port must be known before the constructor ends, since the fixture passes url() to the
    // world while its members are still being built.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~ProbeTarget() {
    // Without stop the server thread would stay in listen_after_bind and join would wait for ever.
    server_.stop();
    thread_.join();
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/", port_); }
  int requests() const { return requests_; }
  std::string method() const { return method_; }
  std::string user_agent() const { return user_agent_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> requests_{0};
  std::string method_, user_agent_;
};

class DiagnosticsArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (temp_ / "xdg").c_str(), 1);
    // Joined to XDG_DATA_HOME above, this is the folder the export finds by itself. The variable
    // is set anew for each test, so a test that removes it does not take it from the next one.
    data_ = temp_ / "xdg/com.velkarune.launcher";
    fs::create_directories(data_);
  }
  // Runs the command the way the interface does, through the dispatcher, and returns its reply
  // whether it succeeded or failed.
  Reply export_to(const fs::path& target) {
    return world_.call("export_diagnostics", {{"targetPath", target.string()}});
  }

  // The order of these members matters: world_ is built from temp_ and probe_, so both come before
  // it. Destruction runs the other way, so the world goes while its probe target and its folder
  // still exist.
  TempDir temp_;
  fs::path data_;
  ProbeTarget probe_;
  // The path is spelled out again because data_ is still empty here: SetUp fills it only after all
  // members have been constructed.
  SystemWorld world_{temp_ / "xdg/com.velkarune.launcher", probe_.url()};
};

TEST_F(DiagnosticsArchiveTest, StoresLogsAndReportGoInAsTheyAreAndNothingElse) {
  write_text(data_ / "settings.json", R"({"locale":"fr"})");
  write_text(data_ / "installs.json", R"({"1":{"install_path":"/games/wotlk"}})");
  write_text(data_ / "downloads.json", "{}");
  // auth.json and other.json lie next to the exported stores but are missing from the expected
  // names below: the export picks known stores and does not sweep up the folder.
  write_text(data_ / "auth.json", R"({"email":"ada@example.org","remember_me":true})");
  write_text(data_ / "other.json", "{}");
  // The world's own API token is planted in the log, so the redaction is tested with the value
  // that the configuration really holds.
  const std::string log_line = fmt::format("INFO token {} seen\n", SystemWorld::kDefaultToken);
  const std::string sign_in =
      "INFO velkarune_launcher_lib::auth::service: AuthentificateLauncher "
      "email=\"ada.lovelace@example.org\" has_2fa=false\n";
  const fs::path log_file = data_ / "logs/velkarune-launcher.2025-01-31.log";
  write_text(log_file, log_line + sign_in + "second line\n");
  write_text(data_ / "logs/archive/velkarune-launcher.2024-12-01.log", "nested, skipped\n");
  // Has to exist before the export, as it is searched afterwards for the record the export wrote.
  log::Capture capture;

  // Neither exports nor new exists yet, so the export has to create both levels.
  const fs::path target = temp_ / "exports/new/diag.zip";
  const Reply reply = export_to(target);
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value, target.string());

  const auto entries = read_archive(target);
  // The order is fixed by the exporter and is not alphabetical: installs comes before downloads.
  // The report is last, which other tests rely on when they take entries.back().
  EXPECT_EQ(names(entries),
            (std::vector<std::string>{
                "config/settings.json", "config/installs.json", "config/downloads.json",
                "logs/velkarune-launcher.2025-01-31.log", "system-info.txt"}));
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.method, ZIP_CM_DEFLATE) << entry.name;
    EXPECT_EQ(entry.encryption, ZIP_EM_NONE) << entry.name;
    // A constant stamp instead of each file's own time: all entries carry the same one, the report
    // included.
    EXPECT_EQ(entry.mtime, zip_epoch()) << entry.name;
  }
  // Fatal on purpose, since the entries are indexed up to 4 from here on.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].bytes, R"({"locale":"fr"})");
  EXPECT_EQ(entries[1].bytes, R"({"1":{"install_path":"/games/wotlk"}})");
  // The API token never leaves the machine, not even inside a log line, nor does the sign-in
  // e-mail; the log file itself stays as written.
  EXPECT_EQ(entries[3].bytes,
            "INFO token [redacted] seen\n"
            "INFO velkarune_launcher_lib::auth::service: AuthentificateLauncher "
            "email=\"a***@example.org\" has_2fa=false\nsecond line\n");
  // Redaction works on the copy that goes into the archive; the source must still hold the token
  // and the full address.
  EXPECT_EQ(read_text(log_file), log_line + sign_in + "second line\n");
  for (const auto& entry : entries)
    EXPECT_EQ(entry.bytes.find("ada.lovelace"), std::string::npos) << entry.name;

  const std::string& report = entries[4].bytes;
  // A result of 0 means the heading is the very first text of the report, with nothing in front of
  // it.
  EXPECT_EQ(report.rfind("── Velkarune Launcher diagnostics ─", 0), 0u);
  // Lines end in CR LF. The "\r\n" in front of a label ties it to the start of a line, so the same
  // words inside another line do not count.
  EXPECT_NE(report.find("\r\nLauncher    : Velkarune Launcher v2.0.1\r\n"), std::string::npos);
  EXPECT_NE(report.find("\r\nIdentifier  : com.velkarune.launcher\r\n"), std::string::npos);
  // The target answers 404, and the report still says ok: what counts is that an answer came at
  // all.
  EXPECT_NE(report.find("\r\nAPI reach   : ok ("), std::string::npos) << report;
  // The headless shell has no display to measure, so the size is reported as zero and the line is
  // kept.
  EXPECT_NE(report.find("\r\nDisplay     : 0 × 0 px\r\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\r\nWebKitGTK   : 2."), std::string::npos) << report;
  EXPECT_NE(report.find("\r\n── Disks (logical volumes) ─"), std::string::npos);
  EXPECT_EQ(report.find("DPI scale"), std::string::npos);  // there is no main window
  // The last line has no line end after it, unlike the ones before.
  EXPECT_NE(report.back(), '\n');
  EXPECT_EQ(report.find(SystemWorld::kDefaultToken), std::string::npos);

  // One export sends one probe, and HEAD asks for no body.
  EXPECT_EQ(probe_.requests(), 1);
  EXPECT_EQ(probe_.method(), "HEAD");
  EXPECT_EQ(probe_.user_agent(), "Velkarune/2.0 diagnostics");
  bool logged = false;
  for (const auto& record : capture.records()) {
    // Other records of the same run are passed over. The flag is needed because a loop that finds
    // no such record would check nothing and still pass.
    if (record.message != "exported diagnostics") continue;
    logged = true;
    EXPECT_EQ(record.target, "velkarune_launcher_lib::system::diagnostics");
    // Guards the access to fields[0] below and also pins that the path is the record's only field.
    ASSERT_EQ(record.fields.size(), 1u);
    EXPECT_EQ(record.fields[0].value, target.string());
  }
  EXPECT_TRUE(logged);
}

TEST_F(DiagnosticsArchiveTest, AnExistingTargetIsReplacedAndNoLogsFolderIsFine) {
  write_text(data_ / "migration.json", R"({"outcome":"skipped"})");
  const fs::path target = temp_ / "diag.zip";
  // Far longer than the new archive, so if the file were written over in place without being cut,
  // old bytes would trail behind the archive's end.
  write_text(target, std::string(100000, 'x'));
  // The old file starts out readable for everyone, so 0600 afterwards proves that its mode was not
  // carried over.
  fs::permissions(target, fs::perms(0644));
  ASSERT_TRUE(export_to(target).ok);
  EXPECT_EQ(names(read_archive(target)),
            (std::vector<std::string>{"config/migration.json", "system-info.txt"}));
  EXPECT_EQ(folder_names(temp_.path()),
            (std::vector<std::string>{"diag.zip", "xdg"}));  // nothing partial behind
  // The archive holds e-mail addresses and install paths: the user's alone, replaced or new.
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0600));
  // The same check where neither the file nor its folder existed before.
  const fs::path fresh = temp_ / "fresh/diag.zip";
  ASSERT_TRUE(export_to(fresh).ok);
  EXPECT_EQ(fs::status(fresh).permissions(), fs::perms(0600));
}

TEST_F(DiagnosticsArchiveTest, AnArchiveThatCannotBeFinishedLeavesTheOldTargetAsItWas) {
  // The target can be written, but the archive is stopped half way (here: the file-size limit).
  const std::string name = "diag.zip";
  const fs::path target = temp_ / name;
  write_text(target, "the player's old file");
  // The limit lives only inside the lambda and is gone before the results are read. EXPECT is used
  // in it because ASSERT returns without a value, which a lambda returning a Reply does not allow.
  const Reply reply = [&] {
    // 64 bytes is more than the 22 of an empty archive but far too little for one with a report,
    // so writing begins and then fails.
    const FileSizeLimit limit(64);
    EXPECT_TRUE(limit.ok());
    return export_to(target);
  }();
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.value["code"], "internal");
  EXPECT_EQ(read_text(target), "the player's old file");
  // The listing shows that the half-written archive was removed again, as only the old target and
  // the data folder remain.
  EXPECT_EQ(folder_names(temp_.path()), (std::vector<std::string>{name, "xdg"}));
}

TEST_F(DiagnosticsArchiveTest, TheMainWindowsScaleIsReported) {
  // Windows are created on the main loop's thread, so the call is passed over to it and its result
  // brought back before the export begins.
  ASSERT_TRUE(world_.on_main([this] {
    return world_.shell()
        .create_window(
            shell::WindowDefinition{.label = "main", .page = "src/windows/main/main.html"})
        .ok();
  }));
  const fs::path target = temp_ / "diag.zip";
  ASSERT_TRUE(export_to(target).ok);
  const auto entries = read_archive(target);
  ASSERT_FALSE(entries.empty());
  // The export test above expects no such line without a window, so the line depends on the main
  // window being there. The report is the last entry, hence back().
  EXPECT_NE(entries.back().bytes.find("\r\nDPI scale   : 1.00x\r\n"), std::string::npos);
}

TEST_F(DiagnosticsArchiveTest, AnUnreadableLogFailsTheExportAndLeavesTheEntriesBeforeIt) {
  write_text(data_ / "settings.json", "{}");
  fs::create_directories(data_ / "logs");
  // A file whose reading fails whoever runs the test: the process's own memory at address 0.
  fs::create_symlink("/proc/self/mem", data_ / "logs/broken.log");
  const fs::path target = temp_ / "diag.zip";
  const Reply reply = export_to(target);
  ASSERT_FALSE(reply.ok);
  // EIO is error 5. The message names the path inside the data folder, not the /proc file that the
  // link leads to.
  const std::string text =
      fmt::format("read {}: Input/output error (os error 5)", (data_ / "logs/broken.log").string());
  // Comparing the dumped text makes the order of the keys count as well as their values.
  EXPECT_EQ(
      reply.value.dump(),
      OrderedJson({{"code", "internal"}, {"message", "internal: " + text}, {"errorId", nullptr}})
          .dump());
  // Settings are stored before the logs and the report after them. The failure at the log
  // therefore leaves exactly the first entry, in an archive that is still properly closed.
  EXPECT_EQ(names(read_archive(target)), (std::vector<std::string>{"config/settings.json"}));
  EXPECT_EQ(folder_names(temp_.path()), (std::vector<std::string>{"diag.zip", "xdg"}));
}

TEST_F(DiagnosticsArchiveTest, AFailureBeforeTheFirstEntryStillLeavesAValidArchive) {
  // No store is written here, so the broken log is the first thing the export tries to add.
  fs::create_directories(data_ / "logs");
  fs::create_symlink("/proc/self/mem", data_ / "logs/broken.log");
  const fs::path target = temp_ / "diag.zip";
  ASSERT_FALSE(export_to(target).ok);
  EXPECT_TRUE(read_archive(target).empty());
  // 22 bytes is the end record of a ZIP without a comment, which is all that an archive with no
  // entries consists of.
  EXPECT_EQ(fs::file_size(target), 22u);
}

TEST_F(DiagnosticsArchiveTest, PlacesThatCannotBeWrittenFailNamingTheStep) {
  write_text(temp_ / "file.txt", "x");
  // file.txt is a plain file, so it cannot serve as the parent folder and the export fails before
  // it makes any archive.
  const Reply under_file = export_to(temp_ / "file.txt/diag.zip");
  ASSERT_FALSE(under_file.ok);
  // Only the beginning is compared; what follows is the system's own wording of the error.
  EXPECT_EQ(under_file.value["message"].get<std::string>().rfind(
                fmt::format("internal: create dir {}: ", (temp_ / "file.txt").string()), 0),
            0u)
      << under_file.value.dump();

  // A folder that takes no new file: the step is named once, with the file it could not make.
  const Reply no_file = export_to("/proc/diag.zip");
  ASSERT_FALSE(no_file.ok);
  const std::string message = no_file.value["message"];
  // The archive is first built under a hidden name beside the target. The rest of that name is
  // left open, so the check ends at the dot.
  EXPECT_EQ(message.rfind("internal: create /proc/.diag.zip.", 0), 0u) << message;
  // "internal: " has 10 characters and "create " has 7, so the search starts at 17, just behind
  // the first "create", and would find a second one.
  EXPECT_EQ(message.find("create", 17), std::string::npos) << message;
}

// The player's own choice of a target that cannot be a file is refused naming it, before any
// probe or write; a name at the file system's limit is written.
TEST_F(DiagnosticsArchiveTest, ATargetThatCannotBeAFileIsRefusedNamingIt) {
  fs::create_directories(temp_ / "folder.zip");
  // 252 letters and ".zip" make 256 bytes, one more than the 255 that Linux file systems commonly
  // allow for a name.
  const std::string too_long = (temp_ / (std::string(252, 'n') + ".zip")).string();
  const std::pair<std::string, std::string> cases[] = {
      {(temp_ / "folder.zip").string(),
       fmt::format("invalid input: export_diagnostics: {} is a folder; choose a file name for "
                   "the archive",
                   (temp_ / "folder.zip").string())},
      {"/", "invalid input: export_diagnostics: / is a folder; choose a file name for the archive"},
      {temp_.path().string() + "/",
       fmt::format("invalid input: export_diagnostics: {}/ is a folder; choose a file name for "
                   "the archive",
                   temp_.path().string())},
      {too_long, "invalid input: export_diagnostics: the file name of "},
  };
  for (const auto& [target, message] : cases) {
    SCOPED_TRACE(target);
    const Reply refused = export_to(target);
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.value["code"], "invalid_input");
    // A prefix check serves all four cases: the first three give the whole message, the last stops
    // before the long name.
    EXPECT_EQ(refused.value["message"].get<std::string>().rfind(message, 0), 0u)
        << refused.value.dump();
  }
  // The refusals must come before the network and the disk are touched: no request was counted,
  // and the folder is still empty.
  EXPECT_EQ(probe_.requests(), 0);
  EXPECT_TRUE(fs::is_empty(temp_ / "folder.zip"));

  // 251 letters and ".zip" are exactly 255 bytes. A partial name made by adding a dot and an
  // ending to the full name would no longer fit, so this also covers how that name is formed.
  const fs::path longest = temp_ / (std::string(251, 'n') + ".zip");
  const Reply written = export_to(longest);
  ASSERT_TRUE(written.ok) << written.value.dump();
  EXPECT_FALSE(read_archive(longest).empty());
}

TEST_F(DiagnosticsArchiveTest, WithoutADataFolderNothingIsWritten) {
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  // The target itself could be written, so the failure can only come from looking up the data
  // folder. HOME is removed too, being the usual fallback when XDG_DATA_HOME is not set.
  const fs::path target = temp_ / "diag.zip";
  const Reply reply = export_to(target);
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.value["message"].get<std::string>().rfind("internal: resolve app data dir: ", 0),
            0u);
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(DiagnosticsArchiveTest, SuggestedFileName) {
  const Reply reply = world_.call("diagnostics_suggested_filename");
  ASSERT_TRUE(reply.ok);
  const std::string name = reply.value.get<std::string>();
  EXPECT_EQ(name.rfind("VelkaruneLauncher-diagnostics-", 0), 0u);
  // The time in the name changes with the clock, so only its length is compared: 30 characters of
  // prefix, 19 of date and time and 4 of ".zip" make 53.
  EXPECT_EQ(name.size(),
            std::string("VelkaruneLauncher-diagnostics-2025-01-31_09-05-07.zip").size());
}

}  // namespace
}  // namespace velkarune::testing
