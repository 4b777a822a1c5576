// Reading the user commands of a move packet: each a delta against the one before it, most fields
// XOR-masked with a key both sides derive from the connection (the key's inputs are the server
// core's). The movement pair has two encodings, chosen per client slot.
#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "net/msg_delta.h"
#include "server/sv_client.h"

namespace {

// Rebuilds one player command from a move packet by starting with a copy of the previous command
// and overwriting only what the stream says has changed. MSG_ReadDeltaUsercmdKey drives the work:
// it reads the time first, because the time is mixed into the key for later fields, then takes the
// short or the full form. The MSG_ReadDeltaKey family reads one optional masked field each, and
// MSG_ReadForwardRightMove reads the movement pair. Field order and bit widths are the wire
// format, so a changed read shifts everything after it. MSG_SetDefaultUserCmd builds a command
// from a player state instead of the stream.
constexpr int BUTTON_ATTACK_BIT = 1;      // bit 0 travels first and apart
constexpr int BUTTON_SPRINT = 1 << 1;
constexpr int BUTTON_MELEE_CHARGE = 1 << 2;
constexpr int BUTTON_LEAN_LEFT = 1 << 6;
constexpr int BUTTON_LEAN_RIGHT = 1 << 7;
constexpr int BUTTON_PRONE = 1 << 8;
constexpr int BUTTON_CROUCH = 1 << 9;
constexpr int BUTTON_ADS = 1 << 11;
constexpr int BUTTON_LOCATION = 1 << 16;
constexpr int MAX_BUTTONS = 0x1FFFFF;     // 21 button bits
constexpr int BUTTON_BITS_AFTER_FIRST = 20;
constexpr int WEAPON_BITS = 7;
constexpr int MAX_WEAPON_NUMBER = 128;
constexpr int MELEE_DIST_BITS = 8;
constexpr int OTHERFLAG_STANCE_LEAN = 4;  // the player state's stance and lean shape the default command
constexpr int EFLAG_PRONE = 8;
constexpr int EFLAG_CROUCH = 4;
constexpr int PMF_SPRINT = 1 << 15;
constexpr int LEGACY_MOVE_THRESHOLD = 10;
constexpr int LEGACY_MOVE_BITS = 4;
constexpr int MOVE_FULL = 127;
constexpr float ANGLE16_TO_DEGREES = 0.0054931640625f;  // 360 / 65536, exact

// Entry n has the low n bits set. The table covers widths 0 to 32, so no code has to shift a
// 32-bit value by 32, which is undefined.
const uint32_t kbitmask[33] = {
    0,          0x1,        0x3,        0x7,        0xF,         0x1F,       0x3F,       0x7F,      0xFF,
    0x1FF,      0x3FF,      0x7FF,      0xFFF,      0x1FFF,      0x3FFF,     0x7FFF,     0xFFFF,    0x1FFFF,
    0x3FFFF,    0x7FFFF,    0xFFFFF,    0x1FFFFF,   0x3FFFFF,    0x7FFFFF,   0xFFFFFF,   0x1FFFFFF, 0x3FFFFFF,
    0x7FFFFFF,  0xFFFFFFF,  0x1FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF,  0xFFFFFFFF,
};

int AngleUnitsOf(float degreesFrom, float degreesBase) {
  // A turn is 65536 units, so a difference of 90 degrees gives 16384, and -90 gives -16384, which
  // the mask turns into 49152.
  const float units = (degreesFrom - degreesBase) * 65536.0f / 360.0f;
  // The test is written as a negation so that NaN fails it too; converting NaN or an out-of-range
  // float to int is undefined.
  if (!(units >= -2147483648.0f && units < 2147483648.0f)) return 0;
  return static_cast<int>(units) & 0xFFFF;
}

int TruncAngleUnits(float degrees) {
  const float units = degrees * 65536.0f / 360.0f;
  if (!(units >= -2147483648.0f && units < 2147483648.0f)) return 0;
  return static_cast<int>(units) & 0xFFFF;
}

}  // namespace

int MSG_ReadKey(msg_t *msg, int key, int bits) {
  // A bad width returns before anything is read, so the stream position does not move and kbitmask
  // is not indexed out of range.
  if (bits < 0 || bits > 32) return 0;
  return static_cast<int>((static_cast<uint32_t>(MSG_ReadBits(msg, bits)) ^ static_cast<uint32_t>(key)) &
                          kbitmask[bits]);
}

// The change flag itself is not masked. When it is clear, oldV comes back as given, not cut to the
// field's width.
int MSG_ReadDeltaKey(msg_t *msg, int key, int oldV, int bits) {
  if (MSG_ReadBit(msg) == 1) return MSG_ReadKey(msg, key, bits);
  return oldV;
}

