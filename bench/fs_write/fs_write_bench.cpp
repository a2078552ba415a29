// How fast "plugin:fs|write_file" puts bytes on disk once they have reached the native side:
// percent-decoding, the scope check, the temporary file, the flush and the rename.
//
// Usage: fs_write_bench [folder]   (default: a new folder under the temporary folder)
#include <stdlib.h>
#include <sys/statfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/plugins/fs.hpp"

namespace {

// Percent-encodes every byte except ASCII letters, digits, '-', '_' and '.', using uppercase hex:
// "/tmp/a b" becomes "%2Ftmp%2Fa%20b". The path header goes through the command's
// percent-decoding, so it is sent encoded.
std::string encode_component(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.') {
      out += char(c);
    } else {
      out += '%';
      // High nibble first: byte 0x2F gives '2' then 'F'.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::string folder;
  bool made = false;
  if (argc > 1) {
    folder = fs::absolute(argv[1]).string();
  } else {
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so it needs a writable
    // buffer, hence templ.data().
    std::string templ = (fs::temp_directory_path() / "ostrel-fs-bench-XXXXXX").string();
    if (!::mkdtemp(templ.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    folder = templ;
    // Only a folder this program made is removed at the end; a folder named on the command line is
    // left as it is.
    made = true;
  }

  platform::plugins::FsPlugin plugin;
  // The write target must lie in a folder the plugin's scope allows, so the folder is added before
  // any call.
  plugin.scope().allow_directory(folder, false);
  const platform::Command* write_file = plugin.command("write_file");

  // Used only to print the file system type. The return of statfs is not checked, so on failure
  // the zeroed struct prints type 0.
  struct statfs info {};
  ::statfs(folder.c_str(), &info);
  std::printf("fs write_file throughput into %s (file system type 0x%lx)\n", folder.c_str(),
              static_cast<unsigned long>(info.f_type));
  std::printf("%8s %6s %12s %12s %12s\n", "size", "runs", "best MB/s", "median MB/s", "median ms");

  for (std::size_t megabytes : {1, 16, 100}) {
    // Decimal megabytes, so the MB/s columns count 1,000,000 bytes per megabyte.
    const std::size_t size = megabytes * 1000 * 1000;
    platform::CommandCall call;
    call.command = "write_file";
    call.raw_body = true;
    call.raw.resize(size);
    // Fills the buffer with varied bytes, the high byte of a multiplicative hash of the index,
    // instead of a constant value.
    for (std::size_t i = 0; i < size; ++i) call.raw[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    call.headers = {{"path", encode_component(folder + "/bench-" + std::to_string(megabytes) + "-ostrel.png")},
                    {"options", "undefined"}};

    // Fewer runs at 100 MB keep the total time down.
    const int runs = megabytes >= 100 ? 5 : 10;
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {  // the first run creates the file, the others replace it
      auto start = std::chrono::steady_clock::now();
      // Only the command run is timed; filling the buffer and setting the headers stay outside.
      auto result = write_file->run(call);
      auto end = std::chrono::steady_clock::now();
      if (!result.ok()) {
        std::fprintf(stderr, "write failed: %s\n", result.error().message.c_str());
        return 1;
      }
      seconds.push_back(std::chrono::duration<double>(end - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    // Upper middle for even counts: 10 runs gives seconds[5]. Throughput is megabytes over
    // seconds, so 16 MB written in 0.08 s gives 200 MB/s.
    const double median = seconds[seconds.size() / 2];
    std::printf("%5zu MB %6d %12.0f %12.0f %12.1f\n", megabytes, runs, megabytes / seconds.front(), megabytes / median,
                median * 1000);
  }
  if (made) fs::remove_all(folder);
  return 0;
}
