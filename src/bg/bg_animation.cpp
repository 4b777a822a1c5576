// The player animation script "mp/playeranim.script": the keyword tables, the two-pass parse of
// defines, move-type animations, canned animations, state changes and events into the shared
// state's tables, and the animation index built from the tree "multiplayer". Choosing and playing
// the script's animations is bg_animation_select.cpp's; the body's blending is bg_body_animation.cpp's.
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "core/ar_parse.h"
#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/com_dataloaders.h"
#include "core/common.h"
#include "core/cvar.h"
#include "models/xanim.h"
#include "script/scr_animtree.h"
#include "script/scr_compiler.h"

// Turns the player animation script into the item lists and animation entries of bgs->animScript.
// BG_LoadAnim drives it: a first parse registers the animation names with the tree code, the tree
// is then loaded, the entries are filled from it, and a second parse stores the final animation
// numbers and marks the entries. Both parses run through BG_AnimParseAnimScript and share
// g_animParse, where a non-null load list means the first one. Keyword tables turn words into
// numbers by position, so their order is part of the data. Script faults end in BG_AnimParseError,
// which callers count on not to return.
bgSharedState_s level_bgs;
// Set while game code runs; the game points it at level_bgs (and so does a program that runs
// movement without a game).
bgSharedState_s *bgs = &level_bgs;

namespace {

constexpr char PLAYER_ANIM_SCRIPT[] = "mp/playeranim.script";
constexpr char PLAYER_ANIM_TREE[] = "multiplayer";
constexpr int ANIM_PARSE_ERROR_SIZE = 1024;
// 9,999: the define names and their terminators must stay below the buffer's last byte.
constexpr int ANIM_DEFINE_STRINGS_LIMIT = ANIM_DEFINE_STRINGS_SIZE - 1;
// Braces nest at most three deep: state, move type and item, with the commands inside the third.
constexpr int MAX_ANIM_INDENT = 3;
// A leaf shorter than this plays at least this long (ms).
constexpr int MIN_ANIM_DURATION = 500;
constexpr int FIREWEAPON_BLEND_TIME = 30;
constexpr int MAX_WEAPON_STRINGS = 128;

// The values are positions in animParseModesStr, since the looked-up index is stored as the mode
// directly; the two orders must change together.
enum animParseMode_t {
  PARSEMODE_NONE = -1,
  PARSEMODE_DEFINES,
  PARSEMODE_ANIMATIONS,
  PARSEMODE_CANNED_ANIMATIONS,
  PARSEMODE_STATECHANGES,
  PARSEMODE_EVENTS,
};

}  // namespace

// ---- Keyword tables (each ends with a null string; hashes are cached on first use) ----

animStringItem_t animParseModesStr[] = {
    {"defines", 0}, {"animations", 0}, {"canned_animations", 0}, {"statechanges", 0}, {"events", 0}, {nullptr, 0}};
// With one state in the table, each state selector is 0, and "statechange COMBAT COMBAT" fills
// scriptStateChange[0][0].
animStringItem_t animStateStr[] = {{"COMBAT", 0}, {nullptr, 0}};
// The position is the move type's number and its bit in a condition set: RUN is 10, so bit 10 of
// word 0, and FLINCH_LEFT is 34, so bit 2 of word 1. The placeholder keeps 0 free to mean no move
// type.
animStringItem_t animMoveTypesStr[] = {
    {"** UNUSED **", 0},          {"IDLE", 0},
    {"IDLECR", 0},                {"IDLEPRONE", 0},
    {"WALK", 0},                  {"WALKBK", 0},
    {"WALKCR", 0},                {"WALKCRBK", 0},
    {"WALKPRONE", 0},             {"WALKPRONEBK", 0},
    {"RUN", 0},                   {"RUNBK", 0},
    {"RUNCR", 0},                 {"RUNCRBK", 0},
    {"TURNRIGHT", 0},             {"TURNLEFT", 0},
    {"TURNRIGHTCR", 0},           {"TURNLEFTCR", 0},
    {"CLIMBUP", 0},               {"CLIMBDOWN", 0},
    {"SPRINT", 0},                {"MANTLE_ROOT", 0},
    {"MANTLE_UP_57", 0},          {"MANTLE_UP_51", 0},
    {"MANTLE_UP_45", 0},          {"MANTLE_UP_39", 0},
    {"MANTLE_UP_33", 0},          {"MANTLE_UP_27", 0},
    {"MANTLE_UP_21", 0},          {"MANTLE_OVER_HIGH", 0},
    {"MANTLE_OVER_MID", 0},       {"MANTLE_OVER_LOW", 0},
    {"FLINCH_FORWARD", 0},        {"FLINCH_BACKWARD", 0},
    {"FLINCH_LEFT", 0},           {"FLINCH_RIGHT", 0},
    {"STUMBLE_FORWARD", 0},       {"STUMBLE_BACKWARD", 0},
    {"STUMBLE_WALK_FORWARD", 0},  {"STUMBLE_WALK_BACKWARD", 0},
    {"STUMBLE_CROUCH_FORWARD", 0}, {"STUMBLE_CROUCH_BACKWARD", 0},
    {"STUMBLE_SPRINT_FORWARD", 0}, {nullptr, 0}};
// The extra one is the closing null string that ends the search in BG_IndexForString.
static_assert(sizeof(animMoveTypesStr) / sizeof(animMoveTypesStr[0]) == NUM_ANIM_MOVETYPES + 1, "43 move types");
animStringItem_t animEventTypesStr[] = {
    {"PAIN", 0},           {"DEATH", 0},           {"FIREWEAPON", 0},      {"JUMP", 0},
    {"JUMPBK", 0},         {"LAND", 0},            {"DROPWEAPON", 0},      {"RAISEWEAPON", 0},
    {"CLIMBMOUNT", 0},     {"CLIMBDISMOUNT", 0},   {"RELOAD", 0},          {"CROUCH_TO_PRONE", 0},
    {"PRONE_TO_CROUCH", 0}, {"STAND_TO_CROUCH", 0}, {"CROUCH_TO_STAND", 0}, {"STAND_TO_PRONE", 0},
    {"PRONE_TO_STAND", 0}, {"MELEEATTACK", 0},     {"KNIFE_MELEE", 0},     {"KNIFE_MELEE_CHARGE", 0},
    {"SHELLSHOCK", 0},     {nullptr, 0}};
