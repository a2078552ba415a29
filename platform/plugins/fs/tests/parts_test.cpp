// Files sent in parts: nothing is written before the last part, and a transfer that goes wrong
// or is left unfinished never touches the file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "fake_app.hpp"
#include "platform/plugins/fs_parts.hpp"
#include "platform/plugins/fs.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using platform::Json;
using platform::plugins::FsLimits;
using platform::plugins::FsPlugin;
using platform::plugins::parse_part;
using platform::plugins::PartialWrites;
using platform::plugins::PartPlace;
using platform::testing::entries;
using platform::testing::read_text;
using platform::testing::TempDir;
using platform::testing::write_text;

namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(FilePart, HeaderForms) {
  auto good = parse_part("a1-B:2:3");
  ASSERT_TRUE(good.ok()) << good.error().message;
  EXPECT_EQ(good->id, "a1-B");
  EXPECT_EQ(good->index, 2u);
  EXPECT_EQ(good->count, 3u);
  for (const char* bad : {"", "x", "x:1", "x:0:0", "x:3:3", "x:-1:3", "x:1:3:4", ":0:2", "x y:0:2", "x:0x1:3",
                          "x:0:65537", "x: 1:3", "0123456789012345678901234567890123456789012345678901234567890123X:0:2"}) {
    auto parsed = parse_part(bad);
    ASSERT_FALSE(parsed.ok()) << bad;
    EXPECT_EQ(parsed.error().message, std::string("invalid part \"") + bad + "\": expected <id>:<index>:<count>");
  }
}

class PluginFsParts : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = root / "picked";
    fs::create_directories(folder);
    plugin.scope().allow_directory(folder, false);
  }

  platform::Result<Json> part(const std::string& name, const std::string& body, const std::string& place,
                              const std::string& options = "undefined") {
    return platform::testing::run_raw(plugin, "write_file", bytes(body),
                                      {{"path", folder + "/" + name}, {"options", options}, {"part", place}});
  }

  TempDir root;
  std::string folder;
  FsPlugin plugin;
};

TEST_F(PluginFsParts, TheFileIsWrittenWholeWhenTheLastPartArrives) {
  const std::string target = folder + "/photo-ostrel.png";
  write_text(target, "the earlier file");
  // The parts before the last may overtake each other on the way; their places put them in order.
  ASSERT_TRUE(part("photo-ostrel.png", "third ", "t1:2:4").ok());
  ASSERT_TRUE(part("photo-ostrel.png", "first ", "t1:0:4").ok());
  ASSERT_TRUE(part("photo-ostrel.png", "second ", "t1:1:4").ok());
  EXPECT_EQ(read_text(target), "the earlier file") << "untouched until the last part";
  auto last = part("photo-ostrel.png", "fourth", "t1:3:4");
  ASSERT_TRUE(last.ok()) << last.error().message;
  EXPECT_TRUE(last->is_null());
  EXPECT_EQ(read_text(target), "first second third fourth");
  EXPECT_EQ(entries(folder), std::set<std::string>{"photo-ostrel.png"});
}

TEST_F(PluginFsParts, ATransferThatGoesWrongLeavesTheFileAsItWas) {
  const std::string target = folder + "/a.png";
  struct Row {
    const char* why;
    std::vector<std::pair<std::string, std::string>> parts;  // place, path; the last one fails
    std::string error;
  };
  const Row rows[] = {
      {"the last before another", {{"s:1:3", "a.png"}, {"s:2:3", "a.png"}}, "part 3 of 3 of transfer s came without its earlier parts"},
      {"a part twice", {{"s:0:3", "a.png"}, {"s:0:3", "a.png"}}, "part 1 of 3 of transfer s does not fit the parts before it"},
      {"an early part twice", {{"s:2:4", "a.png"}, {"s:2:4", "a.png"}}, "part 3 of 4 of transfer s does not fit the parts before it"},
      {"the last before an early one's turn", {{"s:0:4", "a.png"}, {"s:2:4", "a.png"}, {"s:3:4", "a.png"}},
       "part 4 of 4 of transfer s came without its earlier parts"},
      {"another count", {{"s:0:3", "a.png"}, {"s:1:4", "a.png"}}, "part 2 of 4 of transfer s does not fit the parts before it"},
      {"another file", {{"s:0:3", "a.png"}, {"s:1:3", "b.png"}}, "part 2 of 3 of transfer s does not fit the parts before it"},
      {"only the last", {{"s:1:2", "a.png"}}, "part 2 of 2 of transfer s came without its earlier parts"},
  };
  for (const Row& row : rows) {
    write_text(target, "kept");
    platform::Result<Json> result = Json(nullptr);
    for (const auto& [place, name] : row.parts) result = part(name, "xx", place);
    ASSERT_FALSE(result.ok()) << row.why;
    EXPECT_EQ(result.error().message, "command write_file: " + row.error) << row.why;
    // The transfer is forgotten: its next part cannot finish it.
    auto after = part("a.png", "xx", "s:1:2");
    ASSERT_FALSE(after.ok()) << row.why;
    EXPECT_EQ(read_text(target), "kept") << row.why;
    EXPECT_EQ(entries(folder), std::set<std::string>{"a.png"}) << row.why;
  }
}

