// Files sent in parts: nothing is written before the last part, and a transfer that goes wrong
// or is left unfinished never touches the file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <memory>
#include <span>
#include <thread>
#include <atomic>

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
using platform::plugins::PartSink;
using platform::testing::entries;
using platform::testing::read_text;
using platform::testing::TempDir;
using platform::testing::write_text;

namespace {

// Each character of the text becomes one byte, so a part's contents and its length can be read
// straight off the string, and "xx" is two bytes.
std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// What sinks of a test were given and what became of them, by target.
struct Sinks {
  // The bytes each sink held when finish was called, keyed by the sink's target; a second finish
  // for the same target overwrites the first.
  std::map<std::string, std::string> finished;
  std::vector<std::string> log;  // "open T", "T: bytes", "finish T", "let go T"
  // Empty means no sink refuses anything; otherwise it is compared with a whole part, so "b"
  // refuses only a part whose bytes are exactly "b".
  std::string fail_at;           // a sink refuses these bytes
  // Sinks constructed and not yet destroyed; zero means every sink handed out has been dropped,
  // finished or not.
  int alive = 0;
  std::mutex mutex;  // sinks of different transfers are fed at once

  // Hands out a factory, not a sink, so "open T" reaches the log only when the code under test
  // calls it; tests read the log to learn when a sink was opened.
  platform::plugins::OpenSink open(const std::string& target) {
    // The factory keeps `this`, so the Sinks must outlive every factory and sink made from it.
    return [this, target]() -> platform::Result<std::unique_ptr<PartSink>> {
      {
        // The braces release the mutex before the Sink is built, because the Sink constructor
        // locks the same std::mutex, which is not recursive.
        std::lock_guard lock(mutex);
        log.push_back("open " + target);
      }
      return std::unique_ptr<PartSink>(new Sink(*this, target));
    };
  }

  class Sink final : public PartSink {
   public:
    // Counting in the constructor and uncounting in the destructor makes `alive` follow the sink's
    // lifetime, however the code under test lets it go.
    Sink(Sinks& sinks, std::string target) : sinks_(sinks), target_(std::move(target)) {
      std::lock_guard lock(sinks_.mutex);
      sinks_.alive += 1;
    }
    ~Sink() override {
      std::lock_guard lock(sinks_.mutex);
      sinks_.alive -= 1;
      // A sink destroyed without finish logs "let go T", which tells a dropped transfer from a
      // completed one.
      if (!done_) sinks_.log.push_back("let go " + target_);
    }
    // A refused part is neither logged nor kept in `bytes_`, so the log shows exactly the parts
    // that went in.
    platform::Status append(std::span<const std::uint8_t> part) override {
      const std::string text(part.begin(), part.end());
      std::lock_guard lock(sinks_.mutex);
      if (!sinks_.fail_at.empty() && text == sinks_.fail_at) return platform::make_error("no room for " + text);
      sinks_.log.push_back(target_ + ": " + text);
      bytes_ += text;
      return platform::ok_status();
    }
    platform::Status finish() override {
      std::lock_guard lock(sinks_.mutex);
      sinks_.log.push_back("finish " + target_);
      // Only what was appended before finish reaches `finished`.
      sinks_.finished[target_] = bytes_;
      done_ = true;
      return platform::ok_status();
    }

   private:
    Sinks& sinks_;
    std::string target_;
    std::string bytes_;
    bool done_ = false;
  };
};

TEST(FilePart, HeaderForms) {
  // A good header splits at the colons into id, index and count: "a1-B:2:3" gives id "a1-B", index
  // 2 and count 3.
  auto good = parse_part("a1-B:2:3");
  ASSERT_TRUE(good.ok()) << good.error().message;
  EXPECT_EQ(good->id, "a1-B");
  EXPECT_EQ(good->index, 2u);
  EXPECT_EQ(good->count, 3u);
  // The bad forms include an index equal to the count ("x:3:3"), a zero count, a sign, an extra
  // field, an empty id, spaces, a hexadecimal number, a count of 65537 and an overlong id; every
  // one fails with the same message.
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
    // With `false` the folder becomes a Directory entry of FsScope: names directly inside it are
    // admitted, but neither deeper paths nor the temporary root itself.
    plugin.scope().allow_directory(folder, false);
  }

