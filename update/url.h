// URLs and outside text as this project takes and shows them: the download
// URL policy, the user-information rule (a URL's user name and password are
// never shown), and the cut, escaped form of offer text in messages.
// Everything printed from outside bytes goes through shown_text, shown_url
// or shown_error, then escape_controls where it is printed.
//
// A library of its own (tarvolen_url), so that the vendor tools print their
// failures as the updaters do without linking the transport.
//
// Tests: tests/update/shown_text_test.cpp (ShownText, ShownUrl),
// updater_test.cpp (ShownError), offer_test.cpp (the URL policy), and the
// proxy's credentials in http_client_proxy_test.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace tarvolen {

// True when `url` may be used for a download: it begins with "https://"
// (byte for byte, case-sensitive), or it is plain HTTP to a loopback host:
// "http://127.0.0.1" or "http://localhost" followed by the end, by '/', or by
// ':' and a port of digits that ends the URL or is followed by '/'.
bool is_allowed_download_url(std::string_view url);

// Where a URL's user information lies: from the authority's start (after
// "://", or at the start when there is none) to one past its last '@' (a
// password may hold '@'), the authority ending at the first '/', '?' or '#'.
// begin == end: there is none.
struct UserInformation {
  std::size_t begin = 0;
  std::size_t end = 0;
};
UserInformation user_information(std::string_view url);

// `text` with the user information of every URL in it left out (from
// "scheme://" to the authority's last '@'): how a proxy's password could
// reach a message. Nothing else changes.
std::string without_url_credentials(std::string_view text);

// Text from an offer as messages show it: at most shown_text_columns
// terminal columns as printed (printed_piece: an escaped character by its
// escape, a wide one by 2), and when there are more, the pieces that fit
// followed by "…". Each space shows as "␠" (U+2420), since no version or URL
// holds one and a space would let the text pass for the message's own words
// or, at a terminal's width, for a line of its own (other white space is
// escaped, below). Only the display changes: ordering, checks and signatures
// use the whole text. Control and invisible characters are escaped where the
// message is printed (escape_controls), once.
inline constexpr std::size_t shown_text_columns = 100;
std::string shown_text(std::string_view text);

// A URL as every message shows it: its user information left out whole
// (user_information), and cut as shown_text cuts.
std::string shown_url(std::string_view url);

// One message from outside as it is printed: escaped (escape_controls),
// with the user information of any URL in it left out.
std::string shown_message(std::string_view message);

// An error as this project's programs print a failure with its causes: the
// message, then each cause on a line of its own under "Caused by:" as
// full_form writes them, each as shown_message shows it (a proxy's password
// travels in a URL's user information).
std::string shown_error(const Error& error);

}  // namespace tarvolen
