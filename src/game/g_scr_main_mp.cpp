// The game's script helpers: display message texts built from script arguments, the game type's
// killed and last-stand callbacks, the spawn point drop ("placespawnpoint") and small adapters
// over the script engine. Showing a message is the game clients' business; only its encoding is
// built here.
#include <cstdarg>
#include <cstring>

#include "collision/collision.h"
#include "core/ar_math.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "plugins/plugins.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"

namespace {

// Encodes script arguments as marked message text and runs two script callbacks through one shared
// push-and-execute path. The message builder takes its arguments in order, measures each piece
// before copying it, and leaves failures to one helper that terminates the text and raises the
// parameter error. Both callbacks push the same row of values, whose number the execute call has
// to match. The other helpers settle a spawn point by capsule traces and wrap script-engine calls.
constexpr char MSG_LOCALIZED_MARK = 0x14;
constexpr char MSG_LITERAL_MARK = 0x15;
constexpr unsigned char MSG_FIRST_RESERVED = 0x14;  // 0x14..0x16 never appear inside a piece
constexpr unsigned char MSG_LAST_RESERVED = 0x16;
constexpr int CON_CHANNEL_PLAYERWEAP_WARN = 17;
constexpr int DISPLAY_NAME_CLAN_AND_NAME = 3;
constexpr int FL_GODMODE = 0x1;
constexpr int FL_DEMI_GODMODE = 0x2;
constexpr int STAT_HEALTH = 0;
constexpr int SUICIDE_DAMAGE = 100000;
constexpr int MOD_SUICIDE_INDEX = 12;
// Has to equal the number of values Scr_PushCallbackArgs pushes, from the inflictor to the death
// animation's duration.
constexpr int CALLBACK_ARGS = 9;
// The player capsule of a spawn (Part of the client spawn), and the drop's reach.
constexpr float SPAWN_MINS[3] = {-15.0f, -15.0f, 0.0f};
// With the mins this makes a hull 30 units wide and 70 high, its origin at the bottom, so a traced
// point is where the feet stand.
constexpr float SPAWN_MAXS[3] = {15.0f, 15.0f, 70.0f};
constexpr float SPAWN_RISE = 128.0f;
constexpr float SPAWN_DROP = 262144.0f;
constexpr int MASK_PLAYERSOLID_SPAWN = 0x2810011;

bool MSG_IsReserved(unsigned char c) { return c >= MSG_FIRST_RESERVED && c <= MSG_LAST_RESERVED; }

// A control byte of a player's text other than the marker bytes: a client given one could be made
// to break its command framing, so player names lose them before they are forwarded.
bool MSG_IsStrippedControl(unsigned char c) { return (c < 0x20 && !MSG_IsReserved(c)) || c == 0x7f; }

// Copies a piece, the marker bytes turned into '.', and returns the bytes written.
int MSG_CopyPiece(char *out, const char *text, int length, bool playerText) {
  // The result can be shorter than length but not longer, so a caller's room check against length
  // is enough. No terminator is written; the caller adds it.
  int n = 0;
  for (int i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (playerText && MSG_IsStrippedControl(c)) continue;
    out[n++] = MSG_IsReserved(c) ? '.' : static_cast<char>(c);
  }
  return n;
}

bool MSG_IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The parameter error on argument i; the text so far stays terminated when the engine lets the
// builtin go on.
void MSG_Refuse(char *string, int n, unsigned int i, const char *message) {
  // Callers pass the end of the last finished piece and refuse before writing any of the new one,
  // so the text keeps its earlier pieces whole.
  string[n] = 0;
  Scr_ParamError(i, message);
}

const char *TooLong(const char *errorContext, unsigned int stringLimit) {
  return G_ScrText("%s is too long. Max length is %i\n", errorContext, static_cast<int>(stringLimit));
}

bool IsEntityArgument(unsigned int i) {
  // The order matters: the pointer type is asked only of a pointer, and the reference is read only
  // from an entity. Class 0 is the one whose numbers index g_entities.
  return Scr_GetType(i) == VAR_POINTER && Scr_GetPointerType(i) == VAR_ENTITY && Scr_GetEntityRef(i).classnum == 0;
}

void Scr_PushCallbackArgs(gentity_s *inflictor, gentity_s *attacker, int damage, int meansOfDeath, int weapon,
                          const float *dir, int hitLoc, int timeOffset, int deathAnimDuration) {
  // The last value pushed is the first argument the script sees.
  Scr_AddInt(deathAnimDuration);
  Scr_AddInt(timeOffset);
  Scr_AddConstString(G_GetHitLocationString(hitLoc));
  // A null direction, attacker or inflictor is pushed as undefined, so it still takes its place
  // and the argument count holds.
  GScr_AddVector(dir);
  G_AddWeaponString(weapon, BG_WeaponName(weapon));
  G_AddMeansOfDeathString(meansOfDeath);
  Scr_AddInt(damage);
  GScr_AddEntity(attacker);
  GScr_AddEntity(inflictor);
}

void Scr_RunCallback(gentity_s *self, int handle) {
  // The thread is let go at once, as nothing here reads the callback's result.
  Scr_FreeThread(Scr_ExecEntThreadNum(self->s.number, 0, handle, CALLBACK_ARGS));
}

}  // namespace

