// tarvolen-keygen <private-key-file>
// tarvolen-keygen --public <private-key-file>
// tarvolen-keygen -V | --version
//
// Makes the vendor's Ed25519 key pair once: the private key goes to a new
// owner-only PEM file, the public key is printed as the 64 hex digits of the
// build setting update_verifying_key_hex. With --public it makes nothing and
// prints the public key of an existing private key file.
//
// Tests: tests/tools/command_line_test.cpp (ToolCommandLine.*) and
// tests/update/end_to_end_test.cpp (EndToEnd.Keygen*).
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <string>

#include "platform/dynamic_library.h"
#include "platform/error.h"
#include "platform/file_services.h"
#include "platform/os.h"
#include "platform/output.h"
#include "platform/std_streams.h"
#include "tools/command_line.h"
#include "tools/release_signing.h"

int main(int argc, char** argv) {
  using namespace tarvolen;
  load_libraries_from_system_folder_only();
  prepare_standard_streams();
  CLI::App app("Creates the Ed25519 key pair that signs Tarvolen releases.", "tarvolen-keygen");
  std::string key_path;
  std::string existing_key_path;
  tools::add_standard_flags(app);
  auto* made =
      app.add_option("private-key-file", key_path, "New file for the private key (PEM, owner-only; never overwritten)");
  app.add_option("--public", existing_key_path, "Print the public key of this existing private key file instead")
      ->excludes(made);
  if (auto ended = tools::parse_tool_command_line(app, command_line_args(argc, argv))) return *ended;
  if (!existing_key_path.empty()) {
    auto public_hex = tools::public_key_of_key_file(existing_key_path);
    if (!public_hex) {
      tools::print_tool_failure(public_hex.error());
      return 1;
    }
    print_out(*public_hex + "\n");
    return 0;
  }
  if (key_path.empty()) return tools::usage_error(app, "private-key-file is required");

  Result<tools::KeyPair> pair = tools::generate_key_pair();
  if (pair) {
    Result<void> written = write_new_private_file(key_path, pair->private_key_pem);
    if (!written) pair = std::unexpected(written.error());
  }
  if (!pair) {
    tools::print_tool_failure(pair.error());
    return 1;
  }
  print_err(
      fmt::format("Private key written to {}. Keep it secret and off the build machines.\n"
                  "Build the product with -Dupdate_verifying_key_hex=<the public key below>.\n",
                  key_path));
  print_out(pair->public_key_hex + "\n");
  return 0;
}
