/*
 * Parses MAJOR.MINOR.PATCH versions with optional pre-release and build parts. Build metadata is
 * split off at the first '+', then the pre-release at the first '-' of what remains. The three
 * numbers must be decimal, without leading zeros, and fit in 64 bits. On failure it returns
 * nullopt and, when error is given, writes a message that quotes the text.
 */
#include <cctype>

#include "platform/config.hpp"

namespace platform {

namespace {

// Empty parts and leading zeros are refused: "0" passes and "07" fails.
bool parse_number(std::string_view part, std::uint64_t& out) {
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    std::uint64_t next = value * 10 + std::uint64_t(c - '0');
    if (next / 10 != value) return false;  // overflow
    value = next;
  }
  out = value;
  return true;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones without leading zeros (pre-release only).
bool valid_identifiers(std::string_view text, bool numeric_rule) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return false;
    bool all_digits = true;
    for (char c : id) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
      if (!std::isdigit(static_cast<unsigned char>(c))) all_digits = false;
    }
    // The leading-zero rule covers only all-digit identifiers: "0a" passes, and "01" fails in a
    // pre-release but passes in build metadata.
    if (numeric_rule && all_digits && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text, std::string* error) {
  auto fail = [&](const char* why) -> std::optional<SemVer> {
    if (error) *error = std::string("invalid version \"") + std::string(text) + "\": " + why;
    return std::nullopt;
  };
  SemVer v;
  std::string_view rest = text;
  // '+' is split off first, so a '-' inside build metadata, as in 1.0.0+a-b, is not taken for a
  // pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return fail("bad build metadata");
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return fail("bad pre-release");
    rest = rest.substr(0, dash);
  }
  std::size_t d1 = rest.find('.');
  if (d1 == std::string_view::npos) return fail("expected MAJOR.MINOR.PATCH");
  std::size_t d2 = rest.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return fail("expected MAJOR.MINOR.PATCH");
  if (!parse_number(rest.substr(0, d1), v.major) || !parse_number(rest.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(rest.substr(d2 + 1), v.patch)) {
    return fail("bad number");
  }
  return v;
}

}  // namespace platform
