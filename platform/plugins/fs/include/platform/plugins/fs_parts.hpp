#pragma once
// A file's bytes that arrive in several calls. One request body of many megabytes holds the
// page's script thread and the window's drawing for the whole of its transfer, so the page sends
// a large file as parts of about a megabyte, several at once. Each part goes on to where the file
// is being made (a temporary file) as soon as the parts before it are there, so the file is
// written while the page is still making it, and no part is held longer than it has to wait for
// the ones before it. Only the last part finishes the file, so a transfer cut short never touches
// the file.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace platform::plugins {

// Where one call's bytes belong: part `index` (from 0) of the `count` parts of transfer `id`.
struct PartPlace {
  std::string id;
  std::size_t index = 0;
  std::size_t count = 0;
};

// Reads the "part" header item: "<id>:<index>:<count>", the id of 1 to 64 letters, digits and
// "-", 0 <= index < count <= kMaxParts.
Result<PartPlace> parse_part(std::string_view text);

// Where a transfer's bytes go, in order, as they come.
class PartSink {
 public:
  // A sink let go of before it is finished gives up what it was given.
  virtual ~PartSink() = default;
  virtual Status append(std::span<const std::uint8_t> bytes) = 0;
  // Called once, after every part was appended.
  virtual Status finish() = 0;
};
using OpenSink = std::function<Result<std::unique_ptr<PartSink>>()>;

// What became of a part that fit its transfer.
struct PartAdded {
  // The last part is in and the sink finished.
  bool whole = false;
  // The sink's own error, which ended the transfer.
  std::optional<Error> failed;
};

class PartialWrites {
 public:
  static constexpr std::size_t kMaxParts = 1u << 16;
  // Transfers kept at once; a new one beyond this pushes out the one left alone longest.
  static constexpr std::size_t kMaxTransfers = 8;
  // A transfer whose next part has not come for this long is given up.
  static constexpr std::chrono::seconds kAbandonedAfter{300};

  // `max_bytes`: the largest file; `budget`: the most bytes that all unfinished transfers may
  // hold together, whatever their number. A transfer is given up once `abandoned_after` has
  // passed since its last part: when the next part of any transfer comes, and, once
  // sweep_in_background has been called, by a thread of its own with no further call needed
  // (the parts' times must then be those of the steady clock).
  PartialWrites(std::size_t max_bytes, std::size_t budget,
                std::chrono::steady_clock::duration abandoned_after = kAbandonedAfter);
  ~PartialWrites();
  PartialWrites(const PartialWrites&) = delete;
  PartialWrites& operator=(const PartialWrites&) = delete;

  // Adds one part. `owner` is the calling web view and `target` what the part is for (path and
  // options as sent): every part of a transfer must name the same. The parts before the last may
  // come in any order, each once; the first of them to come starts the transfer and opens its sink
  // with `open` (once the part's own checks pass). The last part must come after all the others
  // and finishes the sink (and forgets the transfer). Parts go to the sink in order, one call at a
  // time, on the threads of the calls that bring them, never while the lock of all transfers is
  // held. A part that does not fit is this function's error; an error of the sink ends the
  // transfer and comes back in `failed`. Either way the transfer is forgotten and its sink let go.
  Result<PartAdded> add(const std::string& owner, const std::string& target, const PartPlace& place,
                        std::vector<std::uint8_t> bytes, std::chrono::steady_clock::time_point now,
                        const OpenSink& open);

  // Starts giving up abandoned transfers as their time runs out (the thread starts with the
  // first transfer).
  void sweep_in_background();

  // Forgets every transfer of `owner`: the page that sent them is gone and cannot finish them.
  void forget_owner(const std::string& owner);

  std::size_t transfers() const;
  // The bytes that unfinished transfers have taken, in the sink or waiting for it.
  std::size_t held_bytes() const;
  // The bytes of parts that wait in memory for the parts before them.
  std::size_t waiting_bytes() const;

 private:
  struct Transfer {
    std::string target;
    std::size_t count = 0;
    // Parts [0, next) have come.
    std::size_t next = 0;
    // Parts that came but are not in the sink yet, by index: those of [fed, next), and those that
    // came after a gap, beyond `next`.
    std::map<std::size_t, std::vector<std::uint8_t>> waiting;
    std::size_t bytes = 0;  // every part that came
    std::chrono::steady_clock::time_point touched;
    bool forgotten = false;
    // Held by the one call that feeds the sink; the fields below are its alone.
    std::mutex feeding;
    std::unique_ptr<PartSink> sink;
    std::size_t fed = 0;  // parts [0, fed) are in the sink
  };
  using Key = std::pair<std::string, std::string>;  // owner, transfer id
  using Transfers = std::map<Key, std::shared_ptr<Transfer>>;
  using Gone = std::vector<std::shared_ptr<Transfer>>;

  // Each moves what it forgets into `gone`, to be let go of once the lock is released.
  void forget_abandoned(std::chrono::steady_clock::time_point now, Gone& gone);
  void erase(Transfers::iterator at, Gone& gone);
  // Forgets `transfer` if it is still kept (under the lock).
  void forget(const std::shared_ptr<Transfer>& transfer, Gone& gone);
  Result<PartAdded> feed(const std::shared_ptr<Transfer>& transfer, const PartPlace& place, const OpenSink& open);
  void sweep();

  const std::size_t max_bytes_;
  const std::size_t budget_;
  const std::chrono::steady_clock::duration abandoned_after_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Transfers transfers_;
  std::size_t held_ = 0;     // the bytes of every transfer together
  std::size_t waiting_ = 0;  // the bytes of every transfer's waiting parts
  bool stopping_ = false;
  bool sweeping_ = false;
  std::thread sweeper_;  // started with the first transfer once sweeping
};

}  // namespace platform::plugins
