// tarvolen-keygen <private-key-file>
//
// Makes the vendor's Ed25519 key pair once: the private key goes to a new
// owner-only PEM file, the public key is printed as the 64 hex digits of the
// build setting update_verifying_key_hex.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "platform/error.h"
#include "release_signing.h"

int main(int argc, char** argv) {
  using namespace tarvolen;
  CLI::App app("Creates the Ed25519 key pair that signs Tarvolen releases.", "tarvolen-keygen");
  std::string key_path;
  app.add_option("private-key-file", key_path, "New file for the private key (PEM, mode 0600; never overwritten)")
      ->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }

  Result<tools::KeyPair> pair = tools::generate_key_pair();
  if (pair) {
    Result<void> written = tools::write_new_secret_file(key_path, pair->private_key_pem);
    if (!written) pair = std::unexpected(written.error());
  }
  if (!pair) {
    std::fputs(fmt::format("tarvolen-keygen: {}\n", full_form(pair.error())).c_str(), stderr);
    return 1;
  }
  std::fputs(fmt::format("Private key written to {}. Keep it secret and off the build machines.\n"
                         "Build the product with -Dupdate_verifying_key_hex=<the public key below>.\n",
                         key_path)
                 .c_str(),
             stderr);
  std::fputs((pair->public_key_hex + "\n").c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