void Scr_ValidateLocalizedStringRef(unsigned int parmIndex, const char *token, int tokenLen) {
  // A reference of one character or none is not checked, so a lone punctuation mark passes.
  if (tokenLen < 2) return;
  for (int i = 0; i < tokenLen; ++i) {
    const unsigned char c = static_cast<unsigned char>(token[i]);
    if (MSG_IsLetter(c) || (c >= '0' && c <= '9') || c == '_') continue;
    Scr_ParamError(parmIndex,
                   G_ScrText("Illegal localized string reference: %s must contain only alpha-numeric characters "
                             "and underscores",
                             token));
    return;
  }
}

void Scr_ConstructMessageString(int firstParmIndex, int lastParmIndex, const char *errorContext, char *string,
                                unsigned int stringLimit) {
  const int size = static_cast<int>(stringLimit);
  int n = 0;
  string[0] = 0;
  // Both ends are included; a last index below the first leaves the text empty.
  for (int p = firstParmIndex; p <= lastParmIndex; ++p) {
    const unsigned int i = static_cast<unsigned int>(p);
    if (Scr_GetType(i) == VAR_ISTRING) {
      const char *ref = Scr_GetIString(i);
      const int length = static_cast<int>(strlen(ref));
      Scr_ValidateLocalizedStringRef(i, ref, length);
      // Counts one byte for the mark and, through >=, one for the terminator. With size 8 and n =
      // 3, a reference of 3 characters gives 7 and fits, while one of 4 gives 8 and is refused.
      // The first piece is measured with a mark too, though it gets none.
      if (n + 1 + length >= size) return MSG_Refuse(string, n, i, TooLong(errorContext, stringLimit));
      int start = 0;
      // A reference that opens the text stays unmarked: "AB" followed by "CD" becomes AB, 0x14,
      // CD. Literal pieces below are marked even at the start.
      if (n > 0) {
        string[n] = MSG_LOCALIZED_MARK;
        start = n + 1;
      }
      n = start + MSG_CopyPiece(string + start, ref, length, false);
      continue;
    }
    if (IsEntityArgument(i)) {
      const gentity_s *ent = &g_entities[Scr_GetEntityRef(i).entnum];
      // An entity without a client has no name to show, and the client is dereferenced right after
      // this.
      if (!ent->client) return MSG_Refuse(string, n, i, "Entity is not a player");
      const char *name =
          G_ScrText("%s^7", CS_DisplayName(&ent->client->session.netClientState, DISPLAY_NAME_CLAN_AND_NAME));
      const int length = static_cast<int>(strlen(name));
      if (n + 1 + length >= size) return MSG_Refuse(string, n, i, TooLong(errorContext, stringLimit));
      string[n] = MSG_LITERAL_MARK;
      // Advances by the bytes really written, which are fewer than length when control bytes were
      // dropped from the name.
      n = n + 1 + MSG_CopyPiece(string + n + 1, name, length, true);
      continue;
    }
    const char *text = Scr_GetString(i);
    if (!text) {
      string[n] = 0;  // the cast raised its own error
      return;
    }
    const int length = static_cast<int>(strlen(text));
    if (!length) {
      // An empty string adds neither mark nor text, yet it is still refused when the buffer is
      // full, as with size 8 and n = 7.
      if (n + 1 >= size) return MSG_Refuse(string, n, i, TooLong(errorContext, stringLimit));
      continue;
    }
    // Runs only up to the first letter. A marker byte before it is refused; one after it is turned
    // into '.' by MSG_CopyPiece.
    for (int c = 0; c < length; ++c) {
      const unsigned char ch = static_cast<unsigned char>(text[c]);
      if (MSG_IsReserved(ch)) {
        return MSG_Refuse(string, n, i, G_ScrText("bad escape character (%i) present in string", ch));
      }
      if (!MSG_IsLetter(ch)) continue;
      // With loc_warnings off, letters pass silently. With it on, loc_warningsAsErrors chooses
      // between refusing the piece and printing one warning, after which the piece is still added.
      if (Cvar_VariableBooleanValue("loc_warnings")) {
        if (Cvar_VariableBooleanValue("loc_warningsAsErrors")) {
          return MSG_Refuse(string, n, i,
                            G_ScrText("non-localized %s strings are not allowed to have letters in them: \"%s\"",
                                      errorContext, text));
        }
        Com_Printf(static_cast<conChannel_t>(CON_CHANNEL_PLAYERWEAP_WARN),
                   "WARNING: Non-localized %s string is not allowed to have letters in it. Must be changed over to "
                   "a localized string: \"%s\"\n",
                   errorContext, text);
      }
      break;
    }
    if (n + length + 1 >= size) return MSG_Refuse(string, n, i, TooLong(errorContext, stringLimit));
    string[n] = MSG_LITERAL_MARK;
    n = n + 1 + MSG_CopyPiece(string + n + 1, text, length, false);
  }
  string[n] = 0;
}

