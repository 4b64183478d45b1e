#include "core/index_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace korvendal {
namespace {

// The published index sort transcribed line by line over 1-based arrays,
// jumps and all, as the reference for the order among equal values.
std::vector<int> reference_indexx(const std::vector<float>& values) {
  const int n = static_cast<int>(values.size());
  const int M = 7, NSTACK = 50;
  std::vector<float> arr(n + 1);
  std::vector<int> indx(n + 1);
  std::copy(values.begin(), values.end(), arr.begin() + 1);
  int istack[NSTACK + 1];
  int i, indxt, ir, itemp, j, jstack, k, l;
  float a;
  for (j = 1; j <= n; ++j) indx[j] = j;
  jstack = 0;
  l = 1;
  ir = n;
L1:
  if (ir - l < M) {
    for (j = l + 1; j <= ir; ++j) {
      indxt = indx[j];
      a = arr[indxt];
      for (i = j - 1; i >= l; --i) {
        if (arr[indx[i]] <= a) goto L2;
        indx[i + 1] = indx[i];
      }
      i = l - 1;
    L2:
      indx[i + 1] = indxt;
    }
    if (jstack == 0) goto done;
    ir = istack[jstack];
    l = istack[jstack - 1];
    jstack -= 2;
  } else {
    k = (l + ir) / 2;
    itemp = indx[k]; indx[k] = indx[l + 1]; indx[l + 1] = itemp;
    if (arr[indx[l]] > arr[indx[ir]]) { itemp = indx[l]; indx[l] = indx[ir]; indx[ir] = itemp; }
    if (arr[indx[l + 1]] > arr[indx[ir]]) { itemp = indx[l + 1]; indx[l + 1] = indx[ir]; indx[ir] = itemp; }
    if (arr[indx[l]] > arr[indx[l + 1]]) { itemp = indx[l]; indx[l] = indx[l + 1]; indx[l + 1] = itemp; }
    i = l + 1;
    j = ir;
    indxt = indx[l + 1];
    a = arr[indxt];
  L3:
    ++i;
    if (arr[indx[i]] < a) goto L3;
  L4:
    --j;
    if (arr[indx[j]] > a) goto L4;
    if (j < i) goto L5;
    itemp = indx[i]; indx[i] = indx[j]; indx[j] = itemp;
    goto L3;
  L5:
    indx[l + 1] = indx[j];
    indx[j] = indxt;
    jstack += 2;
    if (jstack > NSTACK) ADD_FAILURE() << "reference stack too small";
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
  goto L1;
done:
  std::vector<int> order(n);
  for (j = 1; j <= n; ++j) order[j - 1] = indx[j] - 1;
  return order;
}

std::vector<int> run_indexx(const std::vector<float>& values) {
  std::vector<int> order(values.size(), -1);
  indexx(static_cast<int>(values.size()), values.data(), order.data());
  return order;
}

TEST(IndexSort, OrdersValuesIncreasingAsAPermutation) {
  std::mt19937 gen(7);
  for (int n : {1, 2, 6, 7, 8, 9, 40, 300}) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = u(gen);
    const std::vector<int> order = run_indexx(v);
    std::vector<int> seen(order);
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < n; ++i) ASSERT_EQ(seen[i], i) << "n = " << n;
    for (int i = 1; i < n; ++i) EXPECT_LE(v[order[i - 1]], v[order[i]]) << "n = " << n;
  }
}

// Equal values come out in the order the partitioning leaves them, which is
// not the input order once a partition step runs.
TEST(IndexSort, TiesComeOutAsThePartitioningLeavesThem) {
  // Up to seven elements only straight insertion runs: ties keep their order.
  EXPECT_EQ(run_indexx(std::vector<float>(7, 1.0f)), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  // Eight equal values: one partition around position 4, then insertion on
  // both sides (traced by hand).
  EXPECT_EQ(run_indexx(std::vector<float>(8, 1.0f)), (std::vector<int>{0, 5, 6, 3, 4, 1, 2, 7}));
}

TEST(IndexSort, MatchesThePublishedAlgorithmWithManyTies) {
  std::mt19937 gen(2024);
  for (int n : {8, 9, 13, 25, 64, 150, 300}) {
    for (int levels : {1, 2, 3, 10}) {
      std::uniform_int_distribution<int> pick(0, levels - 1);
      std::vector<float> v(n);
      for (float& x : v) x = 0.25f * static_cast<float>(pick(gen));
      EXPECT_EQ(run_indexx(v), reference_indexx(v)) << "n = " << n << ", levels = " << levels;
    }
  }
  // Already sorted and reversed inputs, which stress the pivot choice.
  std::vector<float> up(300), down(300);
  for (int i = 0; i < 300; ++i) up[i] = static_cast<float>(i / 3), down[i] = static_cast<float>(-i / 3);
  EXPECT_EQ(run_indexx(up), reference_indexx(up));
  EXPECT_EQ(run_indexx(down), reference_indexx(down));
}

}  // namespace
}  // namespace korvendal
