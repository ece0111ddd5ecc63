/*
 * Runs the content server on the loopback address over a temporary folder and talks to it with a
 * real HTTP client. The fixture writes one patterned file of 100 000 bytes and one empty file, and
 * each test compares what the client received with the bytes on disk and with the server's
 * counters. Clients ask for the escaped URL, "/Data/a%20b.bin", while faults and counters go by
 * the plain relative path, "Data/a b.bin". Faults, rate and refusal are set on the running server,
 * before or during a request.
 */
#include "content_server.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/eventually.h"
#include "support/temp_dir.h"

namespace velkarune::fakes {
namespace {

using testing::TempDir;
using testing::write_text;

// The step of 7 shares no factor with 26, so the text runs a, h, o, v, c and repeats only after 26
// bytes. A range that is off by a few bytes therefore never matches.
std::string numbered_bytes(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7) % 26);
  return out;
}

class ContentServerTest : public ::testing::Test {
 protected:
  // The server is already constructed when the files are written, so it has to find them at
  // request time.
  ContentServerTest() : server_(dir_.path()) {
    write_text(dir_ / "Data" / "a b.bin", body_);
    write_text(dir_ / "empty.bin", "");
  }
  httplib::Client client() {
    httplib::Client c("127.0.0.1", server_.port());
    c.set_connection_timeout(5);
    c.set_read_timeout(10);
    return c;
  }

  // The order of the members matters: the server needs the folder's path when it is built, and
  // being last it is destroyed before the folder.
  TempDir dir_;
  std::string body_ = numbered_bytes(100'000);
  ContentServer server_;
};

TEST_F(ContentServerTest, ServesWholeFilesRangesAndHeadOverOneConnection) {
  auto c = client();
  c.set_keep_alive(true);
  auto whole = c.Get("/Data/a%20b.bin");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, body_);
  EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");

  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  };
  // The cases cover a closed range, an open end, the last five bytes and an end past the file,
  // which is cut to 99999. A start equal to the size has no byte to send and gets 416.
  const Case cases[] = {
      {"bytes=10-19", 206, "bytes 10-19/100000", body_.substr(10, 10)},
      {"bytes=99990-", 206, "bytes 99990-99999/100000", body_.substr(99990)},
      {"bytes=-5", 206, "bytes 99995-99999/100000", body_.substr(99995)},
      {"bytes=99000-200000", 206, "bytes 99000-99999/100000", body_.substr(99000)},
      {"bytes=100000-", 416, "bytes */100000", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.range);
    auto got = c.Get("/Data/a%20b.bin", {{"Range", k.range}});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, k.status);
    EXPECT_EQ(got->get_header_value("Content-Range"), k.content_range);
    EXPECT_EQ(got->body, k.body);
  }
  auto head = c.Head("/Data/a%20b.bin");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->get_header_value("Content-Length"), "100000");
  auto empty = c.Get("/empty.bin");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->body, "");

  // One client with keep-alive made all the requests, so a second connection would mean that the
  // server had closed the first, perhaps after the 416.
  EXPECT_EQ(server_.max_open_connections(), 1u);
  const auto stats = server_.stats("Data/a b.bin");
  // One whole GET, five ranges and the HEAD; the empty file counts under its own path.
  EXPECT_EQ(stats.requests, 7u);
  // The whole file gives 100 000 bytes and the ranges 10, 10, 5 and 1000, which makes 101 025.
  EXPECT_EQ(stats.bytes, 2 * body_.size() - 99000 + 10 + 10 + 5);  // the HEAD sends no body
  // The whole GET came earlier but records no range, so the first entry is 10-19.
  EXPECT_EQ(stats.ranges.front(), (std::pair<std::uint64_t, std::uint64_t>{10, 19}));
}

TEST_F(ContentServerTest, MissingAndEscapingPathsAre404) {
  // The file really exists next to the served folder, so a 404 for it means that the path was
  // refused and not merely missing. It lies outside the temporary folder, hence the removal at the
  // end.
  write_text(dir_.path().parent_path() / "outside-content-test.txt", "no");
  auto c = client();
  for (const char* path : {"/missing.bin", "/../outside-content-test.txt", "/Data/%2e%2e/%2e%2e/x",
                           "/Data", "/Data//a%20b.bin", "/Data%5ca%20b.bin"}) {
    auto got = c.Get(path);
    ASSERT_TRUE(got) << path;
    EXPECT_EQ(got->status, 404) << path;
  }
  std::filesystem::remove(dir_.path().parent_path() / "outside-content-test.txt");
}

