// Engine texts kept as interned script strings (shared, reference counted) instead of zone copies.
// Any thread that may use the script string table (it takes its own locks).
#include "core/arcommon_mem.h"

// The script string table; ids are unsigned 16-bit numbers passed as int, 0 meaning none.
int SL_GetString_(const char *text, int user, int type);
const char *SL_ConvertToString(int id);
int SL_FindString(const char *text);
void SL_RemoveRefToString(int id);

namespace {
constexpr int SL_USER_CALLER = 0;          // the caller holds the reference and releases it
constexpr int MEMTRACK_ENGINE_STRING = 21;
}  // namespace

const char *CopyStringInternal(const char *string) {
  return SL_ConvertToString(SL_GetString_(string, SL_USER_CALLER, MEMTRACK_ENGINE_STRING));
}

void FreeStringInternal(const char *string) {
  if (!string) return;
  int id = SL_FindString(string);
  if (id) SL_RemoveRefToString(id);
}

void ReplaceStringInternal(const char **slot, const char *string) {
  const char *interned = CopyStringInternal(string);
  FreeStringInternal(*slot);
  *slot = interned;
}