void Scr_PlayerKilled(gentity_s *self, gentity_s *inflictor, gentity_s *attacker, int damage, int meansOfDeath,
                      int weapon, const float *dir, int hitLoc, int psTimeOffset, int deathAnimDuration) {
  // Comes before the callback test, so plugins hear of the death even when the game type has no
  // killed callback.
  PHandler_Event(PLUGINS_ONPLAYERKILLED, self, inflictor, attacker, damage, meansOfDeath, weapon, hitLoc);
  if (!g_scr_data.playerkilled) return;
  Scr_PushCallbackArgs(inflictor, attacker, damage, meansOfDeath, weapon, dir, hitLoc, psTimeOffset, deathAnimDuration);
  Scr_RunCallback(self, g_scr_data.playerkilled);
}

void Scr_PlayerLastStand(gentity_s *self, gentity_s *inflictor, gentity_s *attacker, int damage, int meansOfDeath,
                         int weapon, const float *dir, int hitLoc, int psTimeOffset) {
  if (g_scr_data.playerlaststand) {
    // The 0 fills the place of the death animation's duration, which lets both callbacks share one
    // argument count.
    Scr_PushCallbackArgs(inflictor, attacker, damage, meansOfDeath, weapon, dir, hitLoc, psTimeOffset, 0);
    Scr_RunCallback(self, g_scr_data.playerlaststand);
  }
  // Reached with or without a callback. Positive health means the player lives on. The stat is
  // zeroed before player_die below, so while it stays 0 another pass for the same player stops
  // here.
  if (self->health > 0 || !self->client || self->client->ps.playerStats[STAT_HEALTH] == 0) return;
  // The callback let the player die: it happens at once, the damage's attacker being the killer.
  self->flags &= ~(FL_GODMODE | FL_DEMI_GODMODE);
  // Health may be below 0 at this point; both copies are set to 0 so that the entity and the
  // player state agree.
  self->health = 0;
  self->client->ps.playerStats[STAT_HEALTH] = 0;
  // Only the inflictor and attacker carry over; the incoming damage, weapon and direction are
  // replaced by fixed values.
  player_die(self, inflictor, attacker, SUICIDE_DAMAGE, MOD_SUICIDE_INDEX, 0, nullptr, 0, 0);
}

