// Parsing a raw request of the command channel into a call.
#include <glib.h>

#include <algorithm>
#include <cctype>

#include "internal.hpp"
#include "platform/ipc.hpp"

namespace platform::ipc {

namespace {

bool valid_utf8(std::string_view text) {
  return g_utf8_validate_len(text.data(), text.size(), nullptr) != FALSE;
}

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Error invalid(std::string what) { return make_error("invalid request: " + std::move(what)); }

}  // namespace

Result<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    const int hi = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    const int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) return invalid("the command key has a bad percent escape");
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

Origin classify_origin(std::string_view page_origin) {
  if (page_origin == kLocalOrigin ||
      (page_origin.starts_with(kLocalOrigin) && page_origin.substr(kLocalOrigin.size()).starts_with('/'))) {
    return Origin::local();
  }
  return Origin::remote(std::string(page_origin));
}

std::optional<std::string_view> find_header(const RawRequest& request, std::string_view name) {
  std::optional<std::string_view> found;
  for (const auto& [header, value] : request.headers) {
    if (!iequals(header, name)) continue;
    if (found) return std::nullopt;  // given twice: neither counts
    found = value;
  }
  return found;
}

Result<ParsedRequest> parse_request(RawRequest request, const Limits& limits) {
  if (request.method != "POST") return invalid("the method must be POST");
  if (!request.uri_path.starts_with('/')) return invalid("the path must begin with \"/\"");

  auto key = percent_decode(std::string_view(request.uri_path).substr(1));
  if (!key.ok()) return key.error();
  if (key->empty()) return invalid("the command key is empty");
  if (!valid_utf8(*key)) return invalid("the command key is not valid UTF-8");

  ParsedRequest parsed;
  parsed.key = std::move(key.value());
  parsed.origin = classify_origin(request.origin);

  std::optional<std::string> content_type;
  for (auto& [name, value] : request.headers) {
    if (!valid_utf8(name)) return invalid("a header name is not valid UTF-8");
    if (!valid_utf8(value)) return invalid("the header \"" + name + "\" is not valid UTF-8");
    if (iequals(name, "Content-Type")) {
      if (content_type) return invalid("the content type is given twice");
      content_type = lower(trim(std::string_view(value).substr(0, value.find(';'))));
    } else if (!iequals(name, kInvokeKeyHeader)) {
      parsed.call.headers.insert_or_assign(lower(name), std::move(value));
    }
  }

  if (!content_type) return invalid("the content type is missing");
  if (*content_type == "application/json") {
    if (request.body.size() > limits.max_json_body) {
      return invalid("the JSON body is larger than " + std::to_string(limits.max_json_body) + " bytes");
    }
    if (request.body.empty()) return invalid("the JSON body is empty");
    try {
      parsed.call.args = Json::parse(request.body.begin(), request.body.end());
    } catch (const Json::parse_error& e) {
      return invalid("the JSON body does not parse (at byte " + std::to_string(e.byte) + ")");
    } catch (const Json::exception&) {
      return invalid("the JSON body does not parse (a number is out of range)");
    }
    if (!parsed.call.args.is_object()) return invalid("the JSON body is not an object");
  } else if (*content_type == "application/octet-stream") {
    if (request.body.size() > limits.max_raw_body) {
      return invalid("the body is larger than " + std::to_string(limits.max_raw_body) + " bytes");
    }
    parsed.call.raw = std::move(request.body);
    parsed.call.raw_body = true;
  } else {
    return invalid("the content type \"" + *content_type + "\" is not supported");
  }

  parsed.call.window_label = std::move(request.window_label);
  parsed.call.webview_label = std::move(request.webview_label);
  return parsed;
}

}  // namespace platform::ipc
