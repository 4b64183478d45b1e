// The system's single source of randomness: a uniform generator driven by
// the caller's seed variable, unit Gaussian deviates made from it, and
// random population vectors for the starting chains.
//
// The streams are part of the results: the same seed must give the same
// chains and the same fit, so the algorithms, constants, draw order and
// float precision here must not change.
#pragma once

#include <array>

namespace korvendal {

// State carried between calls. It belongs to a fit: the sampler's scratch
// block of the fit state holds one (SamplerScratch::random), and every
// routine that draws takes it by reference together with the seed variable,
// so fits run side by side in threads of one process, each with its own
// state, draw from their own streams. A seed variable at or below 0
// re-initialises the shuffle table (ran2 does that itself); the saved
// Gaussian deviate is dropped by the driver at the start of every galaxy,
// so a galaxy's draws depend on its seed alone. A default-made state is the
// state at program start.
struct RandomState {
  static constexpr int kTableSize = 32;

  std::array<int, kTableSize> iv{};  // shuffle table of ran2
  int iy = 0;                        // last output of the shuffle
  int idum2 = 123456789;             // state of the second congruential generator
  float gset = 0.0f;                 // deviate kept by gasdev for its next call
  int iset = 0;                      // 1 = gset holds a deviate not yet returned
};

// Uniform deviate in (0, 0.99999988]: two combined congruential generators
// with a 32-entry shuffle. `idum` is advanced in place; a value at or below 0
// seeds the generator from it (0 seeds like -1).
float ran2(RandomState& s, int& idum);

// Unit normal deviate by the polar Box-Muller method. Deviates come in pairs
// from two uniforms; the second of a pair is kept and returned by the next
// call on the same state, whichever seed variable that call passes.
float gasdev(RandomState& s, int& idum);

}  // namespace korvendal
