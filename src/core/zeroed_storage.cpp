#include "core/zeroed_storage.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace korvendal {

void* allocate_zeroed(std::size_t size, std::size_t alignment) {
  // calloc of a block this large maps fresh pages, which are zero without
  // being written. The block's start is kept before the aligned storage.
  const std::size_t a = std::max(alignment, alignof(void*));
  void* const raw = std::calloc(1, size + a + sizeof(void*));
  if (raw == nullptr) throw std::bad_alloc();
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
  void** const aligned = reinterpret_cast<void**>((start + a - 1) & ~static_cast<std::uintptr_t>(a - 1));
  aligned[-1] = raw;
  return aligned;
}

void free_zeroed(void* p) {
  if (p != nullptr) std::free(static_cast<void**>(p)[-1]);
}

}  // namespace korvendal
