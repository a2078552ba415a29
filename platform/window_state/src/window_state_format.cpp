// Reader and writer of the window-state file's text. The reader is hand-written so that it can
// hold the file to exactly the forms we accept: integers only, in the range of their field, each
// key once per record, and nothing but white space after the outer object.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/window_state_file.hpp"

namespace platform {
namespace {

// Key order is the field order: the index picks the field in `parse_field`, the position in the
// array form and in the writer's output, and bit `index` in the seen-keys mask.
constexpr std::array<std::string_view, 10> kKeys = {
    "width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen",
};
// With ten keys this is 1023, the mask a record must reach for every key to have been given.
constexpr unsigned kAllKeys = (1u << kKeys.size()) - 1;

// `peek` returns bytes as 0..255, so -1 cannot be mistaken for any byte.
constexpr int kEnd = -1;

class Parser {
 public:
  explicit Parser(const ReadChunk& read) : read_(read) {}

  // A read failure makes the whole result nothing even when the text parsed, because a failed read
  // looks like end of input to the grammar.
  std::optional<WindowStateTable> run() {
    WindowStateTable table;
    if (!parse_table(table)) return std::nullopt;
    skip_ws();
    if (peek() != kEnd || read_failed_) return std::nullopt;
    return table;
  }

 private:
  // ---- input through the fixed buffer ----

  int peek() {
    // `pos_` and `len_` start equal, so the very first `peek` triggers the first fill.
    if (pos_ == len_ && !fill()) return kEnd;
    return static_cast<unsigned char>(buffer_[pos_]);
  }

  int get() {
    const int c = peek();
    if (c != kEnd) ++pos_;
    return c;
  }

  // `at_end_` is sticky, so the reader is never called again after it reported end or failure. A
  // count larger than the buffer counts as a failed read, and 0 means end.
  bool fill() {
    if (at_end_) return false;
    const std::optional<std::size_t> n = read_(buffer_.data(), buffer_.size());
    if (!n || *n > buffer_.size()) read_failed_ = true;
    if (!n || *n == 0 || *n > buffer_.size()) {
      at_end_ = true;
      return false;
    }
    pos_ = 0;
    len_ = *n;
    return true;
  }

  // Only the four JSON white-space characters are skipped.
  void skip_ws() {
    for (int c = peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = peek()) ++pos_;
  }

  bool expect(char wanted) { return get() == wanted; }

  // A mismatch leaves the word partly consumed, which is harmless because any false here fails the
  // whole parse.
  bool expect_word(std::string_view word) {
    for (char c : word) {
      if (get() != c) return false;
    }
    return true;
  }

  static bool is_digit(int c) { return c >= '0' && c <= '9'; }

  // ---- strings ----

  static void append_utf8(std::string& out, std::uint32_t cp) {
    // Callers pass only code points up to U+10FFFF and outside the surrogates. For example, U+00E9
    // takes the two-byte branch: 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Exactly four hex digits, upper or lower case; anything else, end of input included, fails.
  bool hex4(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = get();
      std::uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
      value = value * 16 + digit;
    }
    return true;
  }

  bool escape(std::string& out) {
    switch (get()) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return false;
    }
    std::uint32_t cp;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate without its high half
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t low;
      if (!expect('\\') || !expect('u') || !hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
  }

  // One multi-byte UTF-8 sequence whose lead byte has been read: only well-formed sequences
  // (no overlong forms, no surrogates, nothing above U+10FFFF) are taken, so every label we
  // keep can be written back as valid text.
  bool utf8_tail(int lead, std::string& out) {
    // Only the first continuation byte has a narrowed range. ED A0 80 is refused because its
    // second byte exceeds 0x9F, and leads C0, C1 and F5 and above fall to the final branch and
    // fail.
    int count;
    int low = 0x80, high = 0xBF;  // the range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      count = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      count = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      count = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    out.push_back(static_cast<char>(lead));
    for (int i = 0; i < count; ++i) {
      const int c = get();
      if (c < low || c > high) return false;
      out.push_back(static_cast<char>(c));
      low = 0x80;
      high = 0xBF;
    }
    return true;
  }

  bool parse_string(std::string& out) {
    out.clear();
    if (!expect('"')) return false;
    for (;;) {
      const int c = get();
      // Raw control characters must be escaped, so a literal line break inside a label fails.
      // `kEnd` is below 0x20 too, so an unterminated string fails here.
      if (c == kEnd || c < 0x20) return false;
      if (c == '"') return true;
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c < 0x80) {
        out.push_back(static_cast<char>(c));
      } else if (!utf8_tail(c, out)) {
        return false;
      }
    }
  }

  // ---- numbers ----

