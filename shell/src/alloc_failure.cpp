// When memory runs out the program cannot go on: it says how much it asked for and ends at
// once, without unwinding.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// Formats into a stack buffer and writes it with a single write call rather than stdio; abort then
// raises SIGABRT without unwinding.
[[noreturn]] void allocation_failed(std::size_t size) noexcept {
  char line[96];
  const int n = std::snprintf(line, sizeof line, "memory allocation of %zu bytes failed\n", size);
  if (n > 0) {
    [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, line, std::size_t(n));
  }
  std::abort();
}

void* allocate(std::size_t size) noexcept {
  // malloc(0) may return null, which would be taken as a failure, so a zero request asks for one
  // byte.
  if (size == 0) size = 1;
  void* p = std::malloc(size);
  if (!p) allocation_failed(size);
  return p;
}

void* allocate_aligned(std::size_t size, std::align_val_t align) noexcept {
  if (size == 0) size = 1;
  // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: size 100
  // with alignment 64 gives (100+63)/64*64 = 128. A failure still reports the requested size.
  void* p = std::aligned_alloc(std::size_t(align), (size + std::size_t(align) - 1) / std::size_t(align) * std::size_t(align));
  if (!p) allocation_failed(size);
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms never return null: like the throwing ones, they end the process on failure.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
// Every allocation above comes from malloc or aligned_alloc, so each delete form is a plain free
// and ignores any size or alignment argument.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