// A value that was read comes back sign-extended, so 0xFFFF gives -1. Callers that need 0 to 65535
// mask the result again.
int MSG_ReadDeltaKeyShort(msg_t *msg, int key, int oldV) {
  if (MSG_ReadBit(msg) == 1) return static_cast<int16_t>((MSG_ReadShort(msg) ^ key) & 0xFFFF);
  return oldV;
}

int MSG_ReadDeltaKeyByte(msg_t *msg, int key, int oldV) {
  if (MSG_ReadBit(msg) == 1) return (MSG_ReadByte(msg) ^ key) & 0xFF;
  return oldV;
}

void MSG_SetDefaultUserCmd(const playerState_s *ps, UserCmd *cmd) {
  std::memset(cmd, 0, sizeof(*cmd));
  cmd->weapon = static_cast<byte>(ps->weapon);
  cmd->offHandIndex = static_cast<byte>(ps->offHandIndex);
  // The command holds angles relative to delta_angles, so the offset is taken out here. The third
  // angle stays 0 from the memset.
  cmd->angles[0] = AngleUnitsOf(ps->viewangles[0], ps->delta_angles[0]);
  cmd->angles[1] = AngleUnitsOf(ps->viewangles[1], ps->delta_angles[1]);
  // Without this flag the command carries no stance, lean, aim or sprint buttons at all.
  if (!(ps->otherFlags & OTHERFLAG_STANCE_LEAN)) return;
  if (ps->eFlags & EFLAG_PRONE) {
    cmd->buttons |= BUTTON_PRONE;
  } else if (ps->eFlags & EFLAG_CROUCH) {
    cmd->buttons |= BUTTON_CROUCH;
  }
  if (ps->leanf > 0.0f) {
    cmd->buttons |= BUTTON_LEAN_RIGHT;
  } else if (ps->leanf < 0.0f) {
    cmd->buttons |= BUTTON_LEAN_LEFT;
  }
  if (ps->fWeaponPosFrac != 0.0f) cmd->buttons |= BUTTON_ADS;
  if (ps->pm_flags & PMF_SPRINT) cmd->buttons |= BUTTON_SPRINT;
}

void MSG_ReadForwardRightMove(msg_t *msg, const UserCmd *from, UserCmd *to, int key) {
  if (Zarvo_ContentSV_GetUcmdReadEncoding() == UCMD_ENCODING_LEGACY4) {
    // The previous movement is squeezed into the same four bits the wire uses, to serve as the
    // delta base. Forward 127 and right -50 give 1 | 8 = 9. Values from -10 to 10 count as no
    // movement.
    int base = 0;
    if (from->forwardmove > LEGACY_MOVE_THRESHOLD) {
      base |= 1;
    } else if (from->forwardmove < -LEGACY_MOVE_THRESHOLD) {
      base |= 2;
    }
    if (from->rightmove > LEGACY_MOVE_THRESHOLD) {
      base |= 4;
    } else if (from->rightmove < -LEGACY_MOVE_THRESHOLD) {
      base |= 8;
    }
    const int v = MSG_ReadDeltaKey(msg, key, base, LEGACY_MOVE_BITS);
    // Even an unchanged pair is decoded from the base, so movement snaps to -127, 0 or 127: the
    // -50 above becomes -127. If both bits of an axis are set, the positive direction wins.
    to->forwardmove = static_cast<signed char>((v & 1) ? MOVE_FULL : (v & 2) ? -MOVE_FULL : 0);
    to->rightmove = static_cast<signed char>((v & 4) ? MOVE_FULL : (v & 8) ? -MOVE_FULL : 0);
    return;
  }
  if (MSG_ReadBit(msg) != 1) {
    to->forwardmove = from->forwardmove;
    to->rightmove = from->rightmove;
    return;
  }
  // One flag covers both axes here. The low byte is forward and the high byte is right, each
  // signed: 0x817F gives forward 127 and right -127.
  const int pair = (MSG_ReadBits(msg, 16) ^ key) & 0xFFFF;
  to->forwardmove = static_cast<signed char>(pair & 0xFF);
  to->rightmove = static_cast<signed char>(pair >> 8);
  if (msg_gamepadDebugHP && msg_gamepadDebugHP->current.integer) {
    Com_Printf(CON_CHANNEL_SERVER, "[gpHP DEDI-RD] b=%04x fwd=%d rgt=%d\n", pair, to->forwardmove, to->rightmove);
  }
}

