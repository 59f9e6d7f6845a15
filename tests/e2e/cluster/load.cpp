/*
 * Runs client threads that send requests until stopped, each logging what it sent and what came
 * back. A thread appends only to its own slot of logs_, so no lock is taken. Ops copies those
 * slots, which is why Stop must have joined the threads first. Writers update only programs they
 * created themselves, while readers cycle through the ids given.
 */
#include "tests/e2e/cluster/load.hpp"

#include <fmt/format.h>

#include "tests/e2e/cluster/cluster.hpp"
#include "tests/e2e/reliability/records.hpp"

namespace cluster {

Load::Load(std::string token, std::vector<std::string> read_ids, int writers, int readers)
    : number_([] {
        static std::atomic<int> loads{0};
        return ++loads;
      }()),
      token_(std::move(token)), read_ids_(std::move(read_ids)), logs_(writers + readers) {
  for (int k = 0; k < writers; ++k) threads_.emplace_back([this, k] { Write(k); });
  // Readers take the slots after the writers: 2 writers and 3 readers use logs 0-1 and 2-4.
  for (int k = 0; k < readers; ++k) threads_.emplace_back([this, k, writers] { Read(writers + k); });
}

Load::~Load() { Stop(); }

void Load::Stop() {
  stop_ = true;
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

std::vector<Op> Load::Ops() const {
  std::vector<Op> all;
  for (auto& log : logs_) all.insert(all.end(), log.begin(), log.end());
  return all;
}

void Load::Write(int k) {
  struct Owned {
    std::string id, family;
    int version;
  };
  std::vector<Owned> owned;
  auto& log = logs_[k];
  for (int i = 0; !stop_; ++i) {
    Op op;
    if (owned.empty() || i % 3 == 0) {
      op.kind = Op::kPost;
      op.family = fmt::format("l{}w{}p{}", number_, k, i);
    } else {
      Owned& target = owned[i % owned.size()];
      op.kind = Op::kPut;
      op.id = target.id;
      op.family = target.family;
      // Raised before sending, so a failed PUT uses up its number and no later one repeats it.
      op.version = ++target.version;
    }
    std::string body = reliability::ProgramVersion::Numbered(op.family, op.version).Json();
    op.start = Clock::now();
    auto res = op.kind == Op::kPost ? Call({}, "POST", "/program", token_, body)
                                    : Call({}, "PUT", "/program/" + op.id, token_, body);
    op.end = Clock::now();
    op.status = res.status;
    op.body = res.body;
    if (op.kind == Op::kPost && op.Ok()) {
      op.id = res.Json().at("id").as_string().c_str();
      owned.push_back({op.id, op.family, 0});
    }
    log.push_back(std::move(op));
  }
}

void Load::Read(int k) {
  auto& log = logs_[k];
  for (size_t i = 0; !stop_; ++i) {
    Op op;
    op.kind = Op::kGet;
    // Needs at least one id. With 10 ids, the reader in slot 2 fetches indexes 2, 9, 6 and so on.
    op.id = read_ids_[(i * 7 + static_cast<size_t>(k)) % read_ids_.size()];
    op.start = Clock::now();
    auto res = Call({}, "GET", "/program/" + op.id, token_);
    op.end = Clock::now();
    op.status = res.status;
    op.body = res.body;
    log.push_back(std::move(op));
  }
}

}  // namespace cluster
