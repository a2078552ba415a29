// Parsing a raw request of the command channel into a call.
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <memory>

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

Result<ParsedRequest> parse_head(const RawRequest& request, const Limits& limits) {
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
  for (const auto& [name, value] : request.headers) {
    if (!valid_utf8(name)) return invalid("a header name is not valid UTF-8");
    if (!valid_utf8(value)) return invalid("the header \"" + name + "\" is not valid UTF-8");
    if (iequals(name, "Content-Type")) {
      if (content_type) return invalid("the content type is given twice");
      content_type = lower(trim(std::string_view(value).substr(0, value.find(';'))));
    } else if (iequals(name, "Content-Length")) {
      // Only a plain decimal number counts; the body's real length is checked as it is read.
      const std::string_view digits = trim(value);
      std::uint64_t length = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
      if (error == std::errc() && end == digits.data() + digits.size() && !digits.empty()) {
        parsed.declared_length = length;
      }
    } else if (!iequals(name, kInvokeKeyHeader)) {
      parsed.call.headers.insert_or_assign(lower(name), value);
    }
  }

  if (!content_type) return invalid("the content type is missing");
  if (*content_type == "application/json") {
    parsed.body_kind = BodyKind::Json;
  } else if (*content_type == "application/octet-stream") {
    parsed.body_kind = BodyKind::Raw;
    parsed.call.raw_body = true;
  } else {
    return invalid("the content type \"" + *content_type + "\" is not supported");
  }
  if (parsed.declared_length && *parsed.declared_length > body_limit(parsed.body_kind, limits)) {
    return make_error(body_too_large(parsed.body_kind, limits));
  }

  parsed.call.window_label = request.window_label;
  parsed.call.webview_label = request.webview_label;
  return parsed;
}

std::size_t body_limit(BodyKind kind, const Limits& limits) {
  return kind == BodyKind::Json ? limits.max_json_body : limits.max_raw_body;
}

std::string body_too_large(BodyKind kind, const Limits& limits) {
  return kind == BodyKind::Json
             ? "invalid request: the JSON body is larger than " + std::to_string(limits.max_json_body) + " bytes"
             : "invalid request: the body is larger than " + std::to_string(limits.max_raw_body) + " bytes";
}

Status parse_body(ParsedRequest& parsed, std::vector<std::uint8_t> body, const Limits& limits) {
  if (body.size() > body_limit(parsed.body_kind, limits)) return make_error(body_too_large(parsed.body_kind, limits));
  if (parsed.body_kind == BodyKind::Raw) {
    parsed.call.raw = std::move(body);
    return ok_status();
  }
  if (body.empty()) return invalid("the JSON body is empty");
  try {
    parsed.call.args = Json::parse(body.begin(), body.end());
  } catch (const Json::parse_error& e) {
    return invalid("the JSON body does not parse (at byte " + std::to_string(e.byte) + ")");
  } catch (const Json::exception&) {
    return invalid("the JSON body does not parse (a number is out of range)");
  }
  if (!parsed.call.args.is_object()) return invalid("the JSON body is not an object");
  return ok_status();
}

Result<ParsedRequest> parse_request(RawRequest request, const Limits& limits) {
  auto parsed = parse_head(request, limits);
  if (!parsed.ok()) return parsed.error();
  if (auto s = parse_body(*parsed, std::move(request.body), limits); !s) return s.error();
  return parsed;
}

Result<std::vector<std::uint8_t>> read_body(const BodySource& source, std::size_t limit, const std::string& too_large) {
  const std::size_t ceiling = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
  // Nearly every body (a command's arguments, one part of a file) is a megabyte or two at most.
  // Those are read into a buffer the reading thread keeps, and leave it as a vector of their
  // exact size: a buffer made for each body would be fresh memory every time, and the first write
  // to a fresh page costs far more than copying the page (here about 15 µs a page, over 5 ms for
  // 1.5 MB, against about 0.2 ms for the copy).
  constexpr std::size_t kKept = std::size_t{2} << 20;
  thread_local std::unique_ptr<std::uint8_t[]> kept;
  if (!kept) kept.reset(new std::uint8_t[kKept]);
  const std::size_t first = std::min(kKept, ceiling);
  std::size_t filled = 0;
  while (filled < first) {
    auto n = source(kept.get() + filled, first - filled);
    if (!n.ok()) return n.error();
    if (*n == 0) return std::vector<std::uint8_t>(kept.get(), kept.get() + filled);
    filled += *n;
  }
  if (filled > limit) return make_error(too_large);

  // A longer body grows a chunk at a time (the vector's own growth keeps that from copying
  // often, and capacity it never fills is never touched), and never past one byte over the
  // limit, which is all it takes to tell that a body is too long.
  constexpr std::size_t kChunk = std::size_t{4} << 20;
  std::vector<std::uint8_t> bytes(kept.get(), kept.get() + filled);
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() >= ceiling) return make_error(too_large);
      bytes.resize(bytes.size() + std::min(kChunk, ceiling - bytes.size()));
    }
    auto n = source(bytes.data() + filled, bytes.size() - filled);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    filled += *n;
    if (filled > limit) return make_error(too_large);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace platform::ipc
