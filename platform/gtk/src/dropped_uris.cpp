/*
 * Turns a drop's URIs into local paths, checking scheme, host, UTF-8 and existence in that order.
 * Each refused URI is logged to standard error. The helpers below keep only the regular files
 * among those paths and type them by name.
 */
#include "dropped_uris.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdio>

#include "gobject_ptr.hpp"

namespace platform::gtk {

namespace {

void skipped(const std::string& uri, const char* why) {
  // The URI is shown as far as it is printable, on one line.
  std::string shown = uri.substr(0, 200);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  std::fprintf(stderr, "drop: left out %s: %s\n", shown.c_str(), why);
}

}  // namespace

std::vector<std::string> local_paths_from_uris(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const std::string& uri : uris) {
    if (uri.empty()) continue;
    GChars scheme(g_uri_parse_scheme(uri.c_str()));
    if (!scheme || g_ascii_strcasecmp(scheme.get(), "file") != 0) {
      skipped(uri, "not a local file");
      continue;
    }
    char* raw_host = nullptr;
    GError* raw_error = nullptr;
    GChars path(g_filename_from_uri(uri.c_str(), &raw_host, &raw_error));
    GChars host(raw_host);
    GErrorPtr error(raw_error);
    if (!path) {
      skipped(uri, error ? error->message : "not a file URI");
      continue;
    }
    // An empty host counts as local, just like a missing one.
    if (host && *host.get() && g_ascii_strcasecmp(host.get(), "localhost") != 0) {
      skipped(uri, "a file on another machine");
      continue;
    }
    std::string text(path.get());
    if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) {
      skipped(uri, "its name is not UTF-8");
      continue;
    }
    struct stat st {};
    // stat follows links, so a link whose target is gone is left out too.
    if (::stat(text.c_str(), &st) != 0) {
      skipped(uri, "it no longer exists");
      continue;
    }
    paths.push_back(std::move(text));
  }
  return paths;
}

std::vector<std::string> regular_files(const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  for (const std::string& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
  }
  return files;
}

std::string media_type_by_name(const std::string& path) {
  struct stat st {};
  // The disk is checked first, because a folder may have a name such as "photos.jpg".
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "inode/directory";
  GChars base(g_path_get_basename(path.c_str()));
  gboolean uncertain = FALSE;
  // Only the basename is passed, with no data, so the guess rests on the name alone.
  GChars guessed(g_content_type_guess(base.get(), nullptr, 0, &uncertain));
  if (!guessed || g_content_type_is_unknown(guessed.get())) return "";
  GChars mime(g_content_type_get_mime_type(guessed.get()));
  return mime ? std::string(mime.get()) : std::string();
}

}  // namespace platform::gtk
