// Entry points of the shared game rules that the server core calls before player movement is
// built: trajectories move only when stationary or linear.
#include "bg/bg.h"

#include "net/msg_delta.h"

// Items are not built yet: no weapon has an item.
const gitem_s *BG_FindItemForWeapon(int, int) { return nullptr; }

void BG_EvaluateTrajectory(const trajectory_t *tr, int atTime, float *result) {
  constexpr int TR_LINEAR = 2;
  const float seconds = tr->trType == TR_LINEAR ? static_cast<float>(atTime - tr->trTime) * 0.001f : 0.0f;
  for (int i = 0; i < 3; ++i) result[i] = tr->trBase[i] + tr->trDelta[i] * seconds;
}
