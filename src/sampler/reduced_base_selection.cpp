/*
 * Turns a population vector into a list of element indices to keep. The vector is normalised and
 * sorted by light, one of two cuts fills the list, and a minimum-size check may replace that list
 * with one taken from the bright end of the same ranking. Both steps set the running light total s
 * along with the list, so the summary reports whichever selection stood.
 */
#include "sampler/reduced_base_selection.h"

#include <algorithm>

#include "core/index_sort.h"
#include "textio/format.h"
#include "textio/free_format.h"
#include "textio/text.h"

namespace korvendal {

void rank_elements_by_light(int N_base, const float* population, float* x_Test, int* order) {
  float sum = 0.0f;
  for (int j = 0; j < N_base; ++j) sum += population[j];
  // The sum of the population must not be zero, or the shares and their ranking are meaningless.
  for (int j = 0; j < N_base; ++j) x_Test[j] = population[j] / sum;
  indexx(N_base, x_Test, order);
}

void write_light_ranking(std::ostream& out, int N_base, const float* x_Test, const int* order) {
  static constexpr Format kLine("(2(a,i3),2(a,f7.3),a)");
  float running = 0.0f;
  for (int i = 0; i < N_base; ++i) {
    const int j = order[i];
    running += x_Test[j];
    write(out, kLine, "[EX0s_Fit_Ziruv] ", i + 1, " : x_Test(", j + 1, " ) = ", 100.0f * x_Test[j],
          "%   ==>  Cumulative Sum = ", 100.0f * running, "%");
  }
}

int select_by_light(std::string_view EXOs_method_option, float EX0s_Threshold, int N_base,
                    const float* x_Test, const int* order, int* i_red2full, float& s) {
  const std::string method = fixed_text(EXOs_method_option, 5);
  int kept = 0;
  s = 0.0f;
  auto keep = [&](int j) {
    i_red2full[kept++] = j;
    s += x_Test[j];
  };
  if (method == "CUMUL") {
    float running = 0.0f;
    bool past_threshold = false;
    for (int i = 0; i < N_base; ++i) {
      const int j = order[i];
      running += x_Test[j];
      // The element whose light carries the sum over the threshold is itself kept, as are the
      // brighter ones after it.
      if (running > EX0s_Threshold) past_threshold = true;
      if (past_threshold) keep(j);
    }
  } else if (method == "SMALL") {
    const float x_small = EX0s_Threshold / static_cast<float>(N_base);
    for (int j = 0; j < N_base; ++j)
      if (x_Test[j] > x_small) keep(j);
  }
  return kept;
}

int keep_at_least(std::ostream& out, int N_base_Relevant, int N_base_min, int N_base,
                  const float* x_Test, const int* order, int* i_red2full, float& s) {
  static constexpr Format kTooFew("(a,i3,a,i3,a)");
  static constexpr Format kTheirLight("(a,f7.3,a)");
  static constexpr Format kFix("(a,i3,a)");
  // A base smaller than the asked minimum is kept whole, and the refit
  // needs at least one element to fit.
  const int N_min = std::max(1, std::min(N_base_min, N_base));
  if (N_base_Relevant >= N_min) return N_base_Relevant;

  write(out, kTooFew, "[EX0s_Fit_Ziruv] ATT: N_base_Relevant = ", N_base_Relevant,
        " < N_base_min = ", N_min, " elements in the reduced base! ");
  write(out, kTheirLight, "[EX0s_Fit_Ziruv] They they add up to ", 100.0f * s, "% of the light.");
  write(out, kFix, "[EX0s_Fit_Ziruv] Will fix this picking the ", N_min, " strongest ones!!");
  write_free(out);

  // The rejected selection held fewer than N_min entries, so this loop overwrites all of them and
  // s is summed afresh.
  s = 0.0f;
  for (int p = 0; p < N_min; ++p) {
    // The ranking ends with the brightest: with N_base = 4 and N_min = 2 this takes order[3], then
    // order[2].
    const int j = order[N_base - 1 - p];
    i_red2full[p] = j;
    s += x_Test[j];
  }
  return N_min;
}

int choose_reduced_base(std::ostream& out, int i_verbose, int N_base, const float* population,
                        std::string_view EXOs_method_option, float EX0s_Threshold,
                        int N_base_min, float* x_Test, int* order, int* i_red2full, float& s) {
  static constexpr Format kSummary("(a,i3,a,f6.3,a)");
  static constexpr Format kMethod("(a,a)");
  static constexpr Format kThreshold("(a,f7.3)");
  // The list needs room for N_base + 3 entries, since three non-element parameters are appended to
  // it when the reduced problem is entered.
  std::fill(i_red2full, i_red2full + N_base + 3, 0);
  rank_elements_by_light(N_base, population, x_Test, order);
  if (i_verbose > 1) write_light_ranking(out, N_base, x_Test, order);
  int N_base_Relevant =
      select_by_light(EXOs_method_option, EX0s_Threshold, N_base, x_Test, order, i_red2full, s);
  N_base_Relevant = keep_at_least(out, N_base_Relevant, N_base_min, N_base, x_Test, order, i_red2full, s);
  if (i_verbose > 0) {
    write(out, kSummary, "[EX0s_Fit_Ziruv] There are ", N_base_Relevant,
          " elements in the reduced base, and they add up to ", 100.0f * s, "% of the light.");
    write(out, kMethod, "[EX0s_Fit_Ziruv] EX0-method     = ", fixed_text(EXOs_method_option, 5));
    write(out, kThreshold, "[EX0s_Fit_Ziruv] EX0s_Threshold = ", EX0s_Threshold);
  }
  return N_base_Relevant;
}

}  // namespace korvendal
