// The interpreter's per-frame flags while the interpreter is not built: they are kept, and nothing
// reads them yet.
#include "script/script.h"

namespace {
int scr_loading;
int scr_animCheck;
}  // namespace

void Scr_SetLoading(int loading) { scr_loading = loading; }
void SetAnimCheck(int check) { scr_animCheck = check; }