static_assert(sizeof(animEventTypesStr) / sizeof(animEventTypesStr[0]) == NUM_ANIM_EVENTTYPES + 1, "21 events");
// Position 0 is a placeholder, so a body part of 0 in a command means that half is not used.
animStringItem_t animBodyPartsStr[] = {{"** UNUSED **", 0}, {"LEGS", 0}, {"TORSO", 0}, {"BOTH", 0}, {nullptr, 0}};
// The position indexes animConditionsTable and the define tables too, so a new condition needs its
// row at the same place in animConditionsTable.
animStringItem_t animConditionsStr[] = {{"PLAYERANIMTYPE", 0}, {"WEAPONCLASS", 0}, {"MOUNTED", 0},
                                        {"MOVETYPE", 0},       {"UNDERHAND", 0},   {"CROUCHING", 0},
                                        {"FIRING", 0},         {"WEAPON_POSITION", 0}, {"STRAFING", 0},
                                        {"PERK", 0},           {nullptr, 0}};
animStringItem_t animWeaponClassStr[] = {{"RIFLE", 0},  {"MG", 0},     {"SMG", 0},        {"SPREAD", 0},
                                         {"PISTOL", 0}, {"GRENADE", 0}, {"ROCKETLAUNCHER", 0}, {"TURRET", 0},
                                         {"NON-PLAYER", 0}, {"ITEM", 0}, {nullptr, 0}};
// The additional slot stays null and ends the search when all 128 names are set.
animStringItem_t weaponStrings[MAX_WEAPON_STRINGS + 1];

