#include "vt/cell_arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VT_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VT_ARENA_ASAN 1
#endif
#endif

#ifdef VT_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#define VT_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VT_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define VT_POISON(p, n) ((void)(p), (void)(n))
#define VT_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace vt::arena {

namespace {

constexpr size_t kChunk = size_t{2} << 20;
// Pages are faulted in this much at a time as blocks are handed out, so a
// class's last chunk holds no more than this beyond what is in use.
constexpr size_t kPopulateStep = size_t{256} << 10;
constexpr size_t kHeader = 64;  // holds the chunk's bookkeeping pointer
constexpr size_t kMin = 256;    // smaller vectors are not worth a chunk
constexpr size_t kMax = kChunk / 16;
#ifdef VT_ARENA_ASAN
constexpr size_t kRedzone = 64;  // between blocks, so overruns into a neighbour are caught
#else
constexpr size_t kRedzone = 0;
#endif

size_t round_up(size_t n) { return (n + 63) & ~size_t{63}; }
bool chunked(size_t bytes) { return bytes >= kMin && bytes <= kMax; }

struct Chunk {
  char* base = nullptr;
  size_t stride = 0;  // block size plus red zone
  size_t bump = kHeader;
  size_t populated = 0;  // bytes from base faulted in
  size_t used = 0;
  std::vector<char*> free;
  bool room() const { return !free.empty() || bump + stride <= kChunk; }
};

struct Class {
  size_t stride;
  std::vector<Chunk*> with_room;
};

class Arena {
 public:
  void* allocate(size_t bytes) {
    size_t stride = round_up(bytes) + kRedzone;
    std::lock_guard lock(mu_);
    Class& cls = class_for(stride);
    if (cls.with_room.empty()) cls.with_room.push_back(new_chunk(stride));
    Chunk* c = cls.with_room.back();
    char* p;
    if (!c->free.empty()) {
      p = c->free.back();
      c->free.pop_back();
    } else {
      p = c->base + c->bump;
      c->bump += stride;
      if (c->bump > c->populated) populate(c);
    }
    ++c->used;
    if (!c->room()) cls.with_room.pop_back();
    VT_UNPOISON(p, bytes);
    return p;
  }

  void deallocate(void* ptr, size_t bytes) {
    char* p = static_cast<char*>(ptr);
    auto* base = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(p) & ~(kChunk - 1));
    std::lock_guard lock(mu_);
    Chunk* c = *reinterpret_cast<Chunk**>(base);
    VT_POISON(p, bytes);
    bool had_room = c->room();
    c->free.push_back(p);
    --c->used;
    Class& cls = class_for(c->stride);
    if (!had_room) cls.with_room.push_back(c);
    if (c->used == 0) {
      std::erase(cls.with_room, c);
      release(c);
    }
  }

  size_t chunks() {
    std::lock_guard lock(mu_);
    return live_ + (spare_ ? 1 : 0);
  }

 private:
  Class& class_for(size_t stride) {
    for (auto& c : classes_)
      if (c.stride == stride) return c;
    classes_.push_back({stride, {}});
    return classes_.back();
  }

  // Faults in the next steps of the chunk up to its bump pointer with one
  // call rather than a trap per page; older kernels refuse and the pages
  // come on first touch instead.
  static void populate(Chunk* c) {
    size_t end = std::min(kChunk, (c->bump + kPopulateStep - 1) / kPopulateStep * kPopulateStep);
    madvise(c->base + c->populated, end - c->populated, MADV_POPULATE_WRITE);
    c->populated = end;
  }

  Chunk* new_chunk(size_t stride) {
    char* base;
    if (spare_) {
      base = spare_;
      spare_ = nullptr;
    } else {
      // Map twice the size and keep the aligned middle, so a block finds
      // its chunk by masking its address.
      void* raw = mmap(nullptr, 2 * kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (raw == MAP_FAILED) throw std::bad_alloc();
      auto start = reinterpret_cast<uintptr_t>(raw);
      uintptr_t aligned = (start + kChunk - 1) & ~(kChunk - 1);
      if (aligned > start) munmap(raw, aligned - start);
      uintptr_t tail = start + 2 * kChunk - (aligned + kChunk);
      if (tail) munmap(reinterpret_cast<void*>(aligned + kChunk), tail);
      base = reinterpret_cast<char*>(aligned);
      // No huge pages: one would make the whole chunk resident at the first
      // row, and each size class has a chunk only partly used.
      madvise(base, kChunk, MADV_NOHUGEPAGE);
    }
    auto* c = new Chunk();
    c->base = base;
    c->stride = stride;
    *reinterpret_cast<Chunk**>(base) = c;
    VT_POISON(base + kHeader, kChunk - kHeader);
    ++live_;
    return c;
  }

  void release(Chunk* c) {
    --live_;
    char* base = c->base;
    delete c;
    if (!spare_) {
      // Keep one empty chunk so a row freed and made again does not map
      // anew, but not its pages: rows of a scrollback made compact leave
      // whole chunks empty, and this one would stay resident.
      madvise(base, kChunk, MADV_DONTNEED);
      spare_ = base;
      return;
    }
    VT_UNPOISON(base, kChunk);
    munmap(base, kChunk);
  }

  std::mutex mu_;
  std::vector<Class> classes_;
  char* spare_ = nullptr;
  size_t live_ = 0;
};

Arena& arena() {
  // Never destroyed: rows of static terminals may be freed during exit.
  static Arena* a = new Arena();
  return *a;
}

}  // namespace

void* allocate(size_t bytes) {
  if (!chunked(bytes)) return ::operator new(bytes);
  return arena().allocate(bytes);
}

void deallocate(void* p, size_t bytes) noexcept {
  if (!p) return;
  if (!chunked(bytes)) {
    ::operator delete(p);
    return;
  }
  arena().deallocate(p, bytes);
}

size_t chunks() { return arena().chunks(); }

}  // namespace vt::arena
