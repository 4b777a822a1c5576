// Items and weapon pickups: weapons placed in the map, dropped by players or given by scripts lie
// in the world as items; they fall and come to rest, players take their ammunition by walking
// into them and swap weapons by using them, and the dropped ones stay within g_maxDroppedWeapons.
// The registration table records the weapons registered this map and is published as two
// configstrings.
#include <cstring>
#include <string>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "bg/bg_weapons.h"
#include "collision/collision.h"
#include "core/ar_math.h"
#include "core/arshared.h"
#include "core/common.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "models/xmodel.h"
#include "script/scr_conststrings.h"
#include "script/scr_stringlist.h"
#include "script/scr_vm.h"
#include "server/server.h"
#include "server/sv_client.h"

namespace {

// Moves weapons between players and the world as item entities, and keeps count of their
// ammunition on both sides. An item index packs two values, weapon + MAX_WEAPONS * variant, so the
// code takes the weapon with a modulo and the model variant with a division. Placed items start in
// G_SpawnItem, dropped ones in Drop_Weapon, which calls Drop_Item; G_RunItem then moves a falling
// item frame by frame until it rests or is freed. Touch_Item decides what contact does: walking
// over an item drains its rounds through Add_Ammo, while using it goes through UseItem, which may
// call Drop_Weapon for a swap. Both ways of dropping share level.droppedWeapons, and
// FL_ITEM_PICKUP keeps an item alive while a swap claims a handle there.
constexpr int ITEM_CONTENTS = 0x407c0108;
constexpr int MASK_ITEM_DEFAULT = 0x491;
constexpr int CONTENTS_NODROP = static_cast<int>(0x80000000u);
constexpr int HANDLER_DROPPED_ITEM = 16;
constexpr int HANDLER_SETTLING_ITEM = 17;
constexpr int HANDLER_PLACED_ITEM = 18;
constexpr int FL_DROPPED_ITEM = 0x10;
constexpr int FL_ITEM = 0x1000;
constexpr int FL_ITEM_PICKUP = 0x1000000;  // set while the item is being picked up
constexpr int SF_ITEM_SUSPENDED = 1;
// Stored in s.clientNum when no player counts as the dropper; Touch_Item compares that field with
// the player's own number.
constexpr int ITEM_NO_DROPPER = 64;
constexpr int TR_STATIONARY = 0;
constexpr int TR_LINEAR_STOP = 3;
constexpr int TR_GRAVITY = 5;
constexpr int TR_GRAVITY_PAUSED = 10;
constexpr int EV_ITEM_PICKUP = 9;
constexpr int EV_AMMO_PICKUP = 10;
constexpr int ITEM_FRAME_MSEC = 50;
constexpr int SETTLE_DELAY_MSEC = 100;
constexpr int OWNER_MARK_MSEC = 1000;
constexpr float SETTLE_TRACE_DEPTH = 4096.0f;
constexpr float SETTLE_RETRY_DROP = 15.0f;
constexpr int DISPLAY_NAME_FULL = 3;  // clan and name
constexpr int CS_REGISTERED_WEAPON_NAMES = 2258;
constexpr int CS_REGISTERED_WEAPON_BITS = 2314;
constexpr int LOG_NAME_CHARS = 64;
// Starting value of the nearest-player search, the square of 1,000,000 units. With nobody playing,
// the candidates tie at this value and the first one wins.
constexpr float NO_PLAYER_DISTANCE_SQ = 1.0e12f;
const float ITEM_MINS[3] = {-1, -1, -1};
const float ITEM_MAXS[3] = {1, 1, 1};

// Indexed by the packed item index, so two model variants of one weapon have separate entries.
int itemRegistered[MAX_WEAPON_ITEMS];

bool G_OwnsWeapon(const playerState_s *ps, int weapon) { return BG_WeaponBitIsSet(ps->weapons, weapon); }

// A hitMask of zero means the entity has no mask of its own and takes the default.
int ItemMask(const gentity_s *ent) { return ent->hitMask ? ent->hitMask : MASK_ITEM_DEFAULT; }

// The result is passed to the traces as the entity to ignore, so an item does not collide with its
// owner.
int OwnerNum(const gentity_s *ent) {
  return ent->r.ownerNum.isDefined() ? ent->r.ownerNum.entnum() : ENTITYNUM_NONE_GAME;
}

// The entity a blocked trace hit: an entity's number, else the world; none for a free trace.
int HitEntityNum(const trace_t &tr) {
  if (tr.fraction >= 1.0f) return ENTITYNUM_NONE_GAME;
  return tr.hitType == TRACE_HITTYPE_ENTITY ? static_cast<int>(tr.hitId) : static_cast<int>(ENTITYNUM_WORLD_GAME);
}

// The number for no entity is kept out of the flag write because it names no entry to mark.
void SetGround(gentity_s *ent, int groundNum) {
  ent->s.groundEntityNum = groundNum;
  if (groundNum != ENTITYNUM_NONE_GAME) g_entities[groundNum].flags |= FL_GROUND_ENT;
}

// With a trace fraction this recovers the point reached: 0 gives from, 1 gives to.
void Lerp(const float *from, const float *to, float fraction, float *out) {
  for (int i = 0; i < 3; ++i) out[i] = from[i] + (to[i] - from[i]) * fraction;
}

// The box is a cube two units wide around the origin, and the traces that move or settle the item
// use it.
void SetItemBox(gentity_s *ent) {
  memcpy(ent->r.mins, ITEM_MINS, sizeof(ITEM_MINS));
  memcpy(ent->r.maxs, ITEM_MAXS, sizeof(ITEM_MAXS));
  ent->r.contents = ITEM_CONTENTS;
}

// A variant without a model leaves the entity's model as it was.
void SetWorldModel(gentity_s *ent, int weapon, int variant) {
  const XModel *model = BG_GetWeaponDef(weapon)->worldModel[variant];
  if (model) G_SetModel(ent, model->name);
}

// Lays the item on a surface: up along the normal, keeping its heading; on its side when asked.
void AlignToSurface(gentity_s *ent, const float *normal, bool onItsSide) {
  vec3_t axis[3];
  float forward[3];
  AngleVectors(ent->r.worldAngles, forward, nullptr, nullptr);
  Vec3Copy(normal, axis[2]);
  // Normal cross forward gives the sideways axis, and crossing that with the normal gives a
  // heading that lies in the surface. The sideways axis needs normalizing because a heading tilted
  // against the normal gives a product shorter than one. On flat ground with normal (0,0,1) and
  // forward (1,0,0), sideways is (0,1,0) and the heading stays (1,0,0).
  Vec3Cross(normal, forward, axis[1]);
  Vec3Normalize(axis[1]);
  Vec3Cross(axis[1], normal, axis[0]);
  float angles[3];
  AxisToAngles(axis, angles);
  if (onItsSide) angles[2] += 90.0f;
  G_SetAngle(ent, angles);
}

// Two values are pushed in either case, undefined standing in for a missing dropped weapon,
// because the notify is told to expect 2.
void NotifyTrigger(gentity_s *item, gentity_s *player, gentity_s *dropped) {
  if (!Scr_IsSystemActive()) return;
  if (dropped) {
    Scr_AddEntity(dropped);
  } else {
    Scr_AddUndefined();
  }
  Scr_AddEntity(player);
  Scr_Notify(item, scr_const.trigger, 2);
}

// With a weapon given, its display name follows the key after a \x14 byte; without one the key
// goes alone.
void SendPickupMessage(gentity_s *player, const char *key, const WeaponDef *weapDef) {
  const char *text = weapDef ? va("%c \"%s\x14%s\"", 'f', key, weapDef->displayName) : va("%c \"%s\"", 'f', key);
  SV_GameSendServerCommand(player->s.number, 0, text);
}

// Places the weapon a swap dropped where the picked item was.
void PlaceSwappedWeapon(gentity_s *dropped, gentity_s *item) {
  // The suspended bit is not inherited, since G_RunItem never starts a fall for an item that has
  // it.
  dropped->spawnflags = item->spawnflags & ~SF_ITEM_SUSPENDED;
  // Taking over the ground number lets G_RunItem treat the new item like the old one: with no
  // ground it starts to fall, on a stationary entity it stays.
  dropped->s.groundEntityNum = item->s.groundEntityNum;
  // An item attached to a parent hands its place to the dropped weapon, which is linked to the
  // same parent and tag instead of being fitted by traces.
  if ((dropped->flags & FL_ITEM) && item->tagLink && item->tagLink->parent) {
    G_SetOrigin(dropped, item->r.worldOrigin);
    G_SetAngle(dropped, item->r.worldAngles);
    const uint16_t tag = item->tagLink->tagName;
    G_EntLinkTo(dropped, item->tagLink->parent, tag ? SL_ConvertToString(tag) : nullptr);
    return;
  }
  // The box is traced up to two units and back down, so the weapon ends just above whatever lies
  // under the item. If the way up is free and the way down stops halfway, it rests one unit above
  // the old origin.
  float up[3] = {item->r.worldOrigin[0], item->r.worldOrigin[1], item->r.worldOrigin[2] + 2.0f};
  trace_t tr;
  G_TraceCapsule(&tr, item->r.worldOrigin, dropped->r.mins, dropped->r.maxs, up, OwnerNum(dropped), ItemMask(item));
  float spot[3];
  // Solid along the whole way up leaves no better spot, so the item's own origin is used.
  if (tr.allsolid) {
    Vec3Copy(item->r.worldOrigin, spot);
  } else {
    float reached[3];
    Lerp(item->r.worldOrigin, up, tr.fraction, reached);
    G_TraceCapsule(&tr, reached, dropped->r.mins, dropped->r.maxs, item->r.worldOrigin, OwnerNum(dropped),
                   ItemMask(item));
    Lerp(reached, item->r.worldOrigin, tr.fraction, spot);
  }
  G_SetOrigin(dropped, spot);
  G_SetAngle(dropped, item->r.worldAngles);
  SV_LinkEntity(dropped);
}

// Gives the used weapon: the weapon a full set of primaries drops comes back through dropped.
int GiveUsedWeapon(gentity_s *item, gentity_s *player, int weapon, gentity_s **dropped) {
  playerState_s *ps = &player->client->ps;
  const WeaponDef *weapDef = BG_GetWeaponDef(weapon);
  const int variant = item->s.index / MAX_WEAPONS;
  // Weapons outside the primary class never push another weapon out.
  if (weapDef->inventoryType != WEAPINVENTORY_PRIMARY) return G_GivePlayerWeapon(ps, weapon, variant);
  if (ps->weapon != 0 && !G_OwnsWeapon(ps, ps->weapon)) return 0;
  if (!BG_PlayerWeaponsFull_Primaries(ps)) return G_GivePlayerWeapon(ps, weapon, variant);
  // An alternate mode is not dropped by itself, so the weapon it belongs to is considered for the
  // swap.
  int current = ps->weapon;
  if (current && BG_GetWeaponDef(current)->inventoryType == WEAPINVENTORY_ALTMODE)
    current = BG_GetWeaponDef(current)->altWeaponIndex;
  // With the primaries full, the player must be holding an owned primary to give up; otherwise the
  // pickup is refused with a message and nothing changes.
  if (!current || !G_OwnsWeapon(ps, current) || BG_GetWeaponDef(current)->inventoryType != WEAPINVENTORY_PRIMARY) {
    SendPickupMessage(player, "GAME_CANT_GET_PRIMARY_WEAP_MESSAGE", nullptr);
    return 0;
  }
  *dropped = Drop_Weapon(player, current, ps->weaponModels[current], 0);
  // This runs even if Drop_Weapon returned null, because an empty weapon is taken from the player
  // without leaving an item.
  return G_GivePlayerWeapon(ps, weapon, variant);
}

void UseItem(gentity_s *item, gentity_s *player, int weapon, int *event) {
  gclient_s *client = player->client;
  // The swap may need a handle from DroppedWeaponHandle, which frees old weapons. The flag stops
  // it from freeing this item, which is still read below.
  item->flags |= FL_ITEM_PICKUP;
  gentity_s *dropped = nullptr;
  const int given = GiveUsedWeapon(item, player, weapon, &dropped);
  if (dropped) PlaceSwappedWeapon(dropped, item);
  item->flags &= ~FL_ITEM_PICKUP;
  // A refused weapon leaves the item in the world and the event unset.
  if (!given) return;
  *event = EV_ITEM_PICKUP;
  // A clip count of zero or more replaces the player's clip, and the reserve is added after it. A
  // count of -1 leaves the clip alone and asks Add_Ammo to fill it: with 90 rounds, an empty
  // 30-round clip and no cap in the way, the player ends with 30 in the clip and 60 in reserve.
  for (auto &slot : item->u.item) {
    const int slotWeapon = slot.index % MAX_WEAPONS;
    if (slotWeapon <= 0) continue;
    if (slot.clipAmmoCount >= 0) client->ps.clipAmmoCount[BG_ClipForWeapon(slotWeapon)] = slot.clipAmmoCount;
    Add_Ammo(player, slotWeapon, slot.index / MAX_WEAPONS, slot.ammoCount, slot.clipAmmoCount == -1);
  }
  // Reserve rounds in the dropped weapon that the player can still use go back to him without a
  // message. Passing 0 for takeClip leaves its clip untouched.
  if (dropped) WeaponPickup_LeechFromWeaponEnt(dropped, player, 0, nullptr, 1);
  // Scripts are notified on the item itself, so this has to come before it is freed.
  NotifyTrigger(item, player, dropped);
  const WeaponDef *weapDef = BG_GetWeaponDef(weapon);
  // Grenades with an offhand class are given without becoming the selected weapon.
  if (!(weapDef->weaponType == WEAPTYPE_GRENADE && weapDef->offhandClass)) G_SelectWeaponIndex(player->s.number, weapon);
  G_FreeEntity(item);
}

// The handle of droppedWeapons that takes a new dropped weapon, freeing the weapon it held.
EntHandle *DroppedWeaponHandle() {
  // The setting is capped to the size of the array, and an unused handle is preferred over freeing
  // anything.
  int n = g_maxDroppedWeapons->current.integer;
  if (n > GAME_MAX_DROPPED_WEAPONS) n = GAME_MAX_DROPPED_WEAPONS;
  for (int i = 0; i < n; ++i) {
    if (!level.droppedWeapons[i].isDefined()) return &level.droppedWeapons[i];
  }
  // Picks the weapon whose nearest playing client is farthest away. If one weapon has a player 100
  // units off and another 500, the squares are 10,000 and 250,000 and the second is given up.
  int best = -1;
  float bestDistSq = -1.0f;
  for (int i = 0; i < n; ++i) {
    const gentity_s *weapon = level.droppedWeapons[i].ent();
    if (weapon->flags & FL_ITEM_PICKUP) continue;
    // Weapons marked this way are passed over here, though the index zero fallback below does not
    // look at the mark.
    if (BG_GetWeaponDef(weapon->s.index % MAX_WEAPONS)->avoidDropCleanup) continue;
    float nearest = NO_PLAYER_DISTANCE_SQ;
    for (int c = 0; c < level.maxclients; ++c) {
      const gentity_s *player = &g_entities[c];
      if (!player->r.slotInUse || !player->client) continue;
      if (player->client->session.connected != CON_CONNECTED) continue;
      if (player->client->session.sessionState != SESS_STATE_PLAYING) continue;
      const float distSq = Vec3DistanceSq(player->r.worldOrigin, weapon->r.worldOrigin);
      if (distSq < nearest) nearest = distSq;
    }
    if (nearest > bestDistSq) {
      bestDistSq = nearest;
      best = i;
    }
  }
  if (best < 0) {
    Com_Printf(CON_CHANNEL_SYSTEM,
               "Could not find a suitable weapon entity to free out of %i possible.  Using index zero.\n", n);
    best = 0;
  }
  EntHandle *handle = &level.droppedWeapons[best];
  // The handle can be undefined here when the limit is zero, since the loops then looked at no
  // handle at all.
  if (handle->isDefined()) {
    gentity_s *old = handle->ent();
    // An item in the middle of being picked up is still in use: its pickup frees it.
    if (!(old->flags & FL_ITEM_PICKUP)) G_FreeEntity(old);
  }
  return handle;
}

}  // namespace

