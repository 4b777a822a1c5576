// The named colour constants (red, green, blue, alpha) used by debug drawing and print colours.
#include "core/ar_math.h"

// Holds fixed colours as four floats from 0 to 1, where Lt, Md and Dk variants scale the full
// colour by 0.75, 0.5 and 0.25, except colorLtBlue, and alpha is 1 except in the Faded ones.
const vec4_t colorBlack = {0.0f, 0.0f, 0.0f, 1.0f};
const vec4_t colorRed = {1.0f, 0.0f, 0.0f, 1.0f};
const vec4_t colorDkRed = {0.25f, 0.0f, 0.0f, 1.0f};
const vec4_t colorLtGreen = {0.0f, 0.75f, 0.0f, 1.0f};
const vec4_t colorDkGreen = {0.0f, 0.25f, 0.0f, 1.0f};
// Raises red and green to 0.5 at full blue, so it is paler than colorBlue; the 0.75 scale would
// give a darker blue.
const vec4_t colorLtBlue = {0.5f, 0.5f, 1.0f, 1.0f};
const vec4_t colorYellow = {1.0f, 1.0f, 0.0f, 1.0f};
const vec4_t colorMdYellow = {0.5f, 0.5f, 0.0f, 1.0f};
const vec4_t colorMagenta = {1.0f, 0.0f, 1.0f, 1.0f};
const vec4_t colorLtCyan = {0.0f, 0.75f, 0.75f, 1.0f};
const vec4_t colorDkCyan = {0.0f, 0.25f, 0.25f, 1.0f};
const vec4_t colorMdGrey = {0.5f, 0.5f, 0.5f, 1.0f};
const vec4_t colorOrange = {1.0f, 0.7f, 0.0f, 1.0f};
const vec4_t colorWhiteFaded = {1.0f, 1.0f, 1.0f, 0.75f};
// Differs from colorRed in hue as well as alpha, unlike the white and green Faded entries, which
// change only alpha.
const vec4_t colorRedFaded = {0.75f, 0.25f, 0.0f, 0.75f};
const vec4_t colorWhite = {1.0f, 1.0f, 1.0f, 1.0f};
const vec4_t colorMdRed = {0.5f, 0.0f, 0.0f, 1.0f};
const vec4_t colorGreen = {0.0f, 1.0f, 0.0f, 1.0f};
const vec4_t colorMdGreen = {0.0f, 0.5f, 0.0f, 1.0f};
const vec4_t colorBlue = {0.0f, 0.0f, 1.0f, 1.0f};
const vec4_t colorMdBlue = {0.0f, 0.0f, 0.5f, 1.0f};
const vec4_t colorDkYellow = {0.25f, 0.25f, 0.0f, 1.0f};
const vec4_t colorLtYellow = {0.75f, 0.75f, 0.0f, 1.0f};
const vec4_t colorCyan = {0.0f, 1.0f, 1.0f, 1.0f};
const vec4_t colorMdCyan = {0.0f, 0.5f, 0.5f, 1.0f};
const vec4_t colorLtGrey = {0.75f, 0.75f, 0.75f, 1.0f};
const vec4_t colorDkGrey = {0.25f, 0.25f, 0.25f, 1.0f};
// Both channels of colorOrange are scaled to keep its hue: 1.0 * 0.75 = 0.75 and 0.7 * 0.75 =
// 0.525.
const vec4_t colorLtOrange = {0.75f, 0.525f, 0.0f, 1.0f};
const vec4_t colorGreenFaded = {0.0f, 1.0f, 0.0f, 0.75f};
