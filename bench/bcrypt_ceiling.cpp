// The bcrypt ceiling: time of one cost-10 "$2a$" hash on one core, the hashes per
// second all cores can give by that figure (cores / time of one hash), and the
// rate measured with one hashing thread per core at once (which also shows what
// the machine loses when every core is busy).
#include <crypt.h>
#include <sys/random.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

bool Setting(char (&setting)[CRYPT_GENSALT_OUTPUT_SIZE]) {
  char salt[16];
  if (getrandom(salt, sizeof salt, 0) != sizeof salt) return false;
  return crypt_gensalt_rn("$2a$", 10, salt, sizeof salt, setting, sizeof setting) != nullptr;
}

}  // namespace

int main() {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!Setting(setting)) return 1;
  crypt_data data{};
  const int rounds = 20;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) crypt_rn("benchmark password", setting, &data, sizeof data);
  double one = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
  unsigned cores = std::thread::hardware_concurrency();

  // All cores at once for a fixed number of hashes each.
  const int per_thread = 20;
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  auto parallel_start = std::chrono::steady_clock::now();
  for (unsigned t = 0; t < cores; ++t) {
    threads.emplace_back([&] {
      crypt_data own{};
      for (int i = 0; i < per_thread; ++i) {
        if (!crypt_rn("benchmark password", setting, &own, sizeof own)) failed = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  double parallel =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - parallel_start).count();
  std::printf("hash_ms %.3f\ncores %u\nceiling_per_sec %.1f\nparallel_per_sec %.1f\n", one * 1000, cores,
              cores / one, cores * per_thread / parallel);
  return failed ? 1 : 0;
}