// Answers for one weapon and variant together; WeaponRegistered answers for a weapon in any
// variant.
int IsItemRegistered(int itemIndex) { return itemRegistered[itemIndex]; }

void ClearRegisteredItems() {
  memset(itemRegistered, 0, sizeof(itemRegistered));
  // Entry 0 stays marked, so the lowest bit of the first published digit is set, while the name
  // list starts at weapon 1 and leaves it out.
  itemRegistered[0] = 1;
}

// Takes a plain weapon index, which is also the item index of variant 0. Both level marks are
// raised so that a change is known until SaveRegisteredWeapons and SaveRegisteredItems clear them.
void G_RegisterWeapon(unsigned int weaponIndex) {
  itemRegistered[weaponIndex] = 1;
  level.weaponsRegistered = 1;
  level.itemsRegistered = 1;
  WeaponDef *weapDef = BG_GetWeaponDef(weaponIndex);
  const struct {
    const char *text;
    int *index;
  } hints[] = {{weapDef->useHintString, &weapDef->useHintStringIndex},
               {weapDef->dropHintString, &weapDef->dropHintStringIndex}};
  // Empty hints are skipped and use up no string index; a zero result for a real one ends in an
  // error drop.
  for (const auto &hint : hints) {
    if (!hint.text || !*hint.text) continue;
    if (!G_GetHintStringIndex(hint.index, hint.text)) {
      Com_Error(ERR_DROP, "\x15Too many different hintstring values on weapons. Max allowed is %i different strings",
                MAX_HINT_STRINGS);
    }
  }
  for (const XModel *model : weapDef->worldModel) {
    if (!model) continue;
    const int index = G_ModelIndex(model->name);
    // A world model that turns out bad is replaced under its index, so entities that use the index
    // still have something to show.
    if (G_XModelBad(index)) G_OverrideModel(index, "defaultweapon");
  }
  if (weapDef->projectileModel) G_ModelIndex(weapDef->projectileModel->name);
}

