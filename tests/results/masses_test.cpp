/*
 * Checks how convertlight2mass turns light fractions into a total flux, total initial and current
 * masses, and mass fractions per element. ThreeElements holds the inputs and works out the
 * expected values in a chain: flux, then initial mass, then current mass. The tests hand its
 * arrays to the function and compare the outputs with that chain. They cover ordinary elements,
 * both power law options, a negative fraction and an empty base.
 */
#include "results/masses.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvendal {
namespace {

// Three elements with distinct extinctions, light-to-mass ratios and
// surviving fractions; the expected values are the definitions evaluated in
// double precision.
struct ThreeElements {
  float x[3] = {0.5f, 0.3f, 0.2f};
  float AV_base[3] = {0.0f, 0.5f, 0.8f};
  float q_norm = 1.25f;
  float fobs_norm = 2.0f;
  float LtoM_base[3] = {1.0f, 2.0f, 4.0f};
  float Mstars[3] = {0.5f, 1.0f, 0.8f};

  // For the second element the extinction factor is 10^(0.4 * 0.5 * 1.25), about 1.778, so its
  // flux is 1.778 * 2 * 0.3, about 1.067. Dividing by its light-to-mass ratio 2 gives an initial
  // mass of about 0.533.
  double flux(int j) const { return std::pow(10.0, 0.4 * AV_base[j] * q_norm) * fobs_norm * x[j]; }
  double initial(int j) const { return flux(j) / LtoM_base[j]; }
  double current(int j) const { return initial(j) * Mstars[j]; }
};

TEST(Convertlight2mass, TotalsAndFractionsFollowTheDereddenedFluxes) {
  ThreeElements b;
  float Flux_tot, Mini_tot, Mcor_tot, Mini_j[3], Mcor_j[3];
  convertlight2mass(3, b.x, b.AV_base, b.q_norm, b.fobs_norm, b.LtoM_base, 0, b.Mstars, Flux_tot, Mini_tot,
                    Mcor_tot, Mini_j, Mcor_j);
  // An element without extinction contributes exactly fobs_norm * x_j.
  EXPECT_FLOAT_EQ(b.flux(0), 1.0);
  EXPECT_NEAR(Flux_tot, b.flux(0) + b.flux(1) + b.flux(2), 1e-5);
  const double mini = b.initial(0) + b.initial(1) + b.initial(2);
  const double mcor = b.current(0) + b.current(1) + b.current(2);
  EXPECT_NEAR(Mini_tot, mini, 1e-5);
  EXPECT_NEAR(Mcor_tot, mcor, 1e-5);
  for (int j = 0; j < 3; ++j) {
    EXPECT_NEAR(Mini_j[j], b.initial(j) / mini, 1e-6) << j;
    EXPECT_NEAR(Mcor_j[j], b.current(j) / mcor, 1e-6) << j;
  }
}

TEST(Convertlight2mass, BuiltInPowerLawHasFluxButNoMass) {
  ThreeElements b;
  float Flux_tot, Mini_tot, Mcor_tot, Mini_j[3], Mcor_j[3];
  convertlight2mass(3, b.x, b.AV_base, b.q_norm, b.fobs_norm, b.LtoM_base, 1, b.Mstars, Flux_tot, Mini_tot,
                    Mcor_tot, Mini_j, Mcor_j);
  EXPECT_NEAR(Flux_tot, b.flux(0) + b.flux(1) + b.flux(2), 1e-5);
  // The third element counts in the flux total but not in the masses, so the fractions are shares
  // of the first two only and these must add up to 1.
  EXPECT_NEAR(Mini_tot, b.initial(0) + b.initial(1), 1e-5);
  EXPECT_NEAR(Mcor_tot, b.current(0) + b.current(1), 1e-5);
  EXPECT_EQ(Mini_j[2], 0.0f);
  EXPECT_EQ(Mcor_j[2], 0.0f);
  EXPECT_NEAR(Mini_j[0] + Mini_j[1], 1.0f, 1e-6);
  EXPECT_NEAR(Mcor_j[0] + Mcor_j[1], 1.0f, 1e-6);

  // The power law with extra extinction (option 2) is an ordinary element.
  convertlight2mass(3, b.x, b.AV_base, b.q_norm, b.fobs_norm, b.LtoM_base, 2, b.Mstars, Flux_tot, Mini_tot,
                    Mcor_tot, Mini_j, Mcor_j);
  EXPECT_NEAR(Mini_tot, b.initial(0) + b.initial(1) + b.initial(2), 1e-5);
  EXPECT_GT(Mcor_j[2], 0.0f);
}

TEST(Convertlight2mass, NegativeFractionsKeepTheirSign) {
  ThreeElements b;
  b.x[1] = -0.3f;
  float Flux_tot, Mini_tot, Mcor_tot, Mini_j[3], Mcor_j[3];
  convertlight2mass(3, b.x, b.AV_base, b.q_norm, b.fobs_norm, b.LtoM_base, 0, b.Mstars, Flux_tot, Mini_tot,
                    Mcor_tot, Mini_j, Mcor_j);
  EXPECT_NEAR(Flux_tot, b.flux(0) + b.flux(1) + b.flux(2), 1e-5);
  // The initial masses 1.0 - 0.533 + 0.251 still total about 0.718, so dividing by the positive
  // total leaves this fraction negative, about -0.743.
  EXPECT_LT(Mini_j[1], 0.0f);
}

TEST(Convertlight2mass, NoElementsGivesZeroTotalsAndLeavesFractionsAlone) {
  // The starting values 9 and 7 tell outputs that are written from those left alone. With a count
  // of zero the null arrays have no element to read.
  float Flux_tot = 9, Mini_tot = 9, Mcor_tot = 9, Mini_j[1] = {7.0f}, Mcor_j[1] = {7.0f};
  convertlight2mass(0, nullptr, nullptr, 1.0f, 1.0f, nullptr, 0, nullptr, Flux_tot, Mini_tot, Mcor_tot, Mini_j,
                    Mcor_j);
  EXPECT_EQ(Flux_tot, 0.0f);
  EXPECT_EQ(Mini_tot, 0.0f);
  EXPECT_EQ(Mcor_tot, 0.0f);
  EXPECT_EQ(Mini_j[0], 7.0f);
  EXPECT_EQ(Mcor_j[0], 7.0f);
}

}  // namespace
}  // namespace korvendal
