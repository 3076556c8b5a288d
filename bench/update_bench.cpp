// In-process figures for the update component: the digest, the signature
// check, and the verified download at several sizes, with its parts timed on
// their own (the transport through the component's internal GET, holding the
// body, the verification). The download benchmarks need the payload server
// (bench_server) named in TARVOLEN_BENCH_SERVERS; bench/run.sh starts it.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "platform/large_buffer.h"
#include "platform/runtime.h"
#include "update/http_client.h"
#include "update/update.h"

namespace tarvolen::bench {
namespace {

const SigningKey& signing_key() {
  static const std::optional<SigningKey> key = SigningKey::generate();
  return *key;
}

// A signed offer for the first `length` payload bytes, made once per length.
const UpdateMetadata& offer_for(std::uint64_t length) {
  static std::map<std::uint64_t, UpdateMetadata> offers;
  auto it = offers.find(length);
  if (it == offers.end()) {
    UpdateMetadata offer;
    offer.version_available = "9.9.9";
    offer.download_url = payload_url(length);
    offer.sha256 = payload_digest_hex(length);
    offer.signature_hex = signing_key().sign_hex(offer.sha256);
    it = offers.emplace(length, std::move(offer)).first;
  }
  return it->second;
}

std::vector<std::uint8_t> payload(std::uint64_t length) {
  std::vector<std::uint8_t> bytes(length);
  fill_payload(0, bytes);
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

void BM_verify_ed25519_signature(benchmark::State& state) {
  const SigningKey& key = signing_key();
  const std::string message = payload_digest_hex(4096);
  const std::string signature = key.sign_hex(message);
  if (!verify_ed25519_signature(key.public_key_hex(), as_bytes(message), signature)) {
    state.SkipWithError("a valid signature was refused");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(verify_ed25519_signature(key.public_key_hex(), as_bytes(message), signature));
  }
}
BENCHMARK(BM_verify_ed25519_signature)->MinTime(0.5)->Unit(benchmark::kMicrosecond);

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// The same check straight through OpenSSL, key loaded per call as the
// product does: the part of verify_ed25519_signature that is OpenSSL's.
void BM_openssl_ed25519_verify(benchmark::State& state) {
  const SigningKey& key = signing_key();
  const std::string message = payload_digest_hex(4096);
  const std::vector<std::uint8_t> public_key = from_hex(key.public_key_hex());
  const std::vector<std::uint8_t> signature = from_hex(key.sign_hex(message));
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

// What download_and_verify does once the body is in: digest, comparison with
// the offer, signature over the offer's digest text.
void BM_verification(benchmark::State& state) {
  const auto length = static_cast<std::uint64_t>(state.range(0));
  const std::vector<std::uint8_t> bytes = payload(length);
  const UpdateMetadata& offer = offer_for(length);
  const SigningKey& key = signing_key();
  for (auto _ : state) {
    const std::string computed = sha256_hex(bytes);
    const bool ok = digest_text_matches(offer.sha256, computed) &&
                    verify_ed25519_signature(key.public_key_hex(), as_bytes(offer.sha256), *offer.signature_hex);
    if (!ok) {
      state.SkipWithError("verification failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}

// The product downloads once per process, into memory it has never touched.
// Left to itself, glibc raises its mmap threshold after the first large free
// and then recycles freed buffers of up to 32 MiB through the heap, so later
// iterations of the small sizes would skip the page faults of a fresh
// buffer. A fixed threshold keeps every size on fresh pages.
void keep_large_buffers_fresh() { ::mallopt(M_MMAP_THRESHOLD, 128 * 1024); }

void BM_download_and_verify(benchmark::State& state) {
  keep_large_buffers_fresh();
  const auto length = static_cast<std::uint64_t>(state.range(0));
  if (payload_url(length).empty()) {
    state.SkipWithError("TARVOLEN_BENCH_SERVERS names no server for this size (run bench/run.sh)");
    return;
  }
  static const std::unique_ptr<Runtime> runtime = [] {
    auto built = Runtime::build(1);
    return built ? std::move(*built) : nullptr;
  }();
  if (!runtime) {
    state.SkipWithError("runtime failed to start");
    return;
  }
  const UpdateMetadata& offer = offer_for(length);
  const Updater updater(*runtime, signing_key().public_key_hex(), make_http_client());
  for (auto _ : state) {
    auto bytes = download_and_verify(updater, offer, std::stop_token());
    if (!bytes || bytes->size() != length) {
      state.SkipWithError(bytes ? "wrong length" : full_form(bytes.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}

// What holding the body costs before a byte arrives: the first write to each
// page of a fresh buffer faults it in. The curl tool writing to /dev/null
// never pays this.
void BM_fresh_buffer_first_touch(benchmark::State& state) {
  keep_large_buffers_fresh();
  const auto length = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[length]);
    std::memset(buffer.get(), 1, length);
    benchmark::DoNotOptimize(buffer.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}

// The same first write into the download's buffer: reserved at the cap,
// committed as it fills, in large pages where the system offers them.
void BM_download_buffer_first_touch(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t> chunk(64 * 1024, 1);
  for (auto _ : state) {
    auto buffer = LargeBuffer::reserve(length);
    for (std::size_t held = 0; buffer && held < length; held += chunk.size()) {
      if (!buffer->append(chunk)) buffer = fail("refused");
    }
    if (!buffer) {
      state.SkipWithError(full_form(buffer.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(buffer->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}

// The transport on its own, through the component's internal GET: the body
// thrown away as it arrives (what the curl tool does with -o /dev/null), or
// held in a buffer reserved from the Content-Length, as the download holds it.
void http_get_bench(benchmark::State& state, bool hold) {
  keep_large_buffers_fresh();
  const auto length = static_cast<std::uint64_t>(state.range(0));
  const std::string url = payload_url(length);
  if (url.empty()) {
    state.SkipWithError("TARVOLEN_BENCH_SERVERS names no server for this size (run bench/run.sh)");
    return;
  }
  const HttpClient client = make_http_client();
  for (auto _ : state) {
    LargeBuffer body;
    std::uint64_t received = 0;
    HttpReceiver receiver{[&](const HttpHead& head) -> Result<void> {
                            if (!hold || !head.content_length) return {};
                            auto reserved = LargeBuffer::reserve(*head.content_length);
                            if (!reserved) return std::unexpected(reserved.error());
                            body = std::move(*reserved);
                            return {};
                          },
                          [&](std::span<const std::uint8_t> chunk) -> Result<void> {
                            received += chunk.size();
                            return hold ? body.append(chunk) : Result<void>();
                          }};
    const auto got = http_get(client, url, receiver, std::stop_token());
    if (!got || received != length) {
      state.SkipWithError(got ? "wrong length" : full_form(got.error().error).c_str());
      return;
    }
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}
void BM_http_get_discard(benchmark::State& state) { http_get_bench(state, false); }
void BM_http_get_hold(benchmark::State& state) { http_get_bench(state, true); }

// Iterations are fixed so the whole run stays short on a busy machine.
void download_sizes(benchmark::internal::Benchmark* b) {
  b->UseRealTime()->Repetitions(3)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_verification)->Arg(10 * mib)->Iterations(4)->Apply(download_sizes);
BENCHMARK(BM_verification)->Arg(50 * mib)->Iterations(2)->Apply(download_sizes);
BENCHMARK(BM_verification)->Arg(150 * mib)->Iterations(1)->Apply(download_sizes);
BENCHMARK(BM_fresh_buffer_first_touch)->Arg(150 * mib)->Iterations(2)->Apply(download_sizes);
BENCHMARK(BM_download_buffer_first_touch)->Arg(150 * mib)->Iterations(2)->Apply(download_sizes);
BENCHMARK(BM_http_get_discard)->Arg(150 * mib)->Iterations(2)->Apply(download_sizes);
BENCHMARK(BM_http_get_hold)->Arg(150 * mib)->Iterations(2)->Apply(download_sizes);
BENCHMARK(BM_download_and_verify)->Arg(10 * mib)->Iterations(4)->Apply(download_sizes);
BENCHMARK(BM_download_and_verify)->Arg(50 * mib)->Iterations(2)->Apply(download_sizes);
BENCHMARK(BM_download_and_verify)->Arg(150 * mib)->Iterations(1)->Apply(download_sizes);

}  // namespace
}  // namespace tarvolen::bench
