#include "tools/release_signing.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <vector>

#include "platform/file_services.h"
#include "update/crypto_functions.h"
#include "update/release_rules.h"
#include "update/verify.h"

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

// Reads a PEM Ed25519 private key from `in` (`source` names it in errors).
Result<Pkey> read_private_key(BIO* in, const std::string& source) {
  Pkey key(PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr));
  if (!key) return openssl_failure("cannot read a PEM private key from " + source);
  if (EVP_PKEY_is_a(key.get(), "ED25519") != 1) return fail(source + " is not an Ed25519 private key");
  return key;
}

Result<std::string> public_key_hex(EVP_PKEY* key) {
  std::uint8_t public_key[32];
  std::size_t public_len = sizeof public_key;
  if (EVP_PKEY_get_raw_public_key(key, public_key, &public_len) != 1 || public_len != sizeof public_key) {
    return openssl_failure("reading the public key failed");
  }
  return encode_hex({public_key, public_len});
}

// Reads a PEM private key from `in` (`source` names it in errors) and signs.
Result<std::string> sign_with_pem(BIO* in, const std::string& source, std::span<const std::uint8_t> message) {
  auto read = read_private_key(in, source);
  if (!read) return std::unexpected(std::move(read.error()));
  Pkey key = std::move(*read);

  // Ed25519 hashes the message itself: no digest is named.
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) return openssl_failure("cannot allocate a signing context");
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return openssl_failure("Ed25519 signing unavailable");
  }
  std::uint8_t signature[64];
  std::size_t signature_len = sizeof signature;
  if (EVP_DigestSign(ctx.get(), signature, &signature_len, message.data(), message.size()) != 1 ||
      signature_len != sizeof signature) {
    return openssl_failure("Ed25519 signing failed");
  }
  return encode_hex({signature, signature_len});
}

}  // namespace

Result<KeyPair> generate_key_pair() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) return openssl_failure("Ed25519 key generation failed");

  auto public_hex = public_key_hex(key.get());
  if (!public_hex) return std::unexpected(std::move(public_hex.error()));

  Bio pem(BIO_new(BIO_s_mem()));
  if (!pem || PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return openssl_failure("encoding the private key failed");
  }
  char* data = nullptr;
  long len = BIO_get_mem_data(pem.get(), &data);
  KeyPair pair{std::string(data, static_cast<std::size_t>(len)), std::move(*public_hex)};
  OPENSSL_cleanse(data, static_cast<std::size_t>(len));
  return pair;
}

// Both files are read through the platform's file services, like every
// other file the project touches.
Result<ReleaseFile> read_release_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto file = real_file_services().open_reader(path);
  if (!file) return fail("cannot read " + display_path(path), std::move(file.error()));
  const std::uint64_t size = (*file)->size();
  if (size > max_bytes) {
    return fail(
        fmt::format("{} is {} bytes, above the updater's limit of {} bytes", display_path(path), size, max_bytes));
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (auto read = (*file)->read_at(0, bytes); !read) {
    return fail("cannot read " + display_path(path), std::move(read.error()));
  }
  // The product's own digest, so the text is the one it compares against.
  Sha256Stream sha256(crypto_library());
  sha256.update(bytes);
  auto text = sha256.finish();
  if (!text) return fail("cannot digest " + display_path(path), std::move(text.error()));
  return ReleaseFile{std::move(bytes), std::move(*text)};
}

Result<std::string> sign_with_key_file(const std::filesystem::path& key_path, const std::string& message) {
  auto pem = real_file_services().read_file(key_path);
  if (!pem) return fail("cannot open private key " + display_path(key_path), std::move(pem.error()));
  Bio in(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
  if (!in) return openssl_failure("cannot read private key " + display_path(key_path));
  auto signature = sign_with_pem(in.get(), display_path(key_path),
                                 {reinterpret_cast<const std::uint8_t*>(message.data()), message.size()});
  OPENSSL_cleanse(pem->data(), pem->size());
  return signature;
}

Result<std::string> public_key_of_key_file(const std::filesystem::path& key_path) {
  auto pem = real_file_services().read_file(key_path);
  if (!pem) return fail("cannot open private key " + display_path(key_path), std::move(pem.error()));
  Bio in(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
  if (!in) return openssl_failure("cannot read private key " + display_path(key_path));
  auto key = read_private_key(in.get(), display_path(key_path));
  OPENSSL_cleanse(pem->data(), pem->size());
  if (!key) return std::unexpected(std::move(key.error()));
  return public_key_hex(key->get());
}

Result<std::string> sign_message(std::string_view private_key_pem, std::span<const std::uint8_t> message) {
  Bio in(BIO_new_mem_buf(private_key_pem.data(), static_cast<int>(private_key_pem.size())));
  if (!in) return openssl_failure("cannot read the private key");
  return sign_with_pem(in.get(), "the PEM text", message);
}

std::optional<std::string> unusual_interpreter_warning(const std::string& release, const ReleaseRecord& record) {
  const std::optional<std::string_view> name = interpreter_name(record.form);
  if (!name || record.kind.format != ExecutableFormat::elf || !record.kind.wide || record.kind.big_endian) {
    return std::nullopt;
  }
  std::string_view usual;
  if (record.kind.machine == Machine::x86_64) usual = "/lib64/ld-linux-x86-64.so.2";
  if (record.kind.machine == Machine::arm64) usual = "/lib/ld-linux-aarch64.so.1";
  if (usual.empty() || *name == usual) return std::nullopt;
  return fmt::format(
      "Warning: {} names the interpreter {}, not {}, the usual one on {}: an updater refuses it where that file is "
      "missing",
      release, *name, usual, describe(record.kind));
}

}  // namespace tarvolen::tools