// A weapon is registered when any of its model variants is.
static bool WeaponRegistered(int weapon) {
  for (int variant = 0; variant < WEAPON_MODEL_VARIANTS; ++variant) {
    if (itemRegistered[weapon + MAX_WEAPONS * variant]) return true;
  }
  return false;
}

// Builds a list of internal names separated by single spaces, in weapon order, and clears its
// level mark.
void SaveRegisteredWeapons() {
  level.weaponsRegistered = 0;
  std::string names;
  for (int weapon = 1; weapon < BG_GetNumWeapons(); ++weapon) {
    if (!WeaponRegistered(weapon)) continue;
    if (!names.empty()) names += ' ';
    names += BG_GetWeaponDef(weapon)->internalName;
  }
  SV_SetConfigstring(CS_REGISTERED_WEAPON_NAMES, names.c_str());
}

// Packs four weapons into one hex digit, the lowest weapon in the lowest bit. If 0, 1 and 3 are
// registered among the first four, the value is 1 + 2 + 8 = 11 and the digit is b.
void SaveRegisteredItems() {
  level.itemsRegistered = 0;
  char bits[MAX_WEAPONS / 4 + 1];
  for (int digit = 0; digit < MAX_WEAPONS / 4; ++digit) {
    int value = 0;
    for (int b = 0; b < 4; ++b) {
      if (WeaponRegistered(digit * 4 + b)) value |= 1 << b;
    }
    bits[digit] = "0123456789abcdef"[value];
  }
  bits[MAX_WEAPONS / 4] = 0;
  SV_SetConfigstring(CS_REGISTERED_WEAPON_BITS, bits);
}

