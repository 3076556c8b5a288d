// The table filled with the libcurl linked into the program (Windows): the
// updater replaces only the executable file, so a libcurl DLL beside it
// could never be updated.
#include "update/curl_functions.h"

namespace tarvolen {

CurlLibraryResult open_curl_library() {
  CurlLibrary curl;
#define TARVOLEN_CURL_LINKED(member, function) curl.member = &::function;
  TARVOLEN_CURL_FUNCTIONS(TARVOLEN_CURL_LINKED)
#undef TARVOLEN_CURL_LINKED
  return initialise_curl_library(curl, "the linked libcurl");
}

}  // namespace tarvolen