  // "undefined" is not JSON, and parse_write_options answers any text that is not a JSON object
  // with the default options.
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
  // Three of the four parts are in, yet the earlier contents are still all there is to read.
  EXPECT_EQ(read_text(target), "the earlier file") << "untouched until the last part";
  auto last = part("photo-ostrel.png", "fourth", "t1:3:4");
  ASSERT_TRUE(last.ok()) << last.error().message;
  // A completed write answers with JSON null.
  EXPECT_TRUE(last->is_null());
  EXPECT_EQ(read_text(target), "first second third fourth");
  // Only the target remains: nothing written for the earlier parts is left beside it.
  EXPECT_EQ(entries(folder), std::set<std::string>{"photo-ostrel.png"});
}

TEST_F(PluginFsParts, ATransferThatGoesWrongLeavesTheFileAsItWas) {
  const std::string target = folder + "/a.png";
  struct Row {
    const char* why;
    // Only the result of the last part in each row is checked; the parts before it succeed.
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
      // How the page gives a file up: this can neither finish it nor start another.
      {"the last part of another count", {{"s:0:3", "a.png"}, {"s:1:3", "a.png"}, {"s:1:2", "a.png"}},
       "part 2 of 2 of transfer s does not fit the parts before it"},
      {"another file", {{"s:0:3", "a.png"}, {"s:1:3", "b.png"}}, "part 2 of 3 of transfer s does not fit the parts before it"},
      {"only the last", {{"s:1:2", "a.png"}}, "part 2 of 2 of transfer s came without its earlier parts"},
  };
  // Every row reuses transfer id "s" and file a.png, which works only because each failure makes
  // the transfer forgotten; the file is reset to "kept" so each row starts alike.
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
    // No temporary file survives the failed transfer.
    EXPECT_EQ(entries(folder), std::set<std::string>{"a.png"}) << row.why;
  }
}

TEST_F(PluginFsParts, PartsAreJudgedLikeWholeFiles) {
  // The root is outside the picked folder, so a part there is refused as a forbidden path, and the
  // message carries no "command write_file:" prefix.
  auto outside = platform::testing::run_raw(plugin, "write_file", bytes("x"),
                                            {{"path", root / "x.png"}, {"part", "o:0:2"}});
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().message, "forbidden path: " + root / "x.png");
  // An index equal to the count is malformed, like "x:3:3" above.
  auto malformed = part("a.png", "x", "o:2:2");
  ASSERT_FALSE(malformed.ok());
  EXPECT_EQ(malformed.error().message, "command write_file: invalid part \"o:2:2\": expected <id>:<index>:<count>");
  // The options travel with every part and are applied to the whole file.
  write_text(folder + "/kept.png", "old");
  // The first part is accepted though kept.png exists; createNew refuses the file only with the
  // last part, as the whole file is about to take its name.
  ASSERT_TRUE(part("kept.png", "new ", "c:0:2", R"({"createNew":true})").ok());
  auto refused = part("kept.png", "file", "c:1:2", R"({"createNew":true})");
  ASSERT_FALSE(refused.ok());
  // The refusal is the system's EEXIST, number 17, reported with the target's path.
  EXPECT_EQ(refused.error().message,
            "failed to write bytes to file at path: " + folder + "/kept.png: File exists (os error 17)");
  EXPECT_EQ(read_text(folder + "/kept.png"), "old");
  // The temporary made for the first part is removed along with the refused transfer.
  EXPECT_EQ(entries(folder), std::set<std::string>{"kept.png"});
}

