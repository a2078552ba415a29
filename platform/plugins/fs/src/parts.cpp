#include <algorithm>
#include <charconv>

#include "platform/plugins/fs_parts.hpp"

namespace platform::plugins {

namespace {

std::optional<std::size_t> number(std::string_view text) {
  std::size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

Result<PartPlace> parse_part(std::string_view text) {
  const auto invalid = [&] { return make_error("invalid part \"" + std::string(text) + "\": expected <id>:<index>:<count>"); };
  const auto first = text.find(':');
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

Result<std::optional<std::vector<std::uint8_t>>> PartialWrites::add(const std::string& owner, const std::string& target,
                                                                    const PartPlace& place,
                                                                    std::vector<std::uint8_t> bytes,
                                                                    std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  forget_abandoned(now);
  const Key key{owner, place.id};
  const std::string which = "part " + std::to_string(place.index + 1) + " of " + std::to_string(place.count) +
                            " of transfer " + place.id;
  const bool last = place.index + 1 == place.count;
  auto found = transfers_.find(key);
  if (found == transfers_.end()) {
    if (last && place.count > 1) return make_error(which + " came without its earlier parts");
    if (transfers_.size() >= kMaxTransfers) {
      auto oldest = std::min_element(transfers_.begin(), transfers_.end(), [](const auto& a, const auto& b) {
        return a.second.touched < b.second.touched;
      });
      transfers_.erase(oldest);
    }
    Transfer fresh;
    fresh.target = target;
    fresh.count = place.count;
    found = transfers_.emplace(key, std::move(fresh)).first;
  }
  Transfer& transfer = found->second;
  if (transfer.count != place.count || transfer.target != target || place.index < transfer.next ||
      transfer.early.contains(place.index)) {
    transfers_.erase(found);
    return make_error(which + " does not fit the parts before it");
  }
  if (last && transfer.next + 1 != transfer.count) {
    transfers_.erase(found);
    return make_error(which + " came without its earlier parts");
  }
  if (bytes.size() > max_bytes_ - transfer.bytes) {
    transfers_.erase(found);
    return make_error("the file's parts exceed the largest file of " + std::to_string(max_bytes_) + " bytes");
  }
  transfer.bytes += bytes.size();
  transfer.touched = now;
  if (place.index != transfer.next) {
    transfer.early.emplace(place.index, std::move(bytes));
    return std::optional<std::vector<std::uint8_t>>();
  }
  if (transfer.joined.empty()) {
    // Parts but the last are of one size: room for all of them at once.
    transfer.joined.reserve(std::min(max_bytes_, bytes.size() * place.count));
  }
  transfer.joined.insert(transfer.joined.end(), bytes.begin(), bytes.end());
  transfer.next += 1;
  for (auto waiting = transfer.early.begin(); waiting != transfer.early.end() && waiting->first == transfer.next;
       waiting = transfer.early.erase(waiting)) {
    transfer.joined.insert(transfer.joined.end(), waiting->second.begin(), waiting->second.end());
    transfer.next += 1;
  }
  if (!last) return std::optional<std::vector<std::uint8_t>>();
  std::vector<std::uint8_t> whole = std::move(transfer.joined);
  transfers_.erase(found);
  return std::optional<std::vector<std::uint8_t>>(std::move(whole));
}

std::size_t PartialWrites::transfers() const {
  std::lock_guard lock(mutex_);
  return transfers_.size();
}

void PartialWrites::forget_abandoned(std::chrono::steady_clock::time_point now) {
  std::erase_if(transfers_, [&](const auto& entry) { return now - entry.second.touched > kAbandonedAfter; });
}

}  // namespace platform::plugins
