// The working state of one galaxy's fit: seventeen records of fixed size,
// one instance for the whole run, refilled per galaxy. Routines receive the
// FitState by reference and read the records by name.
//
// Indexing: C++ indices start at 0. Element j, pixel i and parameter k of
// the documentation (counted from 1) are index j-1, i-1 and k-1 here.
// Two- and three-dimensional tables are flat arrays with their first index
// fastest; use the index helpers so that the layout is written once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <memory>
#include <ostream>
#include <string>

#include "core/bounded_least_squares.h"
#include "core/limits.h"
#include "core/zeroed_storage.h"
#include "model/fast_chi2_scratch.h"
#include "model/instruction_sets.h"

namespace korvendal {

// Offset of (element j, pixel i) in f_base / f_obase: elements of one pixel
// are contiguous.
constexpr int base_index(int j, int i) { return j + Nb_max * i; }

struct ObsRecord {
  int Nl_obs = 0;
  std::array<float, Nl_max> l_obs{};
  std::array<float, Nl_max> f_obs{};
  std::array<float, Nl_max> wei_obs{};
};

struct BaseRecord {
  int N_base = 0;
  std::array<float, Nb_max * Nl_max> f_base{};  // f_base[base_index(j, i)]
};

struct ObaseRecord {
  std::array<float, Nb_max * Nl_max> f_obase{};  // f_obase[base_index(j, i)]
};

struct RedFactorRecord {
  std::array<float, Nl_max> red_term{};
};

struct CalcmassRecord {
  float q_norm = 0.0f;
  std::array<float, Nb_max> LtoM_base{};
  int i_FitPowerLaw = 0;
  float fobs_norm = 0.0f;
};

struct AgeAndMetRecord {
  std::array<float, Nb_max> age_base{};
  std::array<float, Nb_max> Z_base{};
};

struct YavStuffRecord {
  std::array<int, Nb_max> YAV_flag{};
  int N_YAV_components = 0;
};

struct ParlimitsRecord {
  std::array<float, Np_max> par_low{};
  std::array<float, Np_max> par_upp{};
};

struct ZiruvTechnicalParameters {
  float alpha = 0.0f;
  float alpha_base = 0.0f;
  int i_GR_Method = 0;
  float eff_target = 0.0f;
  int i_RescaleEps = 0;
  float fac_RescaleEps = 0.0f;
  int i_AdaptAlpha = 0;
  int i_MoveOneParOnly = 0;
  int i_MoveWorstPar = 0;
  float prob_MoveWorstPar = 0.0f;
  int N_par_GR = 0;
  int i_AdaptEpsAV = 0;
  std::array<int, Np_max> i_HelpParMove2Average{};
  std::array<float, Np_max> prob_HelpParMove2Average{};
};

struct RcAvStuffRecord {
  int NRC_AV = 0;
  int i_RC_Crash_FLAG = 0;
  int NRC_AV_Default = 0;
};

// Precomputed terms of the fast chi-square, in their documented order:
// RC_ObsObs, RC_ObsBase(k, j), RC_BaseBase(k, j, m), RC_MeanRho, with the
// series term k fastest.
struct Rapidchi2Record {
  double RC_ObsObs = 0.0;
  std::array<double, NRCAV_max * Nb_max> RC_ObsBase{};
  std::array<double, NRCAV_max * Nb_max * Nb_max> RC_BaseBase;  // zero from the state's allocation
  double RC_MeanRho = 0.0;

