// The level's 16 objective slots, which game type scripts fill to mark places on the players'
// compasses; the game frame copies them into every client's player state, filtered by team.
#include <cmath>
#include <cstring>

#include "core/arshared.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_conststrings.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"

namespace {

// The script functions here turn a slot index into a pointer into level.objectives through
// ObjectiveArgument and then edit that slot in place. A slot can follow an entity; its entNum and
// the flag bit in that entity's svFlags then belong together, and ReleaseEntity undoes both.
// ReadState and ReadIcon check names before handing back a value, so a refused name never reaches
// the slot. The state values are separate bits, but a slot holds one at a time and is compared for
// equality.
enum { OBJST_EMPTY = 0, OBJST_ACTIVE = 1, OBJST_INVISIBLE = 2, OBJST_CURRENT = 4 };
constexpr int SVF_OBJECTIVE = 0x10;
// Counted without the terminating zero: a name of 63 characters passes ReadIcon, one of 64 does
// not.
constexpr int OBJECTIVE_ICON_CHARS = 63;

// Leaves the flag on a followed entity alone, so ReleaseEntity has to run first, while entNum
// still names that entity.
void ClearObjective(objectiveSlot_s *objective) {
  objective->state = OBJST_EMPTY;
  objective->origin[0] = objective->origin[1] = objective->origin[2] = 0.0f;
  objective->entNum = ENTITYNUM_NONE_GAME;
  objective->teamNum = TEAM_FREE;
  objective->icon = 0;
}

// The slot argument j names; null after the index error.
objectiveSlot_s *ObjectiveArgument(unsigned int arg) {
  const int index = Scr_GetInt(arg);
  // Script integers are signed, so both ends are tested: -1 and GAME_MAX_OBJECTIVES each end in
  // the error.
  if (index >= 0 && index < GAME_MAX_OBJECTIVES) return &level.objectives[index];
  Scr_ParamError(arg, va("index %i is an illegal objective index. Valid indexes are 0 to %i\n", index,
                         GAME_MAX_OBJECTIVES - 1));
  return nullptr;
}

// Takes the objective flag off the slot's entity (when it is still in use) and forgets it.
void ReleaseEntity(objectiveSlot_s *objective) {
  // Numbers from 0 to just below the world's are looked up; with any other value no entity is
  // touched and entNum is merely reset.
  if (objective->entNum >= 0 && objective->entNum < ENTITYNUM_WORLD_GAME) {
    gentity_s *ent = &g_entities[objective->entNum];
    // ~0x10 cut to a byte is 0xEF, which clears this one bit and keeps the other seven.
    if (ent->r.slotInUse) ent->r.svFlags &= static_cast<byte>(~SVF_OBJECTIVE);
  }
  objective->entNum = ENTITYNUM_NONE_GAME;
}

// The state that argument 1 names; false after the error for an unknown name.
bool ReadState(int *state) {
  const unsigned int name = Scr_GetConstString(1);
  // Names are compared by string id; the text is fetched just for the error message.
  if (name == scr_const.empty) {
    *state = OBJST_EMPTY;
  } else if (name == scr_const.active) {
    *state = OBJST_ACTIVE;
  } else if (name == scr_const.invisible) {
    *state = OBJST_INVISIBLE;
  } else if (name == scr_const.current) {
    *state = OBJST_CURRENT;
  } else {
    Scr_ParamError(1, va("Illegal objective state \"%s\". Valid states are \"empty\", \"invisible\", \"current\", "
                         "\"active\"\n",
                         SL_ConvertToString(static_cast<int>(name))));
    return false;
  }
  return true;
}

// The icon argument's material index; false after an error (the icon is then left alone).
bool ReadIcon(unsigned int arg, int *icon) {
  const char *name = Scr_GetString(arg);
  for (const char *c = name; *c; ++c) {
    // Unsigned, so that a byte above 127 reads as 200, say, and not as a negative number; 32 to
    // 126 pass.
    const unsigned char code = static_cast<unsigned char>(*c);
    if (code < 32 || code > 126) {
      Scr_ParamError(arg, va("Illegal character '%c'(ascii %i) in objective icon name: %s\n", *c, code, name));
      return false;
    }
  }
  // An empty name gets through the loop and this test, and goes on to G_MaterialIndex.
  if (strlen(name) > OBJECTIVE_ICON_CHARS) {
    Scr_ParamError(arg, va("Objective icon name is too long (> %i): %s\n", OBJECTIVE_ICON_CHARS, name));
    return false;
  }
  *icon = G_MaterialIndex(name);
  return true;
}

void SetPosition(objectiveSlot_s *objective, unsigned int arg) {
  float origin[3];
  Scr_GetVector(arg, origin);
  // The fraction is dropped toward zero: 12.9 becomes 12 and -12.9 becomes -12.
  for (int i = 0; i < 3; ++i) objective->origin[i] = truncf(origin[i]);
}

}  // namespace

