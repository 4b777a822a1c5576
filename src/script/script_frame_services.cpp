// The server frame's animation check flag, kept for the animation system, which is not built
// yet: nothing reads it.
#include "script/script.h"

namespace {
int scr_animCheck;
}  // namespace

void SetAnimCheck(int check) { scr_animCheck = check; }
