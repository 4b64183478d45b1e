// Storage for the large working blocks of a run, made once at start-up. The
// blocks come from memory the system hands over zeroed, and the largest
// tables in them have no initializer, so pages of them that a fit never uses
// are never touched. The owning pointer deletes through a plain function,
// so that a holder of the pointer needs the block's type only declared: the
// fit state holds every folder's storage without including it.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace korvendal {

// `size` zeroed bytes at a multiple of `alignment`; throws std::bad_alloc.
void* allocate_zeroed(std::size_t size, std::size_t alignment);

// Frees a block of allocate_zeroed (null is ignored).
void free_zeroed(void* p);

template <class T>
using ZeroedPtr = std::unique_ptr<T, void (*)(T*)>;

// A T default-initialised in zeroed storage: members without initializer
// keep the zeros of the allocation.
template <class T>
ZeroedPtr<T> make_zeroed() {
  void* const p = allocate_zeroed(sizeof(T), alignof(T));
  T* t = nullptr;
  try {
    t = new (p) T;
  } catch (...) {
    free_zeroed(p);
    throw;
  }
  return ZeroedPtr<T>(t, [](T* q) {
    q->~T();
    free_zeroed(q);
  });
}

}  // namespace korvendal
