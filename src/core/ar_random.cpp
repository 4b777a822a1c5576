// The two linear-congruential generators the game module and the scripts draw from. Their
// sequences are part of game behaviour (a seeded map plays out the same), so the constants and
// the bits taken are fixed. Main thread only: the states are plain globals.
#include "core/ar_math.h"

namespace {

constexpr uint32_t kRandMultiplier = 214013;
constexpr uint32_t kRandIncrement = 2531011;
constexpr float kInv32768 = 3.0517578125e-5f;  // 2^-15: a 15-bit draw into [0, 1)

uint32_t Advance(uint32_t &state) {
  state = state * kRandMultiplier + kRandIncrement;  // modulo 2^32 by unsigned wrap
  return state;
}

}  // namespace

uint32_t sRandSeed = 0;
uint32_t holdrand = 0;

void ms_srand(uint32_t seed) { sRandSeed = seed; }

int ms_rand() { return (int)((Advance(sRandSeed) >> 16) & 0x7FFF); }

float randomf() { return (float)ms_rand() * kInv32768; }

float crandom() { return (float)ms_rand() * kInv32768 * 2.0f - 1.0f; }

void Rand_Init(uint32_t seed) { holdrand = seed; }

float flrand(float min, float max) {
  const uint32_t draw = Advance(holdrand) >> 17;
  return (float)draw * (max - min) * kInv32768 + min;
}

int irand(int min, int max) {
  const uint32_t draw = Advance(holdrand) >> 17;
  // 32-bit unsigned product and shift: ranges wider than 2^17 wrap, as game scripts expect.
  const uint32_t range = (uint32_t)max - (uint32_t)min;
  return (int)((uint32_t)min + ((draw * range) >> 15));
}
