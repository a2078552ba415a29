// The window-state file's reader and writer, and writing it to disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>

#include "fakes.hpp"
#include "platform/window_state_file.hpp"

namespace {

using namespace platform;
using ws_test::TempDir;

// A reader that hands over one byte per read, so that every token is split across reads.
std::optional<WindowStateTable> parse_bytewise(std::string_view text) {
  // The buffer capacity is ignored and exactly one byte is handed over per read. Returning 0 once
  // the text is used up signals end of input.
  return parse_window_state([&text](char* buffer, std::size_t) -> std::optional<std::size_t> {
    if (text.empty()) return 0;
    buffer[0] = text[0];
    text.remove_prefix(1);
    return 1;
  });
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  // Only the first occurrence is replaced. When the pattern is missing, a test failure is added
  // and the text is returned unchanged, so a typo in a case cannot quietly test the baseline file
  // instead.
  if (at == std::string::npos) ADD_FAILURE() << "no \"" << from << "\" in " << text;
  else text.replace(at, from.size(), to);
  return text;
}

// The field order is width, height, x, y, prev_x, prev_y, maximized, visible, decorated,
// fullscreen. It matches the array form [800, 600, 10, 20, 1, 2, false, true, true, false] that
// the cases below expect to decode to this same value.
const WindowState kMain{800, 600, 10, 20, 1, 2, false, true, true, false};
const std::string kRecord =
    R"({"width": 800, "height": 600, "x": 10, "y": 20, "prev_x": 1, "prev_y": 2, )"
    R"("maximized": false, "visible": true, "decorated": true, "fullscreen": false})";
const std::string kFile = R"({"main": )" + kRecord + "}";

// ---- what the reader accepts ----

struct Accepted {
  const char* name;
  std::string text;
  WindowStateTable table;
};
// GoogleTest prints a parameter with this when a case fails; only the case name is shown, not its
// long text.
void PrintTo(const Accepted& c, std::ostream* os) { *os << c.name; }


class ReaderAccepts : public ::testing::TestWithParam<Accepted> {};

TEST_P(ReaderAccepts, GivesTheTable) {
  const Accepted& c = GetParam();
  const auto whole = parse_window_state(c.text);
  ASSERT_TRUE(whole.has_value()) << c.text;
  EXPECT_EQ(*whole, c.table);
  // Equality between the one-byte reads and the whole-text parse shows that the result does not
  // depend on where the reads split a token.
  EXPECT_EQ(parse_bytewise(c.text), whole);
}

INSTANTIATE_TEST_SUITE_P(
    WindowStateFile, ReaderAccepts,
    ::testing::Values(
        Accepted{"the_baseline", kFile, {{"main", kMain}}},
        Accepted{"an_empty_object", "{}", {}},
        Accepted{"json_white_space_everywhere",
                 " \t\r\n{ \"main\" \n:\t[ 800 ,600,10,20 ,1,\r\n2 , false,true,true,false ] \r\n}\n\t ",
                 {{"main", kMain}}},
        Accepted{"keys_in_any_order",
                 R"({"main": {"fullscreen": false, "decorated": true, "visible": true, "maximized": false,)"
                 R"( "prev_y": 2, "prev_x": 1, "y": 20, "x": 10, "height": 600, "width": 800}})",
                 {{"main", kMain}}},
        Accepted{"an_array_of_the_ten_values", R"({"main": [800, 600, 10, 20, 1, 2, false, true, true, false]})",
                 {{"main", kMain}}},
        Accepted{"unknown_keys_skipped_whatever_they_hold",
                 replaced(kFile, R"("width": 800,)",
                          R"("zoom": 1.5e-3, "tabs": [{"a": [true, null, "x\"y"]}, -0.25, {}], "note": "hi",)"
                          R"( "zoom": {}, "width": 800,)"),
                 {{"main", kMain}}},
        Accepted{"a_later_duplicate_label_wins",
                 R"({"main": [1, 1, 1, 1, 1, 1, true, true, true, true], "main": )" + kRecord + "}",
                 {{"main", kMain}}},
        Accepted{"the_ends_of_each_range",
                 R"({"w": [4294967295, 0, -2147483648, 2147483647, -0, 0, true, false, false, true]})",
                 {{"w", {4294967295u, 0, -2147483647 - 1, 2147483647, 0, 0, true, false, false, true}}}},
        Accepted{"escaped_labels_and_keys",
                 R"({"ma\u0069n": {"wid\u0074h": 800, "height": 600, "x": 10, "y": 20, "prev_x": 1, "prev_y": 2,)"
                 R"( "maximized": false, "visible": true, "decorated": true, "fullscreen": false},)"
                 R"( "\ud83d\ude00 \u00e9\/\"\\\b\f\n\r\t": [800, 600, 10, 20, 1, 2, false, true, true, false],)"
                 "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\": [800, 600, 10, 20, 1, 2, false, true, true, false]}",
                 {{"main", kMain},
                  {"\xF0\x9F\x98\x80 \xC3\xA9/\"\\\b\f\n\r\t", kMain},
                  {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", kMain}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- what makes the whole file count as absent ----

struct Refused {
  const char* name;
  std::string text;
};
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }


class ReaderRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(ReaderRefuses, TheWholeFile) {
  const Refused& c = GetParam();
  EXPECT_FALSE(parse_window_state(c.text).has_value()) << c.text;
  EXPECT_FALSE(parse_bytewise(c.text).has_value()) << c.text;
}

// Any one fault discards the whole file, not just the bad record. Numbers must be plain decimal
// integers, with no fraction, exponent, leading zero or plus sign. Widths must fit 0 to 4294967295
// and x must fit the signed 32-bit range. Nothing may follow the closing brace except white space,
// which excludes a NUL or a second object. A byte-order mark is refused.
INSTANTIATE_TEST_SUITE_P(
    WindowStateFile, ReaderRefuses,
    ::testing::Values(
        Refused{"nothing", ""},
        Refused{"only_white_space", " \n"},
        Refused{"an_outer_array", "[" + kRecord + "]"},
        Refused{"an_outer_null", "null"},
        Refused{"a_missing_key", replaced(kFile, R"("width": 800, )", "")},
        Refused{"an_empty_record", R"({"main": {}})"},
        Refused{"a_key_twice_in_one_record", replaced(kFile, R"("x": 10,)", R"("x": 10, "x": 10,)")},
        Refused{"a_fraction", replaced(kFile, "800", "800.0")},
        Refused{"an_exponent", replaced(kFile, "800", "8e2")},
        Refused{"an_upper_case_exponent", replaced(kFile, R"("x": 10)", R"("x": 1E1)")},
        Refused{"a_negative_width", replaced(kFile, "800", "-1")},
        Refused{"a_width_above_32_bits", replaced(kFile, "800", "4294967296")},
        Refused{"a_huge_width", replaced(kFile, "800", "184467440737095516160000")},
        Refused{"an_x_above_the_range", replaced(kFile, R"("x": 10)", R"("x": 2147483648)")},
        Refused{"an_x_below_the_range", replaced(kFile, R"("x": 10)", R"("x": -2147483649)")},
        Refused{"a_leading_zero", replaced(kFile, "800", "0800")},
        Refused{"a_plus_sign", replaced(kFile, "800", "+800")},
        Refused{"a_number_as_text", replaced(kFile, "800", "\"800\"")},
        Refused{"a_number_for_a_flag", replaced(kFile, "false, \"visible\"", "0, \"visible\"")},
        Refused{"a_flag_for_a_number", replaced(kFile, "800", "true")},
        Refused{"null_for_a_field", replaced(kFile, "800", "null")},
        Refused{"an_array_of_nine", R"({"main": [800, 600, 10, 20, 1, 2, false, true, true]})"},
        Refused{"an_array_of_eleven", R"({"main": [800, 600, 10, 20, 1, 2, false, true, true, false, 0]})"},
        Refused{"a_record_that_is_no_object", R"({"main": 5})"},
        Refused{"text_after_the_object", kFile + " x"},
        Refused{"a_second_object", kFile + "{}"},
        Refused{"a_nul_after_the_object", kFile + std::string(1, '\0')},
        Refused{"a_byte_order_mark", "\xEF\xBB\xBF" + kFile},
        Refused{"a_trailing_comma_in_the_table", replaced(kFile, "false}}", "false},}")},
        Refused{"a_trailing_comma_in_a_record", replaced(kFile, "false}}", "false,}}")},
        Refused{"a_missing_colon", replaced(kFile, R"("main": )", R"("main" )")},
        Refused{"an_unterminated_object", kFile.substr(0, kFile.size() - 1)},
        Refused{"a_broken_unknown_value", replaced(kFile, R"("width")", R"("zoom": tru, "width")")},
        Refused{"an_unclosed_unknown_value", replaced(kFile, R"("width")", R"("zoom": [1, {"a": 2], "width")")},
        Refused{"an_unknown_escape", replaced(kFile, "main", "ma\\xin")},
        Refused{"a_lone_high_surrogate", replaced(kFile, "main", "\\ud800main")},
        Refused{"a_lone_low_surrogate", replaced(kFile, "main", "\\udc00")},
        Refused{"a_raw_control_character", replaced(kFile, "main", "ma\tin")},
        Refused{"an_overlong_utf8_form", replaced(kFile, "main", "\xC0\xAF")},
        Refused{"a_utf8_surrogate", replaced(kFile, "main", "\xED\xA0\x80")},
        Refused{"a_truncated_utf8_form", replaced(kFile, "main", "\xE2\x82")},
        Refused{"a_byte_that_is_never_utf8", replaced(kFile, "main", "\xFF")}),
    [](const auto& info) { return std::string(info.param.name); });

// The reader fails once fewer than 20 bytes remain, after most of the only record has been read.
// The partly built table is dropped, not returned.
TEST(WindowStateFile, AReadFailurePartWayIsAnAbsentFile) {
  std::string_view text = kFile;
  bool failed = false;
  const auto table = parse_window_state([&](char* buffer, std::size_t) -> std::optional<std::size_t> {
    if (text.size() < 20) {
      failed = true;
      return std::nullopt;
    }
    buffer[0] = text[0];
    text.remove_prefix(1);
    return 1;
  });
  EXPECT_TRUE(failed);
  EXPECT_FALSE(table.has_value());
}

// ---- the written layout ----

TEST(WindowStateFile, WritesTheLayoutByteForByte) {
  // An empty table is written as the two bytes {}. Otherwise each label sits on its own line with
  // two-space indents, the fields follow in a fixed order, and there is no trailing newline.
  EXPECT_EQ(format_window_state({}), "{}");

  const std::string one =
      "{\n"
      "  \"main\": {\n"
      "    \"width\": 1350,\n"
      "    \"height\": 900,\n"
      "    \"x\": -8,\n"
      "    \"y\": 2147483647,\n"
      "    \"prev_x\": -2147483648,\n"
      "    \"prev_y\": 0,\n"
      "    \"maximized\": true,\n"
      "    \"visible\": false,\n"
      "    \"decorated\": false,\n"
      "    \"fullscreen\": true\n"
      "  }\n"
      "}";
  // The value -2147483647 - 1 is spelled this way because the literal 2147483648 does not fit in
  // an int before it is negated.
  const WindowState main{1350, 900, -8, 2147483647, -2147483647 - 1, 0, true, false, false, true};
  EXPECT_EQ(format_window_state({{"main", main}}), one);

  const std::string two =
      "{\n"
      "  \"a\\\"b\\\\c\\n\\u0001\\u001f\xC3\xA9/\": {\n"
      "    \"width\": 4294967295,\n"
      "    \"height\": 0,\n"
      "    \"x\": 0,\n"
      "    \"y\": 0,\n"
      "    \"prev_x\": 0,\n"
      "    \"prev_y\": 0,\n"
      "    \"maximized\": false,\n"
      "    \"visible\": true,\n"
      "    \"decorated\": true,\n"
      "    \"fullscreen\": false\n"
      "  },\n"
      "  \"main\": {\n"
      "    \"width\": 800,\n"
      "    \"height\": 600,\n"
      "    \"x\": 10,\n"
      "    \"y\": 20,\n"
      "    \"prev_x\": 1,\n"
      "    \"prev_y\": 2,\n"
      "    \"maximized\": false,\n"
      "    \"visible\": true,\n"
      "    \"decorated\": true,\n"
      "    \"fullscreen\": false\n"
      "  }\n"
      "}";
  // Only the width is set; the expected text shows the other defaults: zero geometry, visible and
  // decorated true, maximized and fullscreen false.
  WindowState wide;
  wide.width = 4294967295u;
  const WindowStateTable table{{"a\"b\\c\n\x01\x1f\xC3\xA9/", wide}, {"main", kMain}};
  EXPECT_EQ(format_window_state(table), two);
  // Reading the formatted text back must give the same table, escapes included.
  EXPECT_EQ(parse_window_state(two), table);
}

// ---- on disk ----

TEST(WindowStateFile, ReadsThroughTheBufferWhateverFallsOnItsEdge) {
  TempDir dir;
  const auto file = dir.path() / "state.json";
  // The boundary of the 8 KiB read buffer falls on each byte of the text in turn.
  for (std::size_t pad = kWindowStateReadBuffer - kFile.size(); pad <= kWindowStateReadBuffer; ++pad) {
    ws_test::write_text(file, std::string(pad, ' ') + kFile + "\n");
    const auto table = read_window_state_file(file);
    ASSERT_TRUE(table.has_value()) << pad;
    EXPECT_EQ(*table, (WindowStateTable{{"main", kMain}})) << pad;
  }
  // The object sits past three full buffers of newlines, and the stray x comes more than a buffer
  // after it. Trailing text found in a later read still refuses the file.
  ws_test::write_text(file, std::string(3 * kWindowStateReadBuffer, '\n') + kFile + std::string(9000, ' ') + "x");
  EXPECT_FALSE(read_window_state_file(file).has_value());
}

TEST(WindowStateFile, AMissingOrUnreadableFileIsAbsent) {
  TempDir dir;
  EXPECT_FALSE(read_window_state_file(dir.path() / "missing.json").has_value());
  // A folder opens read-only, but fstat reports it as not a regular file, so the reader returns no
  // table rather than trying to read it.
  EXPECT_FALSE(read_window_state_file(dir.path()).has_value());  // a folder
}

TEST(WindowStateFile, WriteCreatesThenReplacesTheFileLeavingNothingElse) {
  TempDir dir;
  const auto file = dir.path() / ".window-state.json";
  ASSERT_TRUE(write_window_state_file(file, {{"main", kMain}}).ok());
  EXPECT_EQ(ws_test::read_text(file), format_window_state({{"main", kMain}}));
  ASSERT_TRUE(write_window_state_file(file, {}).ok());
  EXPECT_EQ(ws_test::read_text(file), "{}");
  // Only the target file remains, so neither successful write left its .tmp- file behind after the
  // rename.
  EXPECT_EQ(ws_test::folder_entries(dir.path()), std::vector<std::string>{".window-state.json"});
}

TEST(WindowStateFile, WriteIntoAMissingFolderFails) {
  TempDir dir;
  // Opening the temporary file fails with ENOENT, not EEXIST, so the writer stops at once. Its
  // message names the temporary path, which contains absent.
  const Status status = write_window_state_file(dir.path() / "absent" / "state.json", {});
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message.find("absent"), std::string::npos) << status.error().message;
  // The failed write creates nothing in the existing folder, neither the missing folder nor a
  // temporary file.
  EXPECT_TRUE(ws_test::folder_entries(dir.path()).empty());
}

