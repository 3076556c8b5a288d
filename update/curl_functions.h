// The libcurl functions the HTTP transport calls, as one table of function
// pointers. Linux fills it from the system's libcurl, opened on the first
// download (curl_library_dynamic.cpp); Windows fills it with the addresses
// of the copy linked into the program (curl_library_static.cpp). The build
// picks one of the two files.
//
// Internal to the update component.
//
// Tests: the opened library in tests/update/curl_library_dynamic_test.cpp;
// the linked table is what the Windows build's HTTP tests run on
// (http_client_test.cpp, download_test.cpp).
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "platform/error.h"

// X(member, function): the table's member and libcurl's function.
#define TARVOLEN_CURL_FUNCTIONS(X)                 \
  X(global_init, curl_global_init)                 \
  X(easy_init, curl_easy_init)                     \
  X(easy_cleanup, curl_easy_cleanup)               \
  X(easy_setopt, curl_easy_setopt)                 \
  X(easy_getinfo, curl_easy_getinfo)               \
  X(easy_strerror, curl_easy_strerror)             \
  X(multi_init, curl_multi_init)                   \
  X(multi_cleanup, curl_multi_cleanup)             \
  X(multi_add_handle, curl_multi_add_handle)       \
  X(multi_remove_handle, curl_multi_remove_handle) \
  X(multi_perform, curl_multi_perform)             \
  X(multi_poll, curl_multi_poll)                   \
  X(multi_wakeup, curl_multi_wakeup)               \
  X(multi_info_read, curl_multi_info_read)         \
  X(multi_strerror, curl_multi_strerror)           \
  X(url, curl_url)                                 \
  X(url_cleanup, curl_url_cleanup)                 \
  X(url_set, curl_url_set)                         \
  X(url_get, curl_url_get)                         \
  X(slist_append, curl_slist_append)               \
  X(slist_free_all, curl_slist_free_all)           \
  X(getdate, curl_getdate)                         \
  X(free, curl_free)

namespace tarvolen {

// Call sites read curl.easy_setopt(...) for curl_easy_setopt(...).
struct CurlLibrary {
#define TARVOLEN_CURL_MEMBER(member, function) decltype(&::function) member = nullptr;
  TARVOLEN_CURL_FUNCTIONS(TARVOLEN_CURL_MEMBER)
#undef TARVOLEN_CURL_MEMBER
};

using CurlLibraryResult = Result<std::shared_ptr<const CurlLibrary>>;

// Opens the build's libcurl: every function of the table found and the
// library initialised. The error names the library (and a missing function,
// if that is the fault). The transport's cached getter, curl_library()
// (http_client.cpp), calls it once.
CurlLibraryResult open_curl_library();

// Only where libcurl is opened at run time (TARVOLEN_STATIC_DEPENDENCIES
// off): opens `library_name` as above. Lets tests name another library.
CurlLibraryResult open_curl_library(const std::string& library_name);

// Initialises the library behind a filled table (curl_global_init, which
// must not race with another thread's use of libcurl; never undone) and
// hands the table out. Both ways of filling the table end here.
CurlLibraryResult initialise_curl_library(const CurlLibrary& curl, const std::string& library_name);

}  // namespace tarvolen
