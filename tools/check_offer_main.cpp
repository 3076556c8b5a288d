// tarvolen-check-offer --verifying-key <hex> <offer.json> <release-file>
//
// Checks a signed offer against the release file it names, as every updater
// would: the offer reads with the updater's own reader, its download URL
// passes the URL policy, its sha256 text is the file's digest as given, its
// signature over that text verifies with the key, and the file passes the
// release's rules (update/release_rules.h) for a system the project
// releases for. Silent with exit 0 when all hold; otherwise exit 1 and why.
// The release script checks every offer with it before the offer is
// published.
//
// Tests: none of its own; scripts/release.sh runs it on every offer it
// makes, and it is made of the updater's checks, which have theirs.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/error.h"
#include "platform/file_services.h"
#include "platform/output.h"
#include "platform/std_streams.h"
#include "tools/release_signing.h"
#include "update/release_rules.h"
#include "update/update.h"

namespace {

tarvolen::Result<void> check_offer(const std::string& key_hex, const std::string& offer_path,
                                   const std::string& release_path) {
  using namespace tarvolen;
  auto text = real_file_services().read_file(offer_path);
  if (!text) return fail("cannot read " + offer_path, std::move(text.error()));
  auto read = parse_update_metadata(std::string(text->begin(), text->end()));
  if (!read) return fail(offer_path + " is no offer the updater reads", std::move(read.error()));
  if (!*read) return fail(offer_path + " is null: no offer");
  const UpdateMetadata& offer = **read;
  if (!is_allowed_download_url(offer.download_url)) {
    return fail(fmt::format("{}: the updater refuses the download URL {}", offer_path, offer.download_url));
  }
  auto release = tools::read_release_file(release_path, max_update_bytes);
  if (!release) return std::unexpected(release.error());
  // As the swap compares it: the text as the offer gives it.
  if (!digest_text_matches(offer.sha256, release->sha256_hex)) {
    return fail(fmt::format("{} names the digest {}, but {} has the digest {}", offer_path, offer.sha256, release_path,
                            release->sha256_hex));
  }
  if (!offer.signature_hex) return fail(offer_path + " carries no signature");
  const std::vector<std::uint8_t> message(offer.sha256.begin(), offer.sha256.end());
  if (auto verified = verify_ed25519_signature(key_hex, message, *offer.signature_hex); !verified) {
    return fail(offer_path + "'s signature does not verify with the key " + key_hex, std::move(verified.error()));
  }
  if (auto checked = check_release(release->bytes, offer.version_available, release_systems()); !checked) {
    return fail(fmt::format("{} would be refused by every updater", release_path), std::move(checked.error()));
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  tarvolen::load_libraries_from_system_folder_only();
  tarvolen::prepare_standard_streams();
  CLI::App app("Checks a signed Tarvolen update offer against its release file, as the updater would.",
               "tarvolen-check-offer");
  std::string key_hex;
  std::string offer_path;
  std::string release_path;
  app.add_option("--verifying-key", key_hex, "The Ed25519 public key the programs trust, as 64 hex digits")->required();
  app.add_option("offer", offer_path, "The offer (JSON)")->required();
  app.add_option("release-file", release_path, "The executable the offer is for")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (auto checked = check_offer(key_hex, offer_path, release_path); !checked) {
    tarvolen::print_err(fmt::format("tarvolen-check-offer: {}\n", tarvolen::full_form(checked.error())));
    return 1;
  }
  return 0;
}
