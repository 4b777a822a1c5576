// Script requests passed on to game clients or weapon definitions: model resizing and view-model
// effects are text commands that the clients carry out, weapon damage reads or writes one field of
// a weapon definition, and the gamepad functions only let client-side scripts run on the server.
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "bg/bg_weapons.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib_local.h"
#include "server/server.h"

namespace {

// These limits are also written out in the error texts of resizeModels and resizeModel, which have
// to change with them.
constexpr float MIN_RESIZE_FACTOR = 0.01f;
constexpr float MAX_RESIZE_FACTOR = 64.0f;
constexpr int VIEWMODEL_TAG_COMMAND_CHARS = 128;
constexpr int VIEWMODEL_FX_COMMAND_CHARS = 256;
constexpr int RESIZE_COMMAND_CHARS = 1024;

// Refuses zero, negative factors, NaN and infinities, so that only a usable number is put into the
// command text.
bool ValidFactor(float factor) {
  return std::isfinite(factor) && factor >= MIN_RESIZE_FACTOR && factor <= MAX_RESIZE_FACTOR;
}

// The index is the position of the time argument in the calling function. An omitted time is sent
// as 0, so the command has the same number of fields either way.
float OptionalTime(unsigned int index) { return Scr_GetNumParam() > index ? Scr_GetFloat(index) : 0.0f; }

// The entity number of an entity reference; the object error "<method>: not an entity" otherwise.
bool ResizedEntity(scr_entref_t entref, const char *notEntity, int *entnum) {
  if (entref.classnum != 0) {
    Scr_ObjectError(notEntity);
    return false;
  }
  *entnum = entref.entnum;
  return true;
}

// Declared separately because GCC does not accept a format attribute placed after the parameter
// list of a definition.
void SendToAll(const char *fmt, ...) ZARVO_PRINTF(1, 2);
void SendToAll(const char *fmt, ...) {
  char text[RESIZE_COMMAND_CHARS];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  // Client number -1 addresses all clients.
  SV_GameSendServerCommand(-1, 1, text);
}

// A view-model command with one or two non-empty names to the player it is called on.
void ViewmodelCommand(scr_entref_t entref, unsigned int argc, const char *usage, char kind, int limit) {
  if (entref.classnum != 0) {
    Scr_ObjectError("not an entity");
    return;
  }
  // The count has to match exactly. That also makes reading the second name below valid when argc
  // is 2.
  if (Scr_GetNumParam() != argc) {
    Scr_Error(usage);
    return;
  }
  const char *first = Scr_GetString(0);
  const char *second = argc > 1 ? Scr_GetString(1) : nullptr;
  // An empty name would leave a gap in the command and shift its fields, so nothing is sent and no
  // error is raised.
  if (!first[0] || (second && !second[0])) return;
  // Has to be at least as large as any limit passed in, since the snprintf calls below are bounded
  // by the limit and not by this array. The callers pass 128 or 256, and longer text is cut.
  char text[VIEWMODEL_FX_COMMAND_CHARS];
  if (second) {
    snprintf(text, static_cast<size_t>(limit), "W %c %s %s", kind, first, second);
  } else {
    snprintf(text, static_cast<size_t>(limit), "W %c %s", kind, first);
  }
  SV_GameSendServerCommand(entref.entnum, 1, text);
}

// The definition of a named weapon, or null when the name has none.
WeaponDef *NamedWeaponDef(unsigned int index) {
  const int weapon = G_GetWeaponIndexForName(Scr_GetString(index));
  // Index 0 counts as no weapon, and indices past the last parsed weapon have no definition to
  // return.
  if (weapon <= 0 || weapon > bg_lastParsedWeaponIndex) return nullptr;
  return BG_GetWeaponDef(static_cast<unsigned int>(weapon));
}

}  // namespace

void GScr_ResizeModels() {
  const unsigned int argc = Scr_GetNumParam();
  if (argc != 2 && argc != 3) {
    Scr_Error("Usage: resizeModels(<xmodel>, <factor>, [time])");
    return;
  }
  const char *name = Scr_GetString(0);
  if (!name[0]) {
    Scr_Error("resizeModels: bad model name");
    return;
  }
  const float factor = Scr_GetFloat(1);
  if (!ValidFactor(factor)) {
    Scr_Error("resizeModels: factor must be 0.01..64.0");
    return;
  }
  // In these commands the second word tells what to do: r resizes and z resets, followed by n for
  // a model name or e for an entity number. The name is quoted so that one with spaces stays a
  // single field. A factor of 2 without a time is sent as 2.000000 0.000000.
  SendToAll("mr rn \"%s\" %f %f", name, factor, OptionalTime(2));
}