// The variant is stripped first, so the model variants of a weapon share one class name.
void G_GetItemClassname(const gitem_s *item, uint16_t *out) {
  G_SetConstString(out, va("weapon_%s", BG_GetWeaponDef(BG_ItemIndex(item) % MAX_WEAPONS)->internalName));
}

// Slot 0 gets rounds for the weapon and slot 1 for its alternate weapon, if it has one without a
// shared ammunition cap. Returns the rounds put in, which can be zero.
int TransferRandomAmmoToWeaponEntity(gentity_s *item, int weapon) {
  int given = 0;
  for (int slot = 0; slot < 2; ++slot) {
    int slotWeapon = weapon;
    if (slot == 1) {
      slotWeapon = BG_GetWeaponDef(weapon)->altWeaponIndex;
      if (!slotWeapon || BG_GetWeaponDef(slotWeapon)->sharedAmmoCapIndex >= 0) break;
    }
    const WeaponDef *weapDef = BG_GetWeaponDef(slotWeapon);
    int lo = weapDef->dropAmmoMin;
    int hi = weapDef->dropAmmoMax;
    if (hi < lo) std::swap(lo, hi);
    // A negative upper bound means no rounds for this slot.
    if (hi < 0) continue;
    // Both bounds are included: 10 and 30 give 10 + rand % 21, so 10 to 30. A negative lower bound
    // can give a total of zero or less, which leaves the slot as it was.
    const int total = lo + G_rand() % (hi - lo + 1);
    if (total <= 0) continue;
    const int clip = weapDef->clipSize == 1 ? 1 : G_rand() % (weapDef->clipSize + 1);
    auto &data = item->u.item[slot];
    // Slot 0 already carries the item's index from the caller, so just the second slot needs one.
    if (slot == 1) data.index = slotWeapon;
    // The clip is filled first and the rest goes to the reserve. A total of 25 with a clip roll of
    // 12 gives 12 and 13; with a roll of 30 it gives 25 and 0.
    if (clip < total) {
      data.clipAmmoCount = clip;
      data.ammoCount = total - clip;
    } else {
      data.clipAmmoCount = total;
      data.ammoCount = 0;
    }
    given += total;
  }
  return given;
}

