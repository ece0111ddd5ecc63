/*
 * Plays the launcher's update source for tests and makes the signatures its builds need. The
 * endpoint runs an HTTP server on its own thread; setters change Impl under its mutex and handlers
 * read it at each request, so a new description or build counts from the next request on. One
 * condition variable wakes both held requests and stalled bodies, which is why stop() signals it
 * before ending the server and joining the thread. MinisignTool keeps a key pair in a folder and
 * runs the real program for each signature.
 */
#include "fake_updater.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>
#include <sodium.h>

#include "support/quiet_command.h"

namespace velkarune::testing {

struct FakeUpdaterEndpoint::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  int description_status = 204;
  std::string description;
  std::string artefact;
  Delivery delivery = Delivery::WithLength;
  int artefact_status = 200;
  std::atomic<int> artefact_requests{0};
  std::atomic<int> description_requests{0};
  bool description_held = false;
  int unpublished_checks = 0;
  std::condition_variable stopping_cv;
  bool stopping = false;
};

FakeUpdaterEndpoint::FakeUpdaterEndpoint() : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  impl.server.Get("/launcher/latest", [&impl](const httplib::Request&, httplib::Response& res) {
    // Counted before the wait, so a test can see that a held request has arrived.
    ++impl.description_requests;
    std::unique_lock lock(impl.mutex);
    // A stop also ends the hold, and the request is then answered as usual.
    impl.stopping_cv.wait(lock, [&impl] { return !impl.description_held || impl.stopping; });
    // Comes after the hold, so a held request uses up a check only once it is let go. With
    // publish_after_checks(2), the first two requests get 204 and the third the set description.
    if (impl.unpublished_checks > 0) {
      --impl.unpublished_checks;
      res.status = 204;
      return;
    }
    res.status = impl.description_status;
    if (impl.description_status != 204) res.set_content(impl.description, "application/json");
  });
  impl.server.Get("/artefact", [&impl](const httplib::Request&, httplib::Response& res) {
    ++impl.artefact_requests;
    std::lock_guard lock(impl.mutex);
    res.status = impl.artefact_status;
    // Shared because the providers below run after this handler has returned and its lock is gone.
    // Each request keeps its own copy, whatever set_artefact() stores meanwhile.
    auto body = std::make_shared<std::string>(impl.artefact);
    const char* type = "application/octet-stream";
    switch (impl.delivery) {
      case Delivery::WithLength:
        res.set_content(*body, type);
        break;
      case Delivery::WithoutLength:
        res.set_content_provider(type, [body](size_t, httplib::DataSink& sink) {
          // In several writes, so the reader sees more than one piece.
          for (std::size_t at = 0; at < body->size(); at += 4096) {
            // The last piece is cut to what is left: 10000 bytes go out as 4096, 4096 and 1808.
            if (!sink.write(body->data() + at, std::min<std::size_t>(4096, body->size() - at)))
              return false;
          }
          sink.done();
          return true;
        });
        break;
      case Delivery::Cut:
      case Delivery::Stall:
        // The stall flag is copied here under the lock, so a later set_artefact() cannot change a
        // transfer under way. The first call, at offset 0, sends half of the body, 500 of 1000
        // bytes; the next starts at 500 and gives up, short of the announced length.
        res.set_content_provider(body->size(), type,
                                 [body, &impl, stall = impl.delivery == Delivery::Stall](
                                     size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset == 0)
                                     return sink.write(body->data(), body->size() / 2);
                                   if (stall) {
                                     // Can lock the mutex because the handler's own lock ended
                                     // before the body is sent.
                                     std::unique_lock stalled(impl.mutex);
                                     impl.stopping_cv.wait(stalled,
                                                           [&impl] { return impl.stopping; });
                                   }
                                   return false;  // the connection closes here
                                 });
        break;
    }
  });
  // One request per connection: a body without a length ends only when its connection closes.
  impl.server.set_keep_alive_max_count(1);
  impl.port = impl.server.bind_to_any_port("127.0.0.1");
  if (impl.port <= 0)
    throw std::runtime_error("the fake updater endpoint could not bind 127.0.0.1");
  impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
  while (!impl.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeUpdaterEndpoint::~FakeUpdaterEndpoint() { stop(); }

void FakeUpdaterEndpoint::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopping_cv.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeUpdaterEndpoint::port() const { return impl_->port; }

std::string FakeUpdaterEndpoint::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", impl_->port, path);
}

void FakeUpdaterEndpoint::set_description(int status, std::string body) {
  std::lock_guard lock(impl_->mutex);
  impl_->description_status = status;
  impl_->description = std::move(body);
}

void FakeUpdaterEndpoint::publish_after_checks(int checks) {
  std::lock_guard lock(impl_->mutex);
  // Replaces the count left from an earlier call instead of adding to it; 0 publishes at once.
  impl_->unpublished_checks = checks;
}

// All three change under one lock, so no request sees new bytes with an old delivery or status.
void FakeUpdaterEndpoint::set_artefact(std::string bytes, Delivery delivery, int status) {
  std::lock_guard lock(impl_->mutex);
  impl_->artefact = std::move(bytes);
  impl_->delivery = delivery;
  impl_->artefact_status = status;
}

void FakeUpdaterEndpoint::hold_description(bool held) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->description_held = held;
  }
  impl_->stopping_cv.notify_all();
}

int FakeUpdaterEndpoint::description_requests() const { return impl_->description_requests.load(); }

int FakeUpdaterEndpoint::artefact_requests() const { return impl_->artefact_requests.load(); }

nlohmann::json release_description(std::string_view version, std::string_view url,
                                   std::string_view signature, std::string_view platform) {
  return {{"version", version},
          {"notes", "- Faster start\n- Fixed the tray menu"},
          {"pub_date", "2026-12-01T10:00:00Z"},
          {"platforms", {{std::string(platform), {{"url", url}, {"signature", signature}}}}}};
}

std::string to_base64(std::string_view bytes) {
  // The length counts the terminating zero that sodium writes: 3 bytes need 4 characters plus 1,
  // so the string starts at 5 and ends at 4. Empty input gives an empty string.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

namespace {

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs minisign with its output silenced; throws when it fails, since no test can go on then.
void run_minisign(std::vector<std::string> args) {
  args.insert(args.begin(), "minisign");
  if (run_quiet(std::move(args)) != 0) {
    throw std::runtime_error("minisign failed (is the minisign package installed?)");
  }
}

}  // namespace

MinisignTool::MinisignTool(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
  // -W leaves the secret key without a password, so neither this nor sign() stops at a prompt. -f
  // overwrites, so a second tool in the same folder replaces the first one's keys.
  run_minisign({"-G", "-W", "-f", "-p", (folder_ / "key.pub").string(), "-s",
                (folder_ / "key.sec").string()});
}

std::string MinisignTool::pubkey_setting() const {
  return to_base64(read_file(folder_ / "key.pub"));
}

std::string MinisignTool::release_comment(std::string_view version, std::string_view platform) {
  return fmt::format("version:{} platform:{}", version, platform);
}

std::string MinisignTool::sign(const std::filesystem::path& file, bool legacy,
                               std::string_view trusted_comment) const {
  // Each call writes this same file and reads it back, so calls that share a folder must not
  // overlap.
  std::filesystem::path out = folder_ / "last.minisig";
  std::vector<std::string> args = {"-S",         "-s",          (folder_ / "key.sec").string(),
                                   "-m",         file.string(), "-x",
                                   out.string(), "-t",          std::string(trusted_comment)};
  if (legacy) args.push_back("-l");
  run_minisign(std::move(args));
  return read_file(out);
}

}  // namespace velkarune::testing
