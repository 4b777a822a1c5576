// Vector, angle, bounds, plane, axis, quaternion and random-number maths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/ar_math.h"

namespace {

// Checks the maths library against hand-worked tables, against identities such as a round trip or
// a product with an inverse, and against slow reference loops written here. Three small helpers
// compare vectors, axes and angles within a tolerance; where a result has to match bit for bit,
// the tests use memcmp instead, which also tells 0 from -0. The random generators keep global
// state, so a test that draws from them seeds first and then depends on the order of its draws.
// The tolerance below suits unit-sized values after a few float operations; larger values or
// longer chains pass their own.
constexpr float kTol = 1e-5f;

// Takes the expected vector first. A tolerance of 0 asks for equal values but still lets 0 match
// -0, and a NaN in either vector fails. The checks are non-fatal, so all three components get
// reported.
void ExpectVec3Near(const float *expected, const float *actual, float tol) {
  EXPECT_NEAR(expected[0], actual[0], tol);
  EXPECT_NEAR(expected[1], actual[1], tol);
  EXPECT_NEAR(expected[2], actual[2], tol);
}

// Compares three rows; the trace adds the row number to a failure, which the component check alone
// would not show.
void ExpectAxisNear(const vec3_t a[3], const vec3_t b[3], float tol) {
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ExpectVec3Near(a[i], b[i], tol);
  }
}