  // The integer part of a number; `magnitude` saturates well above any value we accept.
  bool parse_int_part(bool& negative, std::uint64_t& magnitude) {
    // A lone "-" fails at the digit check; "-0" is accepted.
    negative = false;
    if (peek() == '-') {
      negative = true;
      ++pos_;
    }
    const int first = get();
    if (!is_digit(first)) return false;
    magnitude = static_cast<std::uint64_t>(first - '0');
    // "012" is refused, while "0" followed by a non-digit ends the number.
    if (first == '0') return !is_digit(peek());  // no leading zeros
    while (is_digit(peek())) {
      const int d = get();
      // Once the magnitude reaches 2^40, further digits are consumed but not added. The value
      // stays far above 2^32, so the range checks reject it, and the largest product stays below
      // 2^44, so the 64-bit value never wraps.
      if (magnitude < (std::uint64_t{1} << 40)) magnitude = magnitude * 10 + static_cast<std::uint64_t>(d - '0');
    }
    return true;
  }

  // A field's number: a plain integer, no fraction and no exponent.
  bool parse_integer(bool& negative, std::uint64_t& magnitude) {
    if (!parse_int_part(negative, magnitude)) return false;
    const int next = peek();
    // "800.0" and "1e3" are refused even though their values are whole.
    return next != '.' && next != 'e' && next != 'E';
  }

  bool parse_u32(std::uint32_t& out) {
    bool negative;
    std::uint64_t magnitude;
    if (!parse_integer(negative, magnitude)) return false;
    // "-0" is accepted as 0 for the unsigned fields.
    if (negative && magnitude != 0) return false;
    if (magnitude > 0xFFFFFFFFull) return false;
    out = static_cast<std::uint32_t>(magnitude);
    return true;
  }

  bool parse_i32(std::int32_t& out) {
    bool negative;
    std::uint64_t magnitude;
    if (!parse_integer(negative, magnitude)) return false;
    // The negative limit is one larger, so -2147483648 is accepted; the negation goes through
    // int64 so it cannot overflow.
    if (magnitude > (negative ? 2147483648ull : 2147483647ull)) return false;
    const std::int64_t value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    out = static_cast<std::int32_t>(value);
    return true;
  }

  // Anything not starting with 't' is tried as "false". `out` is set before the word is checked,
  // but a failure discards the whole table.
  bool parse_bool(bool& out) {
    if (peek() == 't') {
      out = true;
      return expect_word("true");
    }
    out = false;
    return expect_word("false");
  }

  // Any JSON number, as found under keys we skip.
  bool skip_number() {
    bool negative;
    std::uint64_t magnitude;
    if (!parse_int_part(negative, magnitude)) return false;
    if (peek() == '.') {
      ++pos_;
      if (!is_digit(get())) return false;
      while (is_digit(peek())) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!is_digit(get())) return false;
      while (is_digit(peek())) ++pos_;
    }
    return true;
  }

  // ---- values we skip ----

  // Skips one JSON value of any kind. Nesting is followed with an explicit stack rather than
  // recursion, so a deeply nested value cannot exhaust the thread's stack.
  bool skip_value() {
    std::vector<char> open;  // the closing bracket of each container we are inside
    std::string scratch;
    for (;;) {
      // A value starts here.
      skip_ws();
      bool value_done = true;
      switch (peek()) {
        // For a non-empty object the first key is read here, and the loop continues to skip that
        // key's value.
        case '{':
          ++pos_;
          skip_ws();
          if (peek() == '}') {
            ++pos_;
          } else {
            open.push_back('}');
            if (!member_key(scratch)) return false;
            value_done = false;
          }
          break;
        case '[':
          ++pos_;
          skip_ws();
          if (peek() == ']') {
            ++pos_;
          } else {
            open.push_back(']');
            value_done = false;
          }
          break;
        case '"':
          if (!parse_string(scratch)) return false;
          break;
        case 't':
          if (!expect_word("true")) return false;
          break;
        case 'f':
          if (!expect_word("false")) return false;
          break;
        case 'n':
          if (!expect_word("null")) return false;
          break;
        default:
          if (!skip_number()) return false;
          break;
      }
      if (!value_done) continue;
      // After a complete value: close containers until one has a further member.
      for (;;) {
        if (open.empty()) return true;
        skip_ws();
        const int c = get();
        if (c == open.back()) {
          open.pop_back();
          continue;
        }
        if (c != ',') return false;
        if (open.back() == '}' && !member_key(scratch)) return false;
        break;
      }
    }
  }

  // `"key" :` of an object member, with the white space around it.
  bool member_key(std::string& key) {
    skip_ws();
    if (!parse_string(key)) return false;
    skip_ws();
    return expect(':');
  }

  // ---- the table ----