TEST_F(PluginFsParts, TransfersOfTwoViewsNeverMix) {
  auto send = [&](const std::string& view, const std::string& body, const std::string& place) {
    // The call is built by hand so that each part carries a window label; both views use the
    // transfer id "same".
    platform::CommandCall call;
    call.command = "write_file";
    call.raw = bytes(body);
    call.raw_body = true;
    call.headers = {{"path", folder + "/" + view + ".png"}, {"part", place}};
    call.window_label = view;
    return plugin.command("write_file")->run(call);
  };
  // The parts of the two views interleave, so a mix-up between them would show as swapped or
  // shuffled contents.
  ASSERT_TRUE(send("one", "1a", "same:0:2").ok());
  ASSERT_TRUE(send("two", "2a", "same:0:2").ok());
  ASSERT_TRUE(send("two", "2b", "same:1:2").ok());
  ASSERT_TRUE(send("one", "1b", "same:1:2").ok());
  EXPECT_EQ(read_text(folder + "/one.png"), "1a1b");
  EXPECT_EQ(read_text(folder + "/two.png"), "2a2b");
}

TEST(PartialWritesMemory, UnfinishedTransfersDoNotPileUp) {
  using namespace std::chrono;
  // A fixed clock point an hour in, so every time below is exact and none depends on the real
  // clock.
  const auto t0 = steady_clock::time_point{} + hours(1);
  // The first limit is the largest file and the second the bytes all unfinished transfers may hold
  // together, as the messages below read.
  PartialWrites parts(1000, 1000);
  Sinks sinks;
  // The oldest transfer makes way for a new one beyond the limit.
  for (std::size_t i = 0; i <= PartialWrites::kMaxTransfers; ++i) {
    ASSERT_TRUE(parts.add("main", "f", PartPlace{"t" + std::to_string(i), 0, 2}, bytes("x"), t0 + seconds(i), sinks.open("f")).ok());
  }
  EXPECT_EQ(parts.transfers(), PartialWrites::kMaxTransfers);
  auto pushed_out = parts.add("main", "f", PartPlace{"t0", 1, 2}, bytes("x"), t0 + seconds(20), sinks.open("f"));
  ASSERT_FALSE(pushed_out.ok());
  EXPECT_EQ(pushed_out.error().message, "part 2 of 2 of transfer t0 came without its earlier parts");
  // One left alone too long is given up when another part comes.
  auto late = parts.add("main", "f", PartPlace{"t1", 1, 2}, bytes("x"), t0 + PartialWrites::kAbandonedAfter + seconds(30),
                           sinks.open("f"));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(parts.transfers(), 0u);
  EXPECT_EQ(sinks.alive, 0) << "every sink of a forgotten transfer is let go";
  // A file larger than the limit is refused at the part that makes it so, and forgotten.
  ASSERT_TRUE(parts.add("main", "f", PartPlace{"big", 0, 2}, std::vector<std::uint8_t>(600), t0, sinks.open("f")).ok());
  auto too_large = parts.add("main", "f", PartPlace{"big", 1, 2}, std::vector<std::uint8_t>(600), t0, sinks.open("f"));
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error().message, "the file's parts exceed the largest file of 1000 bytes");
  EXPECT_EQ(parts.transfers(), 0u);
  EXPECT_EQ(sinks.alive, 0);
  EXPECT_TRUE(sinks.finished.empty());
}

TEST(PartialWritesMemory, TheBudgetRefusesThePartBeyondItAndForgetsItsTransfer) {
  const auto now = std::chrono::steady_clock::now();
  // Budget of 100: a holds 60 and b 30, so b's next 30 would make 120 and is refused.
  PartialWrites parts(1000, 100);
  Sinks sinks;
  ASSERT_TRUE(parts.add("main", "a", PartPlace{"a", 0, 3}, std::vector<std::uint8_t>(60), now, sinks.open("a")).ok());
  ASSERT_TRUE(parts.add("main", "b", PartPlace{"b", 0, 3}, std::vector<std::uint8_t>(30), now, sinks.open("b")).ok());
  EXPECT_EQ(parts.held_bytes(), 90u);
  auto beyond = parts.add("main", "b", PartPlace{"b", 1, 3}, std::vector<std::uint8_t>(30), now, sinks.open("b"));
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().message,
            "part 2 of 3 of transfer b is refused: unfinished transfers may hold at most 100 bytes together, "
            "and those of other files hold 60");
  // Only b is forgotten; a's 60 bytes stay held.
  EXPECT_EQ(parts.transfers(), 1u);
  EXPECT_EQ(parts.held_bytes(), 60u);
  // The last part completes its file and is never kept: it passes whatever the others hold.
  ASSERT_TRUE(parts.add("main", "a", PartPlace{"a", 1, 3}, std::vector<std::uint8_t>(40), now, sinks.open("a")).ok());
  auto whole = parts.add("main", "a", PartPlace{"a", 2, 3}, std::vector<std::uint8_t>(500), now, sinks.open("a"));
  ASSERT_TRUE(whole.ok()) << whole.error().message;
  ASSERT_TRUE(whole->whole);
  // 60 + 40 + 500 = 600 bytes reach the sink, within the largest file of 1000.
  EXPECT_EQ(sinks.finished["a"].size(), 600u);
  EXPECT_EQ(parts.held_bytes(), 0u);
}

