// Script builtins on clients, HUD elements and entities: kicking and banning by client number,
// HUD text, pulse and scale effects and destruction (emptying localized-string configstrings that
// nothing shows any more), precached localized strings, spawned entities, script models cloned
// from brush models, handler kinds, and debug text and stars.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "admin/admin.h"
#include "core/arshared.h"
#include "collision/collision.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_conststrings.h"
#include "script/scr_stringlist.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"
#include "scrlib/scrlib_local.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_client.h"

namespace {

// Serves script calls that act on clients, HUD elements and entities. Handlers that validate their
// input raise a script error and return before they change the object concerned. HUD text is the
// state shared between them: an element stores only the index of a localized string, and that
// string's configstring is emptied once no element uses the index and no script precached it. Code
// that replaces or removes a text must therefore clear the element's own index before it asks for
// the release.
constexpr int CS_LOCALIZED_STRINGS = 309;
constexpr int MAX_PLAYER_SLOTS = 64;
constexpr int LOCALIZED_STRING_COUNT = 512;
constexpr int MAX_KICK_REASON_CHARS = 127;
constexpr int HUD_TEXT_CHARS = 1024;
// Script object references carry a class number: 1 selects the HUD element table here, while
// EntityCmd_GetHandlerType accepts 0 for entities.
constexpr unsigned int CLASS_HUDELEM = 1;
constexpr int HUDELEM_TYPE_TEXT = 1;
constexpr float MAX_SCALE_SECONDS = 60.0f;
constexpr const char *kBanReason = "Banned by scriptadmin\n";

// Localized strings a script precached: never emptied while the level runs.
byte g_isLocStringPrecached[LOCALIZED_STRING_COUNT];

// The client slot of argument 0, or null after the range error.
client_s *ScriptClient(const char *rangeError) {
  const int num = Scr_GetInt(0);
  // The cvar gives the number of slots in use and the constant bounds it as well, so a larger cvar
  // value cannot widen the range. With g_maxclients at 20, numbers 0 to 19 pass.
  if (num < 0 || num >= g_maxclients->current.integer || num >= MAX_PLAYER_SLOTS) {
    Scr_Error(rangeError);
    return nullptr;
  }
  return &svs.clients[num];
}

hudElemSlot_s *ScriptHudElem(scr_entref_t entref, const char *notHud) {
  // The class is tested along with the number because entnum alone does not tell which table it
  // indexes.
  if (entref.classnum != CLASS_HUDELEM || entref.entnum >= MAX_HUDELEMS) {
    Scr_ObjectError(notHud);
    return nullptr;
  }
  return &g_hudelems[entref.entnum];
}

// Empties the localized string's configstring when nothing else needs it.
void ReleaseLocalizedString(int index) {
  // The check scans the live HUD elements, so the caller must already have cleared its own
  // reference; otherwise the element being changed would keep the string alive.
  if (Scr_CanFreeLocalizedConfigString(index)) SV_SetConfigstring(CS_LOCALIZED_STRINGS + index, "");
}

// The text element's kind-dependent settings, as a change of kind clears them.
void ClearTextKindSettings(hudElemState_s *elem) {
  // The previous size and scale start values go too, so a running scaleOverTime ends here. The
  // text index is zeroed as well: callers that still need the old one must save it first.
  elem->width = elem->height = elem->materialIndex = 0;
  elem->fromX = elem->fromY = 0.0f;
  elem->fromAlignOrg = elem->fromAlignScreen = elem->fromWidth = elem->fromHeight = 0;
  elem->scaleStartTime = elem->scaleTime = elem->time = elem->duration = 0;
  elem->value = 0.0f;
  elem->text = 0;
}

// Class names are compared as 16-bit string constants, not as text, so the entity's classname must
// come from the same string table as scr_const.
bool IsCloneSource(uint16_t classname) {
  return classname == scr_const.script_brushmodel || classname == scr_const.script_model ||
         classname == scr_const.script_origin || classname == scr_const.light;
}

}  // namespace

