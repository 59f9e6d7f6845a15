#include "platform/crypto/uuid.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/crypto/random.hpp"

namespace crypto {
namespace {

// Random bytes are drawn in blocks per thread, so one system call serves many ids.
class RandomPool {
 public:
  void Take(uint8_t* out, size_t size) {
    if (used_ + size > buffer_.size()) {
      RandomBytes(buffer_.data(), buffer_.size());
      used_ = 0;
    }
    std::memcpy(out, buffer_.data() + used_, size);
    // Handed-out bytes are cleared so they cannot be reused.
    std::memset(buffer_.data() + used_, 0, size);
    used_ += size;
  }

 private:
  std::array<uint8_t, 512> buffer_{};
  size_t used_ = buffer_.size();
};

}  // namespace

std::string NewUUID() {
  thread_local RandomPool pool;
  uint8_t b[16];
  pool.Take(b, sizeof b);
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  return out;
}

}  // namespace crypto
