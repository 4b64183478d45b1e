// The kernels of the fast chi-square, each compiled for the three
// instruction sets (see instruction_sets.h): the terms about zero extinction
// and about per-element centres, the extinction factors of a full
// evaluation, and the chi-square sums from a set of factors. Inputs and
// outputs are the packed tables of FastChi2Scratch.
#pragma once

#include "core/limits.h"

namespace korvendal {

// The terms k_first <= k < K of a series of K terms (the others are left
// as they are in the packed tables).
struct RcInputs {
  int K;
  int k_first;
  int N_base;
  int Nl;
  const float* w;
  const float* F;
  const float* B;
  const double* pw;  // beta_i^k, k fastest
  const double* fact;
  double* obs_base;  // packed
  double* base_base; // packed
};

struct CentredRcInputs {
  RcInputs rc;
  const int* flagged;    // 1 for an element under extra extinction, else 0
  const double* single;  // [class][pixel]: exp(rho_i c_class)
  const double* pair;    // [class + class'][pixel]: exp(rho_i (c_class + c_class'))
};

// Most distinct extinctions (and pairs of them) whose factors are formed
// once and spread over the lanes; beyond it every factor is formed on its
// own (fill_cache_each).
constexpr int kMaxClasses = 4;

struct FillInputs {
  int K;
  int N_base;
  double mu;
  const float* AV_base;
  const double* obs_base;   // packed terms
  const double* base_base;  // packed terms
  int n_classes;            // 0: too many distinct extinctions
  const int* cls;           // class of each element
  // Powers (widened) and exponentials of each class and each pair of
  // classes.
  const double (*single_pw)[NRCAV_max];
  const double* single_exp;
  const double (*pair_pw)[kMaxClasses][NRCAV_max];
  const double (*pair_exp)[kMaxClasses];
  double* smat1;
  double* smat2;
};

struct SumInputs {
  int N_base;
  const float* x;
  double* abs_x;
  const double* smat1;
  const double* smat2;
};

struct SumResult {
  double T1;
  double T2;
};

struct FastChi2Kernels {
  void (*rc_terms)(const RcInputs&);
  void (*centred_rc_terms)(const CentredRcInputs&);
  void (*fill_cache)(const FillInputs&);
  SumResult (*sums)(const SumInputs&);
};

// The kernels compiled for instruction set `set`.
FastChi2Kernels fast_chi2_kernels(int set);

// The extinction factors for any number of distinct extinctions, each
// formed on its own (n_classes = 0).
void fill_cache_each(const FillInputs& in);

}  // namespace korvendal