// Returns 1 when the string at this index may be emptied. Index 0 means no text and is refused, as
// is anything from 512 up, which also keeps the precache table lookup in bounds. A single element
// that still holds the index is enough to keep the string.
int Scr_CanFreeLocalizedConfigString(int index) {
  if (index <= 0 || index >= LOCALIZED_STRING_COUNT || g_isLocStringPrecached[index]) return 0;
  for (const hudElemSlot_s &slot : g_hudelems) {
    if (slot.elem.text == index) return 0;
  }
  return 1;
}

void GScr_KickClient() {
  const unsigned int argc = Scr_GetNumParam();
  if (argc != 1 && argc != 2) {
    Scr_Error("Usage: kick(<clientid>, [<reason>])\n");
    return;
  }
  client_s *cl = ScriptClient("kick(): Out of range client id\n");
  if (!cl) return;
  // The script's reason is data of the drop message, never its format.
  char reason[MAX_KICK_REASON_CHARS + 1];
  if (argc == 2) {
    // The text is cut to 127 characters. A reason of up to 126 characters keeps its newline; a
    // longer one loses it.
    snprintf(reason, sizeof(reason), "%s\n", Scr_GetString(1));
  } else {
    snprintf(reason, sizeof(reason), "%s", "Player kicked by scriptadmin\n");
  }
  SV_DropClient(cl, reason);
}

void GScr_BanClient() {
  if (Scr_GetNumParam() != 1) {
    Scr_Error("Usage: ban(<clientid>)\n");
    return;
  }
  client_s *cl = ScriptClient("ban(): Out of range client id\n");
  // A client that has not got beyond CS_CONNECTED is passed over silently, neither banned nor
  // dropped.
  if (!cl || cl->state <= CS_CONNECTED) return;
  // The ban is recorded from the client's slot, so it comes before the drop ends that client's
  // connection.
  SV_AddBanForClient(cl, -1, kBanReason);
  SV_DropClient(cl, kBanReason);
}

void Scr_LogString() {}
void ScrCmd_LogString(scr_entref_t) {}
void GScr_ArrayTest() {}

// Optional arguments are positional and fall back to opaque white, scale 1 and duration 1. A call
// with four arguments sets origin, text, colour and alpha and leaves scale and duration at their
// defaults.
void GScr_Print3D() {
  const unsigned int argc = Scr_GetNumParam();
  if (argc < 2 || argc > 6) {
    Scr_Error("illegal call to print3d()");
    return;
  }
  float origin[3];
  float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float scale = 1.0f;
  int duration = 1;
  Scr_GetVector(0, origin);
  const char *text = Scr_GetString(1);
  // A script vector fills only the first three components; alpha stays 1 unless the next argument
  // sets it.
  if (argc > 2) Scr_GetVector(2, color);
  if (argc > 3) color[3] = Scr_GetFloat(3);
  if (argc > 4) scale = Scr_GetFloat(4);
  if (argc > 5) duration = Scr_GetInt(5);
  CL_AddDebugString(origin, color, scale, text, duration);
}

// The argument order differs from print3d: origin, star colour, star alpha, duration, text, text
// colour, text alpha, scale. With fewer than five arguments the text stays null and only the star
// is described.
void GScr_PrintDebugStar() {
  const unsigned int argc = Scr_GetNumParam();
  if (argc < 1 || argc > 8) {
    Scr_Error("illegal call to printstar()");
    return;
  }
  float origin[3];
  float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float textColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  int duration = 1;
  const char *text = nullptr;
  float scale = 1.0f;
  Scr_GetVector(0, origin);
  if (argc > 1) Scr_GetVector(1, color);
  if (argc > 2) color[3] = Scr_GetFloat(2);
  if (argc > 3) duration = Scr_GetInt(3);
  if (argc > 4) text = Scr_GetString(4);
  if (argc > 5) Scr_GetVector(5, textColor);
  if (argc > 6) textColor[3] = Scr_GetFloat(6);
  if (argc > 7) scale = Scr_GetFloat(7);
  CL_AddDebugStarWithText(origin, color, textColor, text, scale, duration);
}

