// The game's capsule traces of a benchmark program, recorded while it asks and replayed alone as
// its floor. The program links with --wrap for G_TraceCapsule, so every call reaches the wrapper
// below; include this header in one file of the program only.
#pragma once

#include <cstring>
#include <vector>

#include "collision/collision.h"

namespace capsule_traces {

struct Args {
  float start[3], mins[3], maxs[3], end[3];
  int passEntityNum, contentmask;
};

inline bool recording = false;
inline std::vector<Args> recorded;

}  // namespace capsule_traces

void G_TraceCapsule_Real(trace_t *, const float *, const float *, const float *, const float *, int, int) __asm__(
    "__real__Z14G_TraceCapsuleP7trace_tPKfS2_S2_S2_ii");
void G_TraceCapsule_Wrap(trace_t *results, const float *start, const float *mins, const float *maxs, const float *end,
                         int passEntityNum, int contentmask) __asm__("__wrap__Z14G_TraceCapsuleP7trace_tPKfS2_S2_S2_ii");
void G_TraceCapsule_Wrap(trace_t *results, const float *start, const float *mins, const float *maxs, const float *end,
                         int passEntityNum, int contentmask) {
  if (capsule_traces::recording) {
    capsule_traces::Args a;
    memcpy(a.start, start, sizeof(a.start));
    memcpy(a.mins, mins, sizeof(a.mins));
    memcpy(a.maxs, maxs, sizeof(a.maxs));
    memcpy(a.end, end, sizeof(a.end));
    a.passEntityNum = passEntityNum;
    a.contentmask = contentmask;
    capsule_traces::recorded.push_back(a);
  }
  G_TraceCapsule_Real(results, start, mins, maxs, end, passEntityNum, contentmask);
}

namespace capsule_traces {

// One recorded trace again, through the real trace alone.
inline void Replay(const Args &a, trace_t *results) {
  G_TraceCapsule_Real(results, a.start, a.mins, a.maxs, a.end, a.passEntityNum, a.contentmask);
}

}  // namespace capsule_traces
