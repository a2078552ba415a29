/*
 * Keeps the transfers whose parts are still coming, keyed by web view and transfer id, and hands
 * each transfer's parts to its sink in index order. add checks a part against its transfer and the
 * limits under the one lock, then stores it among the waiting parts. feed then drains every
 * waiting part that follows those already fed, outside that lock but under the transfer's own
 * feeding lock. erase is the one place a transfer leaves the map and its bytes leave the totals;
 * what it drops is gathered in a Gone list and let go of only after the lock is released.
 */
#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <iterator>

#include "platform/plugins/fs_parts.hpp"

namespace platform::plugins {

namespace {

// Takes only decimal digits that fill the whole text; empty text, a sign, trailing characters or a
// value beyond size_t give nothing.
std::optional<std::size_t> number(std::string_view text) {
  std::size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// How errors name a part: "part 2 of 5 of transfer t".
std::string part_name(const PartPlace& place) {
  // The index is shown counting from 1, so index 1 of count 5 reads "part 2 of 5".
  return "part " + std::to_string(place.index + 1) + " of " + std::to_string(place.count) + " of transfer " + place.id;
}

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Parts of a megabyte or so come from the allocator's heaps, which keep what is freed for
// their own reuse: an abandoned transfer may have held hundreds of megabytes of them, so they
// go back to the system once it is given up.
void release_freed_memory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

}  // namespace

Result<PartPlace> parse_part(std::string_view text) {
  const auto invalid = [&] { return make_error("invalid part \"" + std::string(text) + "\": expected <id>:<index>:<count>"); };
  const auto first = text.find(':');
  // Without a first colon, second stays npos, so one check covers either colon missing. For
  // "t:1:5", first is 1 and second is 3; a third colon lands in the count's text and fails number.
  const auto second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return invalid();
  PartPlace place;
  place.id = std::string(text.substr(0, first));
  auto index = number(text.substr(first + 1, second - first - 1));
  auto count = number(text.substr(second + 1));
  if (!valid_id(place.id) || !index || !count || *count == 0 || *index >= *count ||
      *count > PartialWrites::kMaxParts) {
    return invalid();
  }
  place.index = *index;
  place.count = *count;
  return place;
}

PartialWrites::PartialWrites(std::size_t max_bytes, std::size_t budget, std::chrono::steady_clock::duration abandoned_after)
    : max_bytes_(max_bytes), budget_(budget), abandoned_after_(abandoned_after) {}

// stopping_ is set under the lock before the notify, so the sweeper sees it whether it is waiting
// or about to wait, and join returns.
PartialWrites::~PartialWrites() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
}

Result<PartAdded> PartialWrites::add(const std::string& owner, const std::string& target, const PartPlace& place,
                                     std::vector<std::uint8_t> bytes, std::chrono::steady_clock::time_point now,
                                     const OpenSink& open) {
  Gone gone;  // let go of after the lock, on every way out
  std::shared_ptr<Transfer> transfer;
  {
    std::unique_lock lock(mutex_);
    // Abandoned transfers are dropped on every call, so the time limit holds even without the
    // sweeper thread.
    forget_abandoned(now, gone);
    const Key key{owner, place.id};
    const std::string which = part_name(place);
    const bool last = place.index + 1 == place.count;
    auto found = transfers_.find(key);
    if (found == transfers_.end()) {
      // A one-part transfer is both first and last and may start here; any other last part must
      // find its transfer already kept.
      if (last && place.count > 1) return make_error(which + " came without its earlier parts");
      if (transfers_.size() >= kMaxTransfers) {
        // The least recently touched transfer is pushed out, and its bytes leave held_ before the
        // budget check below.
        auto oldest = std::min_element(transfers_.begin(), transfers_.end(), [](const auto& a, const auto& b) {
          return a.second->touched < b.second->touched;
        });
        erase(oldest, gone);
      }
      auto fresh = std::make_shared<Transfer>();
      fresh->target = target;
      fresh->count = place.count;
      found = transfers_.emplace(key, std::move(fresh)).first;
      // The sweeper starts once, only after sweep_in_background; the notify wakes it from an empty
      // map or makes it recompute its deadline.
      if (sweeping_ && !sweeper_.joinable()) sweeper_ = std::thread([this] { sweep(); });
      changed_.notify_all();
    }
    Transfer& t = *found->second;
    // A different count or target, an index already passed or one already waiting ends the whole
    // transfer, not just this part.
    if (t.count != place.count || t.target != target || place.index < t.next || t.waiting.contains(place.index)) {
      erase(found, gone);
      return make_error(which + " does not fit the parts before it");
    }
    // The last part is taken only when every earlier part has come, that is when next is count -
    // 1.
    if (last && t.next + 1 != t.count) {
      erase(found, gone);
      return make_error(which + " came without its earlier parts");
    }
    // Every part passes this check, so t.bytes stays within max_bytes_ and the subtraction cannot
    // wrap.
    if (bytes.size() > max_bytes_ - t.bytes) {
      erase(found, gone);
      return make_error("the file's parts exceed the largest file of " + std::to_string(max_bytes_) + " bytes");
    }
    // The last part is not kept: it completes the file, which leaves here at once.
    if (!last && bytes.size() > budget_ - held_) {
      // Reported without this transfer's own bytes, read before erase takes them off held_.
      const std::size_t others = held_ - t.bytes;
      erase(found, gone);
      return make_error(which + " is refused: unfinished transfers may hold at most " + std::to_string(budget_) +
                        " bytes together, and those of other files hold " + std::to_string(others));
    }
    t.bytes += bytes.size();
    held_ += bytes.size();
    waiting_ += bytes.size();
    t.touched = now;
    t.waiting.emplace(place.index, std::move(bytes));
    // Parts that overtook this one wait beyond `next` until the gap before them is filled.
    while (t.waiting.contains(t.next)) t.next += 1;
    // With parts 0 and 2 in and part 1 arriving, next went from 1 to 3. The shared pointer keeps
    // the transfer alive for feed even if it is erased meanwhile.
    transfer = found->second;
  }
  // The sink is written with the lock released, so a slow write does not hold up parts of other
  // transfers.
  return feed(transfer, place, open);
}

Result<PartAdded> PartialWrites::feed(const std::shared_ptr<Transfer>& transfer, const PartPlace& place,
                                      const OpenSink& open) {
  const bool last = place.index + 1 == place.count;
  Gone gone;
  // Ends the transfer on the sink's error; the sink goes with the last reference to it.
  const auto fail = [&](Error error) -> Result<PartAdded> {
    std::lock_guard lock(mutex_);
    forget(transfer, gone);
    return PartAdded{false, std::move(error)};
  };
  // Feeding calls of one transfer take turns; the last part waits here for earlier feeds, so
  // finish comes after every part is appended.
  std::lock_guard feeding(transfer->feeding);
  for (;;) {
    std::vector<std::uint8_t> bytes;
    {
      std::lock_guard lock(mutex_);
      // A transfer forgotten meanwhile (by another part's error, its page gone, left too long)
      // takes no more bytes; a part before the last was taken, as it would have been a moment
      // before.
      if (transfer->forgotten) {
        if (!last) return PartAdded{};
        return make_error(part_name(place) + " came without its earlier parts");
      }
      // Only the part at index fed is taken; a gap ends the loop and leaves later parts for the
      // call that brings the missing one.
      auto next = transfer->waiting.find(transfer->fed);
      if (next == transfer->waiting.end()) break;
      bytes = std::move(next->second);
      transfer->waiting.erase(next);
      waiting_ -= bytes.size();
    }
    // The sink is opened with the first part it can take.
    if (!transfer->sink) {
      // open runs without the lock, on the thread of whichever call first finds part 0 waiting.
      auto opened = open();
      if (!opened) return fail(opened.error());
      transfer->sink = std::move(*opened);
    }
    if (auto s = transfer->sink->append(bytes); !s) return fail(s.error());
    transfer->fed += 1;
  }
  // A part before the last returns once nothing more can be fed; the sink stays open for later
  // parts.
  if (!last) return PartAdded{};
  if (auto s = transfer->sink->finish(); !s) return fail(s.error());
  std::lock_guard lock(mutex_);
  // Removes the finished transfer and its bytes from the totals; if it was forgotten meanwhile,
  // forget does nothing.
  forget(transfer, gone);
  return PartAdded{true, std::nullopt};
}

void PartialWrites::sweep_in_background() {
  std::lock_guard lock(mutex_);
  // Only marks the wish; add starts the thread when a transfer is first kept.
  sweeping_ = true;
}

void PartialWrites::forget_owner(const std::string& owner) {
  Gone gone;
  std::unique_lock lock(mutex_);
  for (auto at = transfers_.begin(); at != transfers_.end();) {
    auto next = std::next(at);
    if (at->first.first == owner) erase(at, gone);
    at = next;
  }
  if (gone.empty()) return;
  lock.unlock();
  // The sinks and waiting bytes are destroyed here, after the unlock, and memory is returned only
  // when something was forgotten.
  gone.clear();
  release_freed_memory();
}

std::size_t PartialWrites::transfers() const {
  std::lock_guard lock(mutex_);
  return transfers_.size();
}

std::size_t PartialWrites::held_bytes() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t PartialWrites::waiting_bytes() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void PartialWrites::erase(Transfers::iterator at, Gone& gone) {
  Transfer& transfer = *at->second;
  held_ -= transfer.bytes;
  for (const auto& [index, bytes] : transfer.waiting) waiting_ -= bytes.size();
  // A feed in progress sees forgotten and stops taking bytes; the sink lives on in gone until that
  // list is cleared.
  transfer.forgotten = true;
  gone.push_back(std::move(at->second));
  transfers_.erase(at);
}

void PartialWrites::forget(const std::shared_ptr<Transfer>& transfer, Gone& gone) {
  if (transfer->forgotten) return;
  // The transfer does not keep its key, so it is found by pointer; the map never holds more than
  // kMaxTransfers.
  auto at = std::find_if(transfers_.begin(), transfers_.end(), [&](const auto& kept) { return kept.second == transfer; });
  if (at != transfers_.end()) erase(at, gone);
}

void PartialWrites::forget_abandoned(std::chrono::steady_clock::time_point now, Gone& gone) {
  for (auto at = transfers_.begin(); at != transfers_.end();) {
    auto next = std::next(at);
    // A transfer touched at time t is given up at t + abandoned_after_ or later.
    if (now - at->second->touched >= abandoned_after_) erase(at, gone);
    at = next;
  }
}

void PartialWrites::sweep() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (transfers_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto due = std::chrono::steady_clock::time_point::max();
    for (const auto& [key, transfer] : transfers_) due = std::min(due, transfer->touched + abandoned_after_);
    // A notify or spurious wake recomputes the earliest deadline; only a timeout sweeps.
    if (changed_.wait_until(lock, due) == std::cv_status::no_timeout) continue;
    Gone gone;
    forget_abandoned(std::chrono::steady_clock::now(), gone);
    if (gone.empty()) continue;
    lock.unlock();
    gone.clear();
    release_freed_memory();
    lock.lock();
  }
}

}  // namespace platform::plugins
