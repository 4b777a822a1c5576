// HUD elements: the pool of 1024 elements scripts put on players' screens, their script fields and
// methods, and the copy of the elements each player may see into its player state, once a frame.
// The server only keeps what scripts set and when fades, moves and timers start; clients draw.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "core/arshared.h"
#include "core/common.h"
#include "game/g_client_script.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_conststrings.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable.h"
#include "script/scr_variable_local.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"
#include "server/server.h"

hudElemSlot_s g_hudelems[MAX_HUDELEMS];

namespace {

constexpr unsigned int CLASS_HUDELEM = 1;
constexpr int HUDELEM_NEVER_SENT = 0x2000;
constexpr int CLIENT_EVERYONE = ENTITYNUM_NONE_GAME;
constexpr int CS_MAPNAME_FOR_HUD = 17;
constexpr int CS_GAMETYPE_FOR_HUD = 18;
constexpr float GAMETYPE_VALUE = 18.0f;
constexpr int CON_CHANNEL_HUD_WARNING = 23;
constexpr float FONT_SCALE_MIN = 1.4f;
constexpr float FONT_SCALE_MAX = 4.6f;
constexpr float OVER_TIME_MAX = 60.0f;
constexpr int NAMED_ERROR_CHARS = 2048;

enum hudElemType_t {
  HE_TYPE_FREE = 0,
  HE_TYPE_TEXT = 1,
  HE_TYPE_VALUE = 2,
  HE_TYPE_PLAYERNAME = 3,
  HE_TYPE_MAPNAME = 4,
  HE_TYPE_GAMETYPE = 5,
  HE_TYPE_MATERIAL = 6,
  HE_TYPE_TIMER_DOWN = 7,
  HE_TYPE_TIMER_UP = 8,
  HE_TYPE_TENTHS_TIMER_DOWN = 9,
  HE_TYPE_TENTHS_TIMER_UP = 10,
  HE_TYPE_CLOCK_DOWN = 11,
  HE_TYPE_CLOCK_UP = 12,
  HE_TYPE_WAYPOINT = 13,
};

// ---- named values and fields ----

const char *const fontNames[] = {"default", "bigfixed", "smallfixed", "objective", "big", "small", nullptr};
const char *const alignXNames[] = {"left", "center", "right", nullptr};
const char *const alignYNames[] = {"top", "middle", "bottom", nullptr};
const char *const horzAlignNames[] = {"subleft", "left",       "center",          "right", "fullscreen",
                                      "noscale", "alignto640", "center_safearea", nullptr};
const char *const vertAlignNames[] = {"subtop",  "top",        "middle",          "bottom", "fullscreen",
                                      "noscale", "alignto480", "center_safearea", nullptr};

enum hudFieldKind_t {
  HF_FLOAT,      // plain float
  HF_FONTSCALE,  // checked float
  HF_NAMED,      // a name of a list, stored in some bits of an int
  HF_COLOR,      // three bytes of a colour
  HF_ALPHA,      // the fourth byte of a colour
  HF_LABEL,      // localized string, stored as its index
  HF_FLAG,       // one bit of flags
  HF_ARCHIVED,   // the slot's archived word
};

struct hudElemField_t {
  const char *name;
  int ofs;  // in hudElemState_s
  hudFieldKind_t kind;
  const char *const *names;  // HF_NAMED
  int shift;                 // HF_NAMED: bits of the value; HF_FLAG: the bit
  int mask;
};

#define HE(member) static_cast<int>(offsetof(hudElemState_s, member))
const hudElemField_t fields[] = {
    {"x", HE(x), HF_FLOAT, nullptr, 0, 0},
    {"y", HE(y), HF_FLOAT, nullptr, 0, 0},
    {"z", HE(z), HF_FLOAT, nullptr, 0, 0},
    {"fontscale", HE(fontScale), HF_FONTSCALE, nullptr, 0, 0},
    {"font", HE(font), HF_NAMED, fontNames, 0, -1},
    {"alignx", HE(alignOrg), HF_NAMED, alignXNames, 2, 0x3},
    {"aligny", HE(alignOrg), HF_NAMED, alignYNames, 0, 0x3},
    {"horzalign", HE(alignScreen), HF_NAMED, horzAlignNames, 3, 0x7},
    {"vertalign", HE(alignScreen), HF_NAMED, vertAlignNames, 0, 0x7},
    {"color", HE(color), HF_COLOR, nullptr, 0, 0},
    {"alpha", HE(color), HF_ALPHA, nullptr, 0, 0},
    {"label", HE(label), HF_LABEL, nullptr, 0, 0},
    {"sort", HE(sort), HF_FLOAT, nullptr, 0, 0},
    {"foreground", HE(flags), HF_FLAG, nullptr, 0x1, 0},
    {"hidewhendead", HE(flags), HF_FLAG, nullptr, 0x2, 0},
    {"hidewheninmenu", HE(flags), HF_FLAG, nullptr, 0x4, 0},
    {"glowcolor", HE(glowColor), HF_COLOR, nullptr, 0, 0},
    {"glowalpha", HE(glowColor), HF_ALPHA, nullptr, 0, 0},
    {"archived", 0, HF_ARCHIVED, nullptr, 0, 0},
};
#undef HE
constexpr int HUDELEM_FIELD_COUNT = static_cast<int>(sizeof(fields) / sizeof(fields[0]));
static_assert(HUDELEM_FIELD_COUNT == 19, "the hud element field table has 19 rows");

byte *FieldAddress(hudElemState_s *elem, const hudElemField_t &field) {
  return reinterpret_cast<byte *>(elem) + field.ofs;
}

// 255 at 1 and above, 0 at 0 and below (also for what is no number), else rounded to the nearest.
byte ColorByte(float c) {
  if (c >= 1.0f) return 255;
  if (!(c > 0.0f)) return 0;
  return static_cast<byte>(floorf(c * 255.0f + 0.5f));
}

float NumberOf(const VariableValue *value) {
  if (value->type == VAR_FLOAT) return value->u.floatValue;
  if (value->type == VAR_INTEGER) return static_cast<float>(value->u.intValue);
  Scr_Error(G_ScrText("type %s is not a float", var_typename[value->type]));
  return 0.0f;
}

int IntegerOf(const VariableValue *value) {
  if (value->type == VAR_INTEGER) return value->u.intValue;
  Scr_Error(G_ScrText("type %s is not an int", var_typename[value->type]));
  return 0;
}

void SetNamedField(hudElemState_s *elem, const hudElemField_t &field, const VariableValue *value) {
  if (value->type != VAR_STRING) {
    Scr_Error(G_ScrText("type %s is not a string", var_typename[value->type]));
    return;
  }
  const char *text = SL_ConvertToString(static_cast<int>(value->u.stringValue));
  int *word = reinterpret_cast<int *>(FieldAddress(elem, field));
  for (int i = 0; field.names[i]; ++i) {
    if (Ar_stricmp(text, field.names[i])) continue;
    if (field.mask < 0) {
      *word = i;
    } else {
      *word = (*word & ~(field.mask << field.shift)) | (i << field.shift);
    }
    return;
  }
  char message[NAMED_ERROR_CHARS];
  Com_sprintf(message, sizeof(message), "\"%s\" is not a valid value for hudelem field \"%s\"\nShould be one of:", text,
              field.name);
  for (int i = 0; field.names[i]; ++i) Ar_strncat(message, sizeof(message), G_ScrText(" %s", field.names[i]));
  Scr_Error(message);
}

VariableValue NamedFieldValue(hudElemState_s *elem, const hudElemField_t &field) {
  const int word = *reinterpret_cast<int *>(FieldAddress(elem, field));
  const int index = field.mask < 0 ? word : (word >> field.shift) & field.mask;
  int count = 0;
  while (field.names[count]) ++count;
  VariableValue value = Var_Undefined();
  if (index < 0 || index >= count) return value;
  value.type = VAR_STRING;
  value.u.stringValue = static_cast<unsigned int>(SL_GetString(field.names[index], 0));
  return value;
}

VariableValue FloatValue(float f) {
  VariableValue value;
  value.type = VAR_FLOAT;
  value.u.floatValue = f;
  return value;
}

VariableValue IntValue(int i) {
  VariableValue value;
  value.type = VAR_INTEGER;
  value.u.intValue = i;
  return value;
}

// ---- pool ----

void HudElem_ClearTypeSettings(hudElemState_s *elem) {
  elem->width = 0;
  elem->height = 0;
  elem->materialIndex = 0;
  elem->fromX = 0.0f;
  elem->fromY = 0.0f;
  elem->fromAlignOrg = 0;
  elem->fromAlignScreen = 0;
  elem->fromWidth = 0;
  elem->fromHeight = 0;
  elem->scaleStartTime = 0;
  elem->scaleTime = 0;
  elem->time = 0;
  elem->duration = 0;
  elem->value = 0.0f;
  elem->text = 0;
}

void HudElem_SetDefaults(hudElemSlot_s *slot, float fontScale) {
  HudElem_AudienceChanged();
  hudElemState_s *elem = &slot->elem;
  elem->type = HE_TYPE_TEXT;
  elem->x = elem->y = elem->z = 0.0f;
  elem->targetEntNum = ENTITYNUM_NONE_GAME;
  elem->fontScale = fontScale;
  elem->font = 0;
  elem->alignOrg = 0;
  elem->alignScreen = 0;
  elem->color.rgba = -1;
  elem->glowColor.rgba = 0;
  elem->fromColor.rgba = 0;
  elem->fadeStartTime = 0;
  elem->fadeTime = 0;
  elem->label = 0;
  elem->sort = 0.0f;
  elem->flags = 0;
  elem->fxBirthTime = 0;
  elem->fxLetterTime = 0;
  elem->fxDecayStartTime = 0;
  elem->fxDecayDuration = 0;
  elem->soundID = 0;
  elem->moveStartTime = 0;
  elem->moveTime = 0;
  slot->archived = 1;
  HudElem_ClearTypeSettings(elem);
}

hudElemSlot_s *HudElem_AllocWithScale(int clientNum, int team, float fontScale) {
  for (hudElemSlot_s &slot : g_hudelems) {
    if (slot.elem.type != HE_TYPE_FREE) continue;
    HudElem_SetDefaults(&slot, fontScale);
    slot.clientNum = clientNum;
    slot.team = team;
    return &slot;
  }
  return nullptr;
}

int SlotNumber(const hudElemSlot_s *slot) { return static_cast<int>(slot - g_hudelems); }

void Scr_AddHudElem(hudElemSlot_s *slot) { Scr_AddEntityNum(SlotNumber(slot), CLASS_HUDELEM); }

// The element a method is called on; "not a hud element" for any other object.
hudElemSlot_s *HudElemOf(scr_entref_t entref) {
  if (entref.classnum != CLASS_HUDELEM || entref.entnum >= MAX_HUDELEMS) {
    Scr_ObjectError("not a hud element");
    return nullptr;
  }
  return &g_hudelems[entref.entnum];
}

// Seconds as whole milliseconds rounded up; numbers beyond the int range are held at its ends.
int MillisecondsUp(float seconds) {
  const double ms = std::ceil(static_cast<double>(seconds) * 1000.0);
  if (!(ms > INT_MIN)) return ms == ms ? INT_MIN : 0;
  return ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// The level time that many milliseconds from now, held at the ends of the int range.
int LevelTimeAfter(int ms) {
  const int64_t at = static_cast<int64_t>(level.time) + ms;
  return at > INT_MAX ? INT_MAX : at < INT_MIN ? INT_MIN : static_cast<int>(at);
}

// Width and height arguments of a material: parameter errors for negative sizes.
bool MaterialSize(unsigned int widthArg, int *width, int *height) {
  *width = Scr_GetInt(widthArg);
  if (*width < 0) {
    Scr_ParamError(widthArg, G_ScrText("width %i < 0", *width));
    return false;
  }
  *height = Scr_GetInt(widthArg + 1);
  if (*height < 0) {
    Scr_ParamError(widthArg + 1, G_ScrText("height %i < 0", *height));
    return false;
  }
  return true;
}

// The material argument and, when given, its width and height after it.
bool MaterialArgs(unsigned int nameArg, bool sized, int *material, int *width, int *height) {
  *material = G_MaterialIndex(Scr_GetString(nameArg));
  *width = 0;
  *height = 0;
  return !sized || MaterialSize(nameArg + 1, width, height);
}

void SetMaterialKind(hudElemState_s *elem, int type, int material, int width, int height) {
  HudElem_ClearTypeSettings(elem);
  elem->type = type;
  elem->materialIndex = material;
  elem->width = width;
  elem->height = height;
}

// Milliseconds of a seconds argument, rounded up; at or below 0 a parameter error unless allowed.
bool TimeArg(unsigned int i, const char *what, bool acceptsZero, int *ms) {
  *ms = MillisecondsUp(Scr_GetFloat(i));
  if (acceptsZero || *ms > 0) return true;
  Scr_ParamError(i, G_ScrText("%s %g should be > 0", what, static_cast<double>(*ms) / 1000.0));
  return false;
}

void SetTimer(scr_entref_t entref, int type, const char *name, bool acceptsZero) {
  hudElemSlot_s *slot = HudElemOf(entref);
  if (!slot) return;
  if (Scr_GetNumParam() != 1) {
    Scr_Error(G_ScrText("USAGE: <hudelem> %s(time_in_seconds);\n", name));
    return;
  }
  int ms;
  if (!TimeArg(0, "time", acceptsZero, &ms)) return;
  HudElem_ClearTypeSettings(&slot->elem);
  slot->elem.type = type;
  slot->elem.time = LevelTimeAfter(ms);
}

void SetClock(scr_entref_t entref, int type, const char *name, bool acceptsZero) {
  hudElemSlot_s *slot = HudElemOf(entref);
  if (!slot) return;
  const unsigned int argc = Scr_GetNumParam();
  if (argc != 3 && argc != 5) {
    Scr_Error(G_ScrText(
        "USAGE: <hudelem> %s(time_in_seconds, total_clock_time_in_seconds, shadername[, width, height]);\n", name));
    return;
  }
  int ms;
  int total;
  if (!TimeArg(0, "time", acceptsZero, &ms) || !TimeArg(1, "duration", false, &total)) return;
  int material, width, height;
  if (!MaterialArgs(2, argc == 5, &material, &width, &height)) return;
  SetMaterialKind(&slot->elem, type, material, width, height);
  slot->elem.time = LevelTimeAfter(ms);
  slot->elem.duration = total;
}

// The length of a fade or a move: (0, 60] seconds, in whole milliseconds.
bool OverTime(const char *what, int *ms) {
  const float seconds = Scr_GetFloat(0);
  if (!(seconds > 0.0f)) {
    Scr_ParamError(0, G_ScrText("%s time %g <= 0", what, static_cast<double>(seconds)));
    return false;
  }
  if (seconds > OVER_TIME_MAX) {
    Scr_ParamError(0, G_ScrText("%s time %g > 60", what, static_cast<double>(seconds)));
    return false;
  }
  *ms = static_cast<int>(floorf(seconds * 1000.0f + 0.5f));
  return true;
}

}  // namespace

hudElemSlot_s *HudElem_Alloc(int clientNum, int team) { return HudElem_AllocWithScale(clientNum, team, 1.0f); }

void HudElem_Free(hudElemSlot_s *slot) {
  if (Scr_IsSystemActive()) {
    Scr_NotifyNum(SlotNumber(slot), CLASS_HUDELEM, scr_const.death, 0);
    Scr_FreeEntityNum(SlotNumber(slot), CLASS_HUDELEM);
  }
  slot->elem.type = HE_TYPE_FREE;
  HudElem_AudienceChanged();
}

void HudElem_ClientDisconnect(gentity_s *ent) {
  for (hudElemSlot_s &slot : g_hudelems) {
    if (slot.elem.type != HE_TYPE_FREE && slot.clientNum == ent->s.number) HudElem_Free(&slot);
  }
}

void HudElem_DestroyAll() {
  for (hudElemSlot_s &slot : g_hudelems) {
    if (slot.elem.type != HE_TYPE_FREE) HudElem_Free(&slot);
  }
  memset(g_hudelems, 0, sizeof(g_hudelems));
  HudElem_AudienceChanged();
}

namespace {

// Who sees a slot: everyone, one team (1..3), a team of another number, or one client (5 + its
// number); -1 for a free, never-sent slot or a client number outside the slots.
enum {
  AUD_EVERYONE = 0,
  AUD_LAST_TEAM = 3,
  AUD_OTHER_TEAM = 4,
  AUD_FIRST_CLIENT = 5,
  AUD_COUNT = AUD_FIRST_CLIENT + GAME_MAX_CLIENTS,
  LIST_CURRENT = 0,
  LIST_ARCHIVED = 1,
};

// The sendable slots of each list grouped by audience, each group in slot order: a player's list
// is the merge of his few groups instead of a walk over the whole pool for every player. For each
// of the teams 0 to 3 the merge of the groups all its players see (everyone's and the team's) is
// kept as well, cut at the 31 that a list holds, so that a player's list is that merge and his own
// elements. Rebuilt only at the first update after a change of who sees what (allocation, freeing,
// "archived", reset): nothing else writes a slot's kind, flags, client, team or list, and a frame
// with no such change would read the 1024 slots again only to build the same index.
struct hudAudienceIndex_s {
  bool stale = true;
  uint16_t start[2][AUD_COUNT + 1];
  uint16_t slots[2][MAX_HUDELEMS];
  int teams[2][MAX_HUDELEMS];  // the team of each listed slot, read beside its number
  uint16_t shared[2][AUD_LAST_TEAM + 1][PS_MAX_HUDELEMS];
  int sharedCount[2][AUD_LAST_TEAM + 1];
};
hudAudienceIndex_s s_audience;

int AudienceOf(const hudElemSlot_s &slot) {
  if (slot.elem.type == HE_TYPE_FREE || (slot.elem.flags & HUDELEM_NEVER_SENT)) return -1;
  if (slot.clientNum == CLIENT_EVERYONE) {
    if (!slot.team) return AUD_EVERYONE;
    return slot.team > 0 && slot.team <= AUD_LAST_TEAM ? slot.team : AUD_OTHER_TEAM;
  }
  return slot.clientNum >= 0 && slot.clientNum < GAME_MAX_CLIENTS ? AUD_FIRST_CLIENT + slot.clientNum : -1;
}

// One audience group of a list, read from its lowest slot on; checkTeam: its slots are for a team
// that must be the player's.
struct audienceGroup_s {
  const uint16_t *at;
  const uint16_t *end;
  bool checkTeam;
};

// The groups of the audiences a player of the team sees in the list, the client's own when
// clientNum is not negative; returns how many are not empty.
int PlayerGroups(int list, int clientNum, int team, bool withShared, audienceGroup_s *groups) {
  int count = 0;
  const auto add = [&](int audience, bool checkTeam) {
    const uint16_t *base = s_audience.slots[list];
    const uint16_t *at = base + s_audience.start[list][audience];
    const uint16_t *end = base + s_audience.start[list][audience + 1];
    if (at != end) groups[count++] = {at, end, checkTeam};
  };
  if (withShared) {
    add(AUD_EVERYONE, false);
    if (team > 0 && team <= AUD_LAST_TEAM) add(team, false);
    add(AUD_OTHER_TEAM, true);
  }
  if (clientNum >= 0) add(AUD_FIRST_CLIENT + clientNum, true);
  return count;
}

// Merges the groups in slot order into slotsOut, leaving out the slots of another team than the
// player's; at most 31. Returns how many.
int MergeGroups(int list, audienceGroup_s *groups, int groupCount, int team, uint16_t *slotsOut) {
  int written = 0;
  while (written < PS_MAX_HUDELEMS) {
    audienceGroup_s *lowest = nullptr;
    for (int g = 0; g < groupCount; ++g) {
      if (groups[g].at != groups[g].end && (!lowest || *groups[g].at < *lowest->at)) lowest = &groups[g];
    }
    if (!lowest) break;
    const uint16_t *at = lowest->at++;
    if (lowest->checkTeam) {
      const int slotTeam = s_audience.teams[list][at - s_audience.slots[list]];
      if (slotTeam && slotTeam != team) continue;
    }
    slotsOut[written++] = *at;
  }
  return written;
}

void BuildAudienceIndex() {
  static int16_t audience[MAX_HUDELEMS];
  uint16_t count[2][AUD_COUNT] = {};
  for (int i = 0; i < MAX_HUDELEMS; ++i) {
    audience[i] = static_cast<int16_t>(AudienceOf(g_hudelems[i]));
    if (audience[i] >= 0) ++count[g_hudelems[i].archived ? LIST_ARCHIVED : LIST_CURRENT][audience[i]];
  }
  uint16_t next[2][AUD_COUNT];
  for (int list = 0; list < 2; ++list) {
    uint16_t at = 0;
    for (int a = 0; a < AUD_COUNT; ++a) {
      s_audience.start[list][a] = at;
      next[list][a] = at;
      at = static_cast<uint16_t>(at + count[list][a]);
    }
    s_audience.start[list][AUD_COUNT] = at;
  }
  for (int i = 0; i < MAX_HUDELEMS; ++i) {
    if (audience[i] < 0) continue;
    const int list = g_hudelems[i].archived ? LIST_ARCHIVED : LIST_CURRENT;
    const uint16_t at = next[list][audience[i]]++;
    s_audience.slots[list][at] = static_cast<uint16_t>(i);
    s_audience.teams[list][at] = g_hudelems[i].team;
  }
  for (int list = 0; list < 2; ++list) {
    for (int team = 0; team <= AUD_LAST_TEAM; ++team) {
      audienceGroup_s groups[3];
      const int groupCount = PlayerGroups(list, -1, team, true, groups);
      s_audience.sharedCount[list][team] =
          MergeGroups(list, groups, groupCount, team, s_audience.shared[list][team]);
    }
  }
  s_audience.stale = false;
}

// The team's shared list merged with the player's own elements (those of his team or of every
// team), lowest slots first, at most 31; returns how many. The own list ends in a mark above every
// slot number.
int MergeWithOwn(int list, const uint16_t *shared, int sharedCount, const audienceGroup_s &own, int team,
                 uint16_t *slotsOut) {
  constexpr uint16_t END = 0xffff;
  uint16_t mine[PS_MAX_HUDELEMS + 1];
  int ownCount = 0;
  for (const uint16_t *at = own.at; at != own.end && ownCount < PS_MAX_HUDELEMS; ++at) {
    const int slotTeam = s_audience.teams[list][at - s_audience.slots[list]];
    if (!slotTeam || slotTeam == team) mine[ownCount++] = *at;
  }
  mine[ownCount] = END;
  const uint16_t *next = mine;
  int written = 0;
  for (int i = 0; i < sharedCount && written < PS_MAX_HUDELEMS; ++i) {
    while (*next < shared[i] && written < PS_MAX_HUDELEMS) slotsOut[written++] = *next++;
    if (written < PS_MAX_HUDELEMS) slotsOut[written++] = shared[i];
  }
  while (*next != END && written < PS_MAX_HUDELEMS) slotsOut[written++] = *next++;
  return written;
}

// Copies the element into the player's entry unless the entry holds it already; true when it did
// not. The whole record is compared a word at a time without an early exit (in a steady frame every
// entry matches, and a branch-free pass over the 40 words is cheaper than a byte comparison).
bool CopyIfChanged(hudElemState_s *seen, const hudElemState_s *elem) {
  constexpr size_t WORDS = sizeof(hudElemState_s) / sizeof(uint32_t);
  static_assert(WORDS * sizeof(uint32_t) == sizeof(hudElemState_s));
  const unsigned char *from = reinterpret_cast<const unsigned char *>(elem);
  const unsigned char *to = reinterpret_cast<const unsigned char *>(seen);
  uint32_t differ = 0;
  for (size_t i = 0; i < WORDS; ++i) {
    uint32_t a;
    uint32_t b;
    std::memcpy(&a, from + i * sizeof(uint32_t), sizeof(a));
    std::memcpy(&b, to + i * sizeof(uint32_t), sizeof(b));
    differ |= a ^ b;
  }
  if (!differ) return false;
  *seen = *elem;
  return true;
}

// Writes the elements of one list that the player sees, lowest slots first, at most 31; returns
// how many. A player of team 0 to 3 gets his team's shared merge with his own elements merged in;
// one of another team number the merge of all his groups. An entry that already holds its element
// is left alone; *changed is set when one did not.
int FillList(hudElemState_s *out, int list, int clientNum, int team, bool *changed) {
  uint16_t merged[PS_MAX_HUDELEMS];
  const uint16_t *slots = merged;
  int count = 0;
  audienceGroup_s groups[4];
  if (team >= 0 && team <= AUD_LAST_TEAM) {
    const uint16_t *shared = s_audience.shared[list][team];
    const int sharedCount = s_audience.sharedCount[list][team];
    if (!PlayerGroups(list, clientNum, team, false, groups)) {
      slots = shared;  // nothing of his own: the team's list as it is
      count = sharedCount;
    } else {
      count = MergeWithOwn(list, shared, sharedCount, groups[0], team, merged);
    }
  } else {
    count = MergeGroups(list, groups, PlayerGroups(list, clientNum, team, true, groups), team, merged);
  }
  constexpr int AHEAD = 4;  // entries whose records are fetched while one is compared
  constexpr int CACHE_LINE = 64;
  for (int i = 0; i < count; ++i) {
    if (i + AHEAD < count) {
      const char *from = reinterpret_cast<const char *>(&g_hudelems[slots[i + AHEAD]].elem);
      for (int line = 0; line < static_cast<int>(sizeof(hudElemState_s)); line += CACHE_LINE) {
        __builtin_prefetch(from + line);
      }
      __builtin_prefetch(from + sizeof(hudElemState_s) - 1);  // a record that starts inside a line
    }
    if (CopyIfChanged(&out[i], &g_hudelems[slots[i]].elem)) *changed = true;
  }
  return count;
}

// The entries after the last written are cleared until one that is empty already; *changed is set
// when one was not.
void ClearTail(hudElemState_s *list, int from, bool *changed) {
  for (int i = from; i < PS_MAX_HUDELEMS && list[i].type != HE_TYPE_FREE; ++i) {
    memset(&list[i], 0, sizeof(list[i]));
    *changed = true;
  }
}

}  // namespace

void HudElem_AudienceChanged() { s_audience.stale = true; }

void HudElem_UpdateClient(gclient_s *client, int clientNum, int which) {
  if (clientNum < 0 || clientNum >= level.maxclients || clientNum >= GAME_MAX_CLIENTS) return;
  if (s_audience.stale) BuildAudienceIndex();
  const int team = client->session.netClientState.team;
  bool changed = false;
  if (which & HUDELEM_UPDATE_ARCHIVED) {
    hudElemState_s *archived = client->ps.hudElems.archived;
    ClearTail(archived, FillList(archived, LIST_ARCHIVED, clientNum, team, &changed), &changed);
  }
  if (which & HUDELEM_UPDATE_CURRENT) {
    hudElemState_s *current = client->ps.hudElems.current;
    ClearTail(current, FillList(current, LIST_CURRENT, clientNum, team, &changed), &changed);
  }
  if (changed) SV_PlayerStateTailWritten(&client->ps, PS_TAIL_HUD_ELEMS);
}

void GScr_AddFieldsForHudElems() {
  for (int row = 0; row < HUDELEM_FIELD_COUNT; ++row)
    Scr_AddClassField(CLASS_HUDELEM, fields[row].name, static_cast<unsigned int>(row));
}

void Scr_FreeHudElemConstStrings(hudElemSlot_s *) {}

VariableValue Scr_GetHudElemField(int slotNum, int row) {
  VariableValue value = Var_Undefined();
  if (slotNum < 0 || slotNum >= MAX_HUDELEMS || row < 0 || row >= HUDELEM_FIELD_COUNT) return value;
  hudElemSlot_s *slot = &g_hudelems[slotNum];
  hudElemState_s *elem = &slot->elem;
  const hudElemField_t &field = fields[row];
  byte *at = FieldAddress(elem, field);
  switch (field.kind) {
    case HF_FLOAT:
    case HF_FONTSCALE:
      return FloatValue(*reinterpret_cast<float *>(at));
    case HF_NAMED:
      return NamedFieldValue(elem, field);
    case HF_COLOR: {
      const hudelem_color_t *c = reinterpret_cast<hudelem_color_t *>(at);
      const float v[3] = {c->bytes[0] / 255.0f, c->bytes[1] / 255.0f, c->bytes[2] / 255.0f};
      value.type = VAR_VECTOR;
      value.u.vectorValue = Scr_AllocVector(v);
      return value;
    }
    case HF_ALPHA:
      return FloatValue(reinterpret_cast<hudelem_color_t *>(at)->bytes[3] / 255.0f);
    case HF_LABEL:
      return IntValue(elem->label);
    case HF_FLAG:
      return IntValue((elem->flags & field.shift) != 0);
    case HF_ARCHIVED:
      return IntValue(slot->archived);
  }
  return value;
}

bool Scr_SetHudElemField(int slotNum, int row, const VariableValue *value) {
  if (slotNum < 0 || slotNum >= MAX_HUDELEMS || row < 0 || row >= HUDELEM_FIELD_COUNT) return false;
  hudElemSlot_s *slot = &g_hudelems[slotNum];
  hudElemState_s *elem = &slot->elem;
  const hudElemField_t &field = fields[row];
  byte *at = FieldAddress(elem, field);
  switch (field.kind) {
    case HF_FLOAT:
      *reinterpret_cast<float *>(at) = NumberOf(value);
      break;
    case HF_FONTSCALE: {
      const float scale = NumberOf(value);
      if (!(scale > 0.0f)) {
        Scr_Error(G_ScrText("font scale was %g; should be > 0", static_cast<double>(scale)));
      } else if (scale < FONT_SCALE_MIN) {
        Scr_Error(G_ScrText("font scale %f is below the expected minimum %f", static_cast<double>(scale),
                            static_cast<double>(FONT_SCALE_MIN)));
      } else if (scale > FONT_SCALE_MAX) {
        Scr_Error(G_ScrText("font scale %f is above the expected maximum %f", static_cast<double>(scale),
                            static_cast<double>(FONT_SCALE_MAX)));
      } else {
        elem->fontScale = scale;
      }
      break;
    }
    case HF_NAMED:
      SetNamedField(elem, field, value);
      break;
    case HF_COLOR: {
      if (value->type != VAR_VECTOR) {
        Scr_Error(G_ScrText("type %s is not a vector", var_typename[value->type]));
        break;
      }
      hudelem_color_t *c = reinterpret_cast<hudelem_color_t *>(at);
      for (int i = 0; i < 3; ++i) c->bytes[i] = ColorByte(value->u.vectorValue[i]);
      break;
    }
    case HF_ALPHA:
      reinterpret_cast<hudelem_color_t *>(at)->bytes[3] = ColorByte(NumberOf(value));
      break;
    case HF_LABEL:
      if (value->type != VAR_ISTRING) {
        Scr_Error(G_ScrText("type %s is not a localized string", var_typename[value->type]));
        break;
      }
      elem->label = G_LocalizedStringIndex(SL_ConvertToString(static_cast<int>(value->u.stringValue)));
      break;
    case HF_FLAG:
      if (IntegerOf(value)) {
        elem->flags |= field.shift;
      } else {
        elem->flags &= ~field.shift;
      }
      break;
    case HF_ARCHIVED:
      slot->archived = IntegerOf(value);
      HudElem_AudienceChanged();
      break;
  }
  return true;
}

// ---- element creation ----

namespace {

// Returns the new element to the script, or the error when the pool is full.
void AddNewHudElem(hudElemSlot_s *slot, const char *fullError) {
  if (!slot) {
    Scr_Error(fullError);
    return;
  }
  Scr_AddHudElem(slot);
}

}  // namespace

void GScr_NewHudElem() {
  AddNewHudElem(HudElem_Alloc(CLIENT_EVERYONE, 0), "GScr_NewHudElem: Exceeded limit of Hudelems");
}

void GScr_NewClientHudElem() {
  const gentity_s *ent = Scr_GetEntity(0);
  if (!ent || !ent->client) {
    Scr_ParamError(0, "GScr_NewClientHudElem: Entity is not a client");
    return;
  }
  AddNewHudElem(HudElem_Alloc(ent->s.number, 0), "GScr_NewClientHudElem: Exceeded limit of Hudelems");
}

void GScr_NewTeamHudElem() {
  const char *name = Scr_GetString(0);
  int team;
  if (!strcmp(name, "allies")) {
    team = TEAM_ALLIES;
  } else if (!strcmp(name, "axis")) {
    team = TEAM_AXIS;
  } else if (!strcmp(name, "spectator")) {
    team = TEAM_SPECTATOR;
  } else {
    Scr_ParamError(0, G_ScrText("team \"%s\" should be \"allies\", \"axis\", or \"spectator\"", name));
    return;
  }
  AddNewHudElem(HudElem_AllocWithScale(CLIENT_EVERYONE, team, 0.0f), "out of hudelems");
}

// ---- methods ----

void HECmd_ClearAllTextAfterHudElem(scr_entref_t entref) {
  hudElemSlot_s *slot = HudElemOf(entref);
  if (!slot) return;
  if (!slot->elem.text) {
    Scr_Error("Hud elem doesn't reference any text.  Make sure to call setText before using clearAllTextAfterHudElem.");
    return;
  }
  for (int cs = CS_G_LOCALIZED + slot->elem.text + 1; cs < CS_G_LOCALIZED + G_LOCALIZED_COUNT; ++cs)
    SV_SetConfigstring(cs, "");
}

void HECmd_SetShader(scr_entref_t entref) {
  hudElemSlot_s *slot = HudElemOf(entref);
  if (!slot) return;
  const unsigned int argc = Scr_GetNumParam();
  if (argc != 1 && argc != 3) {
    Scr_Error("USAGE: <hudelem> setShader(\"materialname\"[, optional_width, optional_height]);");
    return;
  }
  int material, width, height;
  if (!MaterialArgs(0, argc == 3, &material, &width, &height)) return;
  SetMaterialKind(&slot->elem, HE_TYPE_MATERIAL, material, width, height);
}

void HECmd_SetTargetEnt(scr_entref_t entref) {
  hudElemSlot_s *slot = HudElemOf(entref);
  if (!slot) return;
  const gentity_s *ent = Scr_GetEntity(0);
  if (ent) slot->elem.targetEntNum = ent->s.number;
}

void HECmd_ClearTargetEnt(scr_entref_t entref) {
  hudElemSlot_s *slot = HudElemOf(entref);
  if (slot) slot->elem.targetEntNum = ENTITYNUM_NONE_GAME;
}

void HECmd_SetTimer(scr_entref_t entref) { SetTimer(entref, HE_TYPE_TIMER_DOWN, "setTimer", false); }
void HECmd_SetTimerUp(scr_entref_t entref) { SetTimer(entref, HE_TYPE_TIMER_UP, "setTimerUp", true); }
void HECmd_SetTenthsTimer(scr_entref_t entref) { SetTimer(entref, HE_TYPE_TENTHS_TIMER_DOWN, "setTenthsTimer", false); }
void HECmd_SetTenthsTimerUp(scr_entref_t entref) {
  SetTimer(entref, HE_TYPE_TENTHS_TIMER_UP, "setTenthsTimerUp", false);
}
void HECmd_SetClock(scr_entref_t entref) { SetClock(entref, HE_TYPE_CLOCK_DOWN, "setClock", false); }
void HECmd_SetClockUp(scr_entref_t entref) { SetClock(entref, HE_TYPE_CLOCK_UP, "setClockUp", true); }

void HECmd_SetValue(scr_entref_t entref) {
  hudElemSlot_s *slot = HudElemOf(entref);
  if (!slot) return;
  const float number = Scr_GetFloat(0);
  HudElem_ClearTypeSettings(&slot->elem);
  slot->elem.type = HE_TYPE_VALUE;
  slot->elem.value = number;
}

void HECmd_SetWaypoint(scr_entref_t entref) {
  hudElemSlot_s *slot = HudElemOf(entref);
  if (!slot) return;
  const int number = Scr_GetInt(0);
  const int offscreen = Scr_GetNumParam() > 1 ? G_MaterialIndex(Scr_GetString(1)) : 0;
  slot->elem.type = HE_TYPE_WAYPOINT;
  slot->elem.value = static_cast<float>(number);
  slot->elem.offscreenMaterialIdx = offscreen;
}

void HECmd_FadeOverTime(scr_entref_t entref) {
  hudElemSlot_s *slot = HudElemOf(entref);
  if (!slot) return;
  int ms;
  if (!OverTime("fade", &ms)) return;
  hudelem_color_t shown;
  BG_LerpHudColors(&slot->elem, level.time, &shown);
  slot->elem.fromColor = shown;
  slot->elem.fadeStartTime = level.time;
  slot->elem.fadeTime = ms;
}

void HECmd_MoveOverTime(scr_entref_t entref) {
  hudElemSlot_s *slot = HudElemOf(entref);
  if (!slot) return;
  int ms;
  if (!OverTime("move", &ms)) return;
  hudElemState_s *elem = &slot->elem;
  elem->moveStartTime = level.time;
  elem->moveTime = ms;
  elem->fromX = elem->x;
  elem->fromY = elem->y;
  elem->fromAlignOrg = elem->alignOrg;
  elem->fromAlignScreen = elem->alignScreen;
}

void HECmd_Reset(scr_entref_t entref) {
  hudElemSlot_s *slot = HudElemOf(entref);
  if (slot) HudElem_SetDefaults(slot, 0.0f);
}

void HECmd_SetPlayerNameString(scr_entref_t entref) {
  hudElemSlot_s *slot = HudElemOf(entref);
  if (!slot) return;
  const bool isEntity =
      Scr_GetType(0) == VAR_POINTER && Scr_GetPointerType(0) == VAR_ENTITY && Scr_GetEntityRef(0).classnum == 0;
  if (!isEntity) {
    Com_Printf(static_cast<conChannel_t>(CON_CHANNEL_HUD_WARNING),
               "Invalid entity passed to hudelem setplayernamestring()\n");
    return;
  }
  const gentity_s *ent = &g_entities[Scr_GetEntityRef(0).entnum];
  if (!ent->client) {
    Com_Printf(static_cast<conChannel_t>(CON_CHANNEL_HUD_WARNING),
               "Invalid entity passed to hudelem setplayernamestring(), entity is not a client\n");
    return;
  }
  HudElem_ClearTypeSettings(&slot->elem);
  slot->elem.type = HE_TYPE_PLAYERNAME;
  slot->elem.value = static_cast<float>(ent->s.number);
}

namespace {

// The name argument, or null after the message for a missing one (on the HUD warning channel).
const char *NameArgument(const char *missing) {
  const char *name = Scr_GetNumParam() ? Scr_GetString(0) : nullptr;
  if (name && name[0]) return name;
  Com_Printf(static_cast<conChannel_t>(CON_CHANNEL_HUD_WARNING), "%s", missing);
  return nullptr;
}

// The name goes to its configstring; the element shows it.
void ShowNamed(hudElemSlot_s *slot, int configstring, const char *name, int type) {
  SV_SetConfigstring(configstring, name);
  HudElem_ClearTypeSettings(&slot->elem);
  slot->elem.type = type;
}

}  // namespace

void HECmd_SetMapNameString(scr_entref_t entref) {
  hudElemSlot_s *slot = HudElemOf(entref);
  if (!slot) return;
  const char *name = NameArgument("Invalid mapname passed to hudelem setmapnamestring()\n");
  if (!name) return;
  if (!SV_MapExists(name)) {
    Com_Printf(static_cast<conChannel_t>(CON_CHANNEL_HUD_WARNING),
               "Invalid map name passed to hudelem setmapnamestring(), map not found\n");
    return;
  }
  ShowNamed(slot, CS_MAPNAME_FOR_HUD, name, HE_TYPE_MAPNAME);
}

void HECmd_SetGameTypeString(scr_entref_t entref) {
  hudElemSlot_s *slot = HudElemOf(entref);
  if (!slot) return;
  const char *name = NameArgument("Invalid entity passed to hudelem setgametypestring()\n");
  if (!name) return;
  if (!Scr_GetGameTypeNameForScript(name)) {
    Com_Printf(static_cast<conChannel_t>(CON_CHANNEL_HUD_WARNING), "Invalid gametype '%s'\n", name);
    return;
  }
  ShowNamed(slot, CS_GAMETYPE_FOR_HUD, name, HE_TYPE_GAMETYPE);
  slot->elem.value = GAMETYPE_VALUE;
}