// A slot left at zero would name entity 0 as the one it follows, hence the explicit reset of
// entNum.
void G_InitObjectives() {
  for (objectiveSlot_s &objective : level.objectives) ClearObjective(&objective);
}

// Origin and icon keep their old values when their arguments are left out, while the team goes
// back to TEAM_FREE and a followed entity is let go.
void Scr_Objective_Add() {
  const unsigned int count = Scr_GetNumParam();
  if (count < 2) {
    Scr_Error("objective_add needs at least the first two parameters out of its parameter list of: index state "
              "[string] [position]\n");
    return;
  }
  objectiveSlot_s *objective = ObjectiveArgument(0);
  if (!objective) return;
  ReleaseEntity(objective);
  int state;
  if (!ReadState(&state)) return;
  objective->state = state;
  if (count > 2) {
    SetPosition(objective, 2);
    objective->entNum = ENTITYNUM_NONE_GAME;
    if (count > 3) {
      int icon;
      if (!ReadIcon(3, &icon)) return;
      objective->icon = icon;
    }
  }
  objective->teamNum = TEAM_FREE;
}

void Scr_Objective_Delete() {
  objectiveSlot_s *objective = ObjectiveArgument(0);
  if (!objective) return;
  ReleaseEntity(objective);
  ClearObjective(objective);
}

void Scr_Objective_State() {
  objectiveSlot_s *objective = ObjectiveArgument(0);
  if (!objective) return;
  int state;
  if (!ReadState(&state)) return;
  objective->state = state;
  // Both states also end the following of an entity, so making the slot active again does not
  // resume it; Scr_Objective_OnEntity must be called anew. Origin, icon and team stay.
  if (state == OBJST_EMPTY || state == OBJST_INVISIBLE) ReleaseEntity(objective);
}

void Scr_Objective_Icon() {
  objectiveSlot_s *objective = ObjectiveArgument(0);
  if (!objective) return;
  int icon;
  if (ReadIcon(1, &icon)) objective->icon = icon;
}

void Scr_Objective_Position() {
  objectiveSlot_s *objective = ObjectiveArgument(0);
  if (!objective) return;
  // A fixed position replaces a followed entity, whereas Scr_Objective_OnEntity leaves the stored
  // origin in place.
  ReleaseEntity(objective);
  SetPosition(objective, 1);
}

void Scr_Objective_OnEntity() {
  objectiveSlot_s *objective = ObjectiveArgument(0);
  if (!objective) return;
  gentity_s *ent = Scr_GetEntity(1);
  if (!ent) return;
  // Release before flagging: in the other order, naming the entity the slot already follows would
  // set its bit and then clear it again.
  ReleaseEntity(objective);
  ent->r.svFlags |= SVF_OBJECTIVE;
  objective->entNum = ent->s.number;
}

void Scr_Objective_Current() {
  // Slots are collected first and changed in a second pass, so a bad index leaves all the states
  // as they were.
  bool marked[GAME_MAX_OBJECTIVES] = {};
  const unsigned int count = Scr_GetNumParam();
  for (unsigned int arg = 0; arg < count; ++arg) {
    const objectiveSlot_s *objective = ObjectiveArgument(arg);
    if (!objective) return;
    // The pointer difference is the slot's index; naming a slot twice marks the same entry.
    marked[objective - level.objectives] = true;
  }
  // With slots 1 and 2 current, a call naming 2 and 5 turns 1 to active and makes 2 and 5 current,
  // whatever state 5 had. A call without arguments turns all current slots to active.
  for (int i = 0; i < GAME_MAX_OBJECTIVES; ++i) {
    objectiveSlot_s &objective = level.objectives[i];
    if (marked[i]) {
      objective.state = OBJST_CURRENT;
    } else if (objective.state == OBJST_CURRENT) {
      objective.state = OBJST_ACTIVE;
    }
  }
}

void Scr_Objective_Team() {
  objectiveSlot_s *objective = ObjectiveArgument(0);
  if (!objective) return;
  const unsigned int team = Scr_GetConstString(1);
  if (team == scr_const.allies) {
    objective->teamNum = TEAM_ALLIES;
  } else if (team == scr_const.axis) {
    objective->teamNum = TEAM_AXIS;
  } else if (team == scr_const.none) {
    objective->teamNum = TEAM_FREE;
  } else {
    Scr_ParamError(1, va("Illegal team string '%s'. Must be allies, axis, or none.",
                         SL_ConvertToString(static_cast<int>(team))));
  }
}