void MSG_ReadDeltaUsercmdKey(msg_t *msg, int key, const UserCmd *from, UserCmd *to) {
  *to = *from;
  if (MSG_ReadBit(msg) == 1) {
    // A short time step adds 0 to 255 to the previous time, in unsigned arithmetic so that
    // wrapping is defined.
    to->serverTime = static_cast<int32_t>(static_cast<uint32_t>(from->serverTime) +
                                          static_cast<uint32_t>(MSG_ReadByte(msg) & 0xFF));
  } else {
    to->serverTime = MSG_ReadLong(msg);
  }
  // A clear bit ends the command here: apart from the time, it repeats the previous one.
  if (!MSG_ReadKey(msg, key, 1)) return;

  to->buttons &= ~BUTTON_ATTACK_BIT;
  const int fullForm = MSG_ReadKey(msg, key, 1);
  // This must follow the time read above, since both sides need the same serverTime to get the
  // same key.
  const int timeKey = key ^ to->serverTime;
  if (!fullForm) {
    to->buttons |= MSG_ReadKey(msg, timeKey, 1);
    to->angles[0] = MSG_ReadDeltaKeyShort(msg, timeKey, from->angles[0]) & 0xFFFF;
    to->angles[1] = MSG_ReadDeltaKeyShort(msg, timeKey, from->angles[1]) & 0xFFFF;
    MSG_ReadForwardRightMove(msg, from, to, timeKey);
    return;
  }

  to->buttons |= MSG_ReadKey(msg, key, 1);
  to->angles[0] = MSG_ReadDeltaKeyShort(msg, key, from->angles[0]) & 0xFFFF;
  to->angles[1] = MSG_ReadDeltaKeyShort(msg, key, from->angles[1]) & 0xFFFF;
  MSG_ReadForwardRightMove(msg, from, to, key);
  // Keeps only the attack bit just read; the other bits copied from the previous command must go
  // before the new ones are OR-ed in.
  to->buttons &= BUTTON_ATTACK_BIT;
  to->angles[2] = MSG_ReadDeltaKeyShort(msg, timeKey, from->angles[2]) & 0xFFFF;
  // The delta base is shifted down by one because bit 0 has already travelled: previous buttons
  // 0x105 give base 0x82, and an unchanged field shifts back to 0x104.
  to->buttons |= static_cast<int>(static_cast<uint32_t>(MSG_ReadDeltaKey(
                                      msg, timeKey, static_cast<int>(static_cast<uint32_t>(from->buttons) >> 1),
                                      BUTTON_BITS_AFTER_FIRST))
                                  << 1);
  to->weapon = static_cast<byte>(MSG_ReadDeltaKey(msg, timeKey, from->weapon, WEAPON_BITS));
  to->offHandIndex = static_cast<byte>(MSG_ReadDeltaKey(msg, timeKey, from->offHandIndex, WEAPON_BITS));
  // The location bytes are on the wire only when the new buttons hold this bit, so the buttons
  // must be decoded first. Otherwise the copied values stay.
  if (to->buttons & BUTTON_LOCATION) {
    to->selectedLocation[0] = static_cast<byte>(MSG_ReadDeltaKeyByte(msg, timeKey, from->selectedLocation[0]));
    to->selectedLocation[1] = static_cast<byte>(MSG_ReadDeltaKeyByte(msg, timeKey, from->selectedLocation[1]));
  }
  if (to->buttons & BUTTON_MELEE_CHARGE) {
    // The old yaw is narrowed to a signed short to match a freshly read one, so 270 degrees
    // becomes 49152, then -16384, and comes back as -90.
    const int yaw = MSG_ReadDeltaKeyShort(msg, timeKey, static_cast<int16_t>(TruncAngleUnits(from->meleeChargeYaw)));
    to->meleeChargeYaw = static_cast<float>(yaw) * ANGLE16_TO_DEGREES;
    to->meleeChargeDist = static_cast<byte>(MSG_ReadDeltaKey(msg, timeKey, from->meleeChargeDist, MELEE_DIST_BITS));
  }

  // The range checks come after the last read, so replacing a value does not disturb the stream
  // position. The unsigned cast makes a negative value fail as well.
  if (static_cast<uint32_t>(to->buttons) > MAX_BUTTONS) {
    Com_PrintError(CON_CHANNEL_SERVER, "client sent an invalid buttons value %i\n", to->buttons);
    to->buttons = from->buttons;
  }
  if (to->weapon >= MAX_WEAPON_NUMBER) {
    Com_PrintError(CON_CHANNEL_SERVER, "client sent an invalid weapon number %i\n", to->weapon);
    to->weapon = from->weapon;
  }
  if (to->offHandIndex >= MAX_WEAPON_NUMBER) {
    Com_PrintError(CON_CHANNEL_SERVER, "client sent an invalid offhand index %i\n", to->offHandIndex);
    to->offHandIndex = from->offHandIndex;
  }
}