namespace {

animStringItem_t animConditionMountedStr[] = {{"** UNUSED **", 0}, {"MG42", 0}, {nullptr, 0}};
animStringItem_t animWeaponPositionStr[] = {{"HIP", 0}, {"ADS", 0}, {nullptr, 0}};
// BG_MarkAnimation tests these positions as plain numbers, 1 for LEFT and 2 for RIGHT.
animStringItem_t animStrafeStateStr[] = {{"NOT", 0}, {"LEFT", 0}, {"RIGHT", 0}, {nullptr, 0}};
animStringItem_t animPerkStateStr[] = {{"** UNUSED **", 0}, {"LASTSTAND", 0}, {"GRENADEDEATH", 0}, {nullptr, 0}};

// type chooses how a condition's value is read. A value condition with null values is a plain
// flag: naming it in the script is enough and it stores 1.
struct animConditionTable_t {
  animScriptConditionKind_t type;
  animStringItem_t *values;
};

const animConditionTable_t animConditionsTable[NUM_ANIM_CONDITIONS] = {
    {ANIM_CONDTYPE_BITFLAGS, weaponStrings},       {ANIM_CONDTYPE_BITFLAGS, animWeaponClassStr},
    {ANIM_CONDTYPE_VALUE, animConditionMountedStr}, {ANIM_CONDTYPE_BITFLAGS, animMoveTypesStr},
    {ANIM_CONDTYPE_VALUE, nullptr},                {ANIM_CONDTYPE_VALUE, nullptr},
    {ANIM_CONDTYPE_VALUE, nullptr},                {ANIM_CONDTYPE_VALUE, animWeaponPositionStr},
    {ANIM_CONDTYPE_VALUE, animStrafeStateStr},     {ANIM_CONDTYPE_VALUE, animPerkStateStr},
};

// ---- The state of one parse pass ----

struct AnimParseGlob {
  playerAnimScript_s *script;
  // Set in the first pass and null in the second. BG_AnimationIndexForString and BG_ParseCommands
  // tell the passes apart by it.
  loadAnim_t *loadList;
  int *loadCount;
  int parseMode;
  // The event whose block is being read, -1 outside the events section. 0 would not do for none,
  // as it is PAIN.
  int currentEvent;
  // Set in the "animations" section alone and 0 elsewhere, so canned animations do not mark
  // entries with a move type.
  int currentMoveType;
  animStringItem_t defineStr[NUM_ANIM_CONDITIONS][MAX_ANIM_DEFINES];
  // The finished set of each define, two words of 32 bits, at the same indexes as its name in
  // defineStr.
  unsigned int defineBits[NUM_ANIM_CONDITIONS][MAX_ANIM_DEFINES][2];
  int numDefines[NUM_ANIM_CONDITIONS];
  char defineStrings[ANIM_DEFINE_STRINGS_SIZE];
  int defineStringsOffset;
};

AnimParseGlob g_animParse;

// The script and load list the globals point at are valid only while a pass runs.
struct AnimParsePass {
  // Clearing everything drops the defines too, so the second pass can set them again without
  // running into the limits. Mode and event need -1 after the clear, because 0 stands for
  // "defines" and PAIN.
  AnimParsePass(playerAnimScript_s *script, loadAnim_t *loadList, int *loadCount) {
    memset(&g_animParse, 0, sizeof(g_animParse));
    g_animParse.script = script;
    g_animParse.loadList = loadList;
    g_animParse.loadCount = loadCount;
    g_animParse.parseMode = PARSEMODE_NONE;
    g_animParse.currentEvent = -1;
  }
  ~AnimParsePass() {
    g_animParse.script = nullptr;
    g_animParse.loadList = nullptr;
    g_animParse.loadCount = nullptr;
  }
  // A copy's destructor would null the shared pointers while the pass still runs.
  AnimParsePass(const AnimParsePass &) = delete;
  AnimParsePass &operator=(const AnimParsePass &) = delete;
};

struct RawTextScope {
  const char *text;
  ~RawTextScope() { Com_UnloadRawTextFile(text); }
};

// Changes ASCII letters alone and ignores the locale, so hashes do not depend on it.
char ToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EndsWithComma(const char *token) {
  const size_t n = strlen(token);
  return n && token[n - 1] == ',';
}

// Bit 34 goes to word 34 >> 5 = 1 as bit 34 & 31 = 2. The range check comes first because a table
// can hold more names than a set has bits.
void SetConditionBitInSet(unsigned int *bits, int bit) {
  if (bit < 0 || bit >= NUM_ANIM_CONDITION_BITS)
    BG_AnimParseError("BG_ParseConditionBits: value %i does not fit a condition of %i values", bit,
                      NUM_ANIM_CONDITION_BITS);
  bits[bit >> 5] |= 1u << (bit & 31);
}

// The value of one finished name of a bit-set condition: "all", a define of the condition, or a
// value name.
void BG_ConditionNameBits(const char *name, animStringItem_t *values, int condIndex, unsigned int *bits) {
  bits[0] = bits[1] = 0;
  // Sets all 64 bits, including those no value name stands for.
  if (!Ar_stricmp(name, "all")) {
    bits[0] = bits[1] = ~0u;
    return;
  }
  const int hash = BG_StringHashValue(name);
  // Defines are searched before the value names, so a define hides a value of the same name.
  for (int i = 0; i < g_animParse.numDefines[condIndex]; ++i) {
    const animStringItem_t &define = g_animParse.defineStr[condIndex][i];
    if (define.hash == hash && !Ar_stricmp(define.string, name)) {
      bits[0] = g_animParse.defineBits[condIndex][i][0];
      bits[1] = g_animParse.defineBits[condIndex][i][1];
      return;
    }
  }
  SetConditionBitInSet(bits, BG_IndexForString(name, values, 0));
}

// The set of a bit-set condition, read from the rest of the condition: names joined by single
// spaces, combined with AND (add) and MINUS or NOT (remove), ending at a comma or the line's end.
void BG_ParseConditionBits(const char **text_p, animStringItem_t *values, int condIndex, unsigned int *result) {
  result[0] = result[1] = 0;
  // Once set, it stays set to the end of the condition: in "all MINUS RUN AND WALK" the AND joins
  // WALK to the names being removed, and the result lacks both.
  bool minus = false;
  bool expectName = true;
  char currentString[MAX_ANIM_NAME];
  currentString[0] = 0;
  // Applies the collected name to the result and empties it. Called at each joining word and at
  // the end, as a name is known to be complete only then. With "RUN AND WALK" the AND adds bit 10
  // and the line's end adds bit 4, giving 1024 + 16 = 1040 in word 0.
  auto finishName = [&]() {
    if (!currentString[0]) return;
    unsigned int bits[2];
    BG_ConditionNameBits(currentString, values, condIndex, bits);
    for (int w = 0; w < 2; ++w) result[w] = minus ? (result[w] & ~bits[w]) : (result[w] | bits[w]);
    currentString[0] = 0;
  };
  for (;;) {
    char token[MAX_PARSE_TOKEN_CHARS];
    Ar_strncpyz(token, Com_ParseOnLine(text_p), sizeof(token));
    bool endFlag = !token[0];
    // A comma may be glued to the last word, as in "RUN,". A token that is a comma alone becomes
    // empty here and ends the condition as well.
    if (EndsWithComma(token)) {
      token[strlen(token) - 1] = 0;
      endFlag = true;
    }
    // Sets bit 0 straight away without a table lookup, and counts as a name, so a condition of
    // "none" alone is complete.
    if (!Ar_stricmp(token, "none")) {
      result[0] |= 1u;
      expectName = false;
    } else if (!Ar_stricmp(token, "AND") || !Ar_stricmp(token, "MINUS") || !Ar_stricmp(token, "NOT")) {
      const bool isMinus = Ar_stricmp(token, "AND") != 0;
      // AND needs a name before it, but the first MINUS or NOT may open the condition.
      if (!currentString[0] && (!isMinus || minus) && expectName)
        BG_AnimParseError("BG_ParseConditionBits: unexpected '%s'", isMinus ? "MINUS" : token);
      finishName();
      if (isMinus && !minus) {
        minus = true;
        // A condition that opens with MINUS starts from the full set: "MINUS RUN" becomes every
        // bit except bit 10. After "all MINUS" the set is filled already and stays as it is.
        if (!result[0] && !result[1]) result[0] = result[1] = ~0u;
      }
      expectName = true;
      if (endFlag) BG_AnimParseError("BG_ParseConditionBits: unexpected end of condition");
      continue;
    } else if (token[0]) {
      // Puts the blank back between the words of a name, since the tokenizer splits at blanks but
      // a value name may contain them.
      if (currentString[0]) Ar_strncat(currentString, sizeof(currentString), " ");
      Ar_strncat(currentString, sizeof(currentString), token);
      expectName = false;
    }
    if (endFlag) {
      // expectName is still true when nothing followed the condition, so an empty value is an
      // error rather than an empty set.
      if (expectName) BG_AnimParseError("BG_ParseConditionBits: unexpected end of condition");
      finishName();
      return;
    }
  }
}

// One line of conditions into the item; "default" alone gives an item without conditions.
void BG_ParseConditions(const char **text_p, animScriptItem_t *item) {
  for (bool first = true;; first = false) {
    char token[MAX_PARSE_TOKEN_CHARS];
    // The line's first token was put back by the caller: it is read again with Com_Parse.
    Ar_strncpyz(token, first ? Com_Parse(text_p) : Com_ParseOnLine(text_p), sizeof(token));
    if (!token[0]) break;
    // Returns past the check below, which demands at least one condition. An item without
    // conditions is legal only this way.
    if (!Ar_stricmp(token, "default")) return;
    if (!strcmp(token, ",")) continue;
    // Flag conditions have no value to carry the comma, so it can hang on the condition's own
    // name, as in "UNDERHAND, STRAFING left".
    if (EndsWithComma(token)) token[strlen(token) - 1] = 0;
    const int condIndex = BG_IndexForString(token, animConditionsStr, 0);
    if (item->numConditions == MAX_ANIM_CONDITIONS_PER_ITEM)
      BG_AnimParseError("BG_ParseConditions: exceeded maximum conditions per item (%i)", MAX_ANIM_CONDITIONS_PER_ITEM);
    animScriptCondition_t &condition = item->conditions[item->numConditions];
    condition.index = condIndex;
    condition.value[0] = condition.value[1] = 0;
    const animConditionTable_t &table = animConditionsTable[condIndex];
    if (table.type == ANIM_CONDTYPE_BITFLAGS) {
      // Reads on to the comma or the line's end itself, so the loop continues with the next
      // condition's name.
      BG_ParseConditionBits(text_p, table.values, condIndex, condition.value);
    } else if (table.values) {
      Ar_strncpyz(token, Com_ParseOnLine(text_p), sizeof(token));
      if (!token[0]) BG_AnimParseError("BG_ParseConditions: expected condition value, found end of line");
      if (EndsWithComma(token)) token[strlen(token) - 1] = 0;
      // Stores the position in the table, not a bit: "STRAFING right" gives 2 and "WEAPON_POSITION
      // ads" gives 1.
      condition.value[0] = static_cast<unsigned int>(BG_IndexForString(token, table.values, 0));
    } else {
      condition.value[0] = 1;
    }
    ++item->numConditions;
  }
  if (!item->numConditions) BG_AnimParseError("BG_ParseConditions: no conditions found");
}

// The define keeps this pointer for the rest of the pass, so it must point at storage of the pass
// and not at a parsed token. The terminator counts towards the space.
const char *BG_CopyStringIntoBuffer(const char *string) {
  const int size = static_cast<int>(strlen(string)) + 1;
  if (g_animParse.defineStringsOffset + size > ANIM_DEFINE_STRINGS_LIMIT)
    BG_AnimParseError("BG_CopyStringIntoBuffer: out of buffer space");
  char *copy = g_animParse.defineStrings + g_animParse.defineStringsOffset;
  memcpy(copy, string, static_cast<size_t>(size));
  g_animParse.defineStringsOffset += size;
  return copy;
}

// "set" <condition> <name> "=" <value expression>.
void BG_ParseDefine(const char **text_p) {
  const char *token = Com_ParseOnLine(text_p);
  if (!token[0]) BG_AnimParseError("BG_AnimParseAnimScript: expected condition type string");
  const int condIndex = BG_IndexForString(token, animConditionsStr, 0);
  // A define stands for a set of bits, so conditions that hold a single value or a flag cannot
  // have one.
  if (animConditionsTable[condIndex].type != ANIM_CONDTYPE_BITFLAGS)
    BG_AnimParseError("BG_AnimParseAnimScript: can not make a define of type '%s'", token);
  token = Com_ParseOnLine(text_p);
  if (!token[0]) BG_AnimParseError("BG_AnimParseAnimScript: expected condition define string");
  const int n = g_animParse.numDefines[condIndex];
  if (n == MAX_ANIM_DEFINES)
    BG_AnimParseError("BG_AnimParseAnimScript: exceeded maximum defines per condition (%i)", MAX_ANIM_DEFINES);
  animStringItem_t &define = g_animParse.defineStr[condIndex][n];
  define.string = BG_CopyStringIntoBuffer(token);
  define.hash = BG_StringHashValue(define.string);
  token = Com_ParseOnLine(text_p);
  if (!token[0]) BG_AnimParseError("BG_AnimParseAnimScript: expected '=', found end of line");
  if (strcmp(token, "=")) BG_AnimParseError("BG_AnimParseAnimScript: expected '=', found '%s'", token);
  BG_ParseConditionBits(text_p, animConditionsTable[condIndex].values, condIndex,
                        g_animParse.defineBits[condIndex][n]);
  // Counted last, so the define's own expression cannot refer to it, while later ones can. "set
  // MOVETYPE moving = RUN AND WALK" stores 1040, and a later "MOVETYPE moving" yields the same
  // bits.
  g_animParse.numDefines[condIndex] = n + 1;
}

// Relies on the up and over mantle types being consecutive; MANTLE_ROOT stands before them and is
// left out.
bool IsMantleMoveType(int moveType) {
  return moveType >= ANIM_MT_MANTLE_UP_57 && moveType <= ANIM_MT_MANTLE_OVER_LOW;
}

// Second pass: what playing the animation in this place says about it.
void BG_MarkAnimation(const animScriptItem_t *item, int animIndex, int bodyPart) {
  playerAnimEntry_s &anim = g_animParse.script->animations[animIndex];
  const int moveType = g_animParse.currentMoveType;
  const int event = g_animParse.currentEvent;
  // A torso animation leaves the legs free, so it says nothing about how the player moves; legs
  // and both do.
  if (g_animParse.parseMode == PARSEMODE_ANIMATIONS && moveType && bodyPart != ANIM_BP_TORSO) {
    anim.moveTypes[moveType >> 5] |= 1u << (moveType & 31);
    // Reads the speed that BG_FillAnimationEntries worked out, which is why the entries must be
    // filled before the second pass.
    if ((moveType == ANIM_MT_CLIMBUP || moveType == ANIM_MT_CLIMBDOWN) && anim.moveSpeed != 0.0f)
      anim.flags |= ANIMFL_CLIMB_MOVES;
    for (int c = 0; c < item->numConditions; ++c) {
      if (item->conditions[c].index != ANIM_COND_STRAFING) continue;
      if (item->conditions[c].value[0] == 1) anim.flags |= ANIMFL_STRAFE_LEFT;
      if (item->conditions[c].value[0] == 2) anim.flags |= ANIMFL_STRAFE_RIGHT;
    }
  }
  if (event == ANIM_ET_FIREWEAPON) {
    anim.flags |= ANIMFL_FIREWEAPON;
    // Runs after the command's options were read, so this replaces a "blendtime" given on the same
    // line.
    anim.blendTime = FIREWEAPON_BLEND_TIME;
  }
  if (event == ANIM_ET_KNIFE_MELEE || event == ANIM_ET_KNIFE_MELEE_CHARGE) anim.flags |= ANIMFL_KNIFE_MELEE;
  // A death animation loses its speed for good, even when the script also plays it elsewhere, as
  // the entry is shared by all its uses.
  if (event == ANIM_ET_DEATH) {
    anim.moveSpeed = 0.0f;
    anim.flags |= ANIMFL_DEATH;
  }
  if (event == ANIM_ET_RELOAD || (g_animParse.parseMode == PARSEMODE_ANIMATIONS && IsMantleMoveType(moveType)))
    anim.moveSpeed = 0.0f;
}

// One command line of an item (or nothing, before a "}" or at the end of the file).
void BG_ParseCommands(const char **text_p, animScriptItem_t *item) {
  char token[MAX_PARSE_TOKEN_CHARS];
  Ar_strncpyz(token, Com_Parse(text_p), sizeof(token));
  if (!token[0]) return;
  if (!strcmp(token, "}")) {
    // Put back so that BG_ParseListToken sees the brace and closes the level.
    Com_UngetToken();
    return;
  }
  if (item->numCommands == MAX_ANIMSCRIPT_ANIMCOMMANDS)
    BG_AnimParseError("BG_ParseCommands: exceeded maximum number of animations (%i)", MAX_ANIMSCRIPT_ANIMCOMMANDS);
  animScriptCommand_t *command = &item->commands[item->numCommands++];
  memset(command, 0, sizeof(*command));
  // The first pass has no entries to write to: its indexes are load list positions, not tree
  // numbers, so writing through them would hit the wrong animations.
  const bool secondPass = g_animParse.loadList == nullptr;
  // A line names up to two body parts. In "legs a torso b" the option loop stops at "torso", which
  // the next round reads as the second part; "both" fills one slot and ends the loop.
  for (int part = 0; part < 2; ++part) {
    const int bodyPart = BG_IndexForString(token, animBodyPartsStr, 1);
    // A word that is no body part is left in token for the sound loop below, so a command can
    // consist of a sound alone.
    if (bodyPart <= ANIM_BP_UNUSED) break;
    command->bodyPart[part] = static_cast<int16_t>(bodyPart);
    Ar_strncpyz(token, Com_ParseOnLine(text_p), sizeof(token));
    if (!token[0]) BG_AnimParseError("BG_ParseCommands: expected animation");
    const int animIndex = BG_AnimationIndexForString(token);
    command->animIndex[part] = static_cast<int16_t>(animIndex);
    // The animation's own length is the default; a "duration" option read afterwards replaces it
    // for this command.
    if (secondPass) command->animDuration[part] = static_cast<int16_t>(g_animParse.script->animations[animIndex].duration);
    for (;;) {
      Ar_strncpyz(token, Com_ParseOnLine(text_p), sizeof(token));
      if (!Ar_stricmp(token, "duration")) {
        const char *value = Com_ParseOnLine(text_p);
        if (!value[0]) BG_AnimParseError("BG_ParseCommands: expected duration value");
        command->animDuration[part] = static_cast<int16_t>(atoi(value));
      } else if (!Ar_stricmp(token, "turretanim")) {
        if (bodyPart != ANIM_BP_BOTH)
          BG_AnimParseError("BG_ParseCommands: Turret animations can only be played on the 'both' body part");
        if (secondPass) g_animParse.script->animations[animIndex].flags |= ANIMFL_TURRET;
      } else if (!Ar_stricmp(token, "blendtime")) {
        const char *value = Com_ParseOnLine(text_p);
        if (!value[0]) BG_AnimParseError("BG_ParseCommands: expected blendtime value");
        // Unlike "duration", the blend time belongs to the animation's entry and thus to each
        // command that plays it; the last one read counts.
        if (secondPass) g_animParse.script->animations[animIndex].blendTime = atoi(value);
      } else {
        break;
      }
    }
    if (secondPass) BG_MarkAnimation(item, animIndex, bodyPart);
    if (bodyPart == ANIM_BP_BOTH) break;
  }
  // Starts with the token that ended the part loop. Nothing but "sound" and an alias may follow
  // the animations, and the last alias on the line stays.
  for (; token[0]; Ar_strncpyz(token, Com_ParseOnLine(text_p), sizeof(token))) {
    if (Ar_stricmp(token, "sound")) BG_AnimParseError("BG_ParseCommands: unknown parameter '%s'", token);
    const char *alias = Com_ParseOnLine(text_p);
    if (!alias[0]) BG_AnimParseError("BG_ParseCommands: expected sound");
    if (strstr(alias, ".wav")) BG_AnimParseError("BG_ParseCommands: wav files not supported, only sound scripts");
    playerAnimScript_s *script = g_animParse.script;
    // Without a callback the alias is still checked but not kept, and the command plays no sound.
    command->soundAlias = script->soundAlias ? script->soundAlias(alias) : nullptr;
    command->soundAliasName = nullptr;
    if (command->soundAlias) {
      // The game's sound callback plays aliases by name; the hunk keeps it for the map.
      const int size = static_cast<int>(strlen(alias)) + 1;
      char *copy = static_cast<char *>(Hunk_AllocAlignInternal(size, 1));
      memcpy(copy, alias, static_cast<size_t>(size));
      command->soundAliasName = copy;
    }
  }
}

// The levels of the list modes: the level of the items and the selectors of the levels above.
struct AnimBlockState {
  // The number of open braces, and so the level whose selector is read next.
  int indentLevel = 0;
  // The selector chosen at each level, -1 while none is. An opening brace needs one and a second
  // selector before the brace is an error.
  int indexes[MAX_ANIM_INDENT] = {-1, -1, -1};
  animScriptList_t *currentScript = nullptr;
  animScriptItem_t *currentItem = nullptr;
};

// Empties the list when its selector is read, so the second pass does not append to the first. A
// list named twice in the script keeps the later block.
animScriptList_t *BG_SelectList(animScriptList_t *list) {
  list->numItems = 0;
  return list;
}

// The selector at level 0 of a list mode: "state" <state> "{", "statechange" <state> <state>, or
// an event name.
void BG_ParseListHeader(const char **text_p, const char *token, AnimBlockState &b) {
  playerAnimScript_s *script = g_animParse.script;
  switch (g_animParse.parseMode) {
    case PARSEMODE_ANIMATIONS:
    case PARSEMODE_CANNED_ANIMATIONS: {
      if (Ar_stricmp(token, "state")) BG_AnimParseError("BG_AnimParseAnimScript: expected 'state'");
      const char *state = Com_Parse(text_p);
      if (!state[0]) BG_AnimParseError("BG_AnimParseAnimScript: expected state type");
      b.indexes[0] = BG_IndexForString(state, animStateStr, 0);
      // The state's brace is read here, so the level rises here as well. State changes and events
      // leave theirs to BG_ParseListToken.
      if (strcmp(Com_Parse(text_p), "{")) BG_AnimParseError("BG_AnimParseAnimScript: expected '{'");
      ++b.indentLevel;
      break;
    }
    case PARSEMODE_STATECHANGES: {
      if (Ar_stricmp(token, "statechange"))
        BG_AnimParseError("BG_AnimParseAnimScript: expected 'statechange', got '%s'", token);
      int states[2];
      for (int &s : states) {
        const char *state = Com_Parse(text_p);
        if (!state[0]) BG_AnimParseError("BG_AnimParseAnimScript: expected <state type>");
        s = BG_IndexForString(state, animStateStr, 0);
      }
      // The list is picked by both states; this index just records that a selector was read, so
      // that the brace is accepted.
      b.indexes[0] = states[0];
      b.currentScript = BG_SelectList(&script->scriptStateChange[states[0]][states[1]]);
      break;
    }
    default: {
      const int event = BG_IndexForString(token, animEventTypesStr, 0);
      // Kept for BG_MarkAnimation, which derives flags from the event while the block's commands
      // are read.
      g_animParse.currentEvent = event;
      b.indexes[0] = event;
      b.currentScript = BG_SelectList(&script->scriptEvents[event]);
      break;
    }
  }
}

// Puts the first condition word back, reads the conditions into a local item and then takes the
// next slot of the pool shared by all lists. The lists hold pointers into that pool, so its items
// must not be moved.
void BG_ParseItem(const char **text_p, AnimBlockState &b, int itemLevel) {
  playerAnimScript_s *script = g_animParse.script;
  Com_UngetToken();
  animScriptItem_t item;
  memset(&item, 0, sizeof(item));
  BG_ParseConditions(text_p, &item);
  // Two limits apply: the items of this list and the items of the whole script.
  if (b.currentScript->numItems == MAX_ANIMSCRIPT_ITEMS)
    BG_AnimParseError("BG_AnimParseAnimScript: exceeded maximum items per script (%i)", MAX_ANIMSCRIPT_ITEMS);
  if (script->numScriptItems == MAX_ANIMSCRIPT_ITEMS_PER_MODEL)
    BG_AnimParseError("BG_AnimParseAnimScript: exceeded maximum global items (%i)", MAX_ANIMSCRIPT_ITEMS_PER_MODEL);
  animScriptItem_t *slot = &script->scriptItems[script->numScriptItems];
  *slot = item;
  // Any number from 0 up allows the opening brace; the matching closing brace sets it back to -1,
  // so the next item can be read.
  b.indexes[itemLevel] = script->numScriptItems++;
  b.currentScript->items[b.currentScript->numItems++] = slot;
  b.currentItem = slot;
}

// One token of a list mode (animations, canned animations, state changes, events).
void BG_ParseListToken(const char **text_p, const char *token, AnimBlockState &b) {
  const int mode = g_animParse.parseMode;
  const bool byMoveType = mode == PARSEMODE_ANIMATIONS || mode == PARSEMODE_CANNED_ANIMATIONS;
  // Move type sections nest state, move type, item; the others nest selector, item. For events,
  // PAIN sets indexes[0], "{" gives level 1, "default" makes an item in indexes[1], "{" gives
  // level 2, where commands are read, and two "}" undo both levels.
  const int itemLevel = byMoveType ? 2 : 1;
  if (!strcmp(token, "{")) {
    // The level is tested before it is used as an index, as indexes has three places and level 3
    // would be past its end.
    if (b.indentLevel >= MAX_ANIM_INDENT || b.indexes[b.indentLevel] < 0)
      BG_AnimParseError("BG_AnimParseAnimScript: unexpected '%s'", token);
    ++b.indentLevel;
    return;
  }
  if (!strcmp(token, "}")) {
    if (b.indentLevel == 0) BG_AnimParseError("BG_AnimParseAnimScript: unexpected '%s'", token);
    // Goes down first and then clears the selector that owned the closed block, which frees that
    // level for the next one.
    b.indexes[--b.indentLevel] = -1;
    return;
  }
  if (b.indentLevel == 0) {
    if (b.indexes[0] >= 0) BG_AnimParseError("BG_AnimParseAnimScript: unexpected '%s'", token);
    BG_ParseListHeader(text_p, token, b);
  } else if (byMoveType && b.indentLevel == 1) {
    if (b.indexes[1] >= 0) BG_AnimParseError("BG_AnimParseAnimScript: unexpected '%s'", token);
    const int moveType = BG_IndexForString(token, animMoveTypesStr, 0);
    b.indexes[1] = moveType;
    playerAnimScript_s *script = g_animParse.script;
    animScriptList_t *lists = mode == PARSEMODE_ANIMATIONS ? script->scriptAnims[b.indexes[0]]
                                                           : script->scriptCannedAnims[b.indexes[0]];
    b.currentScript = BG_SelectList(&lists[moveType]);
    if (mode == PARSEMODE_ANIMATIONS) g_animParse.currentMoveType = moveType;
  } else if (b.indentLevel == itemLevel) {
    if (b.indexes[itemLevel] >= 0) BG_AnimParseError("BG_AnimParseAnimScript: unexpected '%s'", token);
    BG_ParseItem(text_p, b, itemLevel);
  } else {
    // BG_ParseCommands reads the whole line itself, including its first word, so the word is put
    // back.
    Com_UngetToken();
    BG_ParseCommands(text_p, b.currentItem);
  }
}

}  // namespace

