// The bcrypt ceiling: time of one cost-10 "$2a$" hash on one core, and the
// hashes per second all cores can give (cores / time of one hash).
#include <crypt.h>
#include <sys/random.h>

#include <chrono>
#include <cstdio>
#include <thread>

int main() {
  char salt[16];
  if (getrandom(salt, sizeof salt, 0) != sizeof salt) return 1;
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2a$", 10, salt, sizeof salt, setting, sizeof setting)) return 1;
  crypt_data data{};
  const int rounds = 20;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) crypt_rn("benchmark password", setting, &data, sizeof data);
  double one = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
  unsigned cores = std::thread::hardware_concurrency();
  std::printf("hash_ms %.3f\ncores %u\nceiling_per_sec %.1f\n", one * 1000, cores, cores / one);
}
