#include <array>
#include <cstring>

#include "platform/assets.hpp"

namespace platform {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hex digits become that byte; a "%" without two hex digits after it stays as it
// is, so a malformed request still names some key (and, missing, falls back to the page).
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix, std::size_t offset = 0) {
  return bytes.size() >= offset + prefix.size() && std::memcmp(bytes.data() + offset, prefix.data(), prefix.size()) == 0;
}

using namespace std::string_view_literals;

// Formats recognised by their first bytes, whatever the request's name says.
std::string_view type_from_signature(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with(bytes, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts_with(bytes, "GIF87a"sv) || starts_with(bytes, "GIF89a"sv)) return "image/gif";
  if (starts_with(bytes, "RIFF"sv) && starts_with(bytes, "WEBP"sv, 8)) return "image/webp";
  if (starts_with(bytes, "\0\0\1\0"sv)) return "image/vnd.microsoft.icon";
  if (starts_with(bytes, "%PDF-"sv)) return "application/pdf";
  if (starts_with(bytes, "wOFF"sv)) return "font/woff";
  if (starts_with(bytes, "wOF2"sv)) return "font/woff2";
  if (starts_with(bytes, "\0asm"sv)) return "application/wasm";
  return {};
}

struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array kExtensionTypes{
    ExtensionType{"html", "text/html"},        ExtensionType{"htm", "text/html"},
    ExtensionType{"css", "text/css"},          ExtensionType{"js", "text/javascript"},
    ExtensionType{"mjs", "text/javascript"},   ExtensionType{"json", "application/json"},
    ExtensionType{"txt", "text/plain"},        ExtensionType{"svg", "image/svg+xml"},
    ExtensionType{"png", "image/png"},         ExtensionType{"jpg", "image/jpeg"},
    ExtensionType{"jpeg", "image/jpeg"},       ExtensionType{"gif", "image/gif"},
    ExtensionType{"webp", "image/webp"},       ExtensionType{"ico", "image/vnd.microsoft.icon"},
    ExtensionType{"pdf", "application/pdf"},   ExtensionType{"woff", "font/woff"},
    ExtensionType{"woff2", "font/woff2"},      ExtensionType{"ttf", "font/ttf"},
    ExtensionType{"otf", "font/otf"},          ExtensionType{"wasm", "application/wasm"},
};

bool equals_ascii_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The last extension of the name's last segment: "map" for "/assets/index.js.map".
std::string_view last_extension(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view segment = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = segment.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : segment.substr(dot + 1);
}

// Anything without a type of its own (no extension, ".map", unknown ones) is served as a page:
// every request is answered, and what is not a file answers with the page document.
std::string_view type_from_extension(std::string_view name) {
  const std::string_view extension = last_extension(name);
  for (const ExtensionType& entry : kExtensionTypes) {
    if (equals_ascii_lower(extension, entry.extension)) return entry.type;
  }
  return "text/html";
}

}  // namespace

std::string content_type(std::string_view requested, std::span<const std::uint8_t> bytes) {
  std::string_view type;
  if (!equals_ascii_lower(last_extension(requested), "svg")) type = type_from_signature(bytes);
  if (type.empty()) type = type_from_extension(requested);
  std::string result(type);
  // The web view reads text without a declared charset as Latin-1, which garbles every
  // non-ASCII character of the page, its style sheet and its script; the page build writes
  // UTF-8, so say so.
  if (result.starts_with("text/")) result += "; charset=utf-8";
  return result;
}

std::string asset_key_for_request(std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  if (decoded.empty()) decoded = "index.html";
  return "/" + decoded;
}

std::optional<ServedAsset> serve(const Assets& assets, std::string_view request_path) {
  const std::string key = asset_key_for_request(request_path);
  const std::array<std::string, 4> candidates{key, key + ".html", key + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    if (auto bytes = assets.get(candidate)) {
      std::string mime = content_type(key, *bytes);
      return ServedAsset{candidate, std::move(*bytes), std::move(mime)};
    }
  }
  return std::nullopt;
}

}  // namespace platform
