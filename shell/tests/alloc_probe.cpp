// Asks for more memory than any machine has, in the way the argument names, through the
// program's own allocation functions. It never gets it: the program's answer is to say so and
// end at once.
#include <cstddef>
#include <cstdio>
#include <new>
#include <string_view>

int main(int argc, char** argv) {
  const std::string_view how = argc > 1 ? argv[1] : "new";
  // volatile: the compiler must not see, and so must not warn about, the size.
  volatile std::size_t size = std::size_t(1) << 62;
  void* p = nullptr;
  if (how == "new") {
    p = ::operator new(size);
  } else if (how == "new[]") {
    p = ::operator new[](size);
  } else if (how == "aligned") {
    p = ::operator new(size, std::align_val_t(64));
  } else if (how == "nothrow") {
    p = ::operator new(size, std::nothrow);
  } else {
    std::fprintf(stderr, "unknown way to allocate: %.*s\n", int(how.size()), how.data());
    return 2;
  }
  std::printf("allocated %zu bytes at %p\n", std::size_t(size), p);
  return 0;
}