TEST(PartialWritesMemory, AbandonedTransfersAreGivenUpWithNoFurtherPart) {
  // The third argument shortens the time after which a transfer counts as abandoned to 50 ms, and
  // the background sweep gives it up with no further part arriving.
  PartialWrites parts(1000, 1000, std::chrono::milliseconds(50));
  parts.sweep_in_background();
  Sinks sinks;
  ASSERT_TRUE(parts.add("main", "f", PartPlace{"t", 0, 2}, bytes("x"), std::chrono::steady_clock::now(), sinks.open("f")).ok());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls for up to 10 seconds, so a slow machine does not fail the test while a sweep that never
  // runs still does.
  while (parts.transfers() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(parts.transfers(), 0u);
  EXPECT_EQ(parts.held_bytes(), 0u);
  EXPECT_EQ(sinks.alive, 0);
}

TEST(PartialWritesMemory, AnOwnersTransfersGoWithIt) {
  const auto now = std::chrono::steady_clock::now();
  PartialWrites parts(1000, 1000);
  Sinks sinks;
  // Each sink is named after its owner and transfer, so `finished` keeps them apart.
  ASSERT_TRUE(parts.add("main", "f", PartPlace{"a", 0, 2}, bytes("xy"), now, sinks.open("main a")).ok());
  // Part 1 of 3 with no part 0 waits without a sink, so before forget_owner only two sinks are
  // alive: main's "a" and other's "a".
  ASSERT_TRUE(parts.add("main", "f", PartPlace{"b", 1, 3}, bytes("xy"), now, sinks.open("main b")).ok());
  ASSERT_TRUE(parts.add("other", "f", PartPlace{"a", 0, 2}, bytes("xyz"), now, sinks.open("other a")).ok());
  parts.forget_owner("main");
  EXPECT_EQ(parts.transfers(), 1u);
  // The 3 bytes left are other's "xyz".
  EXPECT_EQ(parts.held_bytes(), 3u);
  EXPECT_EQ(sinks.alive, 1);
  auto rest = parts.add("other", "f", PartPlace{"a", 1, 2}, bytes("!"), now, sinks.open("other a"));
  ASSERT_TRUE(rest.ok() && rest->whole);
  EXPECT_EQ(sinks.finished["other a"], "xyz!");
}

TEST(PartialWritesSink, EachPartGoesOnAsSoonAsThePartsBeforeItAreThere) {
  const auto now = std::chrono::steady_clock::now();
  PartialWrites parts(1000, 1000);
  Sinks sinks;
  auto add = [&](std::size_t index, const std::string& text) {
    return parts.add("main", "f", PartPlace{"t", index, 5}, bytes(text), now, sinks.open("f"));
  };
  ASSERT_TRUE(add(2, "c").ok());
  // Part 2 cannot go on before parts 0 and 1, so it is kept aside and no sink is opened yet.
  EXPECT_TRUE(sinks.log.empty()) << "the sink is opened with the first part it can take";
  EXPECT_EQ(parts.waiting_bytes(), 1u);
  ASSERT_TRUE(add(0, "a").ok());
  EXPECT_EQ(sinks.log, (std::vector<std::string>{"open f", "f: a"}));
  // Part 0 opens the sink and goes in at once; part 2 still lacks part 1.
  EXPECT_EQ(parts.waiting_bytes(), 1u) << "the third part still waits for the second";
  ASSERT_TRUE(add(1, "b").ok());
  ASSERT_TRUE(add(3, "d").ok());
  // Part 1 goes in and takes the waiting part 2 on with it, then part 3 follows directly.
  EXPECT_EQ(sinks.log, (std::vector<std::string>{"open f", "f: a", "f: b", "f: c", "f: d"}));
  EXPECT_EQ(parts.waiting_bytes(), 0u);
  // a to d are four bytes; they leave the waiting count once in the sink but stay in the held
  // count until the file is finished.
  EXPECT_EQ(parts.held_bytes(), 4u) << "parts in the sink still count for their unfinished transfer";
  EXPECT_TRUE(sinks.finished.empty());
  auto last = add(4, "e");
  ASSERT_TRUE(last.ok()) << last.error().message;
  EXPECT_TRUE(last->whole);
  EXPECT_FALSE(last->failed);
  // The last part completes the file and the sink is finished and dropped.
  EXPECT_EQ(sinks.log.back(), "finish f");
  EXPECT_EQ(sinks.finished["f"], "abcde");
  EXPECT_EQ(parts.transfers(), 0u);
  EXPECT_EQ(parts.held_bytes(), 0u);
  EXPECT_EQ(sinks.alive, 0);
}

TEST(PartialWritesSink, ASinkThatFailsEndsItsTransfer) {
  const auto now = std::chrono::steady_clock::now();
  PartialWrites parts(1000, 1000);
  Sinks sinks;
  sinks.fail_at = "b";
  auto add = [&](std::size_t index, const std::string& text) {
    return parts.add("main", "f", PartPlace{"t", index, 4}, bytes(text), now, sinks.open("f"));
  };
  // Parts 1 and 2 wait for part 0, so nothing reaches the sink yet.
  ASSERT_TRUE(add(1, "b").ok());
  ASSERT_TRUE(add(2, "c").ok());
  // The first part goes in, and takes the waiting ones on: the second fails.
  auto failed = add(0, "a");
  // The add itself succeeds; the sink's refusal comes back in `failed`, not as an error of the
  // call.
  ASSERT_TRUE(failed.ok()) << failed.error().message;
  ASSERT_TRUE(failed->failed);
  EXPECT_EQ(failed->failed->message, "no room for b");
  EXPECT_FALSE(failed->whole);
  // "b" was refused, so it never reached the log, and "c" was never tried: the sink was dropped
  // without finish.
  EXPECT_EQ(sinks.log, (std::vector<std::string>{"open f", "f: a", "let go f"}));
  EXPECT_EQ(parts.transfers(), 0u);
  EXPECT_EQ(parts.held_bytes(), 0u);
  EXPECT_EQ(parts.waiting_bytes(), 0u);
  EXPECT_EQ(sinks.alive, 0);
  auto last = add(3, "d");
  ASSERT_FALSE(last.ok());
  // After the failure the transfer is gone, so its last part has no earlier parts.
  EXPECT_EQ(last.error().message, "part 4 of 4 of transfer t came without its earlier parts");

  // A sink that cannot be opened ends the transfer the same way.
  const platform::plugins::OpenSink refused = [] { return platform::Result<std::unique_ptr<PartSink>>(platform::make_error("cannot open")); };
  // A factory that fails reports through `failed` as well, and leaves no transfer behind.
  auto unopened = parts.add("main", "g", PartPlace{"u", 0, 2}, bytes("x"), now, refused);
  ASSERT_TRUE(unopened.ok() && unopened->failed);
  EXPECT_EQ(unopened->failed->message, "cannot open");
  EXPECT_EQ(parts.transfers(), 0u);
  EXPECT_EQ(parts.held_bytes(), 0u);
}

TEST(PartialWritesSink, PartsOfSeveralFilesFromManyThreadsEachGoOnInOrder) {
  const auto now = std::chrono::steady_clock::now();
  // Four files of 60 parts each; the first 59 of each are sent from threads and the last ones
  // afterwards, one at a time.
  constexpr std::size_t kFiles = 4, kParts = 60;
  PartialWrites parts(1 << 20, 1 << 20);
  Sinks sinks;
  std::vector<std::pair<std::size_t, std::size_t>> order;  // file, part; the last parts come after
  for (std::size_t file = 0; file < kFiles; ++file) {
    for (std::size_t index = 0; index + 1 < kParts; ++index) order.emplace_back(file, index);
  }
  // A fixed seed keeps the shuffled order the same on every run.
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  auto send = [&](std::size_t file, std::size_t index) {
    const std::string target = "file" + std::to_string(file);
    return parts.add("main", target, PartPlace{target, index, kParts}, bytes(std::to_string(index) + ","), now,
                     sinks.open(target));
  };
  std::atomic<std::size_t> next{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // `next++` hands each index to exactly one thread, so every part is sent once across all
      // eight threads.
      for (std::size_t at; (at = next++) < order.size();) {
        auto added = send(order[at].first, order[at].second);
        if (!added.ok() || added->failed) refused += 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(refused, 0);
  // Once all the threads are joined, no part waits: each found the parts before it already in its
  // sink.
  EXPECT_EQ(parts.waiting_bytes(), 0u) << "every part went on once the ones before it were there";
  std::string expected;
  // The expected file is "0,1,...,59,": each part's index and a comma, in order.
  for (std::size_t index = 0; index < kParts; ++index) expected += std::to_string(index) + ",";
  for (std::size_t file = 0; file < kFiles; ++file) {
    auto last = send(file, kParts - 1);
    ASSERT_TRUE(last.ok() && last->whole) << file;
    EXPECT_EQ(sinks.finished["file" + std::to_string(file)], expected) << file;
  }
  // Each file's sink was opened once, though its parts came from many threads.
  EXPECT_EQ(std::count_if(sinks.log.begin(), sinks.log.end(), [](const std::string& line) { return line.starts_with("open "); }),
            std::ptrdiff_t(kFiles));
  EXPECT_EQ(sinks.alive, 0);
}

TEST_F(PluginFsParts, EachPartIsWrittenAsItComesBesideTheFileItReplaces) {
  const std::string target = folder + "/photo-ostrel.png";
  write_text(target, "the earlier file");
  // Mode 0600 on the earlier file is what the temporary file must copy.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  auto temporaries = [&] {
    std::vector<std::string> found;
    for (const std::string& name : entries(folder)) {
      if (name != "photo-ostrel.png") found.push_back(name);
    }
    return found;
  };
  ASSERT_TRUE(part("photo-ostrel.png", "third ", "w:2:4").ok());
  // The first part to arrive is index 2, which waits in memory, so no temporary file exists yet.
  EXPECT_TRUE(temporaries().empty()) << "nothing is made before the first part";
  ASSERT_TRUE(part("photo-ostrel.png", "first ", "w:0:4").ok());
  auto made = temporaries();
  ASSERT_EQ(made.size(), 1u);
  const std::string temporary = folder + "/" + made[0];
  // The temporary is named "." + the target's name + "." + hexadecimal digits + ".tmp", beside the
  // target.
  EXPECT_TRUE(made[0].starts_with(".photo-ostrel.png.") && made[0].ends_with(".tmp")) << made[0];
  EXPECT_EQ(read_text(temporary), "first ");
  struct stat st {};
  ASSERT_EQ(::stat(temporary.c_str(), &st), 0);
  // Without a mode in the options, the temporary takes the replaced file's permission bits before
  // any byte is written.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the bytes are never readable by more than the earlier file's";
  ASSERT_TRUE(part("photo-ostrel.png", "second ", "w:1:4").ok());
  // Part 1 goes in and the waiting part 2 follows, while the target still holds its old contents.
  EXPECT_EQ(read_text(temporary), "first second third ");
  EXPECT_EQ(read_text(target), "the earlier file");
  ASSERT_TRUE(part("photo-ostrel.png", "fourth", "w:3:4").ok());
  EXPECT_EQ(read_text(target), "first second third fourth");
  EXPECT_EQ(entries(folder), std::set<std::string>{"photo-ostrel.png"});
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PluginFsParts, APartThatCannotBeWrittenEndsTheTransferAndRemovesWhatWasWritten) {
  // The process may not write files beyond 4 KiB (works everywhere, root included).
  const std::string target = folder + "/kept.png";
  write_text(target, "the earlier picture");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  // SIGXFSZ is ignored so that going past the limit fails the write with EFBIG, error 27, instead
  // of ending the process.
  auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string chunk(3000, 'x');
  // 3000 bytes fit within 4096; the second 3000 would make 6000 and so fail.
  auto first = part("kept.png", chunk, "big:0:3");
  auto second = part("kept.png", chunk, "big:1:3");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous_handler);
  // The limit and the signal handler are restored before any ASSERT, since a failing ASSERT leaves
  // the test at once.
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message,
            "failed to write bytes to file at path: " + target + ": File too large (os error 27)");
  EXPECT_EQ(read_text(target), "the earlier picture");
  EXPECT_EQ(entries(folder), std::set<std::string>{"kept.png"}) << "the temporary file is removed";
  // The failed transfer was forgotten, so its last part is refused.
  auto last = part("kept.png", "end", "big:2:3");
  ASSERT_FALSE(last.ok());
  EXPECT_EQ(last.error().message, "command write_file: part 3 of 3 of transfer big came without its earlier parts");
  EXPECT_EQ(read_text(target), "the earlier picture");
}

