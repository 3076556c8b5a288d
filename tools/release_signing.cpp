#include "tools/release_signing.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

namespace tarvolen::tools {

namespace {

std::unexpected<Error> openssl_failure(const std::string& what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fail(what);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return fail(what, Error(text));
}

std::unexpected<Error> os_failure(const std::string& what, int code) {
  return fail(what, Error(std::generic_category().message(code)));
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bio = std::unique_ptr<BIO, BioFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

}  // namespace

std::string to_hex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0f];
  }
  return out;
}

Result<KeyPair> generate_key_pair() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) return openssl_failure("Ed25519 key generation failed");

  std::uint8_t public_key[32];
  std::size_t public_len = sizeof public_key;
  if (EVP_PKEY_get_raw_public_key(key.get(), public_key, &public_len) != 1 || public_len != sizeof public_key) {
    return openssl_failure("reading the public key failed");
  }

  Bio pem(BIO_new(BIO_s_mem()));
  if (!pem || PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return openssl_failure("encoding the private key failed");
  }
  char* data = nullptr;
  long len = BIO_get_mem_data(pem.get(), &data);
  KeyPair pair{std::string(data, static_cast<std::size_t>(len)), to_hex(public_key, public_len)};
  OPENSSL_cleanse(data, static_cast<std::size_t>(len));
  return pair;
}

Result<ReleaseDigest> digest_release_file(const std::filesystem::path& path) {
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) return os_failure("cannot open " + path.string(), errno);
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return openssl_failure("SHA-256 unavailable");
  ReleaseDigest digest;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto n = static_cast<std::size_t>(file.gcount());
    if (n > 0) {
      if (EVP_DigestUpdate(ctx.get(), buffer.data(), n) != 1) return openssl_failure("SHA-256 failed");
      digest.size += n;
    }
    if (file.bad()) return os_failure("cannot read " + path.string(), errno);
    if (file.eof()) break;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &md_len) != 1) return openssl_failure("SHA-256 failed");
  digest.sha256_hex = to_hex(md, md_len);
  return digest;
}

Result<std::string> sign_with_key_file(const std::filesystem::path& key_path, const std::string& message) {
  // OpenSSL takes file names as UTF-8 on every system.
  const std::u8string key_name = key_path.u8string();
  Bio in(BIO_new_file(reinterpret_cast<const char*>(key_name.c_str()), "r"));
  if (!in) return openssl_failure("cannot open private key " + key_path.string());
  Pkey key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
  if (!key) return openssl_failure("cannot read a PEM private key from " + key_path.string());
  if (EVP_PKEY_is_a(key.get(), "ED25519") != 1) return fail(key_path.string() + " is not an Ed25519 private key");

  // Ed25519 hashes the message itself: no digest is named.
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return openssl_failure("Ed25519 signing unavailable");
  }
  std::uint8_t signature[64];
  std::size_t signature_len = sizeof signature;
  if (EVP_DigestSign(ctx.get(), signature, &signature_len, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      signature_len != sizeof signature) {
    return openssl_failure("Ed25519 signing failed");
  }
  return to_hex(signature, signature_len);
}

}  // namespace tarvolen::tools
