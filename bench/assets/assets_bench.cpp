// Prints what the embedded page costs: stored against decompressed bytes per file, and the
// time of a get (lookup and decompression), of a miss, and of serving "/".
//
//   build/bench/assets/assets_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include OSTREL_BENCH_TABLE_HEADER

namespace {

using Clock = std::chrono::steady_clock;

struct Timing {
  double best_us;
  double median_us;
};

// Fastest and median time of one call over `rounds` calls; the best is the figure that other
// work on the machine disturbs least.
template <class F>
Timing time_calls(int rounds, F&& call) {
  std::vector<double> times;
  times.reserve(rounds);
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    call();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return {times.front(), times[times.size() / 2]};
}

}  // namespace

int main() {
  const auto assets = OSTREL_BENCH_TABLE_NAMESPACE::make_embedded_assets();
  constexpr int kRounds = 501;
  std::printf("embedded asset table: %s\n", OSTREL_BENCH_TABLE_SOURCE);
  std::printf("%-40s %10s %12s %7s %20s\n", "key", "stored", "decompressed", "ratio", "get best/median (us)");

  std::size_t stored_total = 0, file_total = 0;
  std::size_t sink = 0;
  for (const platform::StoredAsset& entry : assets->iter()) {
    const auto bytes = assets->get(entry.key);
    if (!bytes) {
      std::printf("%-40.*s does not decode\n", int(entry.key.size()), entry.key.data());
      return 1;
    }
    const Timing t = time_calls(kRounds, [&] { sink += assets->get(entry.key)->size(); });
    std::printf("%-40.*s %10zu %12zu %6.1f%% %10.1f / %7.1f\n", int(entry.key.size()), entry.key.data(),
                entry.stored.size(), bytes->size(), 100.0 * double(entry.stored.size()) / double(bytes->size()),
                t.best_us, t.median_us);
    stored_total += entry.stored.size();
    file_total += bytes->size();
  }
  std::printf("%-40s %10zu %12zu %6.1f%%\n", "total", stored_total, file_total,
              file_total ? 100.0 * double(stored_total) / double(file_total) : 0.0);

  const Timing miss = time_calls(kRounds * 20, [&] { sink += assets->get("/assets/not-there.js").has_value(); });
  const Timing page = time_calls(kRounds, [&] { sink += platform::serve(*assets, "/")->bytes.size(); });
  const Timing fallback =
      time_calls(kRounds, [&] { sink += platform::serve(*assets, "/no/such/page")->bytes.size(); });
  std::printf("get of a missing key: %.3f / %.3f us\n", miss.best_us, miss.median_us);
  std::printf("serve \"/\": %.1f / %.1f us\n", page.best_us, page.median_us);
  std::printf("serve of an unknown path (three misses, then the page): %.1f / %.1f us\n", fallback.best_us,
              fallback.median_us);
  return sink == 0 ? 1 : 0;
}
