#pragma once
// A file's bytes that arrive in several calls. One request body of many megabytes holds the
// page's script thread and the window's drawing for the whole of its transfer, so the page sends
// a large file as parts of about a megabyte, several at once. They are kept here until the last
// one arrives; only then is the file written, in one write, so a transfer cut short never touches
// the file.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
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
  // come in any order, each once; the first of them to come starts the transfer. The last part
  // must come after all the others: it gives the whole bytes (and forgets the transfer). Any
  // error forgets the transfer.
  Result<std::optional<std::vector<std::uint8_t>>> add(const std::string& owner, const std::string& target,
                                                       const PartPlace& place, std::vector<std::uint8_t> bytes,
                                                       std::chrono::steady_clock::time_point now);

  // Starts giving up abandoned transfers as their time runs out (the thread starts with the
  // first transfer).
  void sweep_in_background();

  // Forgets every transfer of `owner`: the page that sent them is gone and cannot finish them.
  void forget_owner(const std::string& owner);

  std::size_t transfers() const;
  // The bytes that unfinished transfers hold now.
  std::size_t held_bytes() const;

 private:
  struct Transfer {
    std::string target;
    std::size_t count = 0;
    // Parts [0, next) joined in order; a part that overtook one before it waits in `early`, so
    // the file is held about once, not once in parts and again joined.
    std::size_t next = 0;
    std::vector<std::uint8_t> joined;
    std::map<std::size_t, std::vector<std::uint8_t>> early;
    std::size_t bytes = 0;  // joined and early together
    std::chrono::steady_clock::time_point touched;
  };
  using Key = std::pair<std::string, std::string>;  // owner, transfer id
  using Transfers = std::map<Key, Transfer>;

  // Each moves what it forgets into `gone`, to be let go of once the lock is released.
  void forget_abandoned(std::chrono::steady_clock::time_point now, std::vector<Transfer>& gone);
  void erase(Transfers::iterator at, std::vector<Transfer>& gone);
  void sweep();

  const std::size_t max_bytes_;
  const std::size_t budget_;
  const std::chrono::steady_clock::duration abandoned_after_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Transfers transfers_;
  std::size_t held_ = 0;  // the bytes of every transfer together
  bool stopping_ = false;
  bool sweeping_ = false;
  std::thread sweeper_;  // started with the first transfer once sweeping
};

}  // namespace platform::plugins
