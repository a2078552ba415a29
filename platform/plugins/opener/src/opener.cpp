/*
 * Registers one task command, open_url, which checks a URL against the app's "opener" global scope
 * and, if admitted, hands it to a launcher, by default GIO's lookup of the URI's default
 * application. The constructor registers the command, and setup stores the app handle the command
 * reads scopes from, so a call before setup fails. When link opening is on, init_script returns a
 * page script that sends qualifying link clicks through the same command, so those clicks pass the
 * same scope check.
 */
#include "platform/plugins/opener.hpp"

#include <gio/gio.h>

#include <memory>

#include "platform/plugins/args.hpp"

namespace platform::plugins {

namespace {

// The href is resolved against document.baseURI, so relative links become absolute before the
// scheme test; preventDefault runs only after every check passes, so an unparsable, non-listed or
// IPC-less link keeps the web view's own handling.
constexpr const char* kLinkScript = R"JS((() => {
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event
      .composedPath()
      .find((node) => node instanceof Element && node.localName === 'a' && node.hasAttribute('href'));
    if (!link) return;
    if (link.getAttribute('target') !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.getAttribute('href'), document.baseURI);
    } catch (_) {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    const ipc = window.__shellIpc;
    if (!ipc) return;
    event.preventDefault();
    ipc.invoke('plugin:opener|open_url', { url: url.href }).catch((error) => {
      console.error('The link could not be opened:', error);
    });
  });
})();
)JS";

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};

Status launch_default(const std::string& url) {
  GError* raw = nullptr;
  // GIO may leave raw null on failure; the unique_ptr frees it only when set, and the message then
  // falls back to "unknown error".
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) {
    std::unique_ptr<GError, GErrorDeleter> error(raw);
    return make_error("failed to open url " + url + ": " + (error ? error->message : "unknown error"));
  }
  return ok_status();
}

bool value_matches(const Json& value, std::string_view url) {
  if (!value.is_object()) return false;
  auto it = value.find("url");
  return it != value.end() && it->is_string() && url_pattern_matches(it->get_ref<const std::string&>(), url);
}

}  // namespace

// On a mismatch after a star, the star absorbs one more URL character and matching restarts just
// past it; trailing stars then match the empty rest. Trace "a*c" on "abbc": 'a' matches, the star
// records url offset 1, 'c' fails against both 'b's as resume moves to 2 and 3, then matches the
// last 'c', leaving p at the pattern's end.
bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  // Greedy matching with one backtrack point, the usual way for a lone wildcard kind.
  std::size_t p = 0, u = 0, star = std::string_view::npos, resume = 0;
  while (u < url.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = u;
    } else if (p < pattern.size() && pattern[p] == url[u]) {
      ++p;
      ++u;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      u = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Deny is checked first, so a URL matched by both lists is refused; an empty allow list admits
// nothing.
bool url_admitted(const ScopeLists& scope, std::string_view url) {
  for (const Json& value : scope.deny) {
    if (value_matches(value, url)) return false;
  }
  for (const Json& value : scope.allow) {
    if (value_matches(value, url)) return true;
  }
  return false;
}

// An empty Launcher is replaced by launch_default, so open_url never calls an empty function.
OpenerPlugin::OpenerPlugin(bool open_links, Launcher launcher)
    : open_links_(open_links), launcher_(launcher ? std::move(launcher) : Launcher(launch_default)) {
  // Revealing items and opening paths are not offered; they answer "not found".
  add_command("open_url", Command{Command::Mode::Task, [this](CommandCall& call) { return open_url(call); }});
}

Status OpenerPlugin::setup(AppHandle& app) {
  app_ = &app;
  return ok_status();
}

std::string OpenerPlugin::init_script() const { return open_links_ ? kLinkScript : ""; }

Result<Json> OpenerPlugin::open_url(CommandCall& call) {
  if (!app_) return make_error("the opener plugin is not set up");
  // A missing or non-string url comes back as the helper's error, before any scope check.
  auto url = string_argument(call, "url");
  if (!url) return url.error();
  if (!url_admitted(app_->global_scope("opener"), *url)) return make_error("Not allowed to open url " + *url);
  // The launcher's error is passed on unchanged; success answers JSON null.
  if (auto launched = launcher_(*url); !launched) return launched.error();
  return Json(nullptr);
}

}  // namespace platform::plugins