// ---- Names ----

int BG_StringHashValue(const char *name) {
  // Sums the lower-case letters, each times 119 plus its position: "ab" gives 97 x 119 + 98 x 120
  // = 23303. Unsigned arithmetic lets a long name wrap without undefined behaviour.
  uint32_t hash = 0;
  for (uint32_t i = 0; name[i]; ++i) {
    hash += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(ToLower(name[i])))) * (119u + i);
  }
  const int value = static_cast<int>(hash);
  return value == -1 ? 0 : value;
}

// The condition number is not checked; it must be a valid row of the table.
animScriptConditionKind_t BG_ConditionKind(int condition) { return animConditionsTable[condition].type; }

// Returns the position of the name in a table that ends with a null string. An unknown name gives
// -1 with allowFail and a drop error without it. Different names can share a hash, so the text is
// compared as well.
int BG_IndexForString(const char *token, animStringItem_t *table, int allowFail) {
  const int hash = BG_StringHashValue(token);
  for (int i = 0; table[i].string; ++i) {
    // A hash of 0 means not worked out yet, so the tables can start with zeros and are completed
    // as they are searched.
    if (!table[i].hash) table[i].hash = BG_StringHashValue(table[i].string);
    if (table[i].hash == hash && !Ar_stricmp(token, table[i].string)) return i;
  }
  if (!allowFail) BG_AnimParseError("BG_IndexForString: unknown token '%s'", token);
  return -1;
}