void G_SpawnItem(gentity_s *ent, const gitem_s *item) {
  const int itemIndex = BG_ItemIndex(item);
  const int weapon = itemIndex % MAX_WEAPONS;
  ent->u.item[0].index = itemIndex;
  SetWorldModel(ent, weapon, itemIndex / MAX_WEAPONS);
  SetItemBox(ent);
  ent->s.eType = ET_ITEM;
  G_EntityPassRecheck(ent);
  ent->s.index = itemIndex;
  TransferRandomAmmoToWeaponEntity(ent, weapon);
  G_DObjUpdate(ent);
  ent->s.clientNum = ITEM_NO_DROPPER;
  ent->flags |= FL_ITEM;
  float angles[3] = {ent->r.worldAngles[0], ent->r.worldAngles[1], ent->r.worldAngles[2]};
  // Once the spawn variables are complete the item is left for 100 ms under the settling handler
  // and is not linked here. Before that it is placed and linked at once.
  if (level.spawnVars.complete) {
    G_SetAngle(ent, angles);
    ent->thinkTime = level.time + SETTLE_DELAY_MSEC;
    ent->handler = HANDLER_SETTLING_ITEM;
    return;
  }
  ent->handler = HANDLER_PLACED_ITEM;
  if (!(ent->spawnflags & SF_ITEM_SUSPENDED)) {
    // No ground means that G_RunItem will start a fall from this spot. The roll lays the item on
    // its side, as AlignToSurface does on landing.
    ent->s.groundEntityNum = ENTITYNUM_NONE_GAME;
    angles[2] += 90.0f;
  }
  const float origin[3] = {ent->r.worldOrigin[0], ent->r.worldOrigin[1], ent->r.worldOrigin[2]};
  G_SetAngle(ent, angles);
  G_SetOrigin(ent, origin);
  SV_LinkEntity(ent);
}

void FinishSpawningItem(gentity_s *ent) {
  ent->handler = HANDLER_PLACED_ITEM;
  float start[3] = {ent->r.worldOrigin[0], ent->r.worldOrigin[1], ent->r.worldOrigin[2]};
  // Suspended items stay exactly where they were placed, with no search for a floor.
  if (ent->spawnflags & SF_ITEM_SUSPENDED) {
    G_SetOrigin(ent, start);
    SV_LinkEntity(ent);
    return;
  }
  trace_t tr;
  float end[3] = {start[0], start[1], start[2] - SETTLE_TRACE_DEPTH};
  G_TraceCapsule(&tr, start, ent->r.mins, ent->r.maxs, end, ent->s.number, ItemMask(ent));
  // A start inside solid is tried once more with both ends 15 units lower; a second failure
  // reports the item and frees it.
  if (tr.startsolid) {
    start[2] -= SETTLE_RETRY_DROP;
    end[2] -= SETTLE_RETRY_DROP;
    G_TraceCapsule(&tr, start, ent->r.mins, ent->r.maxs, end, ent->s.number, ItemMask(ent));
    if (tr.startsolid) {
      Com_Printf(GAME_PRINT_CHANNEL, "FinishSpawningItem: %s startsolid at %s\n", SL_ConvertToString(ent->classname),
                 vtos(ent->r.worldOrigin));
      G_FreeEntity(ent);
      return;
    }
  }
  // If nothing lies within the trace depth, the item gets no ground and is put at the lower end,
  // without a surface to align to.
  SetGround(ent, HitEntityNum(tr));
  float rest[3];
  Lerp(start, end, tr.fraction, rest);
  G_SetOrigin(ent, rest);
  if (tr.fraction < 1.0f) AlignToSurface(ent, tr.normal, true);
  SV_LinkEntity(ent);
}

