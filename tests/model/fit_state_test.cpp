/*
 * Checks the index order of the fit state's flat arrays and that reset_for_galaxy clears
 * per-galaxy data.
 */
#include "model/fit_state.h"

#include <gtest/gtest.h>

#include <memory>

namespace korvendal {
namespace {

TEST(FitState, LayoutsKeepTheFirstIndexFastest) {
  EXPECT_EQ(base_index(1, 0), 1);
  EXPECT_EQ(base_index(0, 1), Nb_max);
  // The record is some 15 MB: on the heap, as in the fit state.
  const auto record = std::make_unique<Rapidchi2Record>();
  Rapidchi2Record& rc = *record;
  rc.BaseBase(2, 3, 4) = 7.0;
  // The offset is k + NRCAV_max * (j + Nb_max * m), here with k = 2, j = 3, m = 4; code that walks
  // the array directly relies on it.
  EXPECT_EQ(rc.RC_BaseBase[2 + NRCAV_max * (3 + Nb_max * 4)], 7.0);
  EXPECT_EQ(sizeof(rc.RC_ObsBase) / sizeof(double), std::size_t{NRCAV_max * Nb_max});
}

TEST(FitState, GalaxyResetClearsWhatTheNextGalaxyMustNotSee) {
  auto st = make_fit_state();
  // Marking the last entries of the large arrays exposes a reset that stops short of their full
  // capacity.
  st->obs.f_obs[Nl_max - 1] = 3.0f;
  st->base.f_base[base_index(Nb_max - 1, Nl_max - 1)] = 2.0f;
  st->calcmass.LtoM_base[5] = 1.0f;
  st->rc_av_stuff.i_RC_Crash_FLAG = 1;
  st->ziruv_technicalparameters.i_HelpParMove2Average[Np_max - 1] = 1;
  st->reset_for_galaxy(1.5f);
  EXPECT_EQ(st->obs.f_obs[Nl_max - 1], 0.0f);
  EXPECT_EQ(st->base.f_base[base_index(Nb_max - 1, Nl_max - 1)], 0.0f);
  EXPECT_EQ(st->calcmass.LtoM_base[5], 0.0f);
  EXPECT_EQ(st->rc_av_stuff.i_RC_Crash_FLAG, 0);
  EXPECT_EQ(st->ziruv_technicalparameters.i_HelpParMove2Average[Np_max - 1], 0);
  EXPECT_EQ(st->scalechi2_factor, 1.5f);
}

}  // namespace
}  // namespace korvendal
