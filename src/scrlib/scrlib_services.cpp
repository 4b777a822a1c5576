// The script function library while it is not built: no extension can queue a user script, so
// there is nothing pending to run.
#include "scrlib/scrlib.h"

void ScrExt_RunPendingUserScripts() {}
