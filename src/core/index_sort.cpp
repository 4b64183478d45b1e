#include "core/index_sort.h"

#include <array>
#include <iostream>
#include <utility>

#include "core/console.h"
#include "core/errors.h"

namespace korvendal {

namespace {

// Partitions up to this many positions beyond their first are sorted by
// straight insertion.
constexpr int kInsertionLimit = 7;
constexpr int kStackSize = 50;

// The algorithm is written over positions 1..N, as it was designed, so that
// every comparison and exchange happens exactly as in its published form;
// pos(k) maps position k to order[k - 1].
class IndexSort {
 public:
  IndexSort(int N, const float* arr, int* order) : N_(N), arr_(arr), order_(order) {}

  void run() {
    for (int k = 1; k <= N_; ++k) pos(k) = k - 1;
    int l = 1;
    int ir = N_;
    int jstack = 0;
    std::array<int, kStackSize + 1> istack{};  // entries 1..kStackSize
    for (;;) {
      if (ir - l < kInsertionLimit) {
        insertion_sort(l, ir);
        if (jstack == 0) return;
        ir = istack[jstack];
        l = istack[jstack - 1];
        jstack -= 2;
        continue;
      }
      const int k = (l + ir) / 2;
      std::swap(pos(k), pos(l + 1));
      if (value(l) > value(ir)) std::swap(pos(l), pos(ir));
      if (value(l + 1) > value(ir)) std::swap(pos(l + 1), pos(ir));
      if (value(l) > value(l + 1)) std::swap(pos(l), pos(l + 1));
      int i = l + 1;
      int j = ir;
      const int indxt = pos(l + 1);
      const float a = arr_[indxt];
      for (;;) {
        do ++i; while (value(i) < a);
        do --j; while (value(j) > a);
        if (j < i) break;
        std::swap(pos(i), pos(j));
      }
      pos(l + 1) = pos(j);
      pos(j) = indxt;
      jstack += 2;
      if (jstack > kStackSize) stack_overflow();
      // Push the larger part, go on with the smaller one.
      if (ir - i + 1 >= j - l) {
        istack[jstack] = ir;
        istack[jstack - 1] = i;
        ir = j - 1;
      } else {
        istack[jstack] = j - 1;
        istack[jstack - 1] = l;
        l = i;
      }
    }
  }

 private:
  int& pos(int k) { return order_[k - 1]; }
  float value(int k) const { return arr_[order_[k - 1]]; }

  void insertion_sort(int l, int ir) {
    for (int j = l + 1; j <= ir; ++j) {
      const int indxt = pos(j);
      const float a = arr_[indxt];
      int i = j - 1;
      for (; i >= l; --i) {
        if (value(i) <= a) break;
        pos(i + 1) = pos(i);
      }
      pos(i + 1) = indxt;
    }
  }

  // Each level of the stack at least halves the larger partition, so 50
  // entries hold for any N below 2^25; the tables of the system are far
  // smaller.
  [[noreturn]] static void stack_overflow() {
    console() << "[indexx] Stack of the index sort too small!\n";
    throw FatalStop("index sort stack too small");
  }

  int N_;
  const float* arr_;
  int* order_;
};

}  // namespace

void indexx(int N, const float* arr, int* order) { IndexSort(N, arr, order).run(); }

}  // namespace korvendal