TEST_F(PluginFsParts, PartsAreJudgedLikeWholeFiles) {
  auto outside = platform::testing::run_raw(plugin, "write_file", bytes("x"),
                                            {{"path", root / "x.png"}, {"part", "o:0:2"}});
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().message, "forbidden path: " + root / "x.png");
  auto malformed = part("a.png", "x", "o:2:2");
  ASSERT_FALSE(malformed.ok());
  EXPECT_EQ(malformed.error().message, "command write_file: invalid part \"o:2:2\": expected <id>:<index>:<count>");
  // The options travel with every part and are applied to the whole file.
  write_text(folder + "/kept.png", "old");
  ASSERT_TRUE(part("kept.png", "new ", "c:0:2", R"({"createNew":true})").ok());
  auto refused = part("kept.png", "file", "c:1:2", R"({"createNew":true})");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(read_text(folder + "/kept.png"), "old");
}

TEST_F(PluginFsParts, TransfersOfTwoViewsNeverMix) {
  auto send = [&](const std::string& view, const std::string& body, const std::string& place) {
    platform::CommandCall call;
    call.command = "write_file";
    call.raw = bytes(body);
    call.raw_body = true;
    call.headers = {{"path", folder + "/" + view + ".png"}, {"part", place}};
    call.window_label = view;
    return plugin.command("write_file")->run(call);
  };
  ASSERT_TRUE(send("one", "1a", "same:0:2").ok());
  ASSERT_TRUE(send("two", "2a", "same:0:2").ok());
  ASSERT_TRUE(send("two", "2b", "same:1:2").ok());
  ASSERT_TRUE(send("one", "1b", "same:1:2").ok());
  EXPECT_EQ(read_text(folder + "/one.png"), "1a1b");
  EXPECT_EQ(read_text(folder + "/two.png"), "2a2b");
}

TEST(PartialWritesMemory, UnfinishedTransfersDoNotPileUp) {
  using namespace std::chrono;
  const auto t0 = steady_clock::time_point{} + hours(1);
  PartialWrites parts(1000, 1000);
  // The oldest transfer makes way for a new one beyond the limit.
  for (std::size_t i = 0; i <= PartialWrites::kMaxTransfers; ++i) {
    ASSERT_TRUE(parts.add("main", "f", PartPlace{"t" + std::to_string(i), 0, 2}, bytes("x"), t0 + seconds(i)).ok());
  }
  EXPECT_EQ(parts.transfers(), PartialWrites::kMaxTransfers);
  auto pushed_out = parts.add("main", "f", PartPlace{"t0", 1, 2}, bytes("x"), t0 + seconds(20));
  ASSERT_FALSE(pushed_out.ok());
  EXPECT_EQ(pushed_out.error().message, "part 2 of 2 of transfer t0 came without its earlier parts");
  // One left alone too long is given up when another part comes.
  auto late = parts.add("main", "f", PartPlace{"t1", 1, 2}, bytes("x"), t0 + PartialWrites::kAbandonedAfter + seconds(30));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(parts.transfers(), 0u);
  // A file larger than the limit is refused at the part that makes it so, and forgotten.
  ASSERT_TRUE(parts.add("main", "f", PartPlace{"big", 0, 2}, std::vector<std::uint8_t>(600), t0).ok());
  auto too_large = parts.add("main", "f", PartPlace{"big", 1, 2}, std::vector<std::uint8_t>(600), t0);
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error().message, "the file's parts exceed the largest file of 1000 bytes");
  EXPECT_EQ(parts.transfers(), 0u);
}

