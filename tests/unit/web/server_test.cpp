// The HTTP server over real loopback sockets on an ephemeral port.
#include "platform/web/server.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/fiber/fiber.hpp"
#include "platform/web/middleware.hpp"
#include "tests/support/http.hpp"

namespace {

// Only keeps a broken server from hanging the suite.
constexpr std::chrono::seconds kPatience{30};

std::string Body(const std::string& response) {
  return response.substr(response.find("\r\n\r\n") + 4);
}

class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    engine_ = new web::Engine();
    engine_->Use(web::Recovery());
    auto echo = [](web::Context& c) {
      c.Data(200, "text/plain",
             c.req.method + " " + c.req.target + " host=" + c.req.host +
                 " peer=" + c.req.remote_addr + " body=" + c.req.body);
    };
    engine_->GET("/echo", {echo});
    engine_->POST("/echo", {echo});
    engine_->GET("/boom", {[](web::Context&) { throw std::runtime_error("boom"); }});
    engine_->POST("/bind", {[](web::Context& c) {
                    c.AbortWithStatus(400);
                    c.JSON(400, R"({"error":"bad request"})");
                  }});
    loops_ = new web::EventLoops(2);
    auto server = web::Server::Start(*loops_, "127.0.0.1:0", *engine_);
    ASSERT_TRUE(server.has_value()) << server.error().message;
    server_ = server->release();
    port_ = server_->Port();
  }

  static void TearDownTestSuite() {
    server_->Stop();
    EXPECT_TRUE(server_->WaitUntilDrained(kPatience));
    delete server_;
    delete loops_;
    delete engine_;
  }

  static inline web::Engine* engine_ = nullptr;
  static inline web::EventLoops* loops_ = nullptr;
  static inline web::Server* server_ = nullptr;
  static inline unsigned short port_ = 0;
};

TEST_F(ServerTest, KeepsTheConnectionAndAnswersPipelinedRequestsInOrder) {
  support::Conn client(kPatience, port_);
  client.Send(
      "GET /echo?x=1 HTTP/1.1\r\nHost: api.test\r\n\r\n"
      "POST /echo HTTP/1.1\r\nHost: api.test\r\nContent-Length: 5\r\n\r\nhello");
  std::string first = client.ReadRaw();
  std::string second = client.ReadRaw();
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\n")) << first;
  EXPECT_NE(first.find("\r\nDate: "), std::string::npos);
  EXPECT_EQ(first.find("Connection:"), std::string::npos);
  EXPECT_EQ(Body(first), "GET /echo?x=1 host=api.test peer=127.0.0.1 body=");
  EXPECT_EQ(Body(second), "POST /echo host=api.test peer=127.0.0.1 body=hello");

  // A failing handler does not take the connection down.
  client.Send(
      "GET /boom HTTP/1.1\r\nHost: api.test\r\n\r\nGET /echo HTTP/1.1\r\nHost: api.test\r\n\r\n");
  testing::internal::CaptureStderr();
  std::string failed = client.ReadRaw();
  std::string after = client.ReadRaw();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(failed.starts_with("HTTP/1.1 500 Internal Server Error\r\n")) << failed;
  EXPECT_NE(failed.find("Content-Length: 0\r\n"), std::string::npos);
  EXPECT_TRUE(after.starts_with("HTTP/1.1 200 OK\r\n")) << after;
}