void GScr_Spawn() {
  const char *classname = Scr_GetString(0);
  float origin[3];
  Scr_GetVector(1, origin);
  const int spawnflags = Scr_GetNumParam() > 2 ? Scr_GetInt(2) : 0;
  // When no entity comes back nothing is pushed, so the script receives undefined.
  if (gentity_s *ent = G_ScrSpawnClass(classname, origin, spawnflags)) Scr_AddEntity(ent);
}

void GScr_SpawnHelicopter() {
  gentity_s *owner = Scr_GetEntity(0);
  if (!owner) return;
  if (!owner->client) {
    Scr_ParamError(0, "Owner entity is not a player");
    return;
  }
  // The remaining arguments are read before G_Spawn, so an error raised while reading them leaves
  // no entity to clean up.
  float origin[3];
  float angles[3];
  Scr_GetVector(1, origin);
  Scr_GetVector(2, angles);
  const char *vehicleType = Scr_GetString(3);
  const char *model = Scr_GetString(4);
  gentity_s *ent = G_Spawn();
  G_SetConstString(&ent->classname, "script_vehicle");
  G_SetOrigin(ent, origin);
  G_SetAngle(ent, angles);
  // A script error in the set-up (a model or turret weapon not precached, a full definition table)
  // leaves the calling thread; the half-made helicopter must not stay in the world behind it.
  try {
    G_SpawnHelicopter(ent, owner, vehicleType, model);
  } catch (const ScrErrorJump &) {
    G_FreeEntity(ent);
    throw;
  }
  Scr_AddEntity(ent);
}

void Scr_PrecacheString_f() {
  if (!level.startingUp) {
    Scr_Error("precacheString must be called before any wait statements in the gametype or level script\n");
    return;
  }
  const char *text = Scr_GetIString(0);
  if (!text[0]) return;
  const int index = G_LocalizedStringIndex(text);
  if (index > 0 && index < LOCALIZED_STRING_COUNT) g_isLocStringPrecached[index] = 1;
}

void EntityCmd_GetHandlerType(scr_entref_t entref) {
  if (entref.classnum != 0) {
    Scr_ObjectError("Not an entity");
    return;
  }
  // The raw handler number is returned; scripts compare it with numbers of their own.
  Scr_AddInt(g_entities[entref.entnum].handler);
}

void GScr_CloneBrushModelToScriptModel(scr_entref_t entref) {
  if (Scr_GetNumParam() != 1) {
    Scr_Error("usage: <scriptModelEnt> CloneBrushModelToScriptModel(<brushModelEnt>)");
    return;
  }
  gentity_s *ent = VM_GetGEntityForNum(entref);
  if (!ent) return;
  if (ent->classname != scr_const.script_model) {
    Scr_ObjectError("passed entity is not a script_model entity");
    return;
  }
  if (ent->s.eType != ET_SCRIPTMOVER) {
    Scr_ObjectError(va("passed entity type is %i, expecting %i", ent->s.eType, ET_SCRIPTMOVER));
    return;
  }
  gentity_s *brush = Scr_GetEntity(0);
  if (!brush) return;
  if (!IsCloneSource(brush->classname)) {
    Scr_ParamError(0, "brush model entity classname must be one of {script_brushmodel, script_model, script_origin, "
                      "light}");
    return;
  }
  if (!brush->s.index) {
    Scr_ParamError(0, "brush model entity has no collision model");
    return;
  }
  // The entity is taken out of the world before its model changes and linked again afterwards, so
  // that the world's record of it is built from the new model.
  SV_UnlinkEntity(ent);
  // The content bits are saved and ORed back after the model is set, so bits the script model had
  // before are kept. Saved bits 1 combined with new bits 4 give 5.
  const int contents = ent->r.contents;
  ent->s.index = brush->s.index;
  SV_SetBrushModel(ent);
  ent->r.contents |= contents;
  SV_LinkEntity(ent);
}

