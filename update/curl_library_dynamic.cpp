// The table filled from a libcurl opened at run time: the system's library,
// so that its security fixes arrive with the distribution's updates, and
// opened only by the first download, so that start-up does not map it and
// the thirty or so libraries it needs.
#include <optional>
#include <utility>

#include "platform/dynamic_library.h"
#include "update/curl_functions.h"

namespace tarvolen {

CurlLibraryResult open_curl_library(const std::string& library_name) {
  // Never closed: a detached worker may still be in libcurl while the
  // process exits.
  auto library = DynamicLibrary::open(library_name);
  if (!library) return std::unexpected(std::move(library.error()));

  CurlLibrary curl;
  std::optional<Error> missing;
#define TARVOLEN_CURL_FIND(member, function) library->find_function(curl.member, #function, missing);
  TARVOLEN_CURL_FUNCTIONS(TARVOLEN_CURL_FIND)
#undef TARVOLEN_CURL_FIND
  if (missing) return std::unexpected(std::move(*missing));
  return initialise_curl_library(curl, library_name);
}

CurlLibraryResult open_curl_library() { return open_curl_library(TARVOLEN_CURL_LIBRARY); }

}  // namespace tarvolen