int BG_AnimationIndexForString(const char *string) {
  char name[MAX_ANIM_NAME];
  // The name is cut to the entry size before hashing, so a long name hashes the same in both
  // passes.
  Ar_strncpyz(name, string, sizeof(name));
  const int hash = BG_StringHashValue(name);
  // First pass: a new name is added to the load list and a known one gives its old position, so
  // each name is registered once.
  if (loadAnim_t *list = g_animParse.loadList) {
    int &count = *g_animParse.loadCount;
    for (int i = 0; i < count; ++i) {
      if (list[i].nameHash == hash && !Ar_stricmp(list[i].name, name)) return i;
    }
    if (count == MAX_MODEL_ANIMATIONS)
      BG_AnimParseError("BG_AnimationIndexForString: exceeded maximum animations (%i)", MAX_MODEL_ANIMATIONS);
    loadAnim_t &entry = list[count];
    Ar_strncpyz(entry.name, name, sizeof(entry.name));
    entry.nameHash = hash;
    // Receives the address of the entry's handle, which has to stay in place until the tree is
    // loaded and the handle is connected.
    Scr_FindAnim(PLAYER_ANIM_TREE, entry.name, &entry.anim, bgs->anim_user);
    return count++;
  }
  playerAnimScript_s *script = g_animParse.script;
  // Second pass: the entries are in tree order, so the position found is the animation's number in
  // the tree.
  for (int i = 0; i < script->numAnimations; ++i) {
    const playerAnimEntry_s &anim = script->animations[i];
    if (anim.nameHash == hash && !Ar_stricmp(anim.name, name)) return i;
  }
  BG_AnimParseError("BG_AnimationIndexForString: unknown player animation '%s'", name);
}

