// The working storage of the fast chi-square (fast_chi2.h): its terms in
// the packed order of the vector kernels, the extinction factors of recent
// full evaluations, and what the coverage check keeps. One instance for the
// run, held by the fit state, sized by the limits.
#pragma once

#include <array>
#include <cstdint>

#include "core/limits.h"
#include "model/series_error_profile.h"

namespace korvendal {

// The pair terms are also kept in a packed order for the evaluation: the
// elements are taken in blocks of kFastRows, and for each block and each
// element j up to the block's end, the series terms k of the block's
// elements m lie side by side: packed index ((j K + k) kFastRows + lane)
// after the block's offset, with K = NRC_AV and m = block start + lane.
inline constexpr int kFastRows = 8;
inline constexpr int kFastBlocks = (Nb_max + kFastRows - 1) / kFastRows;
// Doubles in all blocks for one series term: sum over blocks b of
// (b + 1) kFastRows x kFastRows.
inline constexpr int kFastTriangle = kFastRows * kFastRows * kFastBlocks * (kFastBlocks + 1) / 2;

// Where the packed tables keep a term, K being the number of series terms:
// the offset of block b in a packed triangle, the first lane of the pair
// term k of element j with the rows of block b, and the first lane of the
// cross term k of the elements of block b.
constexpr int packed_block_offset(int b, int K) { return K * kFastRows * kFastRows * (b * (b + 1) / 2); }
constexpr int packed_pair_index(int b, int j, int k, int K) {
  return packed_block_offset(b, K) + (j * K + k) * kFastRows;
}
constexpr int packed_cross_index(int b, int k, int K) { return (b * K + k) * kFastRows; }

// One set of extinction factors of the fast chi-square: the cross-term
// factor of each element (smat1) and the quadratic factor of each pair
// (smat2, packed like the pair terms with one series term), for the
// extinctions AV_base of the full evaluation that filled it.
struct FastChi2Cache {
  bool matchable = false;  // false once the terms it was made from are gone
  int N_base = 0;
  int NRC_AV = 0;
  std::array<float, Nb_max> AV_base{};
  alignas(64) std::array<double, kFastBlocks * kFastRows> smat1{};
  alignas(64) std::array<double, kFastTriangle> smat2;  // zero from the state's allocation
};

inline constexpr int kFastCacheSlots = 2;

// The sizes and the centre of the terms the fast chi-square holds; K = 0:
// none held.
struct HeldTermsInputs {
  int K = 0;
  int N_base = 0;
  int Nl = 0;
  SeriesCentre centre{};
};

struct FastChi2Scratch {
  std::array<double, Nl_max> rho{};            // calc_rc_terms: ln 10 x red_term
  std::array<double, Nl_max> beta{};           // calc_rc_terms: rho - mean rho
  std::array<double, Nl_max * NRCAV_max> beta_powers;  // calc_rc_terms: beta^k, k fastest
  // The terms in the packed order (see above): RC_BaseBase and RC_ObsBase
  // (element j of block b at lane j - b kFastRows, terms k of a block
  // together).
  alignas(64) std::array<double, kFastTriangle * NRCAV_max> base_base;
  alignas(64) std::array<double, kFastBlocks * kFastRows * NRCAV_max> obs_base{};
  // The extinction factors of recent full evaluations; `current` is the
  // one an i_mode = 1 call uses, `next` the slot a new evaluation fills.
  std::array<FastChi2Cache, kFastCacheSlots> cache;
  int current = 0;
  double last_chi2 = 0.0;  // the double sum behind the last veryfastf_chi2 result
  alignas(64) std::array<double, Nb_max + kFastRows> abs_x{};  // |x| of the evaluated vector
  std::array<float, Nb_max> x_par{};           // fpar_vfchi2: light fractions of the vector
  std::array<float, Nb_max> AV_base_par{};     // fpar_vfchi2: extinctions of the vector
  // What AV_base_par was made for: the vector's length, the base's size
  // and the vector's AV and YAV (bits). Most steps move a light fraction
  // and keep the extinctions; the array is then kept. Forgotten by
  // calc_rc_terms and at each galaxy, after which the flags of the
  // elements may differ.
  struct {
    bool valid = false;
    int N_par = 0;
    int N_base = 0;
    std::uint32_t AV = 0, YAV = 0;
  } par_extinctions;
  // Filled with the terms: how far a series of a given length can be
  // trusted (fast_chi2_coverage).
  SeriesErrorProfile series_error{};
  ExactChi2Powers exact_powers{};
  // Where the extinction series is expanded: about 0 until a fit reaches
  // extinctions no series about 0 covers, then about extinctions near the
  // chains (see fast_chi2_coverage).
  SeriesCentre centre{};         // asked for; the next calc_rc_terms uses it
  SeriesCentre terms_centre{};   // the one the terms now held were built about
  std::array<float, Nb_max> centre_base{};  // the centre of each element's terms
  std::array<float, Nb_max> AV_series{};    // extinctions less centre_base, of the last full evaluation
  // Per pixel i: exp(rho_i c) for the centre c of each class of elements
  // (unflagged, flagged), and exp(rho_i (c + c')) for each pair of classes
  // (both unflagged, one of each, both flagged).
  std::array<double, 2 * Nl_max> centre_single;  // zero from the state's allocation
  std::array<double, 3 * Nl_max> centre_pair;    // zero from the state's allocation
  // What the terms now held were built from: a rebuild from the same
  // inputs with another series length keeps the terms both lengths share
  // (each term is a sum of its own, the same whatever the length) and forms
  // only the new ones. The inputs are kept as copies, compared bit for bit.
  HeldTermsInputs held{};
  std::array<float, Nl_max> held_w;               // zero from the state's allocation
  std::array<float, Nl_max> held_F;               // zero from the state's allocation
  std::array<float, Nl_max> held_red_term;        // zero from the state's allocation
  std::array<float, Nb_max * Nl_max> held_base;   // [j + N_base i]; zero from the state's allocation
  std::array<int, Nb_max> held_flag;              // zero from the state's allocation
};

}  // namespace korvendal
