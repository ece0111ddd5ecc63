// Staying signed in where the Secret Service is missing or never answers, on a private bus that
// starts nothing on demand (the entry re-runs itself under with-bare-bus.sh):
//  - no Secret Service at all: the player is signed in for this run, the session says it is not
//    remembered, the credential store's text is logged at WARN, nothing is written in the clear,
//    and the next start restores nothing;
//  - a stand-in whose prompt never completes, and one that never replies: the sign-in answers the
//    timeout error once the store's bound has passed and leaves nobody signed in, the exit's
//    shutdown does not wait for a call still held, and the launch options' key fails past its
//    bound.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "account_world.h"
#include "boot_internal.h"
#include "core/logging.h"
#include "platform/data_protection.h"
#include "support/eventually.h"

extern char** environ;

namespace velkarune::testing {
namespace {

// secret-service-standin in one of its modes, its output in a file; ended with the test.
class SecretServiceStandin {
 public:
  SecretServiceStandin(const std::string& mode, const std::filesystem::path& output)
      : output_(output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::string program = VELKARUNE_SECRET_SERVICE_STANDIN;
    std::vector<char*> argv{program.data(), const_cast<char*>(mode.c_str()), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_TRUE(printed("ready")) << "the stand-in did not take the Secret Service's name: "
                                  << read_text(output_);
  }
  ~SecretServiceStandin() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  // True once the stand-in has printed a line that starts with the text.
  bool printed(const std::string& start) const {
    return eventually(
        [&] { return ("\n" + read_text(output_)).find("\n" + start) != std::string::npos; });
  }

 private:
  std::filesystem::path output_;
  pid_t pid_ = 0;
};

class SecretServiceFaults : public ::testing::Test {
 protected:
  std::filesystem::path data_dir() const { return temp_.path() / "data"; }
  void script_sign_in(const std::string& token) {
    service_.script("AuthentificateLauncher",
                    ScriptedReply::result({{"Token", token}, {"ServiceFlags", 3}}));
  }

  TempDir temp_;
  FakeService service_;
};

TEST_F(SecretServiceFaults, WithoutASecretServiceTheSignInHoldsForThisRunOnly) {
  script_sign_in("tok-unkept-1");
  {
    AccountWorld world(service_, data_dir());
    log::Capture capture;
    auto reply = world.call("login", login_args(true));
    ASSERT_TRUE(reply.ok) << dump_ordered(reply.value);
    EXPECT_EQ(dump_ordered(reply.value),
              R"({"session":{"email":"ada@example.org","service_flags":3,"not_remembered":true}})");
    EXPECT_TRUE(world.shell().has_window("main"));
    EXPECT_FALSE(world.shell().has_window("login"));
    EXPECT_EQ(dump_ordered(world.call("get_session").value),
              R"({"email":"ada@example.org","service_flags":3,"not_remembered":true})");

    bool warned = false;
    for (const auto& record : capture.records()) {
      std::string line = record.message;
      for (const auto& field : record.fields) line += " " + field.name + "=" + field.value;
      EXPECT_EQ(line.find("tok-unkept-1"), std::string::npos) << line;
      // The bus's own words: nobody provides the name.
      warned |= record.level == log::Level::Warn &&
                record.target == "velkarune_launcher_lib::auth::storage" &&
                line.find("org.freedesktop.secrets") != std::string::npos;
    }
    EXPECT_TRUE(warned);
  }
  EXPECT_FALSE(any_file_holds(data_dir(), "tok-unkept-1"));

  // The next start has nothing to restore: the login window.
  AccountWorld next(service_, data_dir());
  ASSERT_TRUE(next.run(boot::splash_done(next.app())).ok());
  EXPECT_FALSE(next.shell().has_window("main"));
  EXPECT_TRUE(next.shell().window("login")->visible);
  EXPECT_TRUE(service_.requests_for("GetTokenInfo").empty());

  // Without "stay signed in" nothing needs the Secret Service, and nothing is said.
  script_sign_in("tok-unkept-2");
  auto plain = next.call("login", login_args(false));
  ASSERT_TRUE(plain.ok) << dump_ordered(plain.value);
  EXPECT_EQ(dump_ordered(plain.value),
            R"({"session":{"email":"ada@example.org","service_flags":3}})");
}

struct Stall {
  const char* mode;
  const char* held;  // the call the stand-in holds once the store is waiting on it
};

void PrintTo(const Stall& stall, std::ostream* out) { *out << stall.mode; }

class StalledSecretService : public SecretServiceFaults,
                             public ::testing::WithParamInterface<Stall> {};

TEST_P(StalledSecretService, TheSignInAnswersTheTimeoutOnceTheBoundHasPassed) {
  SecretServiceStandin standin(GetParam().mode, temp_.path() / "standin.out");
  script_sign_in("tok-stalled-1");
  AccountWorld world(service_, data_dir(),
                     auth::make_secret_service_store(std::chrono::seconds(2)));
  auto reply = world.call("login", login_args(true));
  EXPECT_TRUE(standin.printed(GetParam().held));
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(
      dump_ordered(reply.value),
      R"({"code":"storage","message":"storage: credential store: cannot store the session token: )"
      R"(the Secret Service did not answer within 2 s: keyring_timeout","errorId":null})");
  // Nobody is left signed in behind the login window that shows the error.
  EXPECT_EQ(world.call("get_session").value, nullptr);
  EXPECT_EQ(world.api().get_api_token(), AccountWorld::kDefaultToken);
  EXPECT_FALSE(world.shell().has_window("main"));
}

TEST_P(StalledSecretService, TheExitDoesNotWaitForACallStillHeld) {
  SecretServiceStandin standin(GetParam().mode, temp_.path() / "standin.out");
  script_sign_in("tok-stalled-2");
  AccountWorld world(service_, data_dir());  // the usual bound, far beyond this test
  auto reply = world.start("login", login_args(true));
  ASSERT_TRUE(standin.printed(GetParam().held));
  // Every pool thread ends: the held call gave up when the stop was requested.
  EXPECT_TRUE(world.shut_down());
}

// The launch options' key asks the same Secret Service: a stalled one fails the key once the bound
// has passed, instead of holding the launch.
TEST_P(StalledSecretService, TheLaunchKeyFailsOnceTheBoundHasPassed) {
  SecretServiceStandin standin(GetParam().mode, temp_.path() / "standin.out");
  auto keys = platform::make_secret_service_key_source(std::chrono::seconds(2));
  auto key = keys->key();
  EXPECT_TRUE(standin.printed(GetParam().held));
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error(), "the Secret Service did not answer within 2 s");
}

INSTANTIATE_TEST_SUITE_P(Standins, StalledSecretService,
                         ::testing::Values(Stall{"--prompt-never-completes",
                                                 "call org.freedesktop.Secret.Prompt.Prompt"},
                                           Stall{"--never-replies", "call "}),
                         [](const ::testing::TestParamInfo<Stall>& info) {
                           return std::string(info.param.mode) == "--never-replies"
                                      ? std::string("NeverReplies")
                                      : std::string("PromptNeverCompletes");
                         });

}  // namespace
}  // namespace velkarune::testing