void GScr_ResetModels() {
  const unsigned int argc = Scr_GetNumParam();
  if (argc != 1 && argc != 2) {
    Scr_Error("Usage: resetModels(<xmodel>, [time])");
    return;
  }
  const char *name = Scr_GetString(0);
  if (!name[0]) {
    Scr_Error("resetModels: bad model name");
    return;
  }
  SendToAll("mr zn \"%s\" %f", name, OptionalTime(1));
}

// Works like resizeModels, but for the one entity it is called on. The command still goes to all
// clients, because each of them draws that entity itself.
void ScrCmd_ResizeModel(scr_entref_t entref) {
  int entnum;
  if (!ResizedEntity(entref, "resizeModel: not an entity", &entnum)) return;
  const unsigned int argc = Scr_GetNumParam();
  if (argc != 1 && argc != 2) {
    Scr_Error("Usage: <entity> resizeModel(<factor>, [time])");
    return;
  }
  const float factor = Scr_GetFloat(0);
  if (!ValidFactor(factor)) {
    Scr_Error("resizeModel: factor must be 0.01..64.0");
    return;
  }
  SendToAll("mr re %i %f %f", entnum, factor, OptionalTime(1));
}

void ScrCmd_ResetModel(scr_entref_t entref) {
  int entnum;
  if (!ResizedEntity(entref, "resetModel: not an entity", &entnum)) return;
  // The only argument is the optional time, so no lower bound on the count is needed.
  if (Scr_GetNumParam() > 1) {
    Scr_Error("Usage: <entity> resetModel([time])");
    return;
  }
  SendToAll("mr ze %i %f", entnum, OptionalTime(0));
}

// The three view-model functions differ only in the kind letter, the number of names and the
// length limit; ViewmodelCommand does the checks and sends to the calling player alone.
void PlayerCmd_ViewmodelHideTag(scr_entref_t entref) {
  ViewmodelCommand(entref, 1, "Usage: <player> ViewmodelHideTag(<tag>);", 'h', VIEWMODEL_TAG_COMMAND_CHARS);
}

void PlayerCmd_ViewmodelShowTag(scr_entref_t entref) {
  ViewmodelCommand(entref, 1, "Usage: <player> ViewmodelShowTag(<tag>);", 's', VIEWMODEL_TAG_COMMAND_CHARS);
}

void PlayerCmd_PlayViewmodelFX(scr_entref_t entref) {
  ViewmodelCommand(entref, 2, "Usage: <player> PlayViewmodelFX(<fxName>, <tag>);", 'f', VIEWMODEL_FX_COMMAND_CHARS);
}

void GScr_GetWeaponDamage() {
  if (Scr_GetNumParam() != 1) {
    Scr_Error("GetWeaponDamage( <string> weaponName ) requires one parameter");
    return;
  }
  const WeaponDef *def = NamedWeaponDef(0);
  // An unknown weapon reads as 0, the same as a weapon whose damage is 0. SetWeaponDamage does
  // tell the two apart by its result.
  Scr_AddInt(def ? def->damage : 0);
}

void GScr_SetWeaponDamage() {
  if (Scr_GetNumParam() != 2) {
    Scr_Error("SetWeaponDamage( <string> weaponName, <int> value ) requires two parameters");
    return;
  }
  WeaponDef *def = NamedWeaponDef(0);
  // Changes the definition itself and not a copy, so every later reader of that definition sees
  // the new damage.
  if (def) def->damage = Scr_GetInt(1);
  Scr_AddBool(def != nullptr);
}

// This and the functions below give fixed neutral answers: no controller, a centred stick, a
// released trigger and no rumble. Their parameters are not read, so any arguments are accepted.
void GScr_LocalPlayerUsingController() { Scr_AddBool(0); }

void GScr_GetGamepadStick() {
  const float zero[3] = {};
  Scr_AddVector(zero);
}

void GScr_GetGamepadTrigger() { Scr_AddFloat(0.0f); }
void GScr_PlayRumble() {}
