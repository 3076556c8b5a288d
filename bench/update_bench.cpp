// In-process figures for the update component: the digest and the signature
// check, each beside its reference (bench/run.sh runs openssl speed in turns
// with them). The verified download is timed one per process
// (download_once.cpp).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/update/test_signer.h"
#include "update/update.h"
#include "update/verify.h"

namespace tarvolen::bench {
namespace {

const test::TestSigner& signing_key() {
  static const test::TestSigner key;
  return key;
}

std::vector<std::uint8_t> payload(std::uint64_t length) {
  std::vector<std::uint8_t> bytes(length);
  test::fill_pattern(0, bytes);
  return bytes;
}

std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void BM_sha256_hex(benchmark::State& state) {
  // FIPS 180-2's first example, so a broken digest is not timed.
  const std::string abc = "abc";
  if (sha256_hex(as_bytes(abc)) != "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") {
    state.SkipWithError("sha256_hex gives the wrong digest of \"abc\"");
    return;
  }
  const auto length = static_cast<std::uint64_t>(state.range(0));
  const std::vector<std::uint8_t> bytes = payload(length);
  for (auto _ : state) benchmark::DoNotOptimize(sha256_hex(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}
// One short run per process: bench/run.sh runs it several times, taking
// turns with the openssl speed reference, and takes the best of each.
BENCHMARK(BM_sha256_hex)->Arg(150 * mib)->Iterations(1)->Unit(benchmark::kMillisecond);

// OpenSSL's own one-shot digest over the same 150 MiB in memory: openssl
// speed digests one hot 16 KiB block over and over, so this shows how much of
// a gap to it is the memory the payload streams from.
void BM_openssl_sha256(benchmark::State& state) {
  const auto length = static_cast<std::uint64_t>(state.range(0));
  const std::vector<std::uint8_t> bytes = payload(length);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_length = 0;
  for (auto _ : state) {
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digest_length, EVP_sha256(), nullptr) != 1) {
      state.SkipWithError("EVP_Digest failed");
      return;
    }
    benchmark::DoNotOptimize(digest.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}
BENCHMARK(BM_openssl_sha256)->Arg(150 * mib)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_verify_ed25519_signature(benchmark::State& state) {
  const test::TestSigner& key = signing_key();
  const std::string message = test::pattern_sha256_hex(4096);
  const std::string signature = key.sign_hex(message);
  if (!verify_ed25519_signature(key.public_hex(), as_bytes(message), signature)) {
    state.SkipWithError("a valid signature was refused");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(verify_ed25519_signature(key.public_hex(), as_bytes(message), signature));
  }
}
BENCHMARK(BM_verify_ed25519_signature)->MinTime(0.5)->Unit(benchmark::kMicrosecond);

// The same check straight through OpenSSL, key loaded per call as the
// product does: the part of verify_ed25519_signature that is OpenSSL's.
void BM_openssl_ed25519_verify(benchmark::State& state) {
  const test::TestSigner& key = signing_key();
  const std::string message = test::pattern_sha256_hex(4096);
  const std::vector<std::uint8_t> public_key = decode_hex(key.public_hex()).value();
  const std::vector<std::uint8_t> signature = decode_hex(key.sign_hex(message)).value();
  for (auto _ : state) {
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = pkey != nullptr && ctx != nullptr &&
                    EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
                    EVP_DigestVerify(ctx, signature.data(), signature.size(),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    if (!ok) {
      state.SkipWithError("OpenSSL refused a valid signature");
      return;
    }
  }
}
BENCHMARK(BM_openssl_ed25519_verify)->MinTime(0.5)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvolen::bench