TEST(PartialWritesMemory, TheBudgetRefusesThePartBeyondItAndForgetsItsTransfer) {
  const auto now = std::chrono::steady_clock::now();
  PartialWrites parts(1000, 100);
  ASSERT_TRUE(parts.add("main", "a", PartPlace{"a", 0, 3}, std::vector<std::uint8_t>(60), now).ok());
  ASSERT_TRUE(parts.add("main", "b", PartPlace{"b", 0, 3}, std::vector<std::uint8_t>(30), now).ok());
  EXPECT_EQ(parts.held_bytes(), 90u);
  auto beyond = parts.add("main", "b", PartPlace{"b", 1, 3}, std::vector<std::uint8_t>(30), now);
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().message,
            "part 2 of 3 of transfer b is refused: unfinished transfers may hold at most 100 bytes together, "
            "and those of other files hold 60");
  EXPECT_EQ(parts.transfers(), 1u);
  EXPECT_EQ(parts.held_bytes(), 60u);
  // The last part completes its file and is never kept: it passes whatever the others hold.
  ASSERT_TRUE(parts.add("main", "a", PartPlace{"a", 1, 3}, std::vector<std::uint8_t>(40), now).ok());
  auto whole = parts.add("main", "a", PartPlace{"a", 2, 3}, std::vector<std::uint8_t>(500), now);
  ASSERT_TRUE(whole.ok()) << whole.error().message;
  ASSERT_TRUE(whole->has_value());
  EXPECT_EQ((*whole)->size(), 600u);
  EXPECT_EQ(parts.held_bytes(), 0u);
}

TEST(PartialWritesMemory, AbandonedTransfersAreGivenUpWithNoFurtherPart) {
  PartialWrites parts(1000, 1000, std::chrono::milliseconds(50));
  parts.sweep_in_background();
  ASSERT_TRUE(parts.add("main", "f", PartPlace{"t", 0, 2}, bytes("x"), std::chrono::steady_clock::now()).ok());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (parts.transfers() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(parts.transfers(), 0u);
  EXPECT_EQ(parts.held_bytes(), 0u);
}

TEST(PartialWritesMemory, AnOwnersTransfersGoWithIt) {
  const auto now = std::chrono::steady_clock::now();
  PartialWrites parts(1000, 1000);
  ASSERT_TRUE(parts.add("main", "f", PartPlace{"a", 0, 2}, bytes("xy"), now).ok());
  ASSERT_TRUE(parts.add("main", "f", PartPlace{"b", 1, 3}, bytes("xy"), now).ok());
  ASSERT_TRUE(parts.add("other", "f", PartPlace{"a", 0, 2}, bytes("xyz"), now).ok());
  parts.forget_owner("main");
  EXPECT_EQ(parts.transfers(), 1u);
  EXPECT_EQ(parts.held_bytes(), 3u);
  auto rest = parts.add("other", "f", PartPlace{"a", 1, 2}, bytes("!"), now);
  ASSERT_TRUE(rest.ok() && rest->has_value());
  EXPECT_EQ(std::string((*rest)->begin(), (*rest)->end()), "xyz!");
}

TEST_F(PluginFsParts, APartBeyondTheBudgetIsAClearErrorAndNothingIsWritten) {
  FsPlugin small(FsLimits{1000, 10});
  small.scope().allow_directory(folder, false);
  auto send = [&](const std::string& name, const std::string& body, const std::string& place) {
    return platform::testing::run_raw(small, "write_file", bytes(body),
                                      {{"path", folder + "/" + name}, {"options", "undefined"}, {"part", place}});
  };
  write_text(folder + "/b.png", "kept");
  ASSERT_TRUE(send("a.png", "123456", "a:0:2").ok());
  ASSERT_TRUE(send("b.png", "123", "b:0:3").ok());
  auto beyond = send("b.png", "456", "b:1:3");
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().message,
            "command write_file: part 2 of 3 of transfer b is refused: unfinished transfers may hold at most 10 "
            "bytes together, and those of other files hold 6");
  // The refused transfer is over: its last part cannot write anything.
  EXPECT_FALSE(send("b.png", "789", "b:2:3").ok());
  EXPECT_EQ(read_text(folder + "/b.png"), "kept");
  // The transfer within the budget is untouched by the refusal.
  ASSERT_TRUE(send("a.png", "789", "a:1:2").ok());
  EXPECT_EQ(read_text(folder + "/a.png"), "123456789");
  EXPECT_EQ(entries(folder), (std::set<std::string>{"a.png", "b.png"}));
}

TEST_F(PluginFsParts, AWindowsTransfersEndWithItsPage) {
  platform::testing::FakeApp app;
  auto main_window = app.add_window("main");
  ASSERT_TRUE(part("gone.png", "first", "g:0:2").ok());
  plugin.on_window_event(app, main_window, platform::WindowEvent{platform::WindowEvent::Kind::PageGone, {}, {}, false});
  auto after = part("gone.png", "last", "g:1:2");
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().message, "command write_file: part 2 of 2 of transfer g came without its earlier parts");
  EXPECT_FALSE(fs::exists(folder + "/gone.png"));
}

}  // namespace