void GScr_PlaceSpawnPoint(scr_entref_t entref) {
  if (entref.classnum != 0) {
    Scr_ObjectError("not an entity");
    return;
  }
  gentity_s *ent = &g_entities[entref.entnum];
  float start[3];
  memcpy(start, ent->r.worldOrigin, sizeof(start));
  // The first sweep goes up, so the drop starts as high as the room above allows: a fraction of
  // 0.5 gives 64 units, a clear path the full 128.
  float end[3] = {start[0], start[1], start[2] + SPAWN_RISE};
  trace_t trace;
  G_TraceCapsule(&trace, start, SPAWN_MINS, SPAWN_MAXS, end, ent->s.number, MASK_PLAYERSOLID_SPAWN);
  float p[3];
  Vec3Lerp(start, end, trace.fraction, p);
  end[0] = p[0];
  end[1] = p[1];
  end[2] = p[2] - SPAWN_DROP;
  G_TraceCapsule(&trace, p, SPAWN_MINS, SPAWN_MAXS, end, ent->s.number, MASK_PLAYERSOLID_SPAWN);
  // Taken now because the last trace below reuses the same result; the fraction of this drop is
  // read before then as well.
  const int ground = Trace_GetEntityHitId(&trace);
  ent->s.groundEntityNum = ground;
  g_entities[ground].flags |= FL_GROUND_ENT;
  Vec3Lerp(p, end, trace.fraction, p);
  // Start and end are the same point, so this only tests whether the hull fits there. A failure
  // prints the entity's old origin and does not stop the placement.
  G_TraceCapsule(&trace, p, SPAWN_MINS, SPAWN_MAXS, p, ent->s.number, MASK_PLAYERSOLID_SPAWN);
  if (trace.allsolid) {
    Com_Printf(CON_CHANNEL_SCRIPT, "WARNING: Spawn point entity %i is in solid at (%i, %i, %i)\n", ent->s.number,
               static_cast<int>(start[0]), static_cast<int>(start[1]), static_cast<int>(start[2]));
  }
  G_SetOrigin(ent, p);
}

const char *Scr_GetGameTypeNameForScript(const char *name) {
  const gameTypeList_t &types = g_scr_data.gametype;
  for (int i = 0; i < types.iNumGameTypes; ++i) {
    // Letter case is ignored and the first match wins; an unknown name gives null.
    if (!Ar_stricmp(types.list[i].gameType, name)) return types.list[i].gameTypeName;
  }
  return nullptr;
}

// Pushes one value either way, so an argument count stays right when the vector is missing.
void GScr_AddVector(const float *vec) {
  if (vec) {
    Scr_AddVector(vec);
  } else {
    Scr_AddUndefined();
  }
}

void GScr_AddEntity(gentity_s *ent) {
  if (ent) {
    Scr_AddEntity(ent);
  } else {
    Scr_AddUndefined();
  }
}

const char *G_ScrText(const char *fmt, ...) {
  // Four rotating buffers: a few texts may be in use at once (an error built from two others).
  static char buffers[4][SCR_TEXT_CHARS];
  static unsigned int next;
  // The fifth call takes the first buffer again (4 & 3 = 0), so a returned text must be used or
  // copied before four more calls are made.
  char *buf = buffers[next++ & 3];
  va_list args;
  va_start(args, fmt);
  Ar_vsnprintf(buf, SCR_TEXT_CHARS, fmt, args);
  va_end(args);
  // Keeps the text terminated even if the formatter had to cut it.
  buf[SCR_TEXT_CHARS - 1] = 0;
  return buf;
}

unsigned int GScr_AllocString(const char *text) { return static_cast<unsigned int>(Scr_AllocString(text)); }