TEST_F(ContentServerTest, ScriptedFaultsPerPath) {
  auto c = client();
  server_.set_fault("Data/a b.bin", {ContentFault::NotFound, 0, 1});
  auto missing = c.Get("/Data/a%20b.bin");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  auto back = c.Get("/Data/a%20b.bin");  // the fault met its one request
  ASSERT_TRUE(back);
  EXPECT_EQ(back->status, 200);

  server_.set_fault("Data/a b.bin", {ContentFault::WrongBytes});
  auto wrong = c.Get("/Data/a%20b.bin");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->body.size(), body_.size());
  EXPECT_NE(wrong->body, body_);

  server_.set_fault("Data/a b.bin", {ContentFault::DropMidBody, 1000});
  auto dropped = c.Get("/Data/a%20b.bin");
  // Both outcomes are accepted: the client may report an error or hand over a short body.
  EXPECT_FALSE(dropped && dropped->body == body_);

  server_.set_fault("Data/a b.bin", {ContentFault::Reset});
  auto reset = c.Get("/Data/a%20b.bin");
  EXPECT_FALSE(reset);

  server_.clear_faults();
  auto fine = c.Get("/Data/a%20b.bin");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->body, body_);
  // Six GETs were made, and the faulted ones count too, even the reset connection.
  EXPECT_EQ(server_.stats("Data/a b.bin").requests, 6u);
}

TEST_F(ContentServerTest, StalledBodyEndsWhenTheFaultIsCleared) {
  server_.set_fault("Data/a b.bin", {ContentFault::Stall});
  auto c = client();
  std::thread clear([&] {
    // The fault must not be cleared before the request has met it. The wait ends after 500 steps
    // of 10 ms, about 5 s, which is within the client's read timeout of 10 s.
    for (int i = 0; i < 500 && server_.stats("Data/a b.bin").requests == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server_.clear_fault("Data/a b.bin");
  });
  auto got = c.Get("/Data/a%20b.bin");
  clear.join();
  EXPECT_FALSE(got && got->body == body_);
  // Clearing the fault ends the stalled answer and does not resume it, so no body byte is counted.
  EXPECT_EQ(server_.stats("Data/a b.bin").bytes, 0u);
}

TEST_F(ContentServerTest, RateLimitHoldsEachConnectionBack) {
  server_.set_rate(40'000);
  auto c = client();
  const auto started = std::chrono::steady_clock::now();
  auto got = c.Get("/Data/a%20b.bin");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, body_);
  // 100 000 bytes at 40 000 per second cannot arrive in less than 2.5 s, however fast the machine.
  EXPECT_GE(took, std::chrono::milliseconds(2400));
}

TEST_F(ContentServerTest, RefusingKeepsThePortAndRefusesConnections) {
  const auto port = server_.port();
  server_.set_refusing(true);
  httplib::Client refused("127.0.0.1", port);
  refused.set_connection_timeout(2);
  auto none = refused.Get("/empty.bin");
  ASSERT_FALSE(none);
  // The error has to come from connecting: a server that accepted and then hung up would give
  // another one.
  EXPECT_EQ(none.error(), httplib::Error::Connection);
  server_.set_refusing(false);
  EXPECT_EQ(server_.port(), port);
  auto back = client().Get("/empty.bin");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->status, 200);
}

TEST_F(ContentServerTest, ManyConnectionsAtOnce) {
  std::vector<std::thread> clients;
  std::atomic<int> good{0};
  // At this rate 10 000 bytes take about half a second, long enough for the six connections to
  // overlap.
  server_.set_rate(20'000);
  for (int i = 0; i < 6; ++i) {
    clients.emplace_back([&, i] {
      auto c = client();
      const std::size_t from = static_cast<std::size_t>(i) * 10'000;
      auto got =
          c.Get("/Data/a%20b.bin",
                {{"Range", "bytes=" + std::to_string(from) + "-" + std::to_string(from + 9'999)}});
      // The six ranges start at different places in the letter pattern, so an answer meant for
      // another thread does not match.
      if (got && got->status == 206 && got->body == body_.substr(from, 10'000)) ++good;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(good.load(), 6);
  EXPECT_GE(server_.max_open_connections(), 2u);
  // A server thread counts what it sent after the write returned, which may be after its client
  // read it.
  EXPECT_TRUE(testing::eventually([&] { return server_.stats("Data/a b.bin").bytes == 60'000u; }))
      << server_.stats("Data/a b.bin").bytes;
}

}  // namespace
}  // namespace velkarune::fakes
