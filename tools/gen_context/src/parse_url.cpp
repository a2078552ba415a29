/*
 * Parses absolute URL text with GLib's GUri and returns its re-serialised text. Small deleters
 * hand the URI, the error and the returned string to unique_ptr, so each is released on every
 * path.
 */
#include <glib.h>

#include <memory>
#include <string>

#include "ostrel/app_context.hpp"

namespace ostrel {

namespace {
struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct CharFree {
  void operator()(char* text) const { g_free(text); }
};
}  // namespace

platform::Result<std::string> parse_url(std::string_view text) {
  const std::string owned(text);
  // A NUL would cut c_str() short, so GLib would parse only the text before it.
  if (owned.find('\0') != std::string::npos) return platform::make_error("the URL holds a NUL byte");
  GError* raw_error = nullptr;
  std::unique_ptr<GUri, UriUnref> uri(g_uri_parse(owned.c_str(), G_URI_FLAGS_NONE, &raw_error));
  // The error is owned at once, so it is freed whether parsing succeeded or not.
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  // The fallback message covers a failure that set no GError.
  if (!uri) return platform::make_error(error ? error->message : "not an absolute URL");
  std::unique_ptr<char, CharFree> normalised(g_uri_to_string(uri.get()));
  return std::string(normalised.get());
}

}  // namespace ostrel
