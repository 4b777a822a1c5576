// Player scripts on a level: the world script runner with players in client slots that the server
// core sees as active (so the game commands sent to them can be read back), every configstring
// empty, and a small set of weapons registered in memory (no weapon files).
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bg/bg_weapons.h"
#include "game/g_local.h"
#include "server/server_local.h"
#include "tests/gameworld/world_script_fixture.h"

namespace player_test {

enum {
  WEAPON_RIFLE = 1,    // bullet, primary, clip 30, start 90, max 120
  WEAPON_PISTOL = 2,   // bullet, primary (pistol bullets), clip 8, start 24, max 40
  WEAPON_FRAG = 3,     // grenade, offhand, clip-only, clip 2, start 2
  WEAPON_ALT = 4,      // the rifle's alternate mode (the launcher)
  WEAPON_NOMODEL = 5,  // no gun model for variant 0 (one for variant 1): never given plain
  WEAPON_COUNT = 6,
};

// Readable bytes of a message text: the marker bytes as <14>, <15>.
inline std::string Visible(const std::string &text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20) {
      char hex[8];
      snprintf(hex, sizeof(hex), "<%02x>", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace player_test

class PlayerScriptTest : public WorldScriptTest {
 protected:
  static void SetUpTestSuite() { WorldScriptTest::SetUpTestSuite(); }

  void SetUp() override {
    WorldScriptTest::SetUp();
    // A test before this one may have shut a game down, which leaves no shared animation state;
    // the players here are posed and killed as in a running game.
    bgs = &level_bgs;
    LoadWorld(world_test::Room());
    // Each configstring slot holds a reference of its own, as the server core keeps them.
    sv.emptyConfigString = static_cast<uint16_t>(SL_GetString("", 0));
    for (uint16_t &id : sv.configstrings) id = static_cast<uint16_t>(SL_GetString("", 0));
    sv.state = SS_GAME;
    memset(svs.clients, 0, sizeof(svs.clients));
    InstallWeapons();
    for (playerCorpseInfo_t &corpse : g_scr_data.playerCorpseInfo) corpse.corpseEntNum = -1;
  }

  // Every element goes with its script object, as at a level's end, before the scripts do.
  static void ReleaseHudElems() {
    HudElem_DestroyAll();
    Scr_RemoveClassMap(1);
  }

  void TearDown() override {
    ReleaseHudElems();
    for (client_s &cl : svs.clients) cl.state = 0;
    for (uint16_t &id : sv.configstrings) {
      if (id) SL_RemoveRefToString(id);
      id = 0;
    }
    SL_RemoveRefToString(sv.emptyConfigString);
    sv.emptyConfigString = 0;
    bg_lastParsedWeaponIndex = savedLastWeapon_;
    for (int i = 0; i < player_test::WEAPON_COUNT; ++i) bg_weaponDefs[i] = savedDefs_[i];
    WorldScriptTest::TearDown();
  }

  // A player of slot num standing at the point, alive, with full health, in the server core's
  // active client slot of that number.
  gentity_s *Player(int num, float x = 0, float y = 0, float z = 0) {
    memset(&g_clients[num], 0, sizeof(g_clients[num]));
    gentity_s *ent = PlacePlayer(num, x, y, z);
    gclient_s *client = ent->client;
    client->session.connected = CON_CONNECTED;
    client->session.netClientState.clientNum = num;
    client->session.maxHealth = 100;
    client->spectatorClient = -1;
    client->ps.clientNum = num;
    client->ps.groundEntityNum = ENTITYNUM_NONE_GAME;
    client->ps.playerStats[0] = 100;
    client->ps.playerStats[2] = 100;
    ent->s.clientNum = num;
    ent->health = 100;
    ent->handler = 10;  // the player's die and controller
    G_SetConstString(&ent->classname, "player");
    client_s *cl = &svs.clients[num];
    cl->state = CS_ACTIVE;
    cl->netchan.remoteAddress.type = NA_LOOPBACK;
    snprintf(cl->name, sizeof(cl->name), "Player%d", num);
    return ent;
  }

  // The game commands queued for the client since the last call.
  static std::vector<std::string> Commands(int num) {
    client_s *cl = &svs.clients[num];
    std::vector<std::string> out;
    for (int s = cl->serverCommandSent + 1; s <= cl->serverCommandSequence; s++)
      out.push_back(cl->serverCommands[s & (MAX_RELIABLE_COMMANDS - 1)].text);
    cl->serverCommandSent = cl->serverCommandSequence;
    cl->serverCommandAcknowledge = cl->serverCommandSequence;
    return out;
  }

  // The game type's killed and last-stand callbacks, when test.gsc has "killed" and "laststand".
  // The HUD elements' class map and fields are declared as a script load does.
  void FindEntryPoints() override {
    g_scr_data.playerkilled = Scr_GetFunctionHandle("test", "killed");
    g_scr_data.playerlaststand = Scr_GetFunctionHandle("test", "laststand");
    Scr_SetClassMap(1);
    GScr_AddFieldsForHudElems();
  }

  // Runs main() of the text and returns out() and any error; what it printed is kept in printed_.
  std::string Run(const std::string &text) {
    ReleaseHudElems();
    if (!Start(text)) return "<no start>";
    return Collect();
  }

  // out() since the last call and the first error reported, keeping the printed text.
  std::string Collect() {
    printed_ = print_capture::Take();
    const std::string error = scrlib_test::ReportedError(printed_);
    std::string out = scrlib_test::Out() + (error.empty() ? "" : error + "\n");
    scrlib_test::Out().clear();
    return out;
  }

  // Without the server core's command to the clients (the test's clients read no configstrings).
  static void SetConfigstring(int index, const char *text) {
    SL_RemoveRefToString(sv.configstrings[index]);
    sv.configstrings[index] = static_cast<uint16_t>(SL_GetString(text, 0));
  }

  std::string printed_;

 private:
  static WeaponDef MakeWeapon(const char *name, int type, int inventory, int ammo, int clip, int clipSize, int start,
                              int max) {
    WeaponDef def{};
    def.internalName = name;
    def.weaponType = type;
    def.inventoryType = inventory;
    def.ammoIndex = ammo;
    def.clipIndex = clip;
    def.clipSize = clipSize;
    def.startAmmo = start;
    def.maxAmmo = max;
    def.sharedAmmoCapIndex = -1;
    def.gunModel[0] = reinterpret_cast<XModel *>(&modelStandIn_);
    return def;
  }

  void InstallWeapons() {
    savedLastWeapon_ = bg_lastParsedWeaponIndex;
    for (int i = 0; i < player_test::WEAPON_COUNT; ++i) savedDefs_[i] = bg_weaponDefs[i];
    defs_[0] = MakeWeapon("defaultweapon_mp", WEAPTYPE_BULLET, 0, 0, 0, 0, 0, 0);
    defs_[1] = MakeWeapon("sample_rifle_mp", WEAPTYPE_BULLET, 0, 1, 1, 30, 90, 120);
    defs_[1].rifleBullet = 1;
    defs_[1].altWeaponIndex = player_test::WEAPON_ALT;
    defs_[2] = MakeWeapon("sample_pistol_mp", WEAPTYPE_BULLET, 0, 2, 2, 8, 24, 40);
    defs_[3] = MakeWeapon("sample_frag_mp", WEAPTYPE_GRENADE, 1, 3, 3, 2, 2, 2);
    defs_[3].clipOnly = 1;
    defs_[3].offhandClass = 1;
    defs_[4] = MakeWeapon("sample_launcher_mp", WEAPTYPE_PROJECTILE, 2, 4, 4, 1, 3, 3);
    defs_[4].altWeaponIndex = player_test::WEAPON_RIFLE;
    defs_[5] = MakeWeapon("sample_nomodel_mp", WEAPTYPE_BULLET, 0, 5, 5, 10, 10, 10);
    defs_[5].gunModel[0] = nullptr;  // a view model only for variant 1
    defs_[5].gunModel[1] = reinterpret_cast<XModel *>(&modelStandIn_);
    for (int i = 0; i < player_test::WEAPON_COUNT; ++i) bg_weaponDefs[i] = &defs_[i];
    bg_lastParsedWeaponIndex = player_test::WEAPON_COUNT - 1;
  }

  static inline int modelStandIn_ = 0;
  WeaponDef defs_[player_test::WEAPON_COUNT];
  WeaponDef *savedDefs_[player_test::WEAPON_COUNT] = {};
  int savedLastWeapon_ = 0;
};
