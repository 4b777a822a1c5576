// Fuzz target of the game-type list reader: an arbitrary list text and arbitrary description texts
// (some missing, empty or over-long), checking the list's limits and that every text it keeps is
// terminated within its field.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "fuzz_engine.h"
#include "gameworld/gameworld.h"
#include "scrlib/scrlib.h"

namespace {

struct Descriptions {
  std::vector<std::string_view> texts;
};

// A description picked by the path's hash; one choice past the texts means "missing".
const char *LookupDescription(const char *path, int *length, void *context) {
  const auto *d = static_cast<const Descriptions *>(context);
  uint32_t hash = 2166136261u;
  for (const char *p = path; *p; ++p) hash = (hash ^ static_cast<uint8_t>(*p)) * 16777619u;
  const size_t pick = hash % (d->texts.size() + 1);
  if (pick == d->texts.size()) return nullptr;
  *length = static_cast<int>(d->texts[pick].size());
  return d->texts[pick].data();
}

bool Terminated(const char *field, size_t size) { return memchr(field, '\0', size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = (FuzzEngine_InitCore(), FuzzEngine_DropConsoleText(), true);
  (void)initialized;
  // The list text up to the first NUL, then the descriptions separated by NULs (each handed over
  // with its length, not terminated: the reader must stop at the length).
  const char *bytes = reinterpret_cast<const char *>(data);
  const char *end = bytes + size;
  const char *listEnd = static_cast<const char *>(memchr(bytes, '\0', size));
  if (!listEnd) listEnd = end;
  std::string list(bytes, listEnd);
  Descriptions descriptions;
  for (const char *p = listEnd < end ? listEnd + 1 : end; p < end;) {
    const char *next = static_cast<const char *>(memchr(p, '\0', static_cast<size_t>(end - p)));
    if (!next) next = end;
    descriptions.texts.emplace_back(p, static_cast<size_t>(next - p));
    p = next + 1;
  }

  memset(&g_scr_data.gametype, 0, sizeof(g_scr_data.gametype));
  const int count = Scr_ParseGameTypeListText(list.c_str(), LookupDescription, &descriptions);
  const gameTypeList_t &types = g_scr_data.gametype;
  if (count != types.iNumGameTypes || count < 0 || count > MAX_GAMETYPES) __builtin_trap();
  for (int i = 0; i < count; ++i) {
    const gameTypeInfo_t &t = types.list[i];
    if (!Terminated(t.gameType, sizeof(t.gameType)) || !Terminated(t.gameTypeName, sizeof(t.gameTypeName)))
      __builtin_trap();
    if (t.isTeamBased != 0 && t.isTeamBased != 1) __builtin_trap();
    for (const char *c = t.gameType; *c; ++c) {
      if (*c >= 'A' && *c <= 'Z') __builtin_trap();
    }
  }
  return 0;
}
