// Sealing and opening session batches beside bare ChaCha20-Poly1305 from OpenSSL on the same
// payload sizes (a typical input/control message and a full record), then the ratio of our
// throughput to the bare cipher's. The bare cipher reuses one context and one output buffer,
// so the ratio prices our framing, allocation and nonce handling.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "session_crypto/session_cipher.h"

namespace {

using quonvel::protocol::Bytes;
using namespace quonvel::session_crypto;

constexpr std::int64_t kSmall = 1326;
constexpr std::int64_t kLarge = 60000;

const CipherState kI2R{{0x11, 0x22, 0x33}, true};
const CipherState kR2I{{0x44, 0x55, 0x66}, true};
const std::uint8_t kKey[32] = {0x11, 0x22, 0x33};

Bytes payload(std::int64_t n) { return Bytes(static_cast<std::size_t>(n), 0xA5); }

void BM_SealBatch(benchmark::State& state) {
  SessionCipher sender(kI2R, kR2I, /*initiator=*/true);
  Bytes plain = payload(state.range(0));
  for (auto _ : state) {
    auto batch = seal_batch(sender, plain);
    benchmark::DoNotOptimize(batch);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenBatch(benchmark::State& state) {
  SessionCipher sender(kI2R, kR2I, /*initiator=*/true);
  Bytes plain = payload(state.range(0));
  // Every opened nonce is remembered, so cycle through distinct batches and start a fresh
  // receiver for each round.
  std::vector<Bytes> batches;
  for (int i = 0; i < 256; ++i) batches.push_back(*seal_batch(sender, plain));
  auto receiver = std::make_unique<SessionCipher>(kI2R, kR2I, /*initiator=*/false);
  std::size_t next = 0;
  for (auto _ : state) {
    if (next == batches.size()) {
      state.PauseTiming();
      receiver = std::make_unique<SessionCipher>(kI2R, kR2I, false);
      next = 0;
      state.ResumeTiming();
    }
    auto opened = open_batch(*receiver, batches[next++]);
    if (!opened) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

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

void BM_RawSeal(benchmark::State& state) {
  RawCipher raw;
  Bytes plain = payload(state.range(0));
  Bytes out(plain.size() + 16);
  std::uint64_t n = 0;
  for (auto _ : state) {
    std::uint8_t iv[12];
    iv_for(n++, iv);
    int len = 0;
    EVP_EncryptInit_ex2(raw.ctx, raw.cipher, kKey, iv, nullptr);
    EVP_EncryptUpdate(raw.ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(raw.ctx, out.data() + len, &len);
    EVP_CIPHER_CTX_ctrl(raw.ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + plain.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RawOpen(benchmark::State& state) {
  RawCipher raw;
  Bytes plain = payload(state.range(0));
  Bytes sealed(plain.size() + 16);
  std::uint8_t iv[12];
  iv_for(7, iv);
  int len = 0;
  EVP_EncryptInit_ex2(raw.ctx, raw.cipher, kKey, iv, nullptr);
  EVP_EncryptUpdate(raw.ctx, sealed.data(), &len, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(raw.ctx, sealed.data() + len, &len);
  EVP_CIPHER_CTX_ctrl(raw.ctx, EVP_CTRL_AEAD_GET_TAG, 16, sealed.data() + plain.size());
  Bytes out(plain.size());
  for (auto _ : state) {
    EVP_DecryptInit_ex2(raw.ctx, raw.cipher, kKey, iv, nullptr);
    EVP_DecryptUpdate(raw.ctx, out.data(), &len, sealed.data(), static_cast<int>(plain.size()));
    EVP_CIPHER_CTX_ctrl(raw.ctx, EVP_CTRL_AEAD_SET_TAG, 16, sealed.data() + plain.size());
    if (EVP_DecryptFinal_ex(raw.ctx, out.data() + len, &len) != 1) state.SkipWithError("tag");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_SealBatch)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_RawSeal)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_OpenBatch)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_RawOpen)->Arg(kSmall)->Arg(kLarge);

// Keeps each run's time per iteration so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration) time_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
  }

  void print_ratios() const {
    struct Goal {
      const char* ours;
      const char* raw;
      std::int64_t size;
      double goal;
    } goals[] = {
        {"BM_SealBatch", "BM_RawSeal", kSmall, 0.7},
        {"BM_SealBatch", "BM_RawSeal", kLarge, 0.85},
        {"BM_OpenBatch", "BM_RawOpen", kSmall, 0.7},
        {"BM_OpenBatch", "BM_RawOpen", kLarge, 0.85},
    };
    std::printf("\nours/raw throughput\n");
    for (const Goal& g : goals) {
      auto ours = time_.find(std::string(g.ours) + "/" + std::to_string(g.size));
      auto raw = time_.find(std::string(g.raw) + "/" + std::to_string(g.size));
      if (ours == time_.end() || raw == time_.end() || ours->second <= 0) continue;
      double ratio = raw->second / ours->second;  // same bytes: throughput ratio
      std::printf("  %-13s %6lld bytes: %.2f (goal >= %.2f) %s\n", g.ours + 3,
                  static_cast<long long>(g.size), ratio, g.goal,
                  ratio >= g.goal ? "ok" : "BELOW GOAL");
    }
  }

 private:
  std::map<std::string, double> time_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
