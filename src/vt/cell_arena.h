#pragma once
// Storage for row cells. A growing scrollback allocates thousands of rows of
// the same size; taking them from 2 MiB chunks, faulted in a few hundred KiB
// at a time as they fill, costs a few faults instead of one per 4 KiB page
// and leaves little resident past the last row.
#include <cstddef>

namespace vt::arena {

// Sizes outside the chunked range go to operator new; `deallocate` must get
// the size `allocate` got.
void* allocate(size_t bytes);
void deallocate(void* p, size_t bytes) noexcept;

// Chunks currently mapped, for tests.
size_t chunks();

}  // namespace vt::arena

namespace vt {

template <class T>
struct RowAllocator {
  using value_type = T;
  RowAllocator() = default;
  template <class U>
  RowAllocator(const RowAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(arena::allocate(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { arena::deallocate(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const RowAllocator<U>&) const {
    return true;
  }
};

}  // namespace vt
