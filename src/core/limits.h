// Limits that size every table of the system. Tables are sized by them once
// at start-up; nothing is allocated per galaxy.
#pragma once

namespace korvendal {

inline constexpr int Nl_max = 14000;    // wavelength pixels of the fit grid
inline constexpr int Nb_max = 300;      // base elements
inline constexpr int Np_max = 303;      // parameters: Nb_max light fractions, AV, YAV, fn
inline constexpr int NRCAV_max = 20;    // terms of the extinction series of the fast chi-square
inline constexpr int Nchains_max = 1000;

}  // namespace korvendal
