// Prints the time (median of many runs) and the number of heap allocations that building the
// permission catalogue and the access rules from the compiled-in data costs at start-up.
//
//   build/bench/acl_startup/acl_startup_bench [runs]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/app_acl.hpp"

namespace {
// Running count of every allocation made through the replaced operators below. `measure` reads it
// before and after a build, so the difference is that build's allocations. Relaxed increments are
// enough because only the total is ever read.
std::atomic<std::size_t> g_allocations{0};

// Shared by every replaced operator new. It counts the call, then allocates with malloc, or with
// aligned_alloc when the requested alignment is above what malloc guarantees. The default `align`
// of 0 always takes the malloc path.
void* counted_alloc(std::size_t size, std::size_t align = 0) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request must still yield a usable non-null pointer, which malloc(0) need not give.
  if (size == 0) size = 1;
  // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
  // size 40 with align 64 gives (40 + 63) / 64 * 64 = 64.
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                               : std::malloc(size);
  // A throwing operator new must report failure by throwing, never by returning null.
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

// Every allocation of the program goes through these, so each one is counted.
void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, std::align_val_t align) { return counted_alloc(size, std::size_t(align)); }
void* operator new[](std::size_t size, std::align_val_t align) { return counted_alloc(size, std::size_t(align)); }
// The nothrow form turns the exception from counted_alloc into a null result.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// Every delete form ignores size and alignment and frees with std::free, which releases blocks
// from both malloc and aligned_alloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

// One row of the report: median and fastest wall time in microseconds, and allocations per build.
struct Measure {
  double median_us = 0;
  double min_us = 0;
  // Holds the count of the last run only, because each run overwrites it.
  std::size_t allocations = 0;
};

// Runs `build` `runs` times; each result is released outside the timed part.
template <class Build>
Measure measure(int runs, Build build) {
  std::vector<double> times;
  std::size_t allocations = 0;
  for (int i = 0; i < runs; ++i) {
    const std::size_t before = g_allocations.load();
    const auto start = std::chrono::steady_clock::now();
    auto result = build();
    const auto stop = std::chrono::steady_clock::now();
    // Read while `result` is still alive, so it counts what the build allocated, not the releases.
    // Those happen when `result` leaves scope at the end of the iteration, outside the timed part.
    allocations = g_allocations.load() - before;
    times.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
    // A build that yielded nothing would make the figures meaningless, so the program aborts
    // instead.
    if (!result) std::abort();
  }
  std::sort(times.begin(), times.end());
  // Once sorted, the middle element is the median (the upper one for even counts: 500 runs gives
  // times[250]) and the front is the fastest. `runs` is at least 1, so `times` is never empty.
  return {times[times.size() / 2], times.front(), allocations};
}

}  // namespace

int main(int argc, char** argv) {
  // A zero, negative or non-numeric argument (atoi gives 0) is raised to one run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;

  // The built value is wrapped in an optional so that measure's emptiness check has something to
  // test.
  const Measure catalogue = measure(runs, [] { return std::optional(ostrel::generated_catalogue().value()); });
  const Measure table = measure(runs, [] { return std::optional(ostrel::generated_resolved_table().value()); });
  // Builds both parts afresh and moves them into AccessRules, so this row adds the rules' own
  // construction to the cost of the two rows above.
  const Measure rules = measure(runs, [] {
    auto c = ostrel::generated_catalogue();
    auto t = ostrel::generated_resolved_table();
    return std::optional<platform::AccessRules>(std::in_place, std::move(c.value()), std::move(t.value()));
  });

  std::printf("access rules at start-up, %d runs each (median / fastest, heap allocations per run)\n", runs);
  std::printf("  %-34s %9.1f us / %9.1f us  %6zu allocations\n", "permission catalogue (493 + 151)",
              catalogue.median_us, catalogue.min_us, catalogue.allocations);
  std::printf("  %-34s %9.1f us / %9.1f us  %6zu allocations\n", "resolved table (122 keys, 133)", table.median_us,
              table.min_us, table.allocations);
  std::printf("  %-34s %9.1f us / %9.1f us  %6zu allocations\n", "both + AccessRules", rules.median_us,
              rules.min_us, rules.allocations);
  return 0;
}