  bool parse_field(std::size_t index, WindowState& s) {
    skip_ws();
    switch (index) {
      case 0: return parse_u32(s.width);
      case 1: return parse_u32(s.height);
      case 2: return parse_i32(s.x);
      case 3: return parse_i32(s.y);
      case 4: return parse_i32(s.prev_x);
      case 5: return parse_i32(s.prev_y);
      case 6: return parse_bool(s.maximized);
      case 7: return parse_bool(s.visible);
      case 8: return parse_bool(s.decorated);
      default: return parse_bool(s.fullscreen);
    }
  }

  // An empty record is refused. Unknown keys are skipped whatever their value, a known key given
  // twice is refused, and all ten keys are required.
  bool parse_record_object(WindowState& s) {
    ++pos_;  // '{'
    unsigned seen = 0;
    std::string key;
    skip_ws();
    if (peek() == '}') return false;  // no keys at all
    for (;;) {
      if (!member_key(key)) return false;
      const auto it = std::find(kKeys.begin(), kKeys.end(), key);
      if (it == kKeys.end()) {
        if (!skip_value()) return false;
      } else {
        const auto index = static_cast<std::size_t>(it - kKeys.begin());
        const unsigned bit = 1u << index;
        if (seen & bit) return false;
        seen |= bit;
        if (!parse_field(index, s)) return false;
      }
      skip_ws();
      const int c = get();
      if (c == '}') break;
      if (c != ',') return false;
    }
    // A record lacking even one key, such as "fullscreen", fails here.
    return seen == kAllKeys;
  }

  // The positional form takes exactly ten values in `kKeys` order, with no extras and no skipping.
  bool parse_record_array(WindowState& s) {
    ++pos_;  // '['
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (i > 0) {
        skip_ws();
        if (!expect(',')) return false;
      }
      if (!parse_field(i, s)) return false;
    }
    skip_ws();
    return expect(']');
  }

  bool parse_record(WindowState& s) {
    skip_ws();
    if (peek() == '{') return parse_record_object(s);
    if (peek() == '[') return parse_record_array(s);
    return false;
  }

  // The top level must be an object; "{}" gives an empty table.
  bool parse_table(WindowStateTable& table) {
    skip_ws();
    if (!expect('{')) return false;
    skip_ws();
    if (peek() == '}') {
      ++pos_;
      return true;
    }
    std::string label;
    for (;;) {
      if (!member_key(label)) return false;
      WindowState state;
      if (!parse_record(state)) return false;
      table.insert_or_assign(label, state);  // a label given twice: the later record wins
      skip_ws();
      const int c = get();
      if (c == '}') return true;
      if (c != ',') return false;
    }
  }

  // Held by reference, so the ReadChunk must outlive the Parser, as it does in both
  // `parse_window_state` overloads.
  const ReadChunk& read_;
  std::array<char, kWindowStateReadBuffer> buffer_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool at_end_ = false;
  bool read_failed_ = false;
};

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

std::optional<WindowStateTable> parse_window_state(const ReadChunk& read) {
  return Parser(read).run();
}

std::optional<WindowStateTable> parse_window_state(std::string_view text) {
  // The lambda narrows its own captured copy of the view each call, so the caller's text is
  // untouched.
  const ReadChunk read = [&text](char* buffer, std::size_t capacity) -> std::optional<std::size_t> {
    const std::size_t n = std::min(capacity, text.size());
    if (n > 0) std::memcpy(buffer, text.data(), n);
    text.remove_prefix(n);
    return n;
  };
  return parse_window_state(read);
}

std::string format_window_state(const WindowStateTable& table) {
  if (table.empty()) return "{}";
  std::string out = "{\n";
  std::size_t remaining = table.size();
  for (const auto& [label, s] : table) {
    out += "  ";
    append_json_string(out, label);
    out += ": {\n";
    // These must stay in `kKeys` order, since value i is written under key i.
    const std::array<std::string, 10> values = {
        std::to_string(s.width),  std::to_string(s.height), std::to_string(s.x),
        std::to_string(s.y),      std::to_string(s.prev_x), std::to_string(s.prev_y),
        s.maximized ? "true" : "false", s.visible ? "true" : "false",
        s.decorated ? "true" : "false", s.fullscreen ? "true" : "false",
    };
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      out += "    \"";
      out += kKeys[i];
      out += "\": ";
      out += values[i];
      out += i + 1 < kKeys.size() ? ",\n" : "\n";
    }
    // `remaining` counts down, so only the last record gets no trailing comma.
    out += --remaining > 0 ? "  },\n" : "  }\n";
  }
  // No line break follows the closing brace, so a write then read then write gives identical
  // bytes.
  out += "}";
  return out;
}

}  // namespace platform