TEST_F(PluginFsParts, AppendedPartsAreAddedOnlyOnceTheLastIsIn) {
  const std::string target = folder + "/log.txt";
  write_text(target, "start ");
  const std::string append = R"({"append":true})";
  // Appended parts go to no temporary file; they are held until the last one is in.
  ASSERT_TRUE(part("log.txt", "one ", "l:0:3", append).ok());
  ASSERT_TRUE(part("log.txt", "two ", "l:1:3", append).ok());
  EXPECT_EQ(read_text(target), "start ");
  EXPECT_EQ(entries(folder), std::set<std::string>{"log.txt"});
  // Only now are all three parts added, in order, to the end of the file.
  ASSERT_TRUE(part("log.txt", "three", "l:2:3", append).ok());
  EXPECT_EQ(read_text(target), "start one two three");
}

TEST_F(PluginFsParts, APartBeyondTheBudgetIsAClearErrorAndNothingIsWritten) {
  // Largest file of 1000 and a budget of 10: a holds 6 and b 3, so b's next 3 would make 12.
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
  // b's earlier file was never touched by the refused transfer.
  EXPECT_EQ(read_text(folder + "/b.png"), "kept");
  // The transfer within the budget is untouched by the refusal.
  ASSERT_TRUE(send("a.png", "789", "a:1:2").ok());
  // a's two parts, 6 and 3 bytes, make the whole file.
  EXPECT_EQ(read_text(folder + "/a.png"), "123456789");
  EXPECT_EQ(entries(folder), (std::set<std::string>{"a.png", "b.png"}));
}

TEST_F(PluginFsParts, AWindowsTransfersEndWithItsPage) {
  platform::testing::FakeApp app;
  auto main_window = app.add_window("main");
  ASSERT_TRUE(part("gone.png", "first", "g:0:2").ok());
  // The page of the "main" window goes away, and with it the transfer g that part() had started.
  plugin.on_window_event(app, main_window, platform::WindowEvent{platform::WindowEvent::Kind::PageGone, {}, {}, false});
  auto after = part("gone.png", "last", "g:1:2");
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().message, "command write_file: part 2 of 2 of transfer g came without its earlier parts");
  EXPECT_FALSE(fs::exists(folder + "/gone.png"));
  // The temporary file written for g's first part is removed too, so the folder is left empty.
  EXPECT_EQ(entries(folder), std::set<std::string>{}) << "what was written goes with the transfer";
}

}  // namespace
