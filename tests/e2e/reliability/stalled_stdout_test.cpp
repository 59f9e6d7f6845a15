// Standard output that nobody reads never stops the service: the event loops
// keep answering, the lines that no longer fit are dropped whole and counted,
// and once standard output is read again the lines come out whole, in order,
// with a notice of what was dropped. Lines written before a stop all arrive.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/http.hpp"
#include "tests/support/support.hpp"

namespace {

using namespace std::chrono_literals;

// Reads a pipe to its end on a thread of its own, once started.
class PipeReader {
 public:
  explicit PipeReader(int fd) : fd_(fd) {}
  ~PipeReader() {
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  void Start() {
    thread_ = std::thread([this] {
      char buf[65536];
      for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
        std::lock_guard lock(mu_);
        text_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  bool WaitFor(const std::string& needle, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Text().find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  void Join() { thread_.join(); }

 private:
  int fd_;
  std::thread thread_;
  std::mutex mu_;
  std::string text_;
};

TEST(StalledStdout, RequestsAreAnsweredAndLinesDroppedWholeAndCounted) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  PipeReader reader(fds[0]);
  const unsigned admin_port = support::FreePort();
  auto options = support::Service::Defaults("quiz_stalled_stdout");
  options.env["ADMIN_ADDR"] = "127.0.0.1:" + std::to_string(admin_port);
  options.stdout_fd = fds[1];
  support::Service service(options);
  ::close(fds[1]);

  // About 4 KiB of access line per request: far more than the pipe and the
  // console's queue hold together.
  constexpr int kRequests = 1500;
  const std::string filler(4000, 'x');
  {
    support::Conn conn(10s);  // a loop stuck on standard output would leave this waiting
    for (int i = 0; i < kRequests; ++i) {
      const auto res = conn.Exchange("GET", "/user?q=" + std::to_string(i) + "-" + filler, {});
      ASSERT_EQ(res.status, 401) << "request " << i;
    }
  }
  const auto scrape = [&] {
    const auto res = support::Request("GET", "/metrics", {}, "", admin_port);
    EXPECT_EQ(res.status, 200);
    return support::MetricValue(res.body, "quiz_console_lines_dropped_total").value_or(-1);
  };
  const double dropped = scrape();
  EXPECT_GT(dropped, 0);

  // Once read, the queue drains (the notice comes after what waited) and takes lines again.
  reader.Start();
  ASSERT_TRUE(reader.WaitFor(" lines were dropped while standard output took nothing\n", 10s))
      << reader.Text().substr(0, 2000);
  support::Request("GET", "/user?q=after-the-stall");
  ASSERT_TRUE(reader.WaitFor("\"/user?q=after-the-stall\"\n", 10s)) << reader.Text().substr(0, 2000);
  EXPECT_EQ(scrape(), dropped);  // nothing more was dropped once read
  service.Stop();
  EXPECT_EQ(service.Wait(0ms), 0);
  reader.Join();

  // Every line arrived whole; the request lines in the order sent, each either
  // written or counted in a notice, and the notices add up to the metric.
  const std::regex notice(R"(^console: (\d+) lines were dropped while standard output took nothing$)");
  std::istringstream in(reader.Text());
  int written = 0, last = -1;
  double noticed = 0;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, notice)) {
      noticed += std::stod(m[1]);
    } else if (line.find("/user?q=") != std::string::npos &&
               line.find("after-the-stall") == std::string::npos) {
      // [QUIZ] <time> | 401 | <latency> | <client> | GET      "/user?q=<n>-<filler>"
      const size_t path = line.find("GET      \"/user?q=");
      ASSERT_TRUE(line.starts_with("[QUIZ] ") && line.find(" | 401 | ") != std::string::npos &&
                  path != std::string::npos)
          << line.substr(0, 200);
      const size_t number = path + std::string_view("GET      \"/user?q=").size();
      const size_t dash = line.find('-', number);
      ASSERT_NE(dash, std::string::npos) << line.substr(0, 200);
      EXPECT_EQ(line.substr(dash), "-" + filler + "\"") << line.substr(0, 200);
      const int n = std::stoi(line.substr(number, dash - number));
      EXPECT_GT(n, last);
      last = n;
      ++written;
    }
  }
  EXPECT_EQ(noticed, dropped);
  EXPECT_EQ(written + static_cast<int>(dropped), kRequests);
}

// Whatever was written before a stop reaches standard output: with a backlog
// that the pipe does not hold (and nobody reading when SIGTERM comes), the
// process writes every line out before it exits.
TEST(StalledStdout, EveryLineBeforeAStopIsWritten) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  PipeReader reader(fds[0]);
  auto options = support::Service::Defaults("quiz_stop_flush");
  options.stdout_fd = fds[1];
  support::Service service(options);
  ::close(fds[1]);
  // About 2 KiB of access line each: far more than the pipe holds, well within the queue.
  constexpr int kRequests = 600;
  const std::string filler(2000, 'y');
  {
    support::Conn conn(10s);
    for (int i = 0; i < kRequests; ++i)
      ASSERT_EQ(conn.Exchange("GET", "/user?q=" + std::to_string(i) + "-" + filler, {}).status, 401);
  }
  ASSERT_EQ(::kill(service.Pid(), SIGTERM), 0);
  std::this_thread::sleep_for(300ms);  // the stop runs into the stalled output
  reader.Start();
  ASSERT_EQ(service.Wait(20s), 0);
  reader.Join();
  const std::string out = reader.Text();
  for (int i = 0; i < kRequests; ++i)
    EXPECT_NE(out.find("\"/user?q=" + std::to_string(i) + "-" + filler + "\"\n"), std::string::npos) << i;
}

}  // namespace
