// Reads an offer file with the updater's own offer reader and prints its
// fields, one `name=value` line each, so that scripts can check a signed
// release's offers exactly as the program will read them.
//
//   offer_reader <offer.json>     exit 0 and the fields, or 1 and the error
#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/output.h"
#include "update/update.h"

int main(int argc, char** argv) {
  using namespace tarvolen;
  if (argc != 2) {
    print_err("usage: offer_reader <offer.json>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    print_err(fmt::format("offer_reader: cannot open {}\n", argv[1]));
    return 1;
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto offer = parse_update_metadata(text);
  if (!offer || !*offer) {
    print_err(fmt::format("offer_reader: {}: {}\n", argv[1],
                          offer ? std::string("null is no offer") : full_form(offer.error())));
    return 1;
  }
  const UpdateMetadata& o = **offer;
  print_out(fmt::format("version_available={}\ndownload_url={}\nsha256={}\nsignature_hex={}\nmandatory={}\n",
                        o.version_available, o.download_url, o.sha256, o.signature_hex.value_or(""), o.mandatory));
  return 0;
}
