// Sealing and opening session batches beside bare ChaCha20-Poly1305 from OpenSSL on the same
// payload sizes (a typical input/control message and a full record), then the ratio of our
// throughput to the bare cipher's. The bare cipher reuses one context and one output buffer,
// so the ratio prices our framing, allocation and nonce handling. Both sides run in alternating
// slices of about 20 ms of the thread's CPU time (paired.h), so that on a busy machine they see
// the same load and other programs taking the processor do not count.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "paired.h"
#include "session_crypto/session_cipher.h"

namespace {

using quonvel::protocol::Bytes;
using namespace quonvel::session_crypto;
using quonvel::bench::calls_for;
using quonvel::bench::Measured;
using quonvel::bench::PairedOptions;
using quonvel::bench::run_paired;
using quonvel::bench::timed_on_cpu;

constexpr std::int64_t kSmall = 1326;
constexpr std::int64_t kLarge = 60000;

const CipherState kI2R{{0x11, 0x22, 0x33}, true};
const CipherState kR2I{{0x44, 0x55, 0x66}, true};
const std::uint8_t kKey[32] = {0x11, 0x22, 0x33};

Bytes payload(std::int64_t n) { return Bytes(static_cast<std::size_t>(n), 0xA5); }

struct RawCipher {
  RawCipher() : cipher(EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr)) {}
  ~RawCipher() {
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER* cipher;
};

void iv_for(std::uint64_t n, std::uint8_t iv[12]) {
  for (int i = 0; i < 4; ++i) iv[i] = 0;
  for (int i = 0; i < 8; ++i) iv[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
}

// Makes n seals of the payload, as one side of a round.
class OurSeal {
 public:
  explicit OurSeal(std::int64_t size) : plain_(payload(size)) {}
  Measured operator()(std::int64_t n) {
    return timed_on_cpu([&] {
      for (std::int64_t i = 0; i < n; ++i) {
        auto batch = seal_batch(sender_, plain_);
        benchmark::DoNotOptimize(batch);
      }
      return n * static_cast<std::int64_t>(plain_.size());
    });
  }

 private:
  SessionCipher sender_{kI2R, kR2I, /*initiator=*/true};
  Bytes plain_;
};

class RawSeal {
 public:
  explicit RawSeal(std::int64_t size) : plain_(payload(size)), out_(plain_.size() + 16) {}
  Measured operator()(std::int64_t n) {
    return timed_on_cpu([&] {
      for (std::int64_t i = 0; i < n; ++i) {
        std::uint8_t iv[12];
        iv_for(next_++, iv);
        int len = 0;
        EVP_EncryptInit_ex2(raw_.ctx, raw_.cipher, kKey, iv, nullptr);
        EVP_EncryptUpdate(raw_.ctx, out_.data(), &len, plain_.data(),
                          static_cast<int>(plain_.size()));
        EVP_EncryptFinal_ex(raw_.ctx, out_.data() + len, &len);
        EVP_CIPHER_CTX_ctrl(raw_.ctx, EVP_CTRL_AEAD_GET_TAG, 16, out_.data() + plain_.size());
        benchmark::DoNotOptimize(out_.data());
      }
      return n * static_cast<std::int64_t>(plain_.size());
    });
  }

 private:
  RawCipher raw_;
  Bytes plain_;
  Bytes out_;
  std::uint64_t next_ = 0;
};

// Every opened nonce is remembered, so opening cycles through distinct batches and starts a
// fresh receiver (untimed) after each pass over them.
class OurOpen {
 public:
  explicit OurOpen(std::int64_t size) {
    SessionCipher sender(kI2R, kR2I, /*initiator=*/true);
    const Bytes plain = payload(size);
    for (int i = 0; i < 256; ++i) batches_.push_back(*seal_batch(sender, plain));
    size_ = size;
  }
  Measured operator()(std::int64_t n) {
    Measured m;
    while (n > 0) {
      if (next_ == batches_.size()) {
        receiver_ = std::make_unique<SessionCipher>(kI2R, kR2I, false);
        next_ = 0;
      }
      const std::int64_t chunk =
          std::min<std::int64_t>(n, static_cast<std::int64_t>(batches_.size() - next_));
      const Measured part = timed_on_cpu([&] {
        for (std::int64_t i = 0; i < chunk; ++i) {
          auto opened = open_batch(*receiver_, batches_[next_++]);
          if (!opened) failed_ = true;
          benchmark::DoNotOptimize(opened);
        }
        return chunk * size_;
      });
      m.amount += part.amount;
      m.seconds += part.seconds;
      n -= chunk;
    }
    if (failed_) m.amount = 0;  // reported as an error by run_paired
    return m;
  }

 private:
  std::vector<Bytes> batches_;
  std::unique_ptr<SessionCipher> receiver_ =
      std::make_unique<SessionCipher>(kI2R, kR2I, /*initiator=*/false);
  std::size_t next_ = 0;
  std::int64_t size_ = 0;
  bool failed_ = false;
};

class RawOpen {
 public:
  explicit RawOpen(std::int64_t size) : plain_(payload(size)), sealed_(plain_.size() + 16) {
    iv_for(7, iv_);
    int len = 0;
    EVP_EncryptInit_ex2(raw_.ctx, raw_.cipher, kKey, iv_, nullptr);
    EVP_EncryptUpdate(raw_.ctx, sealed_.data(), &len, plain_.data(),
                      static_cast<int>(plain_.size()));
    EVP_EncryptFinal_ex(raw_.ctx, sealed_.data() + len, &len);
    EVP_CIPHER_CTX_ctrl(raw_.ctx, EVP_CTRL_AEAD_GET_TAG, 16, sealed_.data() + plain_.size());
    out_.resize(plain_.size());
  }
  Measured operator()(std::int64_t n) {
    bool failed = false;
    Measured m = timed_on_cpu([&] {
      for (std::int64_t i = 0; i < n; ++i) {
        int len = 0;
        EVP_DecryptInit_ex2(raw_.ctx, raw_.cipher, kKey, iv_, nullptr);
        EVP_DecryptUpdate(raw_.ctx, out_.data(), &len, sealed_.data(),
                          static_cast<int>(plain_.size()));
        EVP_CIPHER_CTX_ctrl(raw_.ctx, EVP_CTRL_AEAD_SET_TAG, 16, sealed_.data() + plain_.size());
        if (EVP_DecryptFinal_ex(raw_.ctx, out_.data() + len, &len) != 1) failed = true;
        benchmark::DoNotOptimize(out_.data());
      }
      return n * static_cast<std::int64_t>(plain_.size());
    });
    if (failed) m.amount = 0;
    return m;
  }

 private:
  RawCipher raw_;
  Bytes plain_;
  Bytes sealed_;
  Bytes out_;
  std::uint8_t iv_[12];
};

// Slices of about 20 ms each side, 20 rounds.
template <typename Ours, typename Raw>
void compare(benchmark::State& state) {
  Ours ours(state.range(0));
  Raw raw(state.range(0));
  const std::int64_t ours_calls = calls_for(ours, 0.02);
  const std::int64_t raw_calls = calls_for(raw, 0.02);
  PairedOptions options;
  options.rounds = 20;
  options.warm_up = false;  // calls_for warmed both sides up
  options.figure.scale = 1.0 / (1 << 20);
  run_paired(
      state, [&] { return ours(ours_calls); }, [&] { return raw(raw_calls); }, options);
}

void BM_SealVsRaw(benchmark::State& state) { compare<OurSeal, RawSeal>(state); }
void BM_OpenVsRaw(benchmark::State& state) { compare<OurOpen, RawOpen>(state); }

BENCHMARK(BM_SealVsRaw)->Arg(kSmall)->Arg(kLarge)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenVsRaw)->Arg(kSmall)->Arg(kLarge)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