// Takes plain pointers so that it also accepts the first three floats of a plane or of a table
// entry.
float Dot(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Angle difference brought to (-180, 180] in double precision, for comparisons.
double WrapDiff(double a, double b) {
  // fmod keeps the sign of its first argument and stays inside (-360, 360), so a single correction
  // is enough. For a = -170 and b = 170 it gives -340, and adding 360 makes 20. A difference of
  // exactly -180 becomes 180.
  double d = fmod(a - b, 360.0);
  if (d > 180.0) d -= 360.0;
  if (d <= -180.0) d += 360.0;
  return d;
}

// ---- directions and angles ----

TEST(MathAngles, DirectionToAnglesTable) {
  struct Case {
    vec3_t dir;
    vec3_t angles;
  };
  // Angles are pitch, yaw, roll in degrees, with pitch positive downwards: {1, 0, -1} gives 45,
  // and its mirror {1, 0, 1} gives 360 - 45 = 315 rather than -45. The zero vector has no
  // direction and is expected to answer like straight down, pitch 90.
  const Case cases[] = {
      {{0, 0, 1}, {270, 0, 0}},  {{0, 0, -1}, {90, 0, 0}},  {{-1, 0, 0}, {0, 180, 0}},
      {{1, 0, 1}, {315, 0, 0}},  {{1, 0, -1}, {45, 0, 0}},  {{0, 1, 0}, {0, 90, 0}},
      {{0, -1, 0}, {0, 270, 0}}, {{1, 1, 0}, {0, 45, 0}},   {{0, 0, 0}, {90, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.dir[0] << " " << c.dir[1] << " " << c.dir[2]);
    // The outputs start at -1 so that a component left unwritten, such as roll, fails against the
    // expected 0.
    vec3_t a = {-1, -1, -1};
    vec3_t b = {-1, -1, -1};
    vectoangles(c.dir, a);
    Math_VectorToAngles(c.dir, b);
    ExpectVec3Near(c.angles, a, 1e-4f);
    // The two functions must agree to the last bit, not merely both lie near the table's value.
    EXPECT_EQ(0, memcmp(a, b, sizeof(a)));
    EXPECT_NEAR(c.angles[1], vectoyaw(c.dir), 1e-4f);
    EXPECT_NEAR(c.angles[0], vectopitch(c.dir), 1e-4f);
  }
}

// The signed forms give straight up as -90 where vectopitch gives 270. A vertical direction has no
// yaw of its own, and both yaw functions must then answer exactly 0.
TEST(MathAngles, SignedYawAndPitchRanges) {
  const vec3_t down = {0, 0, -1};
  const vec3_t up = {0, 0, 2};
  const vec3_t back = {-1, 0, 0};
  const vec3_t right = {0, -1, 0};
  const vec3_t upForward = {1, 0, 1};
  EXPECT_EQ(-90.0f, vectosignedpitch(up));
  EXPECT_EQ(90.0f, vectosignedpitch(down));
  EXPECT_NEAR(-45.0f, vectosignedpitch(upForward), 1e-4f);
  EXPECT_NEAR(180.0f, vectosignedyaw(back), 1e-4f);
  EXPECT_NEAR(-90.0f, vectosignedyaw(right), 1e-4f);
  EXPECT_EQ(0.0f, vectosignedyaw(up));
  EXPECT_EQ(0.0f, vectoyaw(down));
  EXPECT_EQ(270.0f, vectopitch(up));
}

TEST(MathAngles, AngleVectorsRoundTripAndHandedness) {
  // Pitch stops at 80 degrees either way because at 90 the forward vector is vertical and the yaw
  // could not be read back from it.
  for (float pitch = -80; pitch <= 80; pitch += 20) {
    for (float yaw = -170; yaw < 360; yaw += 35) {
      for (float roll : {0.0f, 30.0f, -75.0f}) {
        SCOPED_TRACE(testing::Message() << pitch << " " << yaw << " " << roll);
        const vec3_t angles = {pitch, yaw, roll};
        vec3_t f, r, u, f2, r2, u2;
        AngleVectors(angles, f, r, u);
        Math_AnglesToVectors(angles, f2, r2, u2);
        ExpectVec3Near(f, f2, 1e-6f);
        ExpectVec3Near(r, r2, 1e-6f);
        ExpectVec3Near(u, u2, 1e-6f);

        vec3_t back;
        // The forward vector carries no roll, so just pitch and yaw are compared. WrapDiff is
        // needed because pitch comes back unsigned: -80 returns as 280, and the difference of 360
        // counts as 0.
        vectoangles(f, back);
        EXPECT_NEAR(0.0, WrapDiff(back[0], pitch), 1e-3);
        EXPECT_NEAR(0.0, WrapDiff(back[1], yaw), 1e-3);

        // An orthonormal right-handed frame: right x forward = up.
        EXPECT_NEAR(0.0f, Dot(f, r), kTol);
        EXPECT_NEAR(0.0f, Dot(f, u), kTol);
        EXPECT_NEAR(1.0f, VectorLength(r), kTol);
        vec3_t cross;
        // At zero angles right is (0, -1, 0) and forward (1, 0, 0), and their cross product is (0,
        // 0, 1). Swapping the operands would give down.
        Vec3Cross(r, f, cross);
        ExpectVec3Near(u, cross, kTol);
      }
    }
  }
  // Optional outputs, and a positive roll raises the left side (right points down).
  const vec3_t rolled = {0, 0, 30};
  vec3_t right;
  // Null pointers stand for the vectors the caller does not want.
  AngleVectors(rolled, nullptr, right, nullptr);
  EXPECT_LT(right[2], 0.0f);
}

// The vectors, and the axes, are those of the library's sine and cosine of every angle, to the bit,
// whichever vectors are asked for: zeros of either sign (which skip the library), angles beside zero,
// denormals, whole turns, huge values, infinities, NaNs (any NaN for a NaN) and random angles.
TEST(MathAngles, AngleVectorsAndAxesAreTheBitsOfTheLibrarysSinesAndCosines) {
  std::vector<float> values = {0.0f, -0.0f, 1e-45f, -1e-45f, 1e-40f, 1e-30f, 90.0f, -90.0f, 180.0f, 360.0f,
                               -360.0f, 720.0f, 1e30f, -1e30f, INFINITY, -INFINITY, NAN, -NAN, 0.5f, 45.0f};
  std::mt19937 rng(41);
  for (int i = 0; i < 30000; ++i) {
    const uint32_t bits = static_cast<uint32_t>(rng());
    float f;
    memcpy(&f, &bits, sizeof(f));
    values.push_back(f);
    values.push_back(std::uniform_real_distribution<float>(-720.0f, 720.0f)(rng));
    values.push_back(rng() % 2 ? 0.0f : -0.0f);
  }
  // A NaN's sign is the compiler's choice of how to negate a product, here and in the library.
  auto same = [](const float *a, const float *b) {
    for (int k = 0; k < 3; ++k) {
      if (!(std::isnan(a[k]) && std::isnan(b[k])) && memcmp(&a[k], &b[k], sizeof(float)) != 0) return false;
    }
    return true;
  };
  for (size_t i = 0; i + 2 < values.size(); ++i) {
    const vec3_t angles = {values[i], values[(i * 7 + 1) % values.size()], values[(i * 13 + 2) % values.size()]};
    const float p = angles[0] * 0.017453292f;
    const float y = angles[1] * 0.017453292f;
    const float r = angles[2] * 0.017453292f;
    const float sp = sinf(p), cp = cosf(p), sy = sinf(y), cy = cosf(y), sr = sinf(r), cr = cosf(r);
    const vec3_t wantF = {cp * cy, cp * sy, -sp};
    const vec3_t wantR = {-sr * sp * cy + cr * sy, -sr * sp * sy - cr * cy, -sr * cp};
    const vec3_t wantU = {cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp};
    const vec3_t wantAxis[3] = {{cp * cy, cp * sy, -sp},
                                {sr * sp * cy - cr * sy, sr * sp * sy + cr * cy, sr * cp},
                                {cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp}};
    vec3_t axis[3];
    AnglesToAxis(angles, axis);
    for (int k = 0; k < 3; ++k) {
      ASSERT_TRUE(same(axis[k], wantAxis[k])) << k << ": " << angles[0] << " " << angles[1] << " " << angles[2];
    }
    for (int asked = 1; asked < 8; ++asked) {
      vec3_t f = {7, 7, 7}, rt = {7, 7, 7}, u = {7, 7, 7};
      AngleVectors(angles, asked & 1 ? f : nullptr, asked & 2 ? rt : nullptr, asked & 4 ? u : nullptr);
      ASSERT_TRUE(!(asked & 1) || same(f, wantF)) << angles[0] << " " << angles[1] << " " << angles[2];
      ASSERT_TRUE(!(asked & 2) || same(rt, wantR)) << angles[0] << " " << angles[1] << " " << angles[2];
      ASSERT_TRUE(!(asked & 4) || same(u, wantU)) << angles[0] << " " << angles[1] << " " << angles[2];
    }
  }
}

TEST(MathAngles, WrappingTable) {
  struct Case {
    float in;
    float to360;
    float to180;
  };
  // The ranges are [0, 360) and (-180, 180], so -180 becomes 180. For -1e-6 the plain sum 360 -
  // 1e-6 rounds to 360 in float, which is outside the range, so 0 is expected. At 1e30
  // neighbouring floats lie far more than a turn apart, and the answer is again 0.
  const Case cases[] = {
      {-90, 270, -90},    {0, 0, 0},        {360, 0, 0},      {540, 180, 180},
      {180, 180, 180},    {-180, 180, 180}, {190, 190, -170}, {-1e-6f, 0, 0},
      {720.5f, 0.5f, 0.5f}, {1e30f, 0, 0},  {-1e30f, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_NEAR(c.to360, AngleNormalize360(c.in), 1e-4f);
    EXPECT_NEAR(c.to180, AngleNormalize180(c.in), 1e-4f);
  }
  // The plain difference 10 - 350 = -340 is brought to the short way round, 20; swapping the
  // arguments flips the sign.
  EXPECT_NEAR(20.0f, AngleDelta(10, 350), 1e-4f);
  EXPECT_NEAR(-20.0f, AngleDelta(350, 10), 1e-4f);
  // An infinite angle gives 0, while NaN passes through.
  EXPECT_EQ(0.0f, AngleNormalize360(INFINITY));
  EXPECT_TRUE(std::isnan(AngleNormalize360(NAN)));

  const vec3_t a = {10, 350, -170};
  const vec3_t b = {350, 10, 170};
  vec3_t d;
  AnglesSubtract(a, b, d);
  const vec3_t want = {20, -20, 20};
  ExpectVec3Near(want, d, 1e-4f);
}

TEST(MathAngles, WrappingStaysInRangeAndKeepsTheAngle) {
  // The range checks have no tolerance, because a result of exactly 360 or -180 would break the
  // half-open ranges. The angle itself may be off by 0.02: near 100000 floats are already about
  // 0.008 apart.
  for (float a = -100000.0f; a < 100000.0f; a += 77.7f) {
    const float w360 = AngleNormalize360(a);
    const float w180 = AngleNormalize180(a);
    ASSERT_GE(w360, 0.0f) << a;
    ASSERT_LT(w360, 360.0f) << a;
    ASSERT_GT(w180, -180.0f) << a;
    ASSERT_LE(w180, 180.0f) << a;
    ASSERT_NEAR(0.0, WrapDiff(w360, a), 0.02) << a;
  }
}

TEST(MathAngles, SnapAnglesOnlyNearTheirIntegerPart) {
  // A component snaps when it lies within about 0.001 of its truncated value. 10.0005 is 0.0005
  // from 10 and snaps; -2.0005 truncates towards zero to -2 and snaps too.
  vec3_t a = {10.0005f, 9.9995f, -2.0005f};
  SnapAngles(a);
  EXPECT_EQ(10.0f, a[0]);
  EXPECT_EQ(9.9995f, a[1]);  // truncation gives 9, too far away
  EXPECT_EQ(-2.0f, a[2]);
  // These lie 0.01, 0.5 and 0.2 from their integer parts, so no bit of the vector may change.
  vec3_t far = {10.01f, 0.5f, -3.2f};
  const vec3_t before = {far[0], far[1], far[2]};
  SnapAngles(far);
  EXPECT_EQ(0, memcmp(before, far, sizeof(far)));
  // Against the plain truncf form, bit for bit, on angles near and far from whole numbers, of
  // both signs, at -0 and past 2^23, where a float has no fraction left.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int i = 0; i < 30000; ++i) {
    // The three scales take turns: ordinary angles up to 400, values up to 2e7 that pass 2^23, and
    // tiny ones around zero.
    const float scale = i % 3 == 0 ? 400.0f : i % 3 == 1 ? 2e7f : 1e-3f;
    const float whole = std::round(unit(rng) * scale);
    // The first component lies within 0.002 of a whole number, on both sides of the 0.001 limit;
    // the second is arbitrary; the third is whole, or -0 on every fifth round.
    vec3_t v = {whole + unit(rng) * 0.002f, unit(rng) * scale, i % 5 ? whole : -0.0f};
    vec3_t want = {v[0], v[1], v[2]};
    for (float &c : want) {
      // The nudge turns -0 into 2^-30, which truncates to +0, so -0 comes out as +0. The memcmp
      // below would notice if SnapAngles kept the sign.
      const float t = truncf(c + 0x1p-30f);  // the nudge of SnapAngles
      if ((c - t) * (c - t) < 1.0000001e-6f) c = t;
    }
    SnapAngles(v);
    ASSERT_EQ(0, memcmp(want, v, sizeof(v))) << i;
  }
}

TEST(MathAngles, TrackersTable) {
  // The four trackers share one signature, so a function pointer lets a single table drive them
  // all.
  struct Case {
    float (*fn)(float, float, float, float);
    float target, current, rate, time, want;
  };
  // DiffTrack moves by difference * rate * time: 10 * 2 * 0.25 = 5, while 10 * 2 * 1 = 20 would
  // overshoot and ends on the target. LinearTrack moves by rate * time whatever the distance. The
  // angle forms first take the short way round: from 170 to -170 is +20, a step of 15 reaches 185,
  // and that wraps to -175.
  const Case cases[] = {
      {DiffTrack, 10, 0, 2, 1, 10},         // overshoot: the target
      {DiffTrack, 10, 0, 2, 0.25f, 5},      // proportional step
      {DiffTrack, 10, 9.9995f, 1, 0.1f, 10},  // within reach
      {DiffTrack, -10, 0, 1, 0.5f, -5},
      {LinearTrack, 10, 0, 4, 1, 4},
      {LinearTrack, -10, 0, 4, 1, -4},
      {LinearTrack, 10, 0, 20, 1, 10},       // step past the target
      {LinearTrack, 10, 9.9995f, 0, 1, 10},
      {DiffTrackAngle, 350, 10, 1, 0.5f, 0},       // the short way round through 0
      {DiffTrackAngle, 10, 350, 1, 0.5f, 0},
      {LinearTrackAngle, 170, -170, 5, 1, -175},   // across 180, result wrapped
      {LinearTrackAngle, -170, 170, 15, 1, -175},
      {LinearTrackAngle, 725, 0, 1, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.target << " " << c.current << " " << c.rate << " "
                                    << c.time);
    EXPECT_NEAR(c.want, c.fn(c.target, c.current, c.rate, c.time), 1e-4f);
  }
}

TEST(MathAngles, AngleTrackersEndOnAbsurdTargets) {
  // Whole-turn unwrapping must not spin on values where subtracting 360 changes nothing.
  const float r1 = DiffTrackAngle(1e20f, 0, 1, 1);
  // For targets this large the exact angle means little; what must hold is that the call returns
  // and that its result lies in (-180, 180].
  EXPECT_GT(r1, -180.0f);
  EXPECT_LE(r1, 180.0f);
  const float r2 = LinearTrackAngle(-3e9f, 10, 1, 1);
  EXPECT_GT(r2, -180.0f);
  EXPECT_LE(r2, 180.0f);
  // An infinite target has no remainder by 360, so the result is NaN rather than a made-up angle.
  EXPECT_TRUE(std::isnan(DiffTrackAngle(INFINITY, 0, 1, 1)));
  // Within the ordinary range the result is unchanged by the reduction.
  EXPECT_NEAR(-5.0f, DiffTrackAngle(360.0f * 70 - 10, 0, 1, 0.5f), 1e-2f);
}

TEST(MathAngles, YawHelpers) {
  vec3_t f, r;
  // Facing +y, the right-hand side is +x.
  YawVectors(90, f, r);
  const vec3_t wantF = {0, 1, 0}, wantR = {1, 0, 0};
  ExpectVec3Near(wantF, f, kTol);
  ExpectVec3Near(wantR, r, kTol);
  vec2_t f2;
  // The right vector is optional here as well.
  YawVectors2D(180, f2, nullptr);
  EXPECT_NEAR(-1.0f, f2[0], kTol);
  EXPECT_NEAR(0.0f, f2[1], kTol);

  vec3_t v = {1, 0, 7};
  // Turns x and y by 90 degrees in place and leaves the height of 7 alone.
  VectorAngleMultiply(v, 90);
  const vec3_t wantV = {0, 1, 7};
  ExpectVec3Near(wantV, v, kTol);

  const vec3_t flat = {0, 0, 1};
  const vec3_t wall = {1, 0, 0};
  const float s = 0.70710678f;
  const vec3_t slope = {-s, 0, s};  // ground rising towards +x
  // On level ground the pitch is 0 whatever the yaw; 37 is an arbitrary one.
  EXPECT_NEAR(0.0f, PitchForYawOnNormal(37, flat), kTol);
  // A vertical wall has a normal without a z part, so there is no slope to divide by; the fixed
  // answer is 270, straight up.
  EXPECT_EQ(270.0f, PitchForYawOnNormal(0, wall));
  EXPECT_NEAR(-45.0f, PitchForYawOnNormal(0, slope), 1e-3f);   // uphill looks up
  EXPECT_NEAR(45.0f, PitchForYawOnNormal(180, slope), 1e-3f);  // downhill looks down

  const vec3_t level = {0, 0, 0};
  vec3_t onSlope;
  // The level forward (1, 0, 0), flattened onto the slope's plane, is (0.5, 0, 0.5), which rises
  // at 45 degrees. The pitch comes back unsigned as 315, unlike the -45 from PitchForYawOnNormal.
  NearestPitchAndYawOnPlane(level, slope, onSlope);
  const vec3_t wantSlope = {315, 0, 0};
  ExpectVec3Near(wantSlope, onSlope, 1e-3f);
}

TEST(MathAngles, AddLeanToPosition) {
  vec3_t p = {1, 2, 3};
  // The arguments after the point are yaw, lean fraction, roll and distance. With a lean of 0 the
  // point must keep its exact bits, even though roll and distance are not zero.
  AddLeanToPosition(p, 0, 0, 10, 100);
  const vec3_t same = {1, 2, 3};
  EXPECT_EQ(0, memcmp(same, p, sizeof(p)));

  // Full lean to the right at yaw 0 without roll: 10 units along -y.
  AddLeanToPosition(p, 0, 1, 0, 10);
  const vec3_t full = {1, -8, 3};
  ExpectVec3Near(full, p, kTol);

  // Half lean eases to 0.75.
  vec3_t q = {0, 0, 0};
  // At yaw 90 right is +x, and 0.75 of the distance 8 is 6.
  AddLeanToPosition(q, 90, 0.5f, 0, 8);
  const vec3_t half = {6, 0, 0};
  ExpectVec3Near(half, q, kTol);
  // With roll the head swings on an arc: sideways by cos, down by sin, either way.
  vec3_t l = {0, 0, 0}, r = {0, 0, 0};
  AddLeanToPosition(l, 0, -1, 20, 10);
  AddLeanToPosition(r, 0, 1, 20, 10);
  // The factor 0.017453292 turns degrees into radians. With distance 10 and roll 20 the sideways
  // part is about 9.40 and the drop about 3.42. The sideways part changes sign with the lean, the
  // drop does not.
  const float c20 = cosf(20 * 0.017453292f) * 10, s20 = sinf(20 * 0.017453292f) * 10;
  const vec3_t wantL = {0, c20, -s20}, wantR = {0, -c20, -s20};
  ExpectVec3Near(wantL, l, kTol);
  ExpectVec3Near(wantR, r, kTol);
}

// The encoding as a loop over the table: the first direction whose dot product beats every one
// before it, from 0.
int DirToByteByLoop(const float *dir) {
  int best = 0;
  // Starting from 0 with a strict comparison settles the odd inputs: the zero vector never beats 0
  // and keeps index 0, comparisons with NaN are false, and a later entry with an equal dot product
  // does not replace an earlier one.
  float bestDot = 0.0f;
  for (int i = 0; i < NUMVERTEXNORMALS; ++i) {
    const float d = dir[0] * bytedirs[i][0] + dir[1] * bytedirs[i][1] + dir[2] * bytedirs[i][2];
    if (d > bestDot) {
      bestDot = d;
      best = i;
    }
  }
  return best;
}

TEST(MathAngles, ByteDirectionsOfRandomVectorsAreTheFirstBestOfTheTable) {
  // Components that are often 0, +-1 or a table entry's own make equal dot products for
  // directions mirrored in an axis: the first of them must win.
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> any(-2.0f, 2.0f);
  // Kinds 3 to 5 fall to the default below, so about half of the components are plain random
  // values and the rest are special ones.
  std::uniform_int_distribution<int> kind(0, 5), entry(0, NUMVERTEXNORMALS - 1);
  const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, NAN, INFINITY};
  for (int n = 0; n < 200000; ++n) {
    float dir[3];
    for (int k = 0; k < 3; ++k) {
      switch (kind(rng)) {
        case 0: dir[k] = 0.0f; break;
        case 1: dir[k] = bytedirs[entry(rng)][k]; break;
        // A negated table component mirrors a direction in an axis, which is what makes ties. On
        // every 97th vector the value comes from the specials instead, among them -0, NaN and
        // infinity; the loop's answer is the expected one for those too.
        case 2: dir[k] = n % 97 == 0 ? specials[entry(rng) % 6] : -bytedirs[entry(rng)][k]; break;
        default: dir[k] = any(rng); break;
      }
    }
    ASSERT_EQ(DirToByteByLoop(dir), DirToByte(dir)) << dir[0] << " " << dir[1] << " " << dir[2];
  }
}

TEST(MathAngles, ByteDirectionsBetweenEntriesAndOnTheEdgesOfTheSpheresPartsAreTheFirstBestOfTheTable) {
  // The encoder looks at a few entries for each part of the sphere (a cell of a grid on each cube
  // face): directions halfway between neighbouring entries, where the best changes, and on the
  // faces' and the cells' edges, at lengths from the tiny to the huge.
  std::mt19937 rng(64);
  std::uniform_real_distribution<float> jitter(-1e-4f, 1e-4f), unit(-1.0f, 1.0f);
  // Scaling a vector should not change which entry fits best, but it does move the float products
  // between tiny and huge values. The reference loop runs on the scaled vector as well, so both
  // sides see the same rounding.
  const float lengths[] = {1.0f, 3.5f, 1e-12f, 2e-15f, 1e12f, 2e15f, 0.001f};
  // A failed ASSERT returns from this lambda alone: it ends the lengths for one direction, and the
  // loops that call it carry on.
  auto check = [&](const float *v) {
    for (const float length : lengths) {
      const float dir[3] = {v[0] * length, v[1] * length, v[2] * length};
      ASSERT_EQ(DirToByteByLoop(dir), DirToByte(dir)) << dir[0] << " " << dir[1] << " " << dir[2];
    }
  };
  for (int a = 0; a < NUMVERTEXNORMALS; ++a) {
    for (int b = 0; b < NUMVERTEXNORMALS; ++b) {
      const float dot = bytedirs[a][0] * bytedirs[b][0] + bytedirs[a][1] * bytedirs[b][1] + bytedirs[a][2] * bytedirs[b][2];
      // Keeps pairs of entries less than about 37 degrees apart. Between entries further apart
      // some other entry would be the best, so their midpoint would test no boundary.
      if (a == b || dot < 0.8f) continue;
      // The sum points halfway between the two entries; it is left unnormalised, since the length
      // does not matter to the encoder.
      float mid[3] = {bytedirs[a][0] + bytedirs[b][0], bytedirs[a][1] + bytedirs[b][1], bytedirs[a][2] + bytedirs[b][2]};
      check(mid);
      for (int n = 0; n < 4; ++n) {
        // The jitter adds up over the four rounds, so the point wanders off the boundary step by
        // step instead of being redrawn around it.
        for (float &c : mid) c += jitter(rng);
        check(mid);
      }
    }
  }
  // Edges of faces (two largest components equal) and of the cells (a component a whole sixth of the
  // largest, the grid's lines), a little inside and outside.
  const float lines[] = {-1.0f, -2.0f / 3.0f, -1.0f / 3.0f, 0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};
  for (int n = 0; n < 20000; ++n) {
    float v[3];
    const int axis = n % 3;
    // The chosen axis gets the largest component, 1 or -1, which picks the cube face. The sign
    // changes every 8 rounds and the axis every round, so all six faces come up.
    v[axis] = n & 8 ? -1.0f : 1.0f;
    for (int k = 1; k < 3; ++k) {
      const float line = lines[rng() % 7];
      // Two times in three the component sits on a grid line, and half of those are moved off it
      // by at most 1e-6. The remaining third falls anywhere on the face.
      v[(axis + k) % 3] = rng() % 3 ? line + (rng() % 2 ? jitter(rng) * 0.01f : 0.0f) : unit(rng);
    }
    check(v);
  }
}

TEST(MathAngles, ByteDirections) {
  const vec3_t up = {0, 0, 1};
  const vec3_t zero = {0, 0, 0};
  EXPECT_EQ(5, DirToByte(up));
  // A zero vector and a null pointer both encode to 0, which is also the index of a real entry, so
  // a caller cannot tell them from that direction.
  EXPECT_EQ(0, DirToByte(zero));
  EXPECT_EQ(0, DirToByte(nullptr));
  const vec3_t west = {-3, 0, 0};  // length does not matter
  EXPECT_EQ(143, DirToByte(west));
  // Every table entry is a unit vector that encodes to its own index.
  for (int i = 0; i < NUMVERTEXNORMALS; ++i) {
    vec3_t d;
    ByteToDir(i, d);
    ASSERT_NEAR(1.0f, VectorLength(d), 2e-6f) << i;
    ASSERT_EQ(i, DirToByte(d)) << i;
  }
  // Filled with 9 so that the zero vector has to be written. Indexes just past the table and below
  // it must both give zero instead of reading outside the array.
  vec3_t out = {9, 9, 9};
  ByteToDir(162, out);
  EXPECT_EQ(0, memcmp(zero, out, sizeof(out)));
  out[0] = 9;
  ByteToDir(-1, out);
  EXPECT_EQ(0, memcmp(zero, out, sizeof(out)));
}

// ---- vectors ----

TEST(MathVectors, NormalisationTable) {
  // Normalising a zero vector returns length 0 and leaves zeros; dividing by the length would have
  // left NaN, which the comparison with 0 catches.
  vec3_t zero = {0, 0, 0};
  EXPECT_EQ(0.0f, Vec3Normalize(zero));
  EXPECT_EQ(0.0f, zero[0] + zero[1] + zero[2]);

  const vec2_t v2 = {3, 4};
  vec2_t o2;
  EXPECT_EQ(5.0f, Vec2NormalizeTo(v2, o2));
  EXPECT_EQ(0.6f, o2[0]);
  EXPECT_EQ(0.8f, o2[1]);
  vec2_t z2 = {0, 0}, oz2 = {9, 9};
  EXPECT_EQ(0.0f, Vec2NormalizeTo(z2, oz2));
  EXPECT_EQ(0.0f, oz2[0]);
  vec2_t n2 = {0, -2};
  EXPECT_EQ(2.0f, Vec2Normalize(n2));
  EXPECT_EQ(-1.0f, n2[1]);

  // 4 + 9 + 36 = 49, so the length is exactly 7 and can be compared without a tolerance.
  const vec3_t v3 = {2, 3, 6};
  vec3_t o3, o3b;
  EXPECT_EQ(7.0f, Vec3NormalizeTo(v3, o3));
  EXPECT_EQ(7.0f, VectorNormalize2(v3, o3b));
  const vec3_t want3 = {2 / 7.0f, 3 / 7.0f, 6 / 7.0f};
  ExpectVec3Near(want3, o3, 1e-7f);
  ExpectVec3Near(want3, o3b, 1e-7f);
  vec3_t oz3 = {9, 9, 9};
  EXPECT_EQ(0.0f, Vec3NormalizeTo(zero, oz3));
  EXPECT_EQ(0.0f, oz3[0] + oz3[1] + oz3[2]);
  oz3[0] = 9;
  EXPECT_EQ(0.0f, VectorNormalize2(zero, oz3));
  EXPECT_EQ(0.0f, oz3[0]);

  vec4_t v4 = {1, 1, 1, 1};
  EXPECT_EQ(2.0f, Vec4Normalize(v4));
  EXPECT_EQ(0.5f, v4[3]);
  EXPECT_TRUE(Vec4IsNormalized(v4));
  // The accepted error in length ends somewhere between 0.0009 and 0.0011, and these two vectors
  // lie on either side of it.
  const vec3_t almost = {1.0009f, 0, 0}, off = {1.0011f, 0, 0};
  EXPECT_TRUE(Vec3IsNormalized(almost));
  EXPECT_FALSE(Vec3IsNormalized(off));
}

TEST(MathVectors, DistancesAndComparisons) {
  // The differences are 3, 4 and 12: 9 + 16 + 144 = 169, whose root is 13. Without z it is 25 and
  // 5.
  const vec3_t a = {1, 2, 3}, b = {4, 6, 15};
  EXPECT_EQ(13.0f, Distance(a, b));
  EXPECT_EQ(13.0f, VectorDistance(b, a));
  EXPECT_EQ(169.0f, Vec3DistanceSq(a, b));
  EXPECT_EQ(5.0f, Vec2Distance(a, b));  // z ignored
  EXPECT_EQ(25.0f, Vec2DistanceSq(a, b));
  const vec3_t v = {3, 4, 12};
  EXPECT_EQ(13.0f, Abs(v));
  const vec2_t m = {-7, 3};
  EXPECT_EQ(7.0f, vec2_maxabs(m));

  EXPECT_TRUE(VectorCompare(a, a));
  // 3.0000002f is the next float above 3, so VectorCompare is shown to be exact, with no
  // tolerance.
  const vec3_t a2 = {1, 2, 3.0000002f};
  EXPECT_FALSE(VectorCompare(a, a2));
  const float p[4] = {1, 2, 3, 4}, q[4] = {1.05f, 1.95f, 3, 9};
  // The components differ by 0.05, 0.05 and 0. The fourth pair, 4 against 9, must not be looked at
  // while the count is 3.
  EXPECT_TRUE(VecNCompareCustomEpsilon(p, q, 0.06f, 3));
  EXPECT_FALSE(VecNCompareCustomEpsilon(p, q, 0.04f, 3));
  EXPECT_FALSE(VecNCompareCustomEpsilon(p, q, 0.06f, 4));

  vec3_t inv = {1, -2, 0};
  VectorInverse(inv);
  EXPECT_EQ(-1.0f, inv[0]);
  EXPECT_EQ(2.0f, inv[1]);
}

TEST(MathVectors, CrossLerpAndProjections) {
  vec3_t x = {1, 0, 0}, y = {0, 1, 0}, c;
  Vec3Cross(x, y, c);
  const vec3_t z = {0, 0, 1};
  ExpectVec3Near(z, c, 0);
  // The output may be one of the inputs, so the function has to finish reading both before it
  // stores a component.
  Vec3Cross(x, y, x);  // writing over an input
  ExpectVec3Near(z, x, 0);

  const vec3_t a = {0, 10, -4}, b = {10, 20, 4};
  vec3_t l;
  Vec3Lerp(a, b, 0.25f, l);
  const vec3_t wantL = {2.5f, 12.5f, -2};
  ExpectVec3Near(wantL, l, 0);
  const vec4_t a4 = {0, 0, 0, 1}, b4 = {4, 0, 0, 3};
  vec4_t l4;
  Vec4Lerp(a4, b4, 0.5f, l4);
  EXPECT_EQ(2.0f, l4[0]);
  EXPECT_EQ(2.0f, l4[3]);

  const vec3_t v = {3, 4, 5};
  vec3_t onPlane;
  ProjectPointOnPlane(v, z, onPlane);
  const vec3_t wantP = {3, 4, 0};
  ExpectVec3Near(wantP, onPlane, 0);

  const vec3_t start = {1, 1, 0}, end = {1, 5, 0}, point = {7, 3, 2};
  vec3_t onLine;
  // The point is level with y = 3, halfway along the segment from y = 1 to y = 5. Its offsets in x
  // and z are perpendicular to the line and drop out.
  ProjectPointOntoVector(point, start, end, onLine);
  const vec3_t wantOn = {1, 3, 0};
  ExpectVec3Near(wantOn, onLine, kTol);
}

TEST(MathVectors, PerpendicularVector) {
  struct Case {
    vec3_t v;
    // One NaN in the first component marks such a row; the loop below tests that component before
    // comparing.
    vec3_t want;  // NaN: only checked for being perpendicular
  };
  const float s = 0.57735027f;
  const Case cases[] = {
      {{0, 0, 1}, {1, 0, 0}},      // x and y tie: x
      {{1, 0, 0}, {0, 1, 0}},      // y and z tie: y
      {{0.6f, 0.8f, 0}, {NAN}},    // z smallest
      {{s, s, s}, {NAN}},          // three-way tie: x
      {{0, -0.8f, 0.6f}, {1, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.v[0] << " " << c.v[1] << " " << c.v[2]);
    vec3_t out;
    PerpendicularVector(c.v, out);
    EXPECT_NEAR(1.0f, VectorLength(out), kTol);
    EXPECT_NEAR(0.0f, Dot(out, c.v), kTol);
    if (!std::isnan(c.want[0])) {
      ExpectVec3Near(c.want, out, kTol);
    }
  }
  vec3_t tie;
  const vec3_t diagonal = {s, s, s};
  // Starting from x, the part perpendicular to the diagonal is (2/3, -1/3, -1/3) before scaling.
  // Starting from y or z would make x negative, so the sign of x tells which axis won the tie.
  PerpendicularVector(diagonal, tie);
  EXPECT_GT(tie[0], 0.0f);  // built from the x axis
}

TEST(MathVectors, SnappingGivesTheBitsOfRintf) {
  // Halves, the edge at 2^23 and next to it, signed zeros, infinities, NaNs, denormals, then random
  // bit patterns and random values of a velocity's size, next to halves too (the program rounds
  // to nearest, ties to even, the only mode it runs in).
  std::vector<float> values = {0.0f, -0.0f, 0.5f, -0.5f, 1.5f, -1.5f, 2.5f, -2.5f, 0.49999997f, -0.49999997f,
                               8388607.5f, -8388607.5f, 8388608.0f, -8388608.0f, 8388609.0f, 4194303.5f,
                               16777215.0f, 1e30f, -1e30f, 1e-40f, -1e-40f, INFINITY, -INFINITY, NAN, -NAN};
  for (const uint32_t bits : {0x7fa00001u, 0xffa00001u, 0x7fc12345u}) {  // signalling and quiet NaNs
    float f;
    memcpy(&f, &bits, sizeof(f));
    values.push_back(f);
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 200000; ++i) {
    const uint32_t bits = static_cast<uint32_t>(rng());
    float f;
    memcpy(&f, &bits, sizeof(f));
    values.push_back(f);
    values.push_back(std::uniform_real_distribution<float>(-2000.0f, 2000.0f)(rng));
    values.push_back(std::nextafter(std::floor(values.back()) + 0.5f, static_cast<float>(rng() % 2 ? 1e9 : -1e9)));
  }
  for (size_t i = 0; i + 2 < values.size(); i += 3) {
    vec3_t v = {values[i], values[i + 1], values[i + 2]};
    vec3_t want;
    for (int k = 0; k < 3; ++k) want[k] = rintf(v[k]);
    Sys_SnapVector(v);
    uint32_t got[3], wanted[3];
    memcpy(got, v, sizeof(got));
    memcpy(wanted, want, sizeof(wanted));
    ASSERT_TRUE(got[0] == wanted[0] && got[1] == wanted[1] && got[2] == wanted[2])
        << std::hex << wanted[0] << " " << wanted[1] << " " << wanted[2] << " got " << got[0] << " " << got[1] << " "
        << got[2];
  }
}

TEST(MathVectors, RoundingColoursAndArcCosine) {
  vec3_t v = {0.5f, 1.5f, -2.5f};
  // Halves go to the even neighbour: 0.5 to 0, 1.5 to 2 and -2.5 to -2.
  Sys_SnapVector(v);
  const vec3_t even = {0, 2, -2};
  ExpectVec3Near(even, v, 0);
  // Unlike Sys_SnapVector, Ar_rint sends halves upwards: 2.5 gives 3, not 2, and -2.5 gives -2.
  // The two are not interchangeable on halves.
  EXPECT_EQ(3.0f, Ar_rint(2.5f));
  EXPECT_EQ(-2.0f, Ar_rint(-2.5f));
  EXPECT_EQ(-3.0f, Ar_rint(-2.6f));

  const vec3_t rgb = {0.5f, 0.25f, 0};
  vec3_t out;
  // Divides by the largest component, here 0.5, and returns that component, so the hue is kept and
  // the brightest channel becomes 1.
  EXPECT_EQ(0.5f, ColorNormalize(rgb, out));
  const vec3_t wantRgb = {1, 0.5f, 0};
  ExpectVec3Near(wantRgb, out, 0);
  const vec3_t black = {0, 0, 0};
  // Black has no largest component to divide by: the return value is 0 and the colour becomes
  // white.
  EXPECT_EQ(0.0f, ColorNormalize(black, out));
  const vec3_t white = {1, 1, 1};
  ExpectVec3Near(white, out, 0);

  EXPECT_NEAR(1.5707964f, Ar_acos(0), 1e-6f);
  EXPECT_EQ(3.1415927f, Ar_acos(-1));
  // A dot product of unit vectors one rounding step past 1 is still an angle.
  EXPECT_EQ(0.0f, Ar_acos(1.0000001f));
  // Input below -1 is held at -1 and gives pi, where the plain arc cosine would give NaN.
  EXPECT_EQ(3.1415927f, Ar_acos(-1.5f));
}

TEST(MathVectors, ClosestApproachOfTwoLines) {
  // Parallel: t is 0 and s brings the first point level with p2.
  const vec3_t p1 = {0, 0, 0}, d1 = {1, 0, 0}, p2 = {5, 1, 0}, d2 = {2, 0, 0};
  // Both start at -1, so a result left unset in the parallel case would fail.
  float s = -1, t = -1;
  ClosestApproachOfTwoLines(p1, d1, p2, d2, &s, &t);
  EXPECT_NEAR(5.0f, s, kTol);
  EXPECT_EQ(0.0f, t);

  // Skew lines: the segment between the two points is perpendicular to both directions.
  struct Case {
    vec3_t p1, d1, p2, d2;
  };
  const Case cases[] = {
      {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {0, 1, 0}},
      {{1, 2, 3}, {0.3f, -1, 2}, {-4, 0, 1}, {1, 1, 0.5f}},
      {{10, -3, 0}, {0, 0, 5}, {0, 0, 0}, {3, 1, -1}},
  };
  for (const Case &c : cases) {
    ClosestApproachOfTwoLines(c.p1, c.d1, c.p2, c.d2, &s, &t);
    vec3_t gap;
    for (int i = 0; i < 3; ++i) {
      // s and t count in multiples of the directions as given, which need not be unit vectors.
      gap[i] = (c.p1[i] + s * c.d1[i]) - (c.p2[i] + t * c.d2[i]);
    }
    EXPECT_NEAR(0.0f, Dot(gap, c.d1), 1e-4f);
    EXPECT_NEAR(0.0f, Dot(gap, c.d2), 1e-4f);
  }
  // The first line is the x axis and the second runs along y through (2, 0, 1). They come closest
  // at (2, 0, 0) and (2, 0, 1), hence s = 2 and t = 0.
  ClosestApproachOfTwoLines(cases[0].p1, cases[0].d1, cases[0].p2, cases[0].d2, &s, &t);
  EXPECT_NEAR(2.0f, s, kTol);
  EXPECT_NEAR(0.0f, t, kTol);
}

// ---- bounds and planes ----

TEST(MathBounds, GrowingAndReshaping) {
  vec3_t mins, maxs;
  // Cleared bounds are inside out, with mins above maxs, so the first point added replaces both
  // and no separate empty flag is needed.
  ClearBounds(mins, maxs);
  EXPECT_EQ(131072.0f, mins[0]);
  EXPECT_EQ(-131072.0f, maxs[2]);
  const vec3_t p1 = {1, -2, 3}, p2 = {-4, 5, 0};
  AddPointToBounds(p1, mins, maxs);
  const vec3_t single = {1, -2, 3};
  ExpectVec3Near(single, mins, 0);
  ExpectVec3Near(single, maxs, 0);
  AddPointToBounds(p2, mins, maxs);
  const vec3_t wantMin = {-4, -2, 0}, wantMax = {1, 5, 3};
  ExpectVec3Near(wantMin, mins, 0);
  ExpectVec3Near(wantMax, maxs, 0);

  vec3_t om = {0, 0, -10}, oM = {0, 0, 10};
  // Grows the last two arguments to hold the first two. The z range of -10 to 10 already holds 0
  // to 3 and stays; x grows from 0 to -4..1.
  ExpandBounds(mins, maxs, om, oM);
  const vec3_t wantOm = {-4, -2, -10}, wantOM = {1, 5, 10};
  ExpectVec3Near(wantOm, om, 0);
  ExpectVec3Near(wantOM, oM, 0);

  vec3_t em = {0, 0, 0}, eM = {1, 1, 1};
  const vec3_t move = {-2, 3, 0};
  // Covers the box along its whole move: the -2 in x lowers mins, the 3 in y raises maxs, and the
  // opposite sides stay where they were.
  ExtendBounds(em, eM, move);
  const vec3_t wantEm = {-2, 0, 0}, wantEM = {1, 4, 1};
  ExpectVec3Near(wantEm, em, 0);
  ExpectVec3Near(wantEM, eM, 0);

  // The radius reaches the farthest corner, taking the larger magnitude on each axis: 3, 4 and 2,
  // so 9 + 16 + 4 = 29.
  const vec3_t rmin = {-3, -1, -2}, rmax = {1, 4, 2};
  EXPECT_FLOAT_EQ(sqrtf(29.0f), RadiusFromBounds(rmin, rmax));

  vec3_t sm = {-10, -2, 0}, sM = {10, 2, 8};  // x extent 20, y 4, height 8
  // An extent wider than the height is narrowed about its middle: 20 becomes 8, so x runs from -4
  // to 4. The y extent of 4 is under the height and is kept.
  ShrinkBoundsToHeight(sm, sM);
  const vec3_t wantSm = {-4, -2, 0}, wantSM = {4, 2, 8};
  ExpectVec3Near(wantSm, sm, 0);
  ExpectVec3Near(wantSM, sM, 0);

  vec3_t wm = {-5, -1, 0}, wM = {5, 1, 4};  // width 10, height 4
  // The height must grow by 10 - 4 = 6, shared equally, so z goes from 0..4 to -3..7. Called
  // again, the box must not change.
  ExpandBoundsToWidth(wm, wM);
  const vec3_t wantWm = {-5, -1, -3}, wantWM = {5, 1, 7};
  ExpectVec3Near(wantWm, wm, 0);
  ExpectVec3Near(wantWM, wM, 0);
  ExpandBoundsToWidth(wm, wM);  // already tall enough
  ExpectVec3Near(wantWm, wm, 0);
}

TEST(MathBounds, BoxDistSqrdExceedsTable) {
  const vec3_t mins = {0, 0, 0}, maxs = {10, 10, 10};
  struct Case {
    vec3_t point;
    float limit;
    int want;
  };
  // The limit is a squared distance and the comparison is strict: a point 3 units out has 9, which
  // exceeds 8.9 but not 9.
  const Case cases[] = {
      {{5, 5, 5}, 0, 0},      // inside
      {{13, 5, 5}, 8.9f, 1},  // 3 out along x: 9
      {{13, 5, 5}, 9, 0},
      {{-1, -2, 12}, 8.9f, 1},  // 1 + 4 + 4
      {{-1, -2, 12}, 9, 0},
      {{10, 5, 5}, 0, 0},  // on a face
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.point[0] << " " << c.point[1] << " " << c.point[2]);
    EXPECT_EQ(c.want, BoxDistSqrdExceeds(mins, maxs, c.point, c.limit));
  }
}

cplane_t MakePlane(float x, float y, float z, float dist) {
  cplane_t p{};
  p.normal[0] = x;
  p.normal[1] = y;
  p.normal[2] = z;
  p.dist = dist;
  // Types 0 to 2 are for a normal of exactly +1 along an axis; a normal along a negative axis gets
  // the general type 3.
  p.type = x == 1.0f ? 0 : y == 1.0f ? 1 : z == 1.0f ? 2 : 3;
  // One bit for each negative component, x lowest: the normal (-0.6, 0.8, 0) has sign bits 1.
  // BoxOnPlaneSide depends on them matching the normal.
  p.signbits = (x < 0) | (y < 0) << 1 | (z < 0) << 2;
  return p;
}

TEST(MathBounds, BoxOnPlaneSideAxialAndSignBits) {
  const vec3_t mins = {0, 0, 0}, maxs = {10, 10, 10};
  struct Case {
    cplane_t plane;
    int want;
  };
  // The answer is 1 for in front, 2 for behind and 3 for both. Touching differs by plane type: the
  // axial plane y = 10 on the box's far face gives 2, while the slanted one at 14, which touches
  // the far corner (10 * 0.6 + 10 * 0.8), gives 3. With the normal (-0.6, 0.8, 0) the corners span
  // -6 to 8, so -6.5 and 8.5 miss the box.
  const Case cases[] = {
      {MakePlane(1, 0, 0, -1), 1}, {MakePlane(1, 0, 0, 0), 1},   {MakePlane(1, 0, 0, 5), 3},
      {MakePlane(0, 1, 0, 10), 2}, {MakePlane(0, 0, 1, 11), 2},
      {MakePlane(0.6f, 0.8f, 0, 7), 3}, {MakePlane(0.6f, 0.8f, 0, 0), 1},
      {MakePlane(0.6f, 0.8f, 0, 14), 3},
      {MakePlane(0.6f, 0.8f, 0, 14.5f), 2}, {MakePlane(-0.6f, 0.8f, 0, -6.5f), 1},
      {MakePlane(-0.6f, 0.8f, 0, 8.5f), 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.plane.normal[0] << " " << c.plane.normal[1] << " d "
                                    << c.plane.dist);
    EXPECT_EQ(c.want, BoxOnPlaneSide(mins, maxs, &c.plane));
  }
  // Sign bits above 7 compare zero with the distance.
  cplane_t bad = MakePlane(0.6f, 0.8f, 0, 0);
  bad.signbits = 8;
  EXPECT_EQ(1, BoxOnPlaneSide(mins, maxs, &bad));
  bad.dist = 1;
  EXPECT_EQ(2, BoxOnPlaneSide(mins, maxs, &bad));
}

TEST(MathBounds, BoxOnPlaneSideMatchesAllCorners) {
  // A fixed seed makes the boxes and planes the same on each run, so a failing round number can be
  // reproduced.
  ms_srand(12345);
  for (int n = 0; n < 2000; ++n) {
    vec3_t normal = {crandom(), crandom(), crandom()};
    // A zero normal describes no plane.
    if (Vec3Normalize(normal) == 0.0f) continue;
    vec3_t mins, maxs;
    for (int i = 0; i < 3; ++i) {
      const float a = crandom() * 10, b = crandom() * 10;
      mins[i] = a < b ? a : b;
      maxs[i] = a < b ? b : a;
    }
    const cplane_t plane = MakePlane(normal[0], normal[1], normal[2], crandom() * 12);
    // Makes sure the general path is the one under test; an axial plane would take the shortcut,
    // whose touching rule differs.
    ASSERT_EQ(3, plane.type);
    float hi = -1e9f, lo = 1e9f;
    for (int corner = 0; corner < 8; ++corner) {
      const vec3_t p = {corner & 1 ? maxs[0] : mins[0], corner & 2 ? maxs[1] : mins[1],
                        corner & 4 ? maxs[2] : mins[2]};
      const float d = Dot(p, normal);
      hi = d > hi ? d : hi;
      lo = d < lo ? d : lo;
    }
    // The reference tries all eight corners: the highest at or beyond the plane sets bit 1, the
    // lowest strictly behind it sets bit 2.
    const int want = (hi >= plane.dist ? 1 : 0) | (lo < plane.dist ? 2 : 0);
    ASSERT_EQ(want, BoxOnPlaneSide(mins, maxs, &plane)) << n;
  }
}

TEST(MathPlanes, PlaneFromPoints) {
  vec4_t plane;
  const vec3_t o = {0, 0, 0}, x = {1, 0, 0}, y = {0, 1, 0};
  // The normal is -z for the order origin, x, y: it points to the side from which the three points
  // run clockwise. Swapping two points flips the plane.
  ASSERT_TRUE(PlaneFromPoints(plane, o, x, y));
  EXPECT_EQ(0.0f, plane[0]);
  EXPECT_EQ(0.0f, plane[1]);
  EXPECT_EQ(-1.0f, plane[2]);
  EXPECT_EQ(0.0f, plane[3]);

  const vec3_t p = {2, 3, 4};
  EXPECT_FALSE(PlaneFromPoints(plane, p, p, p));
  const vec3_t q = {4, 6, 8}, r = {6, 9, 12};
  EXPECT_FALSE(PlaneFromPoints(plane, p, q, r));  // collinear

  // A general triangle: unit normal, all three points on the plane.
  const vec3_t a = {1, 2, 3}, b = {4, -1, 2}, c = {-2, 5, 7};
  ASSERT_TRUE(PlaneFromPoints(plane, a, b, c));
  EXPECT_NEAR(1.0f, VectorLength(plane), kTol);
  // The fourth value is the distance, with dot(normal, point) equal to it for points on the plane;
  // it is not the negated constant of the other common form.
  EXPECT_NEAR(plane[3], Dot(plane, a), 1e-4f);
  EXPECT_NEAR(plane[3], Dot(plane, b), 1e-4f);
  EXPECT_NEAR(plane[3], Dot(plane, c), 1e-4f);

  // A thin sliver: the first corner is badly conditioned, the second one succeeds.
  const vec3_t s1 = {0, 0, 0}, s2 = {1000, 0, 0}, s3 = {1000.0f, 0.0009f, 0};
  ASSERT_TRUE(PlaneFromPoints(plane, s1, s2, s3));
  EXPECT_NEAR(-1.0f, plane[2], 1e-3f);
}

TEST(MathPlanes, IntersectPlanesAndSnapping) {
  const vec4_t px = {1, 0, 0, 1}, py = {0, 1, 0, 2}, pz = {0, 0, 1, 3};
  const float *axial[3] = {px, py, pz};
  vec3_t out;
  ASSERT_TRUE(IntersectPlanes(axial, out));
  const vec3_t want = {1, 2, 3};
  ExpectVec3Near(want, out, kTol);

  // Slanted planes through a known point.
  const vec3_t point = {-2, 5, 0.5f};
  // The distances stay 0 until the loop has normalised the normals and can set each one so that
  // its plane passes through the point.
  vec4_t planes[3] = {{1, 1, 0, 0}, {0, 1, -1, 0}, {0.3f, -0.2f, 0.9f, 0}};
  for (vec4_t &pl : planes) {
    Vec3Normalize(pl);
    pl[3] = Dot(pl, point);
  }
  const float *slanted[3] = {planes[0], planes[1], planes[2]};
  ASSERT_TRUE(IntersectPlanes(slanted, out));
  ExpectVec3Near(point, out, 1e-4f);

  // Two planes facing the same way at distances 1 and 5 never meet, so there is no common point to
  // return.
  const vec4_t px2 = {1, 0, 0, 5};
  const float *parallel[3] = {px, px2, pz};
  EXPECT_FALSE(IntersectPlanes(parallel, out));

  // Snapping moves a point onto the grid when that fits the planes better. Values snap to
  // their integer part only, so one just under a grid line stays.
  vec3_t near = {1.0004f, 2, 3.0003f};
  SnapPointToIntersectingPlanes(axial, near, 1, 0.01f);
  ExpectVec3Near(want, near, 0);
  vec3_t under = {1.0004f, 2, 2.9995f};
  // 2.9995 has the integer part 2, which is 0.9995 away and beyond the 0.01 epsilon, so z stays.
  // Components are judged one by one, and x still snaps.
  SnapPointToIntersectingPlanes(axial, under, 1, 0.01f);
  EXPECT_EQ(1.0f, under[0]);
  EXPECT_EQ(2.9995f, under[2]);
  vec3_t scaled = {2.003f, 4, 6.004f};  // grid 2
  // With grid 2 the values are divided first: 2.003 / 2 = 1.0015 truncates to 1 and gives 2, and
  // 6.004 / 2 = 3.002 gives 6.
  SnapPointToIntersectingPlanes(axial, scaled, 2, 0.01f);
  EXPECT_EQ(2.0f, scaled[0]);
  EXPECT_EQ(6.0f, scaled[2]);
  // Planes the grid point lies further off than epsilon keep the point where it is.
  const float h = 0.70710678f;
  // This plane passes exactly through (1.009, 2.009). Both coordinates are just 0.009 from the
  // grid, but the grid point (1, 2) lies 0.7071 * 0.018, about 0.0127, off the plane, which is
  // more than epsilon.
  const vec4_t slope = {h, h, 0, h * (1.009f + 2.009f)};
  const vec4_t across = {h, -h, 0, h * (1.009f - 2.009f)};
  const float *offGrid[3] = {slope, across, pz};
  vec3_t onSlope = {1.009f, 2.009f, 3};
  SnapPointToIntersectingPlanes(offGrid, onSlope, 1, 0.01f);
  EXPECT_EQ(1.009f, onSlope[0]);
  EXPECT_EQ(2.009f, onSlope[1]);
  // Beyond epsilon nothing snaps.
  vec3_t far = {1.2f, 2, 3};
  SnapPointToIntersectingPlanes(axial, far, 1, 0.01f);
  EXPECT_EQ(1.2f, far[0]);
}

// ---- axes and transforms ----

TEST(MathAxis, AnglesToAxisKnownAxes) {
  vec3_t axis[3], id[3];
  AxisClear(id);
  const vec3_t none = {0, 0, 0};
  AnglesToAxis(none, axis);
  ExpectAxisNear(id, axis, 0);

  const vec3_t yaw90 = {0, 90, 0};
  AnglesToAxis(yaw90, axis);
  // The rows are forward, left and up, so the second row is the opposite of the right vector that
  // AngleVectors gives.
  const vec3_t want[3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  ExpectAxisNear(want, axis, kTol);
  vec3_t back;
  AxisToAngles(axis, back);
  ExpectVec3Near(yaw90, back, 1e-4f);

  vec3_t yawAxis[3];
  YawToAxis(90, yawAxis);
  ExpectAxisNear(axis, yawAxis, 0);
}

TEST(MathAxis, CreateRotationMatrixEqualsAnglesToAxis) {
  for (float a = -170; a < 180; a += 23.5f) {
    // Different factors keep pitch, yaw and roll apart, so a mix-up of two of them shows; a = -170
    // gives -68, -170 and 119.
    const vec3_t angles = {a * 0.4f, a, -a * 0.7f};
    vec3_t m1[3], m2[3];
    AnglesToAxis(angles, m1);
    CreateRotationMatrix(angles, m2);
    ASSERT_EQ(0, memcmp(m1, m2, sizeof(m1))) << a;
  }
}

TEST(MathAxis, AxisToAnglesRebuildsTheAxis) {
  // Pitch stays off 90 degrees, where yaw and roll turn about the same line and a single answer
  // for roll no longer exists.
  for (float pitch = -85; pitch <= 85; pitch += 17) {
    for (float yaw = -180; yaw < 180; yaw += 40) {
      for (float roll = -175; roll < 180; roll += 35) {
        SCOPED_TRACE(testing::Message() << pitch << " " << yaw << " " << roll);
        const vec3_t angles = {pitch, yaw, roll};
        vec3_t axis[3], again[3], back;
        AnglesToAxis(angles, axis);
        AxisToAngles(axis, back);
        EXPECT_NEAR(0.0, WrapDiff(back[2], roll), 1e-2);
        EXPECT_GE(back[2], -180.0f);
        EXPECT_LE(back[2], 180.0f);
        // Rebuilding the axis tests pitch and yaw without caring which of several equal angles was
        // returned.
        AnglesToAxis(back, again);
        ExpectAxisNear(axis, again, 1e-4f);
      }
    }
  }
}

TEST(MathAxis, ProductsAndTransforms) {
  vec3_t a[3], b[3], ab[3], want[3];
  const vec3_t yaw30 = {0, 30, 0}, yaw60 = {0, 60, 0}, yaw90 = {0, 90, 0};
  AnglesToAxis(yaw30, a);
  AnglesToAxis(yaw60, b);
  AnglesToAxis(yaw90, want);
  // Turning by 30 and then by 60 degrees about the same axis must equal one turn by 90.
  MatrixMultiply(a, b, ab);
  ExpectAxisNear(want, ab, kTol);
  MatrixMultiply(a, b, a);  // writing over an input
  ExpectAxisNear(want, a, kTol);

  // A row vector through an axis: local x becomes the forward row.
  vec3_t axis[3];
  const vec3_t tilted = {20, 40, 60};
  AnglesToAxis(tilted, axis);
  const vec3_t local = {2, -1, 0.5f};
  vec3_t world, world2, back, back2;
  MatrixTransformVector(local, axis, world);
  AxisTransformVec3(axis, local, world2);
  ExpectVec3Near(world, world2, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(2 * axis[0][i] - axis[1][i] + 0.5f * axis[2][i], world[i], kTol);
  }
  // The transpose undoes the rotation because the axis is orthonormal; for a scaled or skewed
  // matrix it would not be the inverse.
  MatrixTransposeTransformVector(world, axis, back);
  ExpectVec3Near(local, back, kTol);
  back2[0] = world[0], back2[1] = world[1], back2[2] = world[2];
  // RotatePoint turns the point in place and goes from world to local, like the transposed
  // transform above, not from local to world.
  RotatePoint(back2, axis);
  ExpectVec3Near(back, back2, 0);

  vec3_t t[3];
  MatrixTranspose(axis, t);
  EXPECT_EQ(axis[0][1], t[1][0]);
  EXPECT_EQ(axis[2][0], t[0][2]);
  // In place, each pair across the diagonal must be swapped rather than overwritten; the second
  // transpose has to restore the axis exactly.
  MatrixTranspose(t, t);
  ExpectAxisNear(axis, t, 0);

  float m44[4][4] = {};
  MatrixIdentity44(m44);
  EXPECT_EQ(0, memcmp(m44, identityMatrix44, sizeof(m44)));
  vec3_t copy[3], id[3];
  AxisCopy(axis, copy);
  ExpectAxisNear(axis, copy, 0);
  MatrixIdentity33(copy);
  AxisClear(id);
  ExpectAxisNear(id, copy, 0);
}

TEST(MathAxis, Transforms43ComposeAndInvert) {
  vec3_t a[4], b[4], ab[4], inv[4];
  const vec3_t angA = {10, 70, -20}, angB = {-35, 200, 45};
  AnglesToAxis(angA, a);
  // Row 3 holds the translation, added after the rotation by the first three rows.
  a[3][0] = 5, a[3][1] = -3, a[3][2] = 2;
  AnglesToAxis(angB, b);
  b[3][0] = -1, b[3][1] = 8, b[3][2] = 0.5f;
  MatrixMultiply43(a, b, ab);

  const vec3_t p = {1.5f, -2, 4};
  vec3_t step, twice, once;
  MatrixTransformVector43(p, a, step);
  MatrixTransformVector43(step, b, twice);
  MatrixTransformVector43(p, ab, once);
  ExpectVec3Near(twice, once, 1e-4f);  // first a, then b

  // Relies on an orthonormal rotation part, as AnglesToAxis builds it.
  MatrixInverseOrthogonal43(a, inv);
  vec3_t back, back2;
  MatrixTransformVector43(step, inv, back);
  ExpectVec3Near(p, back, 1e-4f);
  MatrixTransposeTransformVector43(step, a, back2);
  ExpectVec3Near(p, back2, 1e-4f);

  // The output is the input here, so the old translation must be read before its row is
  // overwritten.
  MatrixInverseOrthogonal43(a, a);  // in place
  ExpectAxisNear(inv, a, 0);
  ExpectVec3Near(inv[3], a[3], 0);
}

// ---- quaternions ----

TEST(MathQuat, AxisToQuatKnownCases) {
  vec3_t id[3];
  AxisClear(id);
  vec4_t q;
  // Quaternions are stored x, y, z, w, so no rotation is {0, 0, 0, 1}. The byte comparison also
  // rejects a -0 in the first three places.
  AxisToQuat(id, q);
  const vec4_t unit = {0, 0, 0, 1};
  EXPECT_EQ(0, memcmp(unit, q, sizeof(q)));

  // A half turn about x has w = 0, so a conversion that divided by w would fail here; it has to
  // start from the x part.
  const vec3_t halfX[3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  AxisToQuat(halfX, q);
  const vec4_t wantX = {1, 0, 0, 0};
  EXPECT_EQ(0, memcmp(wantX, q, sizeof(q)));

  const vec4_t doubled = {0, 0, 0, 2};
  vec3_t axis[3];
  // A quaternion of length 2 must give the same axis as one of length 1, so the conversion allows
  // for the length.
  QuatToAxis(doubled, axis);
  ExpectAxisNear(id, axis, 0);
}

TEST(MathQuat, AxisAndQuatRoundTripOnEveryCandidate) {
  // Quaternions whose largest part is w, z, x and y in turn; the last three keep |w| and |z|
  // below 1/4 where they must, so each candidate of the conversion is taken once.
  const vec4_t quats[] = {
      {0.1f, -0.2f, 0.3f, 0.9f}, {0.2f, 0.3f, 0.9f, 0.1f}, {0.9f, 0.3f, 0.2f, -0.1f},
      {0.2f, 0.95f, -0.1f, 0.15f}, {-0.1f, -0.9f, 0.2f, 0.05f}, {0, 0, 1, 0},
  };
  for (const vec4_t &raw : quats) {
    vec4_t q = {raw[0], raw[1], raw[2], raw[3]};
    Vec4Normalize(q);
    SCOPED_TRACE(testing::Message() << q[0] << " " << q[1] << " " << q[2] << " " << q[3]);
    vec3_t axis[3], again[3];
    QuatToAxis(q, axis);
    vec4_t back;
    AxisToQuat(axis, back);
    EXPECT_NEAR(1.0f, sqrtf(Vec4LengthSq(back)), kTol);
    // q and -q are the same rotation, and the conversion may return either. A negative dot product
    // means the opposite one came back, so its sign is flipped before comparing.
    const float sign = (back[0] * q[0] + back[1] * q[1] + back[2] * q[2] + back[3] * q[3]) < 0
                           ? -1.0f
                           : 1.0f;
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(q[i], sign * back[i], 1e-5f);
    }
    QuatToAxis(back, again);
    ExpectAxisNear(axis, again, 1e-5f);
  }
}

TEST(MathQuat, AnglesForwardAndYaw) {
  const vec3_t angles = {25, -60, 40};
  vec4_t q;
  AnglesToQuat(angles, q);
  vec3_t fromQuat[3], fromAngles[3];
  QuatToAxis(q, fromQuat);
  AnglesToAxis(angles, fromAngles);
  ExpectAxisNear(fromAngles, fromQuat, 1e-5f);
  vec3_t forward;
  UnitQuatToForward(q, forward);
  ExpectVec3Near(fromAngles[0], forward, 1e-5f);

  for (float yaw : {30.0f, -100.0f, 179.0f, 190.0f}) {
    vec4_t zq;
    const vec3_t yawOnly = {0, yaw, 0};
    AnglesToQuat(yawOnly, zq);
    // RotationToYaw takes just the z and w parts, which hold the whole rotation when it is about
    // the vertical. The result is signed, so 190 comes back as -170.
    const vec2_t zw = {zq[2], zq[3]};
    EXPECT_NEAR(AngleNormalize180(yaw), RotationToYaw(zw), 1e-3f) << yaw;
    const vec2_t scaled = {zq[2] * 3, zq[3] * 3};  // need not be unit
    EXPECT_NEAR(AngleNormalize180(yaw), RotationToYaw(scaled), 1e-3f) << yaw;
  }
}

TEST(MathQuat, LerpAndSlerp) {
  const vec4_t a = {0, 0, 0, 1};
  const float h = 0.70710678f;
  const vec4_t b = {0, 0, h, h};  // 90 degrees about z
  vec4_t out;
  QuatSlerp(a, b, 0, out);
  EXPECT_EQ(0, memcmp(a, out, sizeof(out)));
  QuatSlerp(a, b, 1, out);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(b[i], out[i], 1e-6f);
  // Half of a 90 degree turn is 45, and a quaternion holds half the angle: sin(22.5) = 0.3827 and
  // cos(22.5) = 0.9239.
  QuatSlerp(a, b, 0.5f, out);
  const vec4_t mid = {0, 0, 0.38268343f, 0.92387953f};  // 45 degrees: stays unit
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(mid[i], out[i], 1e-5f);

  // Close quaternions blend linearly, without renormalising.
  const vec4_t c = {0, 0, 0.25f, 0.96824584f};  // dot with a above 0.95
  // The result is (0, 0, 0.125, 0.9841) with a length of about 0.992, so a caller that needs a
  // unit quaternion must normalise it.
  QuatSlerp(a, c, 0.5f, out);
  EXPECT_FLOAT_EQ(0.125f, out[2]);
  EXPECT_FLOAT_EQ(0.5f * (1 + 0.96824584f), out[3]);

  // Lerp takes the short way: -b is the same rotation on a's side.
  const vec4_t negB = {0, 0, -h, -h};
  vec4_t l1, l2;
  QuatLerp(a, b, 0.5f, l1);
  QuatLerp(a, negB, 0.5f, l2);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(l1[i], l2[i], 1e-7f);
  // The plain average of 0 and 0.7071 is 0.3536. A normalised result would have 0.3827 here, so
  // QuatLerp leaves the length to its caller.
  EXPECT_NEAR(0.5f * h, l1[2], 1e-7f);
}

// ---- random numbers ----

TEST(MathRandom, MsRandFollowsTheCrtSequence) {
  // The C runtime generator of the original platform: seed 1 starts 41, 18467, 6334, ...
  ms_srand(1);
  const int crt[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
  for (int want : crt) {
    EXPECT_EQ(want, ms_rand());
  }
  // From seed 0 the step 0 * 214013 + 2531011 leaves the state 2531011, and the draw is its bits
  // from 16 up: 2531011 >> 16 = 38. randomf scales the draw by 1/32768, and crandom stretches that
  // to -1 up to just below 1.
  ms_srand(0);
  EXPECT_EQ(38, ms_rand());
  EXPECT_EQ(2531011u, sRandSeed);
  ms_srand(0);
  EXPECT_EQ(38 * 3.0517578125e-5f, randomf());
  ms_srand(0);
  EXPECT_EQ(38 * 3.0517578125e-5f * 2 - 1, crandom());
}

// The state that the next draw advances to `next`: inverse of the step.
uint32_t StateBefore(uint32_t next) {
  uint32_t inv = 214013;  // odd, so invertible mod 2^32; Newton doubles the bits per step
  // An odd number is its own inverse in the lowest 3 bits, so the correct bits grow 3, 6, 12, 24,
  // 48, and the 32 needed are reached within the five rounds. The unsigned arithmetic wraps mod
  // 2^32, which the method needs.
  for (int i = 0; i < 5; ++i) inv *= 2 - 214013u * inv;
  return (next - 2531011u) * inv;
}

TEST(MathRandom, HoldrandDraws) {
  // From 0 the state becomes 2531011, and bits 17 and up give 19. irand scales it to 19 * 100 /
  // 32768, which truncates to 0.
  Rand_Init(0);
  EXPECT_EQ(0, irand(0, 100));
  Rand_Init(0);
  EXPECT_EQ(19.0f / 32768.0f, flrand(0, 1));

  // Independent reference of the step, taking bits 17 to 31.
  Rand_Init(77);
  uint32_t r = 77;
  for (int i = 0; i < 50; ++i) {
    r = r * 214013u + 2531011u;
    const uint32_t draw = r >> 17;
    // irand and flrand alternate because they advance the same state; the reference steps once for
    // either.
    if (i % 2) {
      // The width is 40, and even the largest draw gives 32767 * 40 >> 15 = 39, so the result
      // reaches 19 at most and the upper end of 20 is excluded.
      ASSERT_EQ((int)(-20 + ((draw * 40) >> 15)), irand(-20, 20)) << i;
    } else {
      ASSERT_EQ((float)draw * 3.0f * 3.0517578125e-5f + 2.0f, flrand(2, 5)) << i;
    }
  }

  // An empty range has width 0, so the lower end is returned whatever the draw.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(5, irand(5, 5));
}

TEST(MathRandom, LargestDrawStaysBelowTheTop) {
  // The state 0x7FFF0000 shifted right by 16 is 32767, the largest draw. The seed is set again
  // before the next check because a draw moves the state on.
  ms_srand(StateBefore(0x7FFF0000u));  // next ms_rand draw: 32767
  EXPECT_EQ(32767.0f / 32768.0f, randomf());
  ms_srand(StateBefore(0x7FFF0000u));
  EXPECT_LT(crandom(), 1.0f);

  // This generator takes its draw from bit 17 up, so the wanted state is 0xFFFE0000: shifted right
  // by 17 it is 32767.
  Rand_Init(StateBefore(0xFFFE0000u));  // next holdrand draw: 32767
  EXPECT_LT(flrand(0, 1), 1.0f);
  Rand_Init(StateBefore(0xFFFE0000u));
  // 32767 * 100 >> 15 is 99, since 3276700 / 32768 is just under 100.
  EXPECT_EQ(99, irand(0, 100));
  // A range wider than 2^17 wraps in the 32-bit product.
  Rand_Init(StateBefore(0xFFFE0000u));
  // 32767 << 20 keeps its low 32 bits, 0xFFF00000, and the shift by 15 gives 131040. Without the
  // wrap it would be 1048544, so wide ranges never reach their upper part.
  EXPECT_EQ((int)((32767u << 20) >> 15), irand(0, 1 << 20));
}

}  // namespace