void G_RunItem(gentity_s *ent) {
  trajectory_t &pos = ent->s.lerp.pos;
  const int ground = ent->s.groundEntityNum;
  // An item needs to fall when it has no ground or when its ground entity is on a trajectory of
  // its own.
  const bool groundMoves = ground == ENTITYNUM_NONE_GAME || g_entities[ground].s.lerp.pos.trType != TR_STATIONARY;
  if (groundMoves && !(ent->spawnflags & SF_ITEM_SUSPENDED) && pos.trType != TR_GRAVITY &&
      pos.trType != TR_GRAVITY_PAUSED) {
    // The fall starts from rest at the current spot. An item blocked last frame without coming to
    // rest is on TR_LINEAR_STOP and enters here again, so it loses its earlier speed.
    pos.trType = TR_GRAVITY;
    pos.trTime = level.time;
    pos.trDuration = 0;
    Vec3Copy(ent->r.worldOrigin, pos.trBase);
    for (float &d : pos.trDelta) d = 0.0f;
  }
  if (pos.trType == TR_STATIONARY || ent->tagLink) {
    G_RunThink(ent);
    return;
  }
  float next[3];
  BG_EvaluateTrajectory(&pos, level.time + ITEM_FRAME_MSEC, next);
  float origin[3];
  Vec3Copy(ent->r.worldOrigin, origin);
  // A step shorter than about a third of a unit, as near the top of a throw, is stretched one unit
  // down so the trace has something to test.
  if (Vec3DistanceSq(next, origin) < 0.1f) next[2] -= 1.0f;
  trace_t tr;
  G_TraceCapsule(&tr, origin, ent->r.mins, ent->r.maxs, next, OwnerNum(ent), ItemMask(ent));
  float end[3];
  if (tr.fraction >= 1.0f) {
    // A free move leaves the trajectory alone, so the same arc goes on next frame.
    Vec3Copy(next, ent->r.worldOrigin);
  } else {
    Lerp(origin, next, tr.fraction, end);
    if (!tr.startsolid && tr.fraction < 0.01f && tr.normal[2] < 0.5f) {
      // A steep surface: slide along it.
      float move[3] = {next[0] - origin[0], next[1] - origin[1], next[2] - origin[2]};
      // Cancels the part of the move that goes into the surface and adds one unit away from it.
      // With normal (1,0,0) and move (-4,0,-3) the dot product is -4, push is 5 and the new move
      // is (1,0,-3).
      const float push = 1.0f - Vec3Dot(move, tr.normal);
      for (int i = 0; i < 3; ++i) next[i] += tr.normal[i] * push;
      const float from[3] = {end[0], end[1], end[2]};
      // This overwrites tr, so the resting test further down judges the slide and not the first
      // contact.
      G_TraceCapsule(&tr, from, ent->r.mins, ent->r.maxs, next, OwnerNum(ent), ItemMask(ent));
      Lerp(from, next, tr.fraction, end);
    }
    pos.trType = TR_LINEAR_STOP;
    pos.trTime = level.time;
    pos.trDuration = ITEM_FRAME_MSEC;
    Vec3Copy(origin, pos.trBase);
    // The speed covers the shortened step in exactly one 50 ms frame: the factor is 20, so 3 units
    // become 60 units per second.
    for (int i = 0; i < 3; ++i) pos.trDelta[i] = (end[i] - origin[i]) * (1000.0f / ITEM_FRAME_MSEC);
    Vec3Copy(end, ent->r.worldOrigin);
  }
  SV_LinkEntity(ent);
  G_RunThink(ent);
  // The think may have freed the entity, so the slot is checked before it is touched again. A step
  // that got at least a hundredth of its way is not at rest yet.
  if (!ent->r.slotInUse || tr.fraction >= 0.01f) return;
  // Items stopped by a wall or ceiling, or inside a no-drop volume, are removed instead of
  // settling.
  if (tr.normal[2] <= 0.0f || (SV_PointContents(ent->r.worldOrigin, -1, CONTENTS_NODROP) & CONTENTS_NODROP)) {
    G_FreeEntity(ent);
    return;
  }
  AlignToSurface(ent, tr.normal, ent->s.index != 0);
  G_SetOrigin(ent, end);
  SetGround(ent, HitEntityNum(tr));
  SV_LinkEntity(ent);
}

// Offers the item's rounds to the player and takes off what Add_Ammo accepted. With takeClip set
// the clip is offered too, and the result is nonzero once any rounds were accepted, even if some
// are left.
int WeaponPickup_LeechFromWeaponEnt(gentity_s *item, gentity_s *player, int takeClip, int *event, int quiet) {
  bool added = false;
  for (auto &slot : item->u.item) {
    const int weapon = slot.index % MAX_WEAPONS;
    if (weapon <= 0) continue;
    // A clip of -1 (fill from the reserve) holds no rounds to take.
    const int amount = slot.ammoCount + (takeClip && slot.clipAmmoCount > 0 ? slot.clipAmmoCount : 0);
    const int got = Add_Ammo(player, weapon, slot.index / MAX_WEAPONS, amount, 0);
    if (got <= 0) continue;
    added = true;
    const WeaponDef *weapDef = BG_GetWeaponDef(weapon);
    if (!quiet && pickupPrints->current.enabled) {
      SendPickupMessage(player, weapDef->clipOnly ? "GAME_PICKUP_CLIPONLY_AMMO" : "GAME_PICKUP_AMMO", weapDef);
    }
    // The reserve pays first and the clip covers the shortfall. With 10 in reserve, 20 in the clip
    // and 25 taken, the reserve goes to -15, the clip drops to 5 and the reserve is reset to 0.
    slot.ammoCount -= got;
    if (slot.ammoCount < 0) {
      slot.clipAmmoCount += slot.ammoCount;
      if (slot.clipAmmoCount < 0) slot.clipAmmoCount = 0;
      slot.ammoCount = 0;
    }
  }
  if (added && !quiet && event) *event = EV_ITEM_PICKUP;
  return takeClip && added;
}

