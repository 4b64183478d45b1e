// Which base elements the reduced-base refit keeps: the population vector is
// normalised to unit light, ranked by increasing light, and cut by one of
// two rules; a cut that keeps too few elements is replaced by the brightest
// ones. Messages are tagged "[EX0s_Fit_Ziruv]".
//
// Kept elements are listed in i_red2full (0-based full element indices) in
// the order in which they were selected; s is the light they hold.
#pragma once

#include <ostream>
#include <string_view>

namespace korvendal {

// x_Test(j) = population(j) / (sum of the population); order = element
// indices by increasing x_Test.
void rank_elements_by_light(int N_base, const float* population, float* x_Test, int* order);

// One line per element, faintest first, with the running sum of the light.
void write_light_ranking(std::ostream& out, int N_base, const float* x_Test, const int* order);

// The cut of EXOs_method_option (its five characters compared exactly):
// "CUMUL" drops the faintest elements while together they hold at most
// EX0s_Threshold of the light; "SMALL" keeps, in index order, every element
// holding more than EX0s_Threshold / N_base; any other method keeps nothing.
// Returns the number kept.
int select_by_light(std::string_view EXOs_method_option, float EX0s_Threshold, int N_base,
                    const float* x_Test, const int* order, int* i_red2full, float& s);

// When fewer than N_base_min elements were kept, warns and keeps the
// N_base_min brightest instead, brightest first. A minimum larger than the
// base keeps the whole base, and at least one element is always kept.
// Returns the number kept.
int keep_at_least(std::ostream& out, int N_base_Relevant, int N_base_min, int N_base,
                  const float* x_Test, const int* order, int* i_red2full, float& s);

// The whole choice with its messages: ranking, listing (i_verbose > 1),
// cut, minimum size and the summary (i_verbose > 0). Returns the number of
// elements kept, N_base_Relevant.
int choose_reduced_base(std::ostream& out, int i_verbose, int N_base, const float* population,
                        std::string_view EXOs_method_option, float EX0s_Threshold,
                        int N_base_min, float* x_Test, int* order, int* i_red2full, float& s);

}  // namespace korvendal