// Formats the message first and passes it on as an argument, so percent signs from the script are
// not read as formats. Callers go on as if it does not return: BG_AnimationIndexForString has no
// return value after it. Meant for use inside a parse session, which supplies the line number.
void BG_AnimParseError(const char *format, ...) {
  char text[ANIM_PARSE_ERROR_SIZE];
  va_list args;
  va_start(args, format);
  Ar_vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // The tokenizer counts lines from 1: its count is the line a reader finds the fault on.
  Com_Error(ERR_DROP, "\x15%s: (%s, line %i)", text, PLAYER_ANIM_SCRIPT, Com_GetCurrentParseLine());
}

// Keeps the pointer without copying, so the name must outlive the table. Indexes should be filled
// without gaps, because a search stops at the first null string. An index outside 0..127 is
// ignored.
void BG_InitWeaponString(int index, const char *name) {
  if (index < 0 || index >= MAX_WEAPON_STRINGS) return;
  weaponStrings[index].string = name;
  weaponStrings[index].hash = BG_StringHashValue(name);
}

void BG_InitWeaponStrings() {
  // Removes the names of an earlier load, which might otherwise follow the new ones.
  memset(weaponStrings, 0, sizeof(weaponStrings));
  BG_LoadWeaponStrings();
}

// ---- Parsing ----