void Touch_Item(gentity_s *ent, gentity_s *other, int touched) {
  // The mark is spent by one call, so it must be set again before the next touch can have an
  // effect.
  if (!ent->active) return;
  ent->active = 0;
  if (!other->client || other->health <= 0 || level.inClientSpawn) return;
  gclient_s *client = other->client;
  playerState_s *ps = &client->ps;
  const int weapon = ent->s.index % MAX_WEAPONS;
  const WeaponDef *weapDef = BG_GetWeaponDef(weapon);
  if (!BG_CanItemBeGrabbed(&ent->s, ps, touched)) {
    // Walking over an item is refused silently, and so is use by the player who still counts as
    // its dropper.
    if (touched || ent->s.clientNum == ps->clientNum) return;
    if (G_OwnsWeapon(ps, weapon)) {
      SendPickupMessage(other, "GAME_PICKUP_CANTCARRYMOREAMMO", weapDef);
    } else {
      SendPickupMessage(other, "GAME_CANT_GET_PRIMARY_WEAP_MESSAGE", nullptr);
    }
    return;
  }
  char name[LOG_NAME_CHARS];
  Ar_strncpyz(name, CS_DisplayName(&client->session.netClientState, DISPLAY_NAME_FULL), sizeof(name));
  Ar_CleanStr(name);
  // The log line comes before the weapon type test and before anything is given, so it records an
  // attempt and not a finished pickup.
  G_LogPrintf("Weapon;%s;%d;%s;%s\n", G_GetPlayerId(other), other->s.number, name, weapDef->internalName);
  if (!BG_PlayerCanPickUpWeaponType(weapDef, ps)) return;
  int event = 0;
  if (touched) {
    const bool owned = G_OwnsWeapon(ps, weapon);
    if (owned || BG_PlayerHasCompatibleWeapon(ps, weapon)) {
      // Owning the weapon itself is what allows its clip to be taken and the item to be used up. A
      // player with just a compatible weapon gets reserve rounds and the item stays.
      const int taken = WeaponPickup_LeechFromWeaponEnt(ent, other, owned, &event, 0);
      if (event) NotifyTrigger(ent, other, nullptr);
      // The slot is checked so that an item already gone after the notification is not freed
      // twice.
      if (taken && ent->r.slotInUse) G_FreeEntity(ent);
    }
  } else if (ent->s.eType == ET_MISSILE) {
    // This branch adds no rounds itself; it raises the event and tells scripts of the trigger and
    // the death while the entity still exists.
    event = EV_AMMO_PICKUP;
    NotifyTrigger(ent, other, nullptr);
    if (Scr_IsSystemActive()) Scr_Notify(ent, scr_const.death, 0);
    G_FreeEntity(ent);
  } else {
    UseItem(ent, other, weapon, &event);
  }
  // No event means nothing changed hands.
  if (!event) return;
  if (client->session.predictsItemPickup) {
    G_AddPredictableEvent(other, event, weapon);
  } else {
    G_AddEvent(other, event, weapon);
  }
}

void Touch_Item_Auto(gentity_s *self, gentity_s *other, int touched) {
  self->active = 1;
  Touch_Item(self, other, touched);
}

// After this the former dropper gets the same refusal messages as other players.
void DroppedItemClearOwner(gentity_s *ent) { ent->s.clientNum = ITEM_NO_DROPPER; }

// Rounds from the reserve into the clip, for the real weapons (index 1 up).
int Fill_Clip(playerState_s *ps, int weapon) {
  if (weapon < 1 || weapon >= BG_GetNumWeapons()) return 0;
  const WeaponDef *weapDef = BG_GetWeaponDef(weapon);
  int &reserve = ps->ammoCount[weapDef->ammoIndex];
  int &clip = ps->clipAmmoCount[weapDef->clipIndex];
  // With a clip size of 30, 12 rounds in the clip and 10 in reserve, 18 would fit but 10 are
  // moved. A full clip or an empty reserve moves nothing.
  int moved = weapDef->clipSize - clip;
  if (moved > reserve) moved = reserve;
  if (moved <= 0) return 0;
  reserve -= moved;
  clip += moved;
  return moved;
}

// Returns the net change of reserve and clip after the caps, not the count asked for. With 80 in
// reserve, 30 in the clip, 30 added and a cap of 90, the reserve ends at 90 and the result is 10.
// Players without the weapon or a compatible one get 0.
int Add_Ammo(gentity_s *ent, int weaponIndex, int weaponModel, int count, int fillClip) {
  playerState_s *ps = &ent->client->ps;
  if (!G_OwnsWeapon(ps, weaponIndex) && !BG_PlayerHasCompatibleWeapon(ps, weaponIndex)) return 0;
  const WeaponDef *weapDef = BG_GetWeaponDef(weaponIndex);
  int &reserve = ps->ammoCount[weapDef->ammoIndex];
  int &clip = ps->clipAmmoCount[weapDef->clipIndex];
  const int before = reserve + clip;
  reserve += count;
  if (weapDef->clipOnly) G_GivePlayerWeapon(ps, weaponIndex, weaponModel);
  const int most = BG_GetAmmoPlayerMax(ps, weaponIndex, 0);
  if (fillClip || weapDef->clipOnly) {
    Fill_Clip(ps, weaponIndex);
    if (weapDef->clipOnly) {
      // Clip-only weapons keep no reserve, so rounds that did not fit in the clip are lost.
      reserve = 0;
    } else if (reserve > most) {
      reserve = most;
    }
  } else if (reserve > most) {
    reserve = most;
  }
  if (clip > weapDef->clipSize) clip = weapDef->clipSize;
  if (weapDef->sharedAmmoCapIndex >= 0) {
    const int room = BG_GetMaxPickupableAmmo(ps, weaponIndex);
    // Negative room is the amount by which the player exceeds the cap shared between weapons. A
    // clip-only weapon pays from its clip: -3 turns 5 into 2, while 2 would fall below zero, so
    // the weapon is taken and 0 returned.
    if (room < 0) {
      if (weapDef->clipOnly) {
        clip += room;
        if (clip <= 0) {
          BG_TakePlayerWeapon(ps, weaponIndex, 1);
          return 0;
        }
      } else {
        reserve += room;
        if (reserve < 0) reserve = 0;
      }
    }
  }
  return reserve + clip - before;
}