  double& ObsBase(int k, int j) { return RC_ObsBase[k + NRCAV_max * j]; }
  double ObsBase(int k, int j) const { return RC_ObsBase[k + NRCAV_max * j]; }
  double& BaseBase(int k, int j, int m) { return RC_BaseBase[k + NRCAV_max * (j + Nb_max * m)]; }
  double BaseBase(int k, int j, int m) const { return RC_BaseBase[k + NRCAV_max * (j + Nb_max * m)]; }
};

struct GoldensearchAuxRecord {
  float v0_golden = 0.0f;
  float vd_golden = 0.0f;
  int Nl_golden = 0;
  std::array<float, Nl_max> l_golden{};
  std::array<float, Nl_max> f_golden{};
};

struct SspChi2StuffRecord {
  float SSP_x = 0.0f;
  std::array<float, Nl_max> f_SSP{};
};

// Scratch storage of the routines that must not allocate per call, one block
// per module, sized by the limits and kept for the whole run. Each module
// adds the members it needs to its own block.

// model/: broadening, synthesis, chi-square
struct ModelScratch {
  std::array<float, Nl_max> f_syn_slow{};      // slowf_chi2: its model
  std::array<float, Nl_max> f_syn_fk{};        // fk_chi2: its model
  std::array<float, Nl_max> f_syn_unbroad{};   // kcalc_fsyn: model before broadening
  std::array<float, Nl_max> l_unbroad{};       // kcalc_fsyn: wavelengths of that model
  std::array<float, Nb_max> x_par{};           // fpar_slowchi2: light fractions of the vector
  std::array<float, Nb_max> AV_base_par{};     // fpar_slowchi2: extinctions of the vector
  std::array<int, Nb_max> extinction_class{};  // calc_fsyn: which distinct extinction each element has
};

// gausssmooth: where each kernel point of each output pixel reads the input
// (the "geometry"), kept from the last call so that spectra broadened on
// the same grids to the same kinematics share it, and the interpolation
// lines of the spectrum being broadened. The geometry tables are large and
// only partly used, so they are plain heap blocks, allocated once.
inline constexpr int kGeometryCapacity = 64 * Nl_max;  // kernel points x output pixels
inline constexpr int kBroadeningBlock = 64;             // spectra gausssmooth_many broadens side by side

struct BroadeningScratch {
  bool valid = false;
  int N_in = 0;
  int N_out = 0;
  int n_gauss = 0;
  float v0 = 0.0f;
  float vd = 0.0f;
  std::array<float, Nl_max> l_in{};
  std::array<float, Nl_max> l_out{};
  std::array<float, Nl_max> weight{};  // per kernel point (n_gauss <= Nl_max here)
  // Per kernel point and output pixel: the interval read (>= 0) or one of
  // the end cases, and the rest wavelength.
  std::unique_ptr<std::int32_t[]> where{new std::int32_t[kGeometryCapacity]};
  std::unique_ptr<float[]> rest{new float[kGeometryCapacity]};
  // Per input interval k: value = lr slope(k) + offset(k).
  std::array<float, Nl_max> slope{};
  std::array<float, Nl_max> offset{};
  // gausssmooth_many: the interpolation lines of a block of up to
  // kBroadeningBlock spectra, per input interval the slopes of the block
  // side by side, then its offsets (16 floats of slack for the alignment of
  // the rows on 64 bytes).
  std::unique_ptr<float[]> block_lines{new float[2 * kBroadeningBlock * Nl_max + 16]};
};

// model/: the best fractions at fixed extinctions (best_fractions.h): the
// quadratic form of the exact chi-square, its bounds and the solver's
// storage.
inline constexpr int kPixelBlock = 16;  // pixels added to the quadratic form together

struct BestFractionsScratch {
  std::array<double, Nb_max * Nb_max> G;  // G(j, m) at j + Nb_max m, j <= m; zero from the state's allocation
  std::array<double, Nb_max> c{};
  std::array<double, Nb_max> lower{};
  std::array<double, Nb_max> upper{};
  std::array<double, Nb_max> x{};
  std::array<double, Nb_max> column{};         // one pixel's weighted, reddened base values
  std::array<double, kPixelBlock * Nb_max> block_columns{};  // those of a block of pixels
  std::array<double, kPixelBlock> block_wf{};               // and their weighted fluxes
  std::array<double, Nb_max> xd{};             // a vector whose chi-square is asked for
  std::array<int, Nb_max> extinction_class{};  // which distinct extinction each element has
  std::array<float, Nb_max> AV_base{};         // per-element extinctions of an (AV, YAV) call
  std::array<float, 4 * Nl_max> power;         // 10^(red_term A) per pixel and class; zero from the allocation
  // The working-set solve: the elements of the set (ascending), their
  // problem's unknowns, and per element the gradient over the whole base.
  std::array<int, Nb_max> set{};
  std::array<char, Nb_max> in_set{};
  std::array<double, Nb_max> set_x{};
  std::array<double, Nb_max> gradient{};  // (G x - c)_j, then the reduced gradient
  std::array<double, Nb_max> diagonal{};  // G_jj
  std::array<double, Nb_max> linear{};    // c_j
  BoundedLsqWorkspace solver;
};

// The working storage of the folders above this one lives with its owner;
// the state holds it, made once for the run (see make_run_state).
struct PreparedInput;
struct StoredBase;
struct SamplerScratch;
struct ResultsScratch;

struct FitState {
  ObsRecord obs;
  BaseRecord base;
  ObaseRecord obase;
  RedFactorRecord red_factor;
  CalcmassRecord calcmass;
  AgeAndMetRecord age_and_met;
  YavStuffRecord yav_stuff;
  ParlimitsRecord parlimits;
  ZiruvTechnicalParameters ziruv_technicalparameters;
  RcAvStuffRecord rc_av_stuff;
  Rapidchi2Record rapidchi2;
  GoldensearchAuxRecord goldensearch_aux;
  SspChi2StuffRecord ssp_chi2_stuff;
  int n_gauss = 0;
  float scalechi2_factor = 0.0f;       // record scalechi2_factor: fscale_chi2
  int IsThisAnFXKFit = 0;              // record fxk_fits
  // The widest instruction set the model's vector kernels may use (tests,
  // benchmarks and the diagnostic KORVENDAL_MAX_ISA lower it).
  InstructionSetCap instruction_set_cap;

  ModelScratch model_scratch;
  BroadeningScratch broadening_scratch;
  FastChi2Scratch fast_chi2_scratch;
  BestFractionsScratch best_fractions_scratch;
  ZeroedPtr<SamplerScratch> sampler_scratch{nullptr, nullptr};
  ZeroedPtr<PreparedInput> prepared_input{nullptr, nullptr};
  ZeroedPtr<StoredBase> stored_base{nullptr, nullptr};
  ZeroedPtr<ResultsScratch> results_scratch{nullptr, nullptr};

  // The per-galaxy reset done before anything of a galaxy is read.
  void reset_for_galaxy(float fscale_chi2);

  // The state starts all zero. Its storage comes zeroed from the system, and
  // the largest tables, which have no initializer, keep those zeros without
  // being written: pages of them that a fit never uses are never touched.
  static void* operator new(std::size_t size, std::align_val_t alignment);
  static void operator delete(void* p, std::align_val_t alignment);
};

// A state with the shared records and the model's storage, about 60 MB, so
// it lives on the heap; the storage of the other folders is left empty.
// The run's one instance comes from make_run_state, which adds it.
std::unique_ptr<FitState> make_fit_state();

}  // namespace korvendal