void BG_AnimParseAnimScript(playerAnimScript_s *script, loadAnim_t *loadList, int *loadCount) {
  const char *text = Com_LoadRawTextFile(PLAYER_ANIM_SCRIPT);
  if (!text) Com_Error(ERR_DROP, "\x15" "Couldn't load player animation script %s\n", PLAYER_ANIM_SCRIPT);
  // The parser walks through this text in place, so it is released at the function's end and not
  // before.
  RawTextScope release{text};
  AnimParsePass pass(script, loadList, loadCount);
  BG_InitWeaponStrings();
  // Each pass builds the lists anew: items of the first pass would only fill the pool.
  script->numScriptItems = 0;
  ParseSessionScope session("BG_AnimParseAnimScript");
  const char *text_p = text;
  AnimBlockState block;
  for (;;) {
    char token[MAX_PARSE_TOKEN_CHARS];
    Ar_strncpyz(token, Com_Parse(&text_p), sizeof(token));
    if (!token[0]) {
      // The end of the file is accepted only with all braces closed.
      if (block.indentLevel) {
        BG_AnimParseError("BG_AnimParseAnimScript: unexpected end of file: %s",
                          animParseModesStr[g_animParse.parseMode].string);
      }
      break;
    }
    // Section words are looked for first, in each mode, so a section starts without a closing mark
    // for the one before. Inside braces such a word is an error.
    const int newMode = BG_IndexForString(token, animParseModesStr, 1);
    if (newMode >= 0) {
      if (block.indentLevel) BG_AnimParseError("BG_AnimParseAnimScript: unexpected '%s'", token);
      g_animParse.parseMode = newMode;
      g_animParse.currentEvent = -1;
      g_animParse.currentMoveType = 0;
      block = AnimBlockState{};
      continue;
    }
    if (g_animParse.parseMode == PARSEMODE_DEFINES) {
      // Words other than "set" are skipped in this section without an error.
      if (!Ar_stricmp(token, "set")) BG_ParseDefine(&text_p);
      continue;
    }
    if (g_animParse.parseMode == PARSEMODE_NONE) BG_AnimParseError("BG_AnimParseAnimScript: unexpected '%s'", token);
    BG_ParseListToken(&text_p, token, block);
  }
}

// ---- Loading ----