TEST_F(ServerTest, RefusesOversizedOrMalformedRequestsAndCloses) {
  struct Case {
    const char* name;
    std::string request;
    const char* status_line;
  };
  const Case cases[] = {
      {"head over 64 KiB",
       "GET /echo HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"body over 8 MiB", "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 9437184\r\n\r\nstart",
       "HTTP/1.1 413 Request Entity Too Large\r\n"},
      {"not HTTP", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"bad escape in the path", "GET /a%zz HTTP/1.1\r\nHost: t\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"no Host", "GET /echo HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"bad content length", "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    support::Conn client(kPatience, port_);
    client.Send(tc.request);
    std::string response = client.ReadRaw();
    EXPECT_TRUE(response.starts_with(tc.status_line)) << response.substr(0, 200);
    EXPECT_NE(response.find("Connection: close\r\n"), std::string::npos);
    EXPECT_TRUE(client.ClosedByPeer(kPatience));
  }
}

TEST_F(ServerTest, ChunkLinesAndTrailersCountWithTheHeadAgainstItsLimit) {
  constexpr size_t kHeadLimit = 64 * 1024;
  const std::string head = "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  // A request whose bytes other than the chunk data (head, chunk-size lines
  // with extensions, data CRLFs, trailers) come to `framing`, filled up in an
  // extension or a trailer. The sizes carry leading zeros, which count too.
  struct Case {
    const char* name;
    bool in_trailer;
  };
  const Case cases[] = {{"filled in an extension", false}, {"filled in a trailer", true}};
  const auto request = [&](bool in_trailer, size_t framing) {
    const std::string fixed_ext = "0001;e=v", fixed_trailer = "0\r\nX-Fill: v";
    std::string chunk_line = fixed_ext, trailer = fixed_trailer;
    const size_t fixed = head.size() + fixed_ext.size() + 2 + 2 + fixed_trailer.size() + 2 + 2 +
                         std::string("0002\r\n\r\n").size();
    (in_trailer ? trailer : chunk_line).append(framing - fixed, 'f');
    return head + chunk_line + "\r\nx\r\n0002\r\nyz\r\n" + trailer + "\r\n\r\n";
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    {
      support::Conn client(kPatience, port_);
      client.Send(request(tc.in_trailer, kHeadLimit));
      const std::string response = client.ReadRaw();
      EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n")) << response.substr(0, 200);
      EXPECT_EQ(Body(response), "POST /echo host=t peer=127.0.0.1 body=xyz");
    }
    support::Conn client(kPatience, port_);
    client.Send(request(tc.in_trailer, kHeadLimit + 1));
    const std::string response = client.ReadRaw();
    EXPECT_TRUE(response.starts_with("HTTP/1.1 431 ")) << response.substr(0, 200);
    EXPECT_TRUE(client.ClosedByPeer(kPatience));
  }
}

TEST_F(ServerTest, ClosesWhenTheClientAsks) {
  struct Case {
    const char* request;
    const char* status_line;
    bool closed;
  };
  const Case cases[] = {
      {"GET /echo HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK\r\n", true},
      {"GET /echo HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\r\n", true},
      {"GET /echo HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "HTTP/1.0 200 OK\r\n", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.request);
    support::Conn client(kPatience, port_);
    client.Send(tc.request);
    std::string response = client.ReadRaw();
    EXPECT_TRUE(response.starts_with(tc.status_line)) << response;
    if (tc.closed) {
      EXPECT_NE(response.find("Connection: close\r\n"), std::string::npos);
      EXPECT_TRUE(client.ClosedByPeer(kPatience));
    } else {
      EXPECT_NE(response.find("Connection: keep-alive\r\n"), std::string::npos);
      client.Send("GET /echo HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
      EXPECT_TRUE(client.ReadRaw().starts_with(tc.status_line));
    }
  }
}

TEST_F(ServerTest, AnswersExpectContinueThenReadsTheBody) {
  support::Conn client(kPatience, port_);
  client.Send(
      "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(client.ReadRaw(), "HTTP/1.1 100 Continue\r\n\r\n");
  client.Send("hi");
  EXPECT_EQ(Body(client.ReadRaw()), "POST /echo host=t peer=127.0.0.1 body=hi");
}

TEST_F(ServerTest, LabelsAnEarlyCommittedAnswerFromItsBody) {
  support::Conn client(kPatience, port_);
  client.Send("POST /bind HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\n\r\n{");
  std::string response = client.ReadRaw();
  EXPECT_TRUE(response.starts_with("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_NE(response.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  EXPECT_EQ(response.find("application/json"), std::string::npos);
  EXPECT_EQ(Body(response), R"({"error":"bad request"})");
}

TEST_F(ServerTest, ReportsABusyAddress) {
  web::Engine other;
  std::string address = "127.0.0.1:" + std::to_string(port_);
  const auto failure = [&](const std::string& at) {
    auto server = web::Server::Start(*loops_, at, other);
    return server ? std::string("listening") : server.error().message;
  };
  EXPECT_EQ(failure(address), "listen tcp " + address + ": bind: address already in use");
  EXPECT_EQ(failure("127.0.0.1"), "listen tcp 127.0.0.1: address 127.0.0.1: missing port in address");
}

// A server with `loops` event loops of its own on an ephemeral loopback port, for one test.
class TestServer {
 public:
  TestServer(const web::Engine& engine, unsigned loops, web::ServerOptions options = {})
      : loops_(loops) {
    auto server = web::Server::Start(loops_, "127.0.0.1:0", engine, options);
    if (!server) throw std::runtime_error(server.error().message);
    server_ = std::move(*server);
  }
  unsigned short Port() const { return server_->Port(); }
  void RequestStop() { server_->Stop(); }
  size_t RequestsInFlight() const { return server_->RequestsInFlight(); }
  // Stops (draining); whether everything was gone within the patience.
  bool Stop() {
    server_->Stop();
    return server_->WaitUntilDrained(kPatience);
  }

 private:
  web::EventLoops loops_;  // outlives the server
  std::unique_ptr<web::Server> server_;
};

// GET /hold: tells `entered`, waits (suspended) for `release`, answers "held".
void AddHoldRoute(web::Engine& engine, std::promise<void>& entered, fiber::Event& release) {
  engine.GET("/hold", {[&entered, &release](web::Context& c) {
               entered.set_value();
               release.Wait();
               c.Data(200, "text/plain", "held");
             }});
}

// Sends `held` on `holder` and waits until its handler has `entered` (it then
// waits for the test); meanwhile a second connection's pipelined GETs of
// `targets` (answered by /echo with the target) come back in order.
void ExpectOthersServedWhileHeld(unsigned short port, support::Conn& holder, const std::string& held,
                                 std::promise<void>& entered, const std::vector<std::string>& targets) {
  holder.Send(held);
  entered.get_future().wait();
  support::Conn other(kPatience, port);
  std::string pipelined;
  for (const std::string& target : targets) pipelined += "GET " + target + " HTTP/1.1\r\nHost: t\r\n\r\n";
  other.Send(pipelined);
  for (const std::string& target : targets) EXPECT_EQ(Body(other.ReadRaw()), target);
}

// One loop thread: a handler that waits (here for a signal from the test, as it
// would for the database) is suspended, so the loop keeps serving the other
// connections, and pipelined requests on the waiting one still answer in order.
TEST(ServerTasks, AWaitingHandlerHoldsNoThread) {
  web::Engine engine;
  std::promise<void> entered;
  fiber::Event release;
  AddHoldRoute(engine, entered, release);
  engine.GET("/echo", {[](web::Context& c) { c.Data(200, "text/plain", c.req.target); }});

  TestServer server(engine, 1);
  const unsigned short port = server.Port();

  support::Conn holder(kPatience, port);
  ExpectOthersServedWhileHeld(
      port, holder, "GET /hold HTTP/1.1\r\nHost: t\r\n\r\nGET /echo?after=hold HTTP/1.1\r\nHost: t\r\n\r\n",
      entered, {"/echo?n=1", "/echo?n=2"});
  release.Set();
  EXPECT_EQ(Body(holder.ReadRaw()), "held");
  EXPECT_EQ(Body(holder.ReadRaw()), "/echo?after=hold");

  EXPECT_TRUE(server.Stop());
}

// CPU-heavy work goes to the CPU pool: with one loop thread, a request whose
// work is held there does not stop the loop, and it answers when the work ends.
TEST(ServerTasks, CpuPoolWorkLeavesTheLoopFree) {
  web::Engine engine;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  engine.POST("/hash", {[&](web::Context& c) {
                fiber::RunOnCpuPool([&] {
                  entered.set_value();
                  released.wait();
                });
                c.Data(200, "text/plain", "hashed");
              }});
  engine.GET("/echo", {[](web::Context& c) { c.Data(200, "text/plain", c.req.target); }});

  TestServer server(engine, 1);
  const unsigned short port = server.Port();

  support::Conn holder(kPatience, port);
  ExpectOthersServedWhileHeld(port, holder, "POST /hash HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n",
                              entered, {"/echo?n=1"});
  release.set_value();
  EXPECT_EQ(Body(holder.ReadRaw()), "hashed");

  EXPECT_TRUE(server.Stop());
}

// A stop drains: the request in flight is answered with "Connection: close",
// new connections are refused, idle connections and unfinished requests are
// closed after the short linger, and the server returns once nothing is left.
TEST(ServerTasks, StopAnswersWhatIsInFlightThenReturns) {
  web::Engine engine;
  std::promise<void> entered;
  fiber::Event release;
  AddHoldRoute(engine, entered, release);
  TestServer server(engine, 2);
  const unsigned short port = server.Port();

  support::Conn idle(kPatience, port);
  support::Conn partial(kPatience, port);
  partial.Send("GET /hold HTTP/1.1\r\nHost: t\r\n");
  support::Conn holder(kPatience, port);
  holder.Send("GET /hold HTTP/1.1\r\nHost: t\r\n\r\n");
  entered.get_future().wait();
  EXPECT_EQ(server.RequestsInFlight(), 1u);
  server.RequestStop();
  EXPECT_TRUE(idle.ClosedByPeer(kPatience));  // after the linger, without an answer it never asked for
  EXPECT_TRUE(partial.ReadRaw().starts_with("HTTP/1.1 503 ")) << "an unfinished request is cut";
  EXPECT_TRUE(partial.ClosedByPeer(kPatience));
  EXPECT_THROW(support::Conn(kPatience, port), std::runtime_error);
  release.Set();
  std::string answer = holder.ReadRaw();
  EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
  EXPECT_EQ(Body(answer), "held");
  EXPECT_TRUE(holder.ClosedByPeer(kPatience));
  EXPECT_TRUE(server.Stop());
  EXPECT_EQ(server.RequestsInFlight(), 0u);
}

// Sends `pieces` one after another, `gap` apart, from a thread of its own.
class Trickle {
 public:
  Trickle(support::Conn& conn, std::vector<std::string> pieces, std::chrono::milliseconds gap)
      : thread_([this, &conn, pieces = std::move(pieces), gap] {
          for (const std::string& piece : pieces) {
            if (stop_ || !conn.Send(piece)) return;
            std::this_thread::sleep_for(gap);
          }
        }) {}
  ~Trickle() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

web::ServerOptions ShortDeadlines() {
  web::ServerOptions options;
  options.deadlines.head = std::chrono::milliseconds(400);
  options.deadlines.body_stall = std::chrono::milliseconds(400);
  options.deadlines.write_stall = std::chrono::milliseconds(400);
  return options;
}

// A head must be complete within its deadline however steadily it arrives; a
// body may take longer as long as it never stalls; an idle connection has no
// time limit at all.
TEST(ServerDeadlines, SlowRequestsAreAnswered408WhileIdleConnectionsStay) {
  web::Engine engine;
  engine.GET("/echo", {[](web::Context& c) { c.Data(200, "text/plain", "body=" + c.req.body); }});
  engine.POST("/echo", {[](web::Context& c) { c.Data(200, "text/plain", "body=" + c.req.body); }});
  TestServer server(engine, 2, ShortDeadlines());
  const std::string post = "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 8\r\n\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // sent 150 ms apart
    const char* status_line;
    const char* body;
  };
  const Case cases[] = {
      {"head trickled, never stalling, past its deadline",
       {"GET /echo HTTP/1.1\r\n", "Host: t\r\n", "X-A: 1\r\n", "X-B: 1\r\n", "X-C: 1\r\n",
        "X-D: 1\r\n", "X-E: 1\r\n", "X-F: 1\r\n", "\r\n"},
       "HTTP/1.1 408 Request Timeout\r\n", "408 Request Timeout"},
      {"head stalled", {"GET /echo HTTP/1.1\r\nHost: t\r\n"}, "HTTP/1.1 408 ", "408 Request Timeout"},
      {"body stalled", {post + "abc"}, "HTTP/1.1 408 ", "408 Request Timeout"},
      {"body trickled, never stalling, longer than its stall deadline",
       {post, "1", "2", "3", "4", "5", "6", "7", "8"}, "HTTP/1.1 200 OK\r\n", "body=12345678"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::Conn client(kPatience, server.Port());
    Trickle sender(client, c.pieces, std::chrono::milliseconds(150));
    const std::string answer = client.ReadRaw();
    EXPECT_TRUE(answer.starts_with(c.status_line)) << answer.substr(0, 200);
    EXPECT_EQ(Body(answer), c.body);
  }

  support::Conn idle(kPatience, server.Port());
  idle.Send("GET /echo HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(Body(idle.ReadRaw()), "body=");
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // three times every deadline
  idle.Send("GET /echo HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(Body(idle.ReadRaw()), "body=") << "an idle connection was closed";
  EXPECT_TRUE(server.Stop());
}

// An answer the client stops reading is dropped once it stalls: the
// connection closes with the answer unfinished.
TEST(ServerDeadlines, AnAnswerThatStallsIsDropped) {
  constexpr size_t kAnswer = 64 * 1024 * 1024;
  web::Engine engine;
  engine.GET("/big", {[](web::Context& c) { c.Data(200, "text/plain", std::string(kAnswer, 'b')); }});
  TestServer server(engine, 1, ShortDeadlines());
  support::Conn reader(kPatience, server.Port());
  reader.Send("GET /big HTTP/1.1\r\nHost: t\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // not reading
  const std::string got = reader.ReadToClose();
  EXPECT_FALSE(reader.WentQuiet()) << "the connection stayed open";
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_LT(got.size(), kAnswer);
  EXPECT_EQ(server.RequestsInFlight(), 0u);
  EXPECT_TRUE(server.Stop());
}

// GET /hold on `engine`: the n-th such request waits (suspended) for
// `release[n]`, then answers "held".
template <size_t N>
void AddHoldingRoute(web::Engine& engine, std::atomic<int>& entered,
                     std::array<fiber::Event, N>& release) {
  engine.GET("/hold", {[&entered, &release](web::Context& c) {
               release.at(static_cast<size_t>(entered++)).Wait();
               c.Data(200, "text/plain", "held");
             }});
}

// At the cap the connection quiet longest makes room: idle since longest, or
// with an unfinished request that has gone longest without a kibibyte of
// progress. A request being served is never cut; with only those left a new
// connection is answered 503, and the answer arrives although its request was
// never read.
TEST(ServerEviction, AtTheCapTheConnectionQuietLongestMakesRoom) {
  web::Engine engine;
  std::atomic<int> entered{0};
  std::array<fiber::Event, 4> release;
  AddHoldingRoute(engine, entered, release);
  engine.GET("/echo", {[](web::Context& c) { c.Data(200, "text/plain", c.req.target); }});
  web::ServerOptions options;
  options.max_connections = 4;
  TestServer server(engine, 2, options);
  const unsigned short port = server.Port();
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(60)); };
  const std::string partial = "GET /echo?partial HTTP/1.1\r\nHost: t\r\n";

  support::Conn oldest_partial(kPatience, port);
  oldest_partial.Send(partial);
  pause();
  support::Conn idle(kPatience, port);
  idle.Send("GET /echo HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(Body(idle.ReadRaw()), "/echo");
  pause();
  support::Conn progressing(kPatience, port);
  progressing.Send(partial);
  pause();
  support::Conn later_partial(kPatience, port);
  later_partial.Send(partial);
  pause();
  progressing.Send("X-More: " + std::string(2048, 'm') + "\r\n");  // progress: now the latest
  pause();

  // Each newcomer is served (and stays, idle); the one quiet longest went for it.
  std::vector<std::unique_ptr<support::Conn>> newcomers;
  const auto newcomer_is_served = [&] {
    auto& fresh = *newcomers.emplace_back(std::make_unique<support::Conn>(kPatience, port));
    fresh.Send("GET /echo?fresh HTTP/1.1\r\nHost: t\r\n\r\n");
    return Body(fresh.ReadRaw()) == "/echo?fresh";
  };
  ASSERT_TRUE(newcomer_is_served());
  EXPECT_TRUE(oldest_partial.ReadRaw().starts_with("HTTP/1.1 503 "));
  EXPECT_TRUE(oldest_partial.ClosedByPeer(kPatience));
  EXPECT_FALSE(idle.ClosedByPeer(std::chrono::milliseconds(100)));
  pause();
  ASSERT_TRUE(newcomer_is_served());
  EXPECT_TRUE(idle.ClosedByPeer(kPatience));
  pause();
  ASSERT_TRUE(newcomer_is_served());
  EXPECT_TRUE(later_partial.ReadRaw().starts_with("HTTP/1.1 503 ")) << "progress did not count";
  progressing.Send("\r\n");
  EXPECT_EQ(Body(progressing.ReadRaw()), "/echo?partial");
  newcomers.clear();
  pause();  // their connections close

  // Every connection being served: newcomers are refused, and see why.
  const auto wait_entered = [&](int n) {
    for (const auto until = std::chrono::steady_clock::now() + kPatience;
         entered < n && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return entered.load() == n;
  };
  progressing.Send("GET /hold HTTP/1.1\r\nHost: t\r\n\r\n");
  std::vector<std::unique_ptr<support::Conn>> holders;
  bool all_held = wait_entered(1);
  for (int i = 0; i < 3 && all_held; ++i) {
    holders.push_back(std::make_unique<support::Conn>(kPatience, port));
    holders.back()->Send("GET /hold HTTP/1.1\r\nHost: t\r\n\r\n");
    all_held = wait_entered(i + 2);
  }
  if (!all_held) {
    for (auto& event : release) event.Set();
    FAIL() << "only " << entered << " requests are held";
  }
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    support::Conn refused(kPatience, port);
    refused.Send("GET /echo?refused HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_TRUE(refused.ReadRaw().starts_with("HTTP/1.1 503 Service Unavailable\r\n"));
  }
  for (auto& event : release) event.Set();
  for (auto& holder : holders) EXPECT_EQ(Body(holder->ReadRaw()), "held");
  EXPECT_EQ(Body(progressing.ReadRaw()), "held");
  EXPECT_TRUE(server.Stop());
}

}  // namespace