void HECmd_SetText(scr_entref_t entref) {
  hudElemSlot_s *slot = ScriptHudElem(entref, "G_HudSetText: Not a hud element");
  if (!slot) return;
  hudElemState_s *elem = &slot->elem;
  // The order matters: save the old index, clear the element, then release. Were the release
  // first, the scan would find this element still holding the index and the string would never be
  // emptied.
  const int oldText = elem->text;
  ClearTextKindSettings(elem);
  ReleaseLocalizedString(oldText);
  char text[HUD_TEXT_CHARS];
  // The second number is the index of the last message argument: three parameters give the range 0
  // to 2.
  Scr_ConstructMessageString(0, static_cast<int>(Scr_GetNumParam()) - 1, "Hud Elem String", text, sizeof(text));
  elem->type = HUDELEM_TYPE_TEXT;
  elem->text = G_LocalizedStringIndex(text);
}

void HECmd_SetPulseFX(scr_entref_t entref) {
  if (Scr_GetNumParam() != 3) {
    Scr_Error("USAGE: <hudelem> SetPulseFX( <speed>, <decayStart>, <decayDuration> );");
    return;
  }
  hudElemSlot_s *slot = ScriptHudElem(entref, "not a hud element");
  if (!slot) return;
  int times[3];
  // The three times are read and checked before the element is touched, so a refused call leaves a
  // running effect as it was.
  for (unsigned int i = 0; i < 3; ++i) {
    times[i] = Scr_GetInt(i);
    if (times[i] < 0) {
      Scr_ParamError(0, va("Time (%i) must be greater than zero.", times[i]));
      return;
    }
  }
  hudElemState_s *elem = &slot->elem;
  elem->fxBirthTime = level.time;
  elem->fxLetterTime = times[0];
  elem->fxDecayStartTime = times[1];
  elem->fxDecayDuration = times[2];
}

void HECmd_ScaleOverTime(scr_entref_t entref) {
  hudElemSlot_s *slot = ScriptHudElem(entref, "not a hud element");
  if (!slot) return;
  if (Scr_GetNumParam() != 3) {
    Scr_Error("hudelem scaleOverTime(time_in_seconds, new_width, new_height)");
    return;
  }
  const float seconds = Scr_GetFloat(0);
  // Written as a negated comparison so that NaN is refused too; a plain test for zero or less
  // would let it through, and so would the upper limit below.
  if (!(seconds > 0.0f)) {
    Scr_ParamError(0, va("scale time %g <= 0", static_cast<double>(seconds)));
    return;
  }
  if (seconds > MAX_SCALE_SECONDS) {
    Scr_ParamError(0, va("scale time %g > 60", static_cast<double>(seconds)));
    return;
  }
  hudElemState_s *elem = &slot->elem;
  elem->scaleStartTime = level.time;
  // Seconds become whole milliseconds, rounded to nearest: 1.5 gives 1500, 0.0006 gives 1, and the
  // limit of 60 gives 60000.
  elem->scaleTime = static_cast<int>(std::floor(seconds * 1000.0f + 0.5f));
  // The present size and alignment are the start of the animation and must be copied before the
  // new width and height overwrite them.
  elem->fromWidth = elem->width;
  elem->fromHeight = elem->height;
  elem->fromAlignOrg = elem->alignOrg;
  elem->fromAlignScreen = elem->alignScreen;
  elem->width = Scr_GetInt(1);
  elem->height = Scr_GetInt(2);
}

void Scr_Destroy_f(scr_entref_t entref) {
  hudElemSlot_s *slot = ScriptHudElem(entref, "not a hud element");
  if (!slot) return;
  const int oldText = slot->elem.text;
  // Cleared before the release so that this element does not count as a user of its own string;
  // the slot itself is freed last.
  slot->elem.text = 0;
  ReleaseLocalizedString(oldText);
  HudElem_Free(slot);
}