// Lowers the file size limit so that writes past it fail, as on a full disk.
class FileSizeLimit {
 public:
  // The current limit is saved so the destructor can restore it. Only the soft limit is lowered,
  // which an unprivileged process may do.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);  // a failing write, not a killed process
    rlimit lower = saved_;
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  // Restores the limit before the handler, so nothing after this object can be cut short or killed
  // by the lowered limit.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};

TEST(WindowStateFile, AWriteFailingPartWayLeavesTheOldFileWhole) {
  TempDir dir;
  const auto file = dir.path() / ".window-state.json";
  const WindowStateTable old_table{{"main", kMain}};
  ASSERT_TRUE(write_window_state_file(file, old_table).ok());
  const std::string old_text = ws_test::read_text(file);

  WindowStateTable bigger = old_table;
  // Twenty more copies of the record make the new text many times longer than the 100-byte limit.
  for (int i = 0; i < 20; ++i) bigger["window-" + std::to_string(i)] = kMain;
  Status status = ok_status();
  {
    FileSizeLimit limit(100);  // the new text is far longer: its write stops part way
    status = write_window_state_file(file, bigger);
  }
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message.find("Failed to write"), std::string::npos) << status.error().message;
  // The failure happens before the rename, so the old file keeps its bytes and still parses to the
  // old table. The temporary file was unlinked, leaving only the target in the folder.
  EXPECT_EQ(ws_test::read_text(file), old_text);
  EXPECT_EQ(read_window_state_file(file), old_table);
  EXPECT_EQ(ws_test::folder_entries(dir.path()), std::vector<std::string>{".window-state.json"});
}

}  // namespace