gentity_s *Drop_Item(gentity_s *ent, const gitem_s *item, float yawOffset, int noVelocity) {
  const int itemIndex = BG_ItemIndex(item);
  const int weapon = itemIndex % MAX_WEAPONS;
  // Pitch is left out, so the forward throw is level wherever the thrower looks; the upward speed
  // is added separately.
  const float angles[3] = {0.0f, ent->r.worldAngles[1] + yawOffset, 0.0f};
  float velocity[3] = {0.0f, 0.0f, 0.0f};
  if (!noVelocity) {
    float forward[3];
    AngleVectors(angles, forward, nullptr, nullptr);
    for (int i = 0; i < 3; ++i) velocity[i] = forward[i] * g_dropForwardSpeed->current.value;
    velocity[2] += g_dropUpSpeedBase->current.value + G_crandom() * g_dropUpSpeedRand->current.value;
    velocity[0] += G_crandom() * g_dropHorzSpeedRand->current.value;
    velocity[1] += G_crandom() * g_dropHorzSpeedRand->current.value;
  }
  float origin[3];
  Vec3Copy(ent->r.worldOrigin, origin);
  // Raises the start by half the thrower's box height, 35 units for a box 70 high.
  origin[2] += (ent->r.maxs[2] - ent->r.mins[2]) * 0.5f;
  gentity_s *dropped = G_Spawn();
  // Claiming the handle may free another dropped weapon to stay within the limit.
  DroppedWeaponHandle()->setEnt(dropped);
  dropped->s.eType = ET_ITEM;
  G_EntityPassRecheck(dropped);
  dropped->s.index = itemIndex;
  G_GetItemClassname(item, &dropped->classname);
  dropped->u.item[0].index = itemIndex;
  SetItemBox(dropped);
  dropped->s.clientNum = ent->s.number;
  SetWorldModel(dropped, weapon, itemIndex / MAX_WEAPONS);
  dropped->handler = HANDLER_DROPPED_ITEM;
  G_SetOrigin(dropped, origin);
  dropped->s.lerp.pos.trType = TR_GRAVITY;
  dropped->s.lerp.pos.trTime = level.time;
  Vec3Copy(velocity, dropped->s.lerp.pos.trDelta);
  G_SetAngle(dropped, angles);
  dropped->flags = FL_DROPPED_ITEM | FL_ITEM;
  // Gives the dropper mark set above one second before the item's think is due.
  dropped->thinkTime = level.time + OWNER_MARK_MSEC;
  SV_LinkEntity(dropped);
  return dropped;
}

// Returns null when no item is made. For a client, a weapon that is not owned or has no rounds to
// leave is still taken from the player state, so callers must handle null as a normal result.
gentity_s *Drop_Weapon(gentity_s *ent, int weapIndex, int weaponModel, unsigned int tag) {
  const WeaponDef *weapDef = BG_GetWeaponDef(weapIndex);
  if (weapDef->inventoryType == WEAPINVENTORY_ALTMODE) {
    if (!weapDef->altWeaponIndex) {
      Com_Printf(GAME_PRINT_CHANNEL,
                 "Drop_Weapon(): Trying to drop alt-type weapon, \"%s\", but it has no corresponding altWeapon set.\n",
                 weapDef->internalName);
      return nullptr;
    }
    weapIndex = weapDef->altWeaponIndex;
    weapDef = BG_GetWeaponDef(weapIndex);
  }
  playerState_s *ps = ent->client ? &ent->client->ps : nullptr;
  // The rounds of a weapon's reserve that the player's other weapons of its ammunition cannot hold.
  const auto spareReserve = [ps](int weapon) {
    // With 100 rounds in reserve and room for 60 in the other weapons, 40 go with the item; with
    // room for 130 none do.
    const int spare = ps->ammoCount[BG_AmmoForWeapon(weapon)] - BG_GetAmmoPlayerMax(ps, weapon, weapon);
    return spare > 0 ? spare : 0;
  };
  if (ps) {
    const int clip = ps->clipAmmoCount[weapDef->clipIndex];
    if (!G_OwnsWeapon(ps, weapIndex) || (clip == 0 && spareReserve(weapIndex) <= 0) || (weapDef->clipOnly && clip == 0)) {
      BG_TakePlayerWeapon(ps, weapIndex, 1);
      return nullptr;
    }
  }
  gentity_s *item = Drop_Item(ent, BG_FindItemForWeapon(weapIndex, weaponModel), 0.0f, 0);
  if (ps) {
    // The rounds are copied to the item while the player still has the weapon; it is taken after
    // that. The alternate weapon's rounds travel in slot 1.
    const int weapons[2] = {weapIndex, weapDef->altWeaponIndex};
    for (int slot = 0; slot < 2; ++slot) {
      if (!weapons[slot]) continue;
      item->u.item[slot].index = weapons[slot];
      item->u.item[slot].ammoCount = spareReserve(weapons[slot]);
      item->u.item[slot].clipAmmoCount = ps->clipAmmoCount[BG_ClipForWeapon(weapons[slot])];
    }
    BG_TakePlayerWeapon(ps, weapIndex, 1);
  } else {
    // An entity without a client has no counts to copy, so the item gets random ammunition.
    TransferRandomAmmoToWeaponEntity(item, weapIndex);
  }
  float tagPos[3];
  if (tag && G_DObjGetWorldTagPos(ent, tag, tagPos)) {
    float centre[3];
    Lerp(ent->r.absmin, ent->r.absmax, 0.5f, centre);
    trace_t tr;
    // Traced from the middle of the body out to the tag, so a tag that reaches through a wall
    // leaves the item on the near side.
    G_TraceCapsule(&tr, centre, item->r.mins, item->r.maxs, tagPos, ent->s.number, ItemMask(item));
    float spot[3];
    Lerp(centre, tagPos, tr.fraction, spot);
    // Trajectory base, world origin and start time are changed together, or the next G_RunItem
    // step would measure its move from two different places.
    Vec3Copy(spot, item->s.lerp.pos.trBase);
    Vec3Copy(spot, item->r.worldOrigin);
    item->s.lerp.pos.trTime = level.time;
  }
  G_SetAngle(item, ent->r.worldAngles);
  return item;
}