namespace {

// Static, so the handle addresses given out in the first pass are still good when the tree is
// loaded.
loadAnim_t g_loadAnims[MAX_MODEL_ANIMATIONS];

// The entries of the tree's animations: names, durations, speeds and flags, before the second pass.
void BG_FillAnimationEntries(playerAnimScript_s *script, const loadAnim_t *loadList, int loadCount) {
  XAnimList *tree = script->tree;
  playerAnimEntry_s &root = script->animations[0];
  Ar_strncpyz(root.name, "root", sizeof(root.name));
  // Hash 0 keeps the name lookup of the second pass from finding this entry under "root"; the
  // unused entries below do the same.
  root.nameHash = 0;
  root.flags = ANIMFL_UNUSED | ANIMFL_BLEND;
  for (int i = 1; i < script->numAnimations; ++i) {
    playerAnimEntry_s &anim = script->animations[i];
    const loadAnim_t *load = nullptr;
    for (int l = 0; l < loadCount && !load; ++l) {
      // The low 16 bits of a connected handle are the animation's number and the high ones its
      // list: 0x00010005 is animation 5 of list 1. Tree animations the script does not name find
      // no match.
      if (static_cast<int>(loadList[l].anim & 0xFFFF) == i) load = &loadList[l];
    }
    if (!load) {
      anim.flags = ANIMFL_UNUSED;
      Ar_strncpyz(anim.name, "unused", sizeof(anim.name));
      anim.nameHash = 0;
      continue;
    }
    // The second pass can still replace the -1 with the script's "blendtime" or the fire weapon
    // time.
    if (anim.blendTime == 0) anim.blendTime = -1;
    const unsigned int index = static_cast<unsigned int>(i);
    // A node that blends others has no clip to measure, so it gets no duration or speed and keeps
    // the name from the script.
    if (!XAnimIsPrimitive(tree, index)) {
      anim.flags |= ANIMFL_BLEND;
      Ar_strncpyz(anim.name, load->name, sizeof(anim.name));
      anim.nameHash = load->nameHash;
      anim.duration = 0;
      anim.moveSpeed = 0.0f;
      continue;
    }
    Ar_strncpyz(anim.name, XAnimGetAnimName(tree, index), sizeof(anim.name));
    anim.nameHash = BG_StringHashValue(anim.name);
    const float length = XAnimGetLength(tree, index);
    // A clip of one frame (or with no frame rate) has no length: it plays the shortest time
    // and never moves.
    if (!(length > 0.0f)) {
      anim.duration = MIN_ANIM_DURATION;
      anim.moveSpeed = 0.0f;
    } else {
      anim.duration = static_cast<int>(length * 1000.0f);
      float rot[2], trans[3];
      XAnimGetAbsDelta(tree, index, rot, trans, 1.0f);
      // Distance over the real length, worked out before the duration is raised: a clip of 0.25 s
      // that moves 20 units has speed 80 and a duration of 250 ms, which then becomes 500.
      anim.moveSpeed = sqrtf(trans[0] * trans[0] + trans[1] * trans[1] + trans[2] * trans[2]) / length;
      if (anim.duration < MIN_ANIM_DURATION) anim.duration = MIN_ANIM_DURATION;
    }
    if (XAnimIsLooped(tree, index)) anim.flags |= ANIMFL_LOOPING;
  }
}

}  // namespace

// The order of steps is fixed: names are registered by the first parse, then the tree is loaded,
// the handles are checked, the entries are filled, and last the second parse looks the names up in
// those entries.
void BG_LoadAnim() {
  playerAnimScript_s *script = &bgs->animScript;
  int loadCount = 0;
  memset(g_loadAnims, 0, sizeof(g_loadAnims));
  // The three roots are registered along with the script's animations, before the tree is loaded,
  // so they are connected in the same step.
  Scr_FindAnim(PLAYER_ANIM_TREE, "torso", &bgs->torsoRoot, bgs->anim_user);
  Scr_FindAnim(PLAYER_ANIM_TREE, "legs", &bgs->legsRoot, bgs->anim_user);
  Scr_FindAnim(PLAYER_ANIM_TREE, "turning", &bgs->turningRoot, bgs->anim_user);
  BG_AnimParseAnimScript(script, g_loadAnims, &loadCount);
  Scr_PrecacheAnimTrees(bgs->AllocXAnim, bgs->anim_user);
  XAnimList *tree = Scr_FindAnimTree(PLAYER_ANIM_TREE);
  if (!tree) Com_Error(ERR_DROP, "\x15" "Could not find animation tree '%s'", PLAYER_ANIM_TREE);
  // A tree that the game scripts had loaded already never connects the handles registered here:
  // they would hold the reference chain, not animation numbers.
  const uint32_t list = static_cast<uint32_t>(bgs->anim_user) << 16;
  const unsigned int size = XAnimGetAnimTreeSize(tree);
  // The high half must be this user's list and the low half a number inside the tree. For user 0
  // and a tree of 200, handle 0x0000000A passes while 0x00010003 fails.
  auto connected = [&](uint32_t handle) { return (handle & 0xFFFF0000u) == list && (handle & 0xFFFF) < size; };
  bool allConnected = connected(bgs->torsoRoot) && connected(bgs->legsRoot) && connected(bgs->turningRoot);
  for (int i = 0; i < loadCount; ++i) allConnected = allConnected && connected(g_loadAnims[i].anim);
  if (!allConnected) {
    Com_Error(ERR_DROP, "\x15" "The animation tree '%s' was loaded before %s could name its animations",
              PLAYER_ANIM_TREE, PLAYER_ANIM_SCRIPT);
  }
  bgs->multiplayerTree = tree;
  script->tree = tree;
  script->torsoAnim = static_cast<uint16_t>(bgs->torsoRoot & 0xFFFF);
  script->legsAnim = static_cast<uint16_t>(bgs->legsRoot & 0xFFFF);
  script->turningAnim = static_cast<uint16_t>(bgs->turningRoot & 0xFFFF);
  Scr_EndLoadAnimTrees();
  // Must come before the entries are filled, since animations has room for no more than this and
  // is indexed by tree number.
  if (size > MAX_MODEL_ANIMATIONS) {
    Com_Error(ERR_DROP, "\x15" "The animation tree '%s' has %u animations, more than the %i of %s", PLAYER_ANIM_TREE,
              size, MAX_MODEL_ANIMATIONS, PLAYER_ANIM_SCRIPT);
  }
  script->numAnimations = static_cast<int>(size);
  BG_FillAnimationEntries(script, g_loadAnims, loadCount);
  BG_AnimParseAnimScript(script, nullptr, nullptr);
  for (int i = 0; i < script->numAnimations; ++i) script->animations[i].reloadAnim = 0;
  // The reload marks below are made for animation user 0 alone; for others they stay cleared.
  if (bgs->anim_user) return;
  const animScriptList_t &reload = script->scriptEvents[ANIM_ET_RELOAD];
  for (int i = 0; i < reload.numItems; ++i) {
    const animScriptItem_t *item = reload.items[i];
    for (int c = 0; c < item->numCommands; ++c) {
      for (int part = 0; part < 2; ++part) {
        // An unused half has body part 0 and a zeroed index, and without this test it would mark
        // entry 0, the root.
        if (item->commands[c].bodyPart[part]) script->animations[item->commands[c].animIndex[part]].reloadAnim = 1;
      }
    }
  }
}

void BG_CreateXAnim(XAnimList *anims, unsigned int index, const char *name) {
  // With fast files off, or their cvar not there yet, the clip is loaded before the tree node that
  // refers to it is created.
  if (!com_useFastFiles || !com_useFastFiles->current.enabled) XAnimPrecache(name, Hunk_AllocXAnimPrecache);
  XAnimCreate(anims, index, name);
}
