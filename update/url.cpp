// The URL policy, the user-information rule and how outside text is shown;
// see url.h.
#include "update/url.h"

#include <algorithm>

#include "platform/utf8.h"

namespace tarvolen {

bool is_allowed_download_url(std::string_view url) {
  if (url.starts_with("https://")) return true;
  // Plain HTTP only to a loopback host, for local testing. The prefix must end
  // the host, or "http://localhost.example.com" and "http://127.0.0.1@evil"
  // would reach other hosts; a port after it must be digits only, or
  // "http://127.0.0.1:1@evil" would name "127.0.0.1:1" as user information.
  for (std::string_view loopback : {std::string_view("http://127.0.0.1"), std::string_view("http://localhost")}) {
    if (!url.starts_with(loopback)) continue;
    std::string_view rest = url.substr(loopback.size());
    if (rest.starts_with(':')) {
      rest.remove_prefix(1);
      while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
    }
    if (rest.empty() || rest.front() == '/') return true;
  }
  return false;
}

std::string shown_text(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Counted as printed, escapes and wide characters by their columns, so
    // that the cut bounds what the terminal shows.
    const PrintedPiece piece = printed_piece(text, i);
    if (columns + piece.columns > shown_text_columns) return shown + "\xE2\x80\xA6";  // "…"
    columns += piece.columns;
    // No version or URL holds a space: shown as one, it could make the
    // text read as words of the message, or as a line of its own.
    if (text[i] == ' ')
      shown += "\xE2\x90\xA0";  // "␠" (U+2420 SYMBOL FOR SPACE), one column as the space
    else
      shown.append(text.substr(i, piece.bytes));
    i += piece.bytes;
  }
  return shown;
}

UserInformation user_information(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  const std::size_t at = url.substr(authority, authority_end - authority).rfind('@');
  if (at == std::string_view::npos) return {authority, authority};
  return {authority, authority + at + 1};
}

std::string without_url_credentials(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t scheme_end = text.find("://"); scheme_end != std::string_view::npos;
       scheme_end = text.find("://", scheme_end + 3)) {
    const std::size_t authority = scheme_end + 3;
    // Where a URL in running text ends: at its path, or at white space or
    // the quotes around it.
    const std::size_t authority_end = std::min(text.find_first_of("/?#'\" <>\t\r\n", authority), text.size());
    const std::size_t at = text.substr(authority, authority_end - authority).rfind('@');
    if (at == std::string_view::npos) continue;
    out.append(text.substr(copied, authority - copied));
    copied = authority + at + 1;
  }
  out.append(text.substr(copied));
  return out;
}

std::string shown_url(std::string_view url) {
  const UserInformation user = user_information(url);
  if (user.begin == user.end) return shown_text(url);
  return shown_text(std::string(url.substr(0, user.begin)) + std::string(url.substr(user.end)));
}

std::string shown_message(std::string_view message) { return escape_controls(without_url_credentials(message)); }

std::string shown_error(const Error& error) {
  const auto shown = [](const std::string& message) { return shown_message(message); };
  std::string text = shown(error.message);
  if (error.cause) {
    text += "\n\nCaused by:";
    for (const Error* cause = error.cause.get(); cause != nullptr; cause = cause->cause.get()) {
      text += "\n    ";
      text += shown(cause->message);
    }
  }
  return text;
}

}  // namespace tarvolen
