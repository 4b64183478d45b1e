// Working storage of the fast fit's polish (sampler/fast_fit.h), held with
// the sampler's other scratch tables and sized for the largest base.
#pragma once

#include <array>

#include "core/limits.h"
#include "core/bounded_least_squares.h"

namespace korvendal {

// Largest working set of the polish's searches.
inline constexpr int kPolishSetMax = 40;
// Pixels whose design rows the polish's Gram sums take together.
inline constexpr int kPolishRowBlock = 8;

struct FastFitScratch {
  std::array<double, Nb_max * Nb_max> gram{};   // G[j * Nb_max + m], symmetric
  std::array<double, Nb_max> h{};
  std::array<double, Nb_max> x{};
  std::array<double, kPolishRowBlock * Nb_max> row{};  // a block of pixels' design rows
  std::array<int, Nb_max> order{};
  std::array<int, kPolishSetMax> set{};         // working set: element indices
  std::array<double, kPolishSetMax> set_x{};
  std::array<float, kPolishSetMax * Nl_max> set_broadened{};  // [k * Nl_max + i]
  std::array<double, Nb_max> lower{};          // bounds of the fractions
  std::array<double, Nb_max> upper{};
  std::array<double, Nb_max> descent{};        // h - G x at the last solution
  std::array<double, Nb_max> spread_x{};       // fractions of the spread's trials
  std::array<double, Nb_max> spread_kept{};    // the most spread trial within the allowance
  std::array<double, Nb_max> spread_weight{};  // the spread's weight of each element
  std::array<double, Nb_max> gram_diagonal{};  // G's diagonal, kept while the spread adds to it
  std::array<float, Nl_max> ext_plain{};       // 10^(red_term AV), pixel by pixel
  std::array<float, Nl_max> ext_flagged{};     // 10^(red_term (AV + YAV))
  BoundedLsqWorkspace solver;
};

}  // namespace korvendal
