#include "platform/console/writer.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace console::detail {
namespace {

void TheWriterBeforeFork();
void TheWriterAfterFork(bool child);

uint64_t CountLines(std::string_view text) {
  return static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

// The lines of one event loop's thread since its last hand-over.
struct Held {
  std::mutex mutex;  // the loop's thread, and a flush from another thread
  std::string text;
  bool handing = false;  // a hand-over is due at the end of the current turn
  std::function<void(void (*)())> after_turn;
};

// After a write, the writer thread collects lines this long before it writes again.
constexpr std::chrono::milliseconds kCollectFor{1};
// The capacity a write buffer keeps after a write.
constexpr size_t kKeptCapacity = size_t{256} << 10;

class Writer {
 public:
  Writer() {
    std::thread([this] { Run(); }).detach();
    // Whatever was written before a clean exit reaches standard output.
    std::atexit([] { detail::Flush(); });
    // A forked child has no writer thread: it writes its own lines at once.
    pthread_atfork([] { TheWriterBeforeFork(); }, [] { TheWriterAfterFork(false); },
                   [] { TheWriterAfterFork(true); });
  }

  void BeforeFork() {
    registry_.lock();
    mutex_.lock();
  }
  void AfterFork(bool child) {
    if (child) {
      direct_ = true;
      waiting_.clear();  // the parent writes those
      held_.clear();     // the other threads are gone
    }
    mutex_.unlock();
    registry_.unlock();
  }

  // Appends `text` (whole lines) for the writer thread and returns the stream
  // position after it, or nothing when `may_drop` and too much waits already.
  std::optional<uint64_t> Queue(std::string_view text, bool may_drop) {
    std::lock_guard lock(mutex_);
    if (may_drop && waiting_.size() + text.size() > kWaitingLimit) {
      const uint64_t lines = CountLines(text);
      dropped_.fetch_add(lines, std::memory_order_relaxed);
      unreported_ += lines;
      return std::nullopt;
    }
    queued_ += text.size();
    if (direct_) {
      WriteAll(text);
      done_ = queued_;
      return queued_;
    }
    waiting_.append(text);
    // A writer that is collecting (within kCollectFor of its last write) takes
    // these lines when that ends: it is woken only when it sleeps idle, so a
    // busy process pays about one wake-up per kCollectFor instead of one per turn.
    if (idle_) work_.notify_one();
    return queued_;
  }

  // Returns once everything up to stream position `position` is written, or
  // once standard output has taken nothing for kStallLimit.
  void WaitWritten(uint64_t position) {
    std::unique_lock lock(mutex_);
    if (done_ >= position) return;
    ++callers_waiting_;
    work_.notify_one();  // the writer writes at once for a waiting caller
    struct Leave {
      int& n;
      ~Leave() { --n; }
    } leave{callers_waiting_};
    uint64_t seen = progress_.load(std::memory_order_relaxed);
    auto since = std::chrono::steady_clock::now();
    while (done_ < position) {
      written_.wait_for(lock, std::chrono::milliseconds(50));
      const uint64_t now_at = progress_.load(std::memory_order_relaxed);
      const auto now = std::chrono::steady_clock::now();
      if (now_at != seen) {
        seen = now_at;
        since = now;
      } else if (now - since >= kStallLimit) {
        return;
      }
    }
  }

  uint64_t Position() {
    std::lock_guard lock(mutex_);
    return queued_;
  }

  uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

  void Register(Held* held) {
    std::lock_guard lock(registry_);
    held_.push_back(held);
  }
  void Unregister(Held* held) {
    std::lock_guard lock(registry_);
    std::erase(held_, held);
  }

  // Hands over what every loop thread holds (a flush from any thread).
  void CollectHeld() {
    std::lock_guard lock(registry_);
    for (Held* held : held_) HandOver(*held);
  }

  // Moves the lines `held` holds to the writer thread, without a copy of its own.
  void HandOver(Held& held) {
    std::lock_guard lock(held.mutex);
    held.handing = false;
    if (held.text.empty()) return;
    Queue(held.text, true);
    held.text.clear();
  }

 private:
  void Run() {
    std::string batch;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (waiting_.empty()) {
        idle_ = true;
        work_.wait(lock, [this] { return !waiting_.empty(); });
        idle_ = false;
      }
      batch.swap(waiting_);  // the two buffers trade places and keep their capacity
      lock.unlock();
      WriteAll(batch);
      lock.lock();
      done_ += batch.size();
      batch.clear();
      if (batch.capacity() > kKeptCapacity) batch = std::string();  // a stall's backlog
      if (unreported_ > 0) {
        const std::string notice = DroppedNotice(unreported_);
        unreported_ = 0;
        waiting_.append(notice);
        queued_ += notice.size();
      }
      written_.notify_all();
      // Lines that come within kCollectFor go out in one write, unless a caller waits for its own.
      work_.wait_for(lock, kCollectFor, [this] { return callers_waiting_ > 0; });
    }
  }

  void WriteAll(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // nowhere left to report a console failure
      }
      text.remove_prefix(static_cast<size_t>(n));
      progress_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;     // the writer thread waits for lines
  std::condition_variable written_;  // callers wait for their lines to be written
  std::string waiting_;
  uint64_t queued_ = 0;            // bytes ever queued
  uint64_t done_ = 0;              // bytes ever written (or failed)
  std::atomic<uint64_t> progress_{0};  // bytes written, also within a batch
  std::atomic<uint64_t> dropped_{0};
  uint64_t unreported_ = 0;  // dropped lines the notice has not told yet
  bool direct_ = false;      // in a forked child: written by the caller
  bool idle_ = false;        // the writer thread sleeps until woken
  int callers_waiting_ = 0;  // in WaitWritten

  std::mutex registry_;
  std::vector<Held*> held_;
};

// Made on first use and never destroyed: loop threads write until the process ends.
Writer& TheWriter() {
  static Writer* const writer = new Writer;
  return *writer;
}

void TheWriterBeforeFork() { TheWriter().BeforeFork(); }
void TheWriterAfterFork(bool child) { TheWriter().AfterFork(child); }

// The calling thread's held lines, when it is a loop's thread.
struct ThreadHold {
  std::unique_ptr<Held> held;
  ~ThreadHold() {
    if (!held) return;
    TheWriter().HandOver(*held);
    TheWriter().Unregister(held.get());
  }
};
thread_local ThreadHold this_thread_hold;

void HandOverThisThread() {
  if (Held* held = this_thread_hold.held.get()) TheWriter().HandOver(*held);
}

}  // namespace

void Emit(std::string_view line) {
  Held* held = this_thread_hold.held.get();
  if (!held) {
    Writer& writer = TheWriter();
    if (auto position = writer.Queue(line, false)) writer.WaitWritten(*position);
    return;
  }
  bool schedule = false;
  {
    std::lock_guard lock(held->mutex);
    held->text.append(line);
    schedule = held->after_turn && !held->handing;
    if (schedule) held->handing = true;
  }
  if (schedule) held->after_turn(&HandOverThisThread);
}

void HoldLinesPerTurn(std::function<void(void (*)())> after_turn) {
  if (!this_thread_hold.held) {
    this_thread_hold.held = std::make_unique<Held>();
    TheWriter().Register(this_thread_hold.held.get());
  }
  std::lock_guard lock(this_thread_hold.held->mutex);
  this_thread_hold.held->after_turn = std::move(after_turn);
}

void Flush() {
  Writer& writer = TheWriter();
  writer.CollectHeld();
  writer.WaitWritten(writer.Position());
}

uint64_t DroppedLines() { return TheWriter().Dropped(); }

}  // namespace console::detail
