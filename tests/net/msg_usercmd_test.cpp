// Keyed user-command reads: streams built bit by bit with the key applied by hand, for both
// movement encodings, the short and full forms, and the default command.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "core/arcommon_mem.h"
#include "core/common.h"
#include "core/cvar.h"
#include "net/msg_delta.h"
#include "net/msg_engine_fixture.h"
#include "server/sv_client.h"
#include "server/sv_content.h"

namespace {

class UsercmdTest : public MsgCodecTest {
 protected:
  void SetUp() override {
    Zarvo_ContentSV_SetClientUcmdEncoding(3, UCMD_ENCODING_HP16);
    Zarvo_ContentSV_SetUcmdReadSlot(3);
  }
  void TearDown() override { Zarvo_ContentSV_SetUcmdReadSlot(-1); }
};

void B(msg_t *m, int bit) {
  if (bit & 1) {
    MSG_WriteBit1(m);
  } else {
    MSG_WriteBit0(m);
  }
}

UserCmd Read(const std::function<void(msg_t *)> &write, int key, const UserCmd &from, bool *overflowed = nullptr) {
  std::vector<byte> buffer(256);
  msg_t w;
  MSG_Init(&w, buffer.data(), static_cast<int>(buffer.size()));
  write(&w);
  msg_t r;
  MSG_InitReadOnly(&r, buffer.data(), w.curSize);
  MSG_BeginReading(&r);
  UserCmd to{};
  MSG_ReadDeltaUsercmdKey(&r, key, &from, &to);
  if (overflowed) *overflowed = r.overflowed != 0;
  return to;
}

// A full-form command with the time as a byte step, unchanged angles, a new movement pair (the
// caller writes it) and a new weapon; everything else unchanged.
std::function<void(msg_t *)> FullForm(int key, int step, int serverTime, int weapon,
                                      const std::function<void(msg_t *)> &movePair) {
  return [=](msg_t *m) {
    B(m, 1), MSG_WriteByte(m, step);
    B(m, 1 ^ key);  // changed
    B(m, 1 ^ key);  // full form
    B(m, 0 ^ key);  // button bit 0 clear
    B(m, 0), B(m, 0);  // angles 0 and 1 unchanged
    movePair(m);
    const int k = key ^ serverTime;
    B(m, 0);  // angle 2
    B(m, 0);  // buttons
    B(m, 1), MSG_WriteBits(m, (weapon ^ k) & 127, 7);
    B(m, 0);  // offhand
  };
}

TEST_F(UsercmdTest, AnUnchangedCommandOnlyMovesItsTime) {
  UserCmd from{};
  from.serverTime = 100;
  from.buttons = 0x41;
  from.weapon = 9;
  from.forwardmove = 50;
  const UserCmd to = Read([](msg_t *m) { B(m, 1), MSG_WriteByte(m, 200), B(m, 0); }, 0, from);
  EXPECT_EQ(to.serverTime, 300);  // an unsigned step over the base
  UserCmd expected = from;
  expected.serverTime = 300;
  EXPECT_EQ(std::memcmp(&to, &expected, sizeof(to)), 0);
  // With key 1 the same wire bit 0 reads as "changed".
  const UserCmd keyed = Read(
      [](msg_t *m) {
        B(m, 0), MSG_WriteLong(m, 5000);
        B(m, 0);  // changed: 0 ^ 1
        B(m, 1);  // short form: 1 ^ 1
        const int k = 1 ^ 5000;
        B(m, 1 ^ k);            // button bit 0 set
        B(m, 1), MSG_WriteShort(m, 0x1234 ^ (k & 0xFFFF));
        B(m, 0);                // angle 1 unchanged
        B(m, 0);                // movement unchanged
      },
      1, from);
  EXPECT_EQ(keyed.serverTime, 5000);
  EXPECT_EQ(keyed.buttons, 0x41);
  EXPECT_EQ(keyed.angles[0], 0x1234);
  EXPECT_EQ(keyed.forwardmove, 50);
}

TEST_F(UsercmdTest, HighPrecisionMovementPair) {
  const int key = 0x70000203;
  UserCmd from{};
  from.serverTime = 10;
  const UserCmd to = Read(FullForm(key, 5, 15, 4,
                                   [](msg_t *m) {
                                     B(m, 1), MSG_WriteBits(m, 0x0302, 16);
                                   }),
                          key, from);
  EXPECT_EQ(to.forwardmove, 1);
  EXPECT_EQ(to.rightmove, 1);
  EXPECT_EQ(to.weapon, 4);
  EXPECT_EQ(to.serverTime, 15);
}

TEST_F(UsercmdTest, LegacyMovementBits) {
  Zarvo_ContentSV_SetClientUcmdEncoding(3, UCMD_ENCODING_LEGACY4);
  const int key = 0x5A;
  UserCmd from{};
  from.forwardmove = 100;
  from.rightmove = -100;
  // Whatever the base, the value with only bit 1 set is a full step back and no sideways move.
  const UserCmd to = Read(FullForm(key, 1, 1, 0,
                                   [key](msg_t *m) {
                                     B(m, 1), MSG_WriteBits(m, (2 ^ key) & 15, 4);
                                   }),
                          key, from);
  EXPECT_EQ(to.forwardmove, -127);
  EXPECT_EQ(to.rightmove, 0);
  // Bit 0 on the delta keeps the base's direction bits: forward 127, left -127.
  const UserCmd kept = Read(FullForm(key, 1, 1, 0, [](msg_t *m) { B(m, 0); }), key, from);
  EXPECT_EQ(kept.forwardmove, 127);
  EXPECT_EQ(kept.rightmove, -127);
}

TEST_F(UsercmdTest, MeleeAndLocationFieldsFollowTheirButtons) {
  const int key = 0;
  UserCmd from{};
  from.meleeChargeYaw = 90.0f;
  from.meleeChargeDist = 33;
  from.selectedLocation[0] = 7;
  const int t = 20;
  auto write = [&](int buttonsAbove0, bool melee, bool location) {
    return [=](msg_t *m) {
      B(m, 0), MSG_WriteLong(m, t);
      B(m, 1), B(m, 1), B(m, 0), B(m, 0), B(m, 0);
      B(m, 0);  // movement unchanged
      const int k = key ^ t;
      B(m, 0);
      B(m, 1), MSG_WriteBits(m, (buttonsAbove0 ^ k) & 0xFFFFF, 20);
      B(m, 0), B(m, 0);
      if (location) B(m, 1), MSG_WriteByte(m, (200 ^ k) & 0xFF), B(m, 0);
      if (melee) B(m, 1), MSG_WriteShort(m, (8192 ^ k) & 0xFFFF), B(m, 1), MSG_WriteBits(m, (12 ^ k) & 0xFF, 8);
    };
  };
  const UserCmd plain = Read(write(1, false, false), key, from);
  EXPECT_EQ(plain.buttons, 2);
  EXPECT_EQ(plain.meleeChargeYaw, 90.0f);
  EXPECT_EQ(plain.meleeChargeDist, 33);
  const UserCmd melee = Read(write(2, true, false), key, from);
  EXPECT_EQ(melee.buttons, 4);
  EXPECT_EQ(melee.meleeChargeYaw, 45.0f);
  EXPECT_EQ(melee.meleeChargeDist, 12);
  const UserCmd location = Read(write(1 << 15, false, true), key, from);
  EXPECT_EQ(location.selectedLocation[0], 200);
  EXPECT_EQ(location.selectedLocation[1], 0);
}

TEST_F(UsercmdTest, ReadsPastTheEndOverflow) {
  bool overflowed = false;
  UserCmd from{};
  Read([](msg_t *m) { B(m, 0); }, 0, from, &overflowed);
  EXPECT_TRUE(overflowed);
}

TEST_F(UsercmdTest, DefaultCommandFromThePlayerState) {
  auto ps = std::make_unique<playerState_s>();
  ps->weapon = 12;
  ps->offHandIndex = 3;
  ps->viewangles[0] = 90.0f;
  ps->delta_angles[0] = 45.0f;
  ps->viewangles[1] = -90.0f;
  ps->eFlags = 8 | 4;
  ps->leanf = -0.5f;
  ps->fWeaponPosFrac = 0.25f;
  ps->pm_flags = 1 << 15;
  UserCmd cmd;
  MSG_SetDefaultUserCmd(ps.get(), &cmd);
  EXPECT_EQ(cmd.weapon, 12);
  EXPECT_EQ(cmd.offHandIndex, 3);
  EXPECT_EQ(cmd.angles[0], 8192);
  EXPECT_EQ(cmd.angles[1], 0xC000);
  EXPECT_EQ(cmd.buttons, 0);  // stance and lean count only with otherFlags bit 2
  ps->otherFlags = 4;
  MSG_SetDefaultUserCmd(ps.get(), &cmd);
  EXPECT_EQ(cmd.buttons, (1 << 8) | (1 << 6) | (1 << 11) | (1 << 1));
}

}  // namespace
