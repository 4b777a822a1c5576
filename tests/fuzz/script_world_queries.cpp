// Fuzzes the world-query builtins (bullet, sight and physics traces, the telefrag test, entity
// contact) with points taken from the input, in the game room with a player, an upright-cylinder
// trigger and a plain box entity linked: a compiled script hands them to each builtin in turn.
// The player fields, the player methods, HUD elements and the game message functions get the same
// number and points and two texts from the input, a few builtins per script function so that an
// error in one leaves the others their turn (local sounds get one fixed name: every new alias name
// takes a configstring, and a full range ends the map by design). The effect, sound, radius-damage,
// objective and weapon, model and map query builtins get them too, one group per input. Any
// arguments must end in results or a script error, never a crash, and every run leaves the
// variable pool as it found it.
//
// Input: 4 bytes of flags, then two points of three 32-bit floats each (28 bytes at least), then
// the first text up to a zero byte and the second text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../support/game_engine.h"
#include "../support/script_engine.h"
#include "core/filesystem.h"
#include "fuzz_engine.h"
#include "bg/bg_weapons.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "net/net_address.h"
#include "script/scr_compiler.h"
#include "script/scr_conststrings.h"
#include "script/scr_vm.h"
#include "script/script.h"
#include "scrlib/scrlib.h"

namespace {

const char kScript[] =
    "run(n, a, b)\n{\n"
    "  p = getentbynum(0); c = getentbynum(72); q = getentbynum(73);\n"
    "  ignore = undefined;\n  if (n & 8)\n    ignore = p;\n  else if (n & 16)\n    ignore = q;\n"
    "  r = bullettrace(a, b, n & 1, ignore);\n"
    "  x = r[\"fraction\"]; x = r[\"position\"]; x = r[\"entity\"]; x = r[\"normal\"]; x = r[\"surfacetype\"];\n"
    "  x = bullettracepassed(a, b, n & 2, ignore); x = sighttracepassed(a, b, n & 4, ignore);\n"
    "  x = physicstrace(a, b); x = playerphysicstrace(a, b); x = positionwouldtelefrag(a);\n"
    "  x = p istouching(c); x = c istouching(p); x = q istouching(p); x = p istouching(q);\n"
    "}\n";

// One builtin of the player interface per function: (p the player, n, a, b, s, t).
const char kPlayerScript[] =
    "f0(p, n, a, b, s, t) { p.sessionteam = s; }\n"
    "f1(p, n, a, b, s, t) { p.sessionstate = t; }\n"
    "f2(p, n, a, b, s, t) { p.statusicon = s; x = p.statusicon; }\n"
    "f3(p, n, a, b, s, t) { p.headicon = t; x = p.headicon; p.headiconteam = s; }\n"
    "f4(p, n, a, b, s, t) { p.score = n; p.maxhealth = n; p.killcamentity = n; }\n"
    "f5(p, n, a, b, s, t) { p.spectatorclient = n; p.archivetime = a[0]; p.psoffsettime = n; }\n"
    "f6(p, n, a, b, s, t) { x = p.name; x = p.groundentity; x = p.pers; x = p.isbot; x = p.localization; }\n"
    "f7(p, n, a, b, s, t) { p finishplayerdamage(p, undefined, n, n, s, t, a, b, s, n); }\n"
    "f8(p, n, a, b, s, t) { p finishplayerdamage(undefined, p, n & 255, 0, \"MOD_RIFLE_BULLET\", "
    "\"fuzz_rifle_mp\", a, b, t, 0); p.health = 100; }\n"
    "f9(p, n, a, b, s, t) { p giveweapon(s, n); p giveweapon(\"fuzz_rifle_mp\", n); p switchtoweapon(t); }\n"
    "f10(p, n, a, b, s, t) { p setweaponammoclip(s, n); p setweaponammostock(t, n); p givemaxammo(s); "
    "p givestartammo(t); }\n"
    "f11(p, n, a, b, s, t) { x = p getfractionmaxammo(s); x = p getfractionstartammo(t); "
    "x = p anyammoforweaponmodes(s); }\n"
    "f12(p, n, a, b, s, t) { p setspreadoverride(n); p resetspreadoverride(); p setoffhandsecondaryclass(s); }\n"
    "f13(p, n, a, b, s, t) { x = p getweaponslist(); p takeweapon(s); p setspawnweapon(t); p dropitem(s); }\n"
    "f14(p, n, a, b, s, t) { p setorigin(a); p setplayerangles(b); p setorigin((0, 0, 0)); }\n"
    "f15(p, n, a, b, s, t) { p setclientdvar(s, t); p setclientdvars(s, t, t, n); }\n"
    "f16(p, n, a, b, s, t) { p setreverb(s, t, a[0], a[1], a[2]); p deactivatereverb(t, b[0]); }\n"
    "f17(p, n, a, b, s, t) { p setchannelvolumes(s, t, a[0]); p deactivatechannelvolumes(t); }\n"
    "f18(p, n, a, b, s, t) { p iprintln(s, n, a, p, t); p iprintlnbold(t, s); iprintln(s, p, a); }\n"
    "f19(p, n, a, b, s, t) { announcement(t, n, s); clientannouncement(p, s, b); p sayall(s, t); }\n"
    "f20(p, n, a, b, s, t) { p setactionslot(n, s, t); p allowspectateteam(s, n); p setrank(n, n); }\n"
    "f21(p, n, a, b, s, t) { p setperk(s); x = p hasperk(t); p unsetperk(s); }\n"
    "f22(p, n, a, b, s, t) { p openmenu(s); p beginlocationselection(t, a[0]); p playlocalsound(\"fuzz_sound\"); }\n"
    "f23(p, n, a, b, s, t) { obituary(p, p, s, t); x = p attackbuttonpressed(); p allowads(n); }\n"
    "f24(p, n, a, b, s, t) { c = p cloneplayer(n); p setviewmodel(s); x = p getviewmodel(); }\n"
    "f25(p, n, a, b, s, t) { e = newclienthudelem(p); e.font = s; e.alignx = t; e.vertalign = s; "
    "e.fontscale = a[0]; e.color = b; e.alpha = a[1]; e.archived = n; e settimer(a[2]); x = e.font; }\n"
    "f26(p, n, a, b, s, t) { e = newteamhudelem(s); e setclock(a[0], a[1], t, n, n); e fadeovertime(b[0]); "
    "e moveovertime(b[1]); e setwaypoint(n, s); e setgametypestring(t); e reset(); }\n"
    "f27(p, n, a, b, s, t) { p setdepthoffield(a[0], a[1], a[2], b[0], b[1], b[2]); p shellshock(s, a[0]); "
    "p stopshellshock(); }\n"
    "f28(p, n, a, b, s, t) { x = p getstance(); p setnormalhealth(a[0]); x = p getnormalhealth(); p.health = 100; "
    "p viewkick(n, a); }\n"
    "f29(p, n, a, b, s, t) { c = getentbynum(72); c setcursorhint(s); p clientclaimtrigger(c); "
    "c setteamfortrigger(t); c sethintstring(t, n); }\n"
    "f30(p, n, a, b, s, t) { x = p getammocount(s); p setmovespeedscale(a[0]); x = getweapondamage(t); "
    "p ViewmodelHideTag(t); p PlayViewmodelFX(s, t); resizeModels(s, a[0], a[1]); p resizeModel(b[0]); }\n"
    "f31(p, n, a, b, s, t) { c = getentbynum(72); x = c getattachsize(); c detach(s, t); c attach(s, t, n); }\n"
    "f32(p, n, a, b, s, t) { c = getentbynum(72); q = getentbynum(73); c unlink(); x = c getattachtagname(n); "
    "c linkto(q, s, a, b); }\n"
    "f33(p, n, a, b, s, t) { c = getentbynum(72); c hide(); c showtoplayer(p); c show(); "
    "x = c localtoworldcoords(a); o = c setcontents(n); c setcontents(o); x = c gettagorigin(s); }\n"
    "f34(p, n, a, b, s, t) { q = getentbynum(73); x = q isragdoll(); q hidepart(s, t); }\n";
constexpr int PLAYER_FUNCTIONS = 35;

// One group of effect, sound, radius-damage, objective and weapon, model and map queries, match
// flow, map settings, precaches and entity, trigger and item methods per function, on the same
// arguments (sounds again under fixed names).
const char kEffectScript[] =
    "g0(p, n, a, b, s, t) { playfx(n, a); playfx(n, a, b); playfx(n, a, b, a); }\n"
    "g1(p, n, a, b, s, t) { x = spawnfx(n, a, b, a); triggerfx(x, b[0]); triggerfx(p); }\n"
    "g2(p, n, a, b, s, t) { x = playloopedfx(n, a[0], b, a[1], a, b); x = playloopedfx(n, b[2], a); }\n"
    "g3(p, n, a, b, s, t) { playfxontag(n, p, s); playfxontag(n & 255, getentbynum(73), t); }\n"
    "g4(p, n, a, b, s, t) { physicsexplosionsphere(a, n, b[0], b[1]); physicsexplosioncylinder(b, n, a[0], a[1]); }\n"
    "g5(p, n, a, b, s, t) { physicsjolt(a, n, b[0], b); physicsjitter(b, n, a[0], a[1], a[2]); }\n"
    "g6(p, n, a, b, s, t) { earthquake(a[0], a[1], b, a[2]); grenadeexplosioneffect(b); }\n"
    "g7(p, n, a, b, s, t) { musicplay(s); musicstop(a[0]); soundfade(a[1], a[2]); }\n"
    "g8(p, n, a, b, s, t) { ambientplay(s, b[0]); ambientstop(b[1]); x = soundexists(t); }\n"
    "g9(p, n, a, b, s, t) { visionsetnaked(s, a[0]); visionsetnight(t, b[0]); setexpfog(a[0], a[1], a[2], b[0], b[1], "
    "b[2]); }\n"
    "g10(p, n, a, b, s, t) { setplayerignoreradiusdamage(n & 1); radiusdamage(a, b[0], b[1], b[2], p, s, t); }\n"
    "g11(p, n, a, b, s, t) { radiusdamage(b, a[0], a[1], a[2]); p radiusdamage(a, b[0], n, b[2], undefined, "
    "\"MOD_EXPLOSIVE\", s); p.health = 100; }\n"
    "g12(p, n, a, b, s, t) { p playsound(\"fuzz_sound\"); p playsoundasmaster(\"fuzz_sound\"); "
    "p playsoundtoteam(\"fuzz_sound\", s, p); }\n"
    "g13(p, n, a, b, s, t) { p playsoundtoplayer(\"fuzz_sound\", p); p playloopsound(\"fuzz_sound\"); p stoploopsound(); "
    "p detonate(p); }\n"
    "g14(p, n, a, b, s, t) { objective_add(n, s, a, t); objective_add(n & 15, \"active\", b); objective_state(n & 15, t); }\n"
    "g15(p, n, a, b, s, t) { objective_onentity(n & 15, p); objective_position(n & 7, a); objective_icon(n, s); "
    "objective_team(n & 15, t); }\n"
    "g16(p, n, a, b, s, t) { objective_current(n & 15, n, n >> 4); objective_delete(n & 15); objective_delete(n); }\n"
    "g17(p, n, a, b, s, t) { x = weaponfiretime(s); x = isweaponcliponly(s); x = isweapondetonationtimed(t); "
    "x = weaponclass(s); x = getweaponmodel(s, n); }\n"
    "g18(p, n, a, b, s, t) { x = weapontype(s); x = weaponclipsize(s); x = weaponissemiauto(t); "
    "x = weaponisboltaction(s); }\n"
    "g19(p, n, a, b, s, t) { x = weaponinventorytype(s); x = weaponstartammo(t); x = weaponmaxammo(s); "
    "x = weaponaltweaponname(t); }\n"
    "g20(p, n, a, b, s, t) { x = getbrushmodelcenter(p); x = getnorthyaw(); x = getanimlength(n); "
    "x = getmovedelta(s, a[0], a[1]); x = getangledelta(n); x = animhasnotetrack(a, s); x = getnotetracktimes(b, t); }\n"
    "g21(p, n, a, b, s, t) { x = getnumparts(\"fuzz_model\"); x = getpartname(\"fuzz_model\", n); }\n"
    "g22(p, n, a, b, s, t) { setteamscore(s, n); x = getteamscore(t); x = getteamplayersalive(s); "
    "setwinningteam(t); setwinningplayer(p); setteamradar(s, n); x = getteamradar(t); }\n"
    "g23(p, n, a, b, s, t) { setvotestring(s); setvotetime(n); setvoteyescount(n >> 8); setvotenocount(n >> 16); "
    "setmapcenter(a); setgameendtime(n); setminimap(s, a[0], a[1], b[0], b[1]); }\n"
    "g24(p, n, a, b, s, t) { setclientnamemode(s); updateclientnames(); x = mapexists(t); "
    "x = tablelookup(s, n, t, n); }\n"
    "g25(p, n, a, b, s, t) { precachemenu(s); precachestatusicon(t); precacheheadicon(s); "
    "precachelocationselector(t); x = spawnplane(p, s, a, n); x delete(); }\n"
    "g26(p, n, a, b, s, t) { c = getentbynum(72); x = c getorigin(); x = c geteye(); c laseron(); c laseroff(); "
    "x = c getattachmodelname(n); x = c getattachignorecollision(n); c enableaimassist(); }\n"
    "g27(p, n, a, b, s, t) { x = spawn(\"script_model\", a); x startragdoll(n); y = x isragdoll(); x enablelinkto(); "
    "x linkto(getentbynum(73), s, a, b); x unlink(); x detachall(); x setmodel(t); }\n"
    "g28(p, n, a, b, s, t) { q = getentbynum(73); x = q gettagangles(s); q showallparts(); q showpart(s, t); }\n"
    "g29(p, n, a, b, s, t) { precacherumble(s); x = issplitscreen(); x = getassignedteam(); matchend(s, n); "
    "x = p isonladder(); x = p ismantling(); x = p getclanid(); x = p getclanname(); p setstablemissile(n); "
    "x = loadfx(s); }\n"
    "g30(p, n, a, b, s, t) { c = getentbynum(72); c useby(p); p clientreleasetrigger(c); "
    "x = getentbynum(73) getcorpseanim(); }\n"
    "g31(p, n, a, b, s, t) { x = spawn(\"script_origin\", a); if (n & 1) x missile_settarget(p, b); "
    "else if (n & 2) x itemweaponsetammo(n, n >> 8, n >> 16); else if (n & 4) x setrightarc(a[0]); "
    "else x enablegrenadetouchdamage(); }\n";
constexpr int EFFECT_FUNCTIONS = 32;

int g_handle;
int g_playerHandles[PLAYER_FUNCTIONS];
int g_effectHandles[EFFECT_FUNCTIONS];

long long FastClock() {
  static long long usec = 1000000;
  return usec += 1000;
}

// A linked entity of the given contents and bounds at the point.
gentity_s *Place(gentity_s *ent, float x, float y, float z, float half, float height, int contents) {
  const float origin[3] = {x, y, z};
  const float mins[3] = {-half, -half, 0.0f};
  const float maxs[3] = {half, half, height};
  memcpy(ent->r.mins, mins, sizeof(mins));
  memcpy(ent->r.maxs, maxs, sizeof(maxs));
  ent->r.contents = contents;
  G_SetOrigin(ent, origin);
  SV_LinkEntity(ent);
  return ent;
}

void RunOnce(int32_t n, const float *a, const float *b) {
  Scr_AddVector(b);
  Scr_AddVector(a);
  Scr_AddInt(n);
  Scr_FreeThread(Scr_ExecThread(g_handle, 3));
}

// Weapons in memory (no weapon files): the default weapon and a rifle with a clip, whose model
// variant 0 has a gun model.
WeaponDef g_weapons[2];
int g_gunModelStandIn;

void InstallWeapons() {
  for (WeaponDef &def : g_weapons) {
    def.sharedAmmoCapIndex = -1;
    def.gunModel[0] = reinterpret_cast<XModel *>(&g_gunModelStandIn);
  }
  g_weapons[0].internalName = "defaultweapon_mp";
  g_weapons[1].internalName = "fuzz_rifle_mp";
  g_weapons[1].ammoIndex = 1;
  g_weapons[1].clipIndex = 1;
  g_weapons[1].clipSize = 30;
  g_weapons[1].startAmmo = 90;
  g_weapons[1].maxAmmo = 120;
  g_weapons[1].rifleBullet = 1;
  bg_weaponDefs[0] = &g_weapons[0];
  bg_weaponDefs[1] = &g_weapons[1];
  bg_lastParsedWeaponIndex = 1;
}

// Runs one of the (p, n, a, b, s, t) functions on the player.
void RunOnPlayer(int handle, int32_t n, const float *a, const float *b, const std::string &s, const std::string &t) {
  Scr_AddString(t.c_str());
  Scr_AddString(s.c_str());
  Scr_AddVector(b);
  Scr_AddVector(a);
  Scr_AddInt(n);
  Scr_AddEntity(&g_entities[0]);
  Scr_FreeThread(Scr_ExecThread(handle, 6));
}

// Frees the entities an input made (clones, effects, dropped items): the level keeps freed slots
// from reuse while its time stands, so the scan covers nearly every slot and stays out of coverage.
__attribute__((no_sanitize("coverage"))) void FreeInputEntities() {
  for (int i = GAME_FIRST_CORPSE; i < level.entityCount; ++i) {
    if (i != 72 && i != 73 && g_entities[i].r.slotInUse) G_FreeEntity(&g_entities[i]);
  }
}

// Three of the player functions, chosen by the upper three bytes of the flags, and one of the
// effect functions: a script error is a thrown exception, and running all of them for every input
// would take ten times as long.
void RunPlayerMethods(int32_t n, const float *a, const float *b, const std::string &s, const std::string &t) {
  const uint32_t bits = static_cast<uint32_t>(n);
  // One player function and, for half the inputs, one effect group: an input stays fast.
  RunOnPlayer(g_playerHandles[((bits >> 8) & 0xffff) % PLAYER_FUNCTIONS], n, a, b, s, t);
  if (bits & 0x80) RunOnPlayer(g_effectHandles[(bits >> 24) % EFFECT_FUNCTIONS], n, a, b, s, t);
  // The level goes on: events, clones and HUD elements of this input go, the player's commands
  // are taken, and his HUD lists are rebuilt as the frame does. Elements take the lowest free slot,
  // so an input that made any holds the first: the others leave the pool and its index untouched.
  if (g_hudelems[0].elem.type != 0) {  // type 0: a free slot
    HudElem_UpdateClient(g_entities[0].client, 0, 3);
    HudElem_DestroyAll();
  }
  FreeInputEntities();
  client_s *cl = &svs.clients[0];
  cl->serverCommandSent = cl->serverCommandAcknowledge = cl->serverCommandSequence;
  gclient_s *client = g_entities[0].client;
  client->ps.pm_type = 0;
  client->lastStand = 0;
  g_entities[0].health = 100;
}

bool Init() {
  game_engine::InitGameRoom();
  Sys_SetClockSource(FastClock);
  zarvo_test::StartScriptFolder(FuzzEngine_ScratchDir("wq"), "fuzz", (std::string(kScript) + kPlayerScript + kEffectScript).c_str());
  zarvo_test::ResetScriptTables();
  Scr_SetFramesPerSecond(20);
  Scr_Settings(0, 0, 0);  // errors are neither printed nor end anything
  Scr_InitFunctions();
  Scr_InitSystem();
  GScr_LoadConsts();
  Scr_BeginLoadScripts();
  if (!Scr_LoadScript("fuzz")) std::abort();
  g_handle = Scr_GetFunctionHandle("fuzz", "run");
  for (int i = 0; i < PLAYER_FUNCTIONS; ++i) {
    g_playerHandles[i] = Scr_GetFunctionHandle("fuzz", ("f" + std::to_string(i)).c_str());
    if (!g_playerHandles[i]) std::abort();
  }
  for (int i = 0; i < EFFECT_FUNCTIONS; ++i) {
    g_effectHandles[i] = Scr_GetFunctionHandle("fuzz", ("g" + std::to_string(i)).c_str());
    if (!g_effectHandles[i]) std::abort();
  }
  Scr_SetClassMap(0);
  Scr_SetClassMap(1);
  GScr_AddFieldsForEntity();
  GScr_AddFieldsForHudElems();
  Scr_EndLoadScripts();
  if (!g_handle) std::abort();
  fuzz_engine_detail::RemoveScratchDir();

  game_engine::StartLevel();
  InstallWeapons();
  for (playerCorpseInfo_t &corpse : g_scr_data.playerCorpseInfo) corpse.corpseEntNum = -1;
  // Configstrings the player methods look names up in: empty, one status icon, one menu.
  sv.emptyConfigString = static_cast<uint16_t>(SL_GetString("", 0));
  for (uint16_t &id : sv.configstrings) id = sv.emptyConfigString;
  sv.configstrings[2259] = static_cast<uint16_t>(SL_GetString("icon", 0));
  sv.configstrings[1970] = static_cast<uint16_t>(SL_GetString("menu", 0));
  gentity_s *player = &g_entities[0];
  G_InitGentity(player);
  player->s.eType = 1;
  player->handler = 10;
  player->health = 100;
  player->client->session.connected = 2;
  svs.clients[0].state = CS_ACTIVE;
  svs.clients[0].netchan.remoteAddress.type = NA_LOOPBACK;
  Place(player, -100, 0, 0, 15, 70, 0x2000000);
  memcpy(player->client->ps.origin, player->r.worldOrigin, sizeof(player->client->ps.origin));
  gentity_s *cylinder = Place(G_Spawn(), 0, 0, 0, 40, 80, 0x40000000);  // 72
  cylinder->r.svFlags = SVF_NOCLIENT | SVF_CYLINDER;
  Place(G_Spawn(), 100, 100, 0, 15, 70, 0x2000000);  // 73
  // The entities' script objects live on between inputs, as in a running level.
  const float origin[3] = {0, 0, 0};
  RunOnce(0, origin, origin);
  // What the builtins print (attach and detach reports, script messages) is formatted as always but
  // never reaches the console: its stdio path and a write a line stay out of the loop.
  FuzzEngine_DropConsoleText();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  if (size < 28) return 0;
  int32_t n;
  float a[3];
  float b[3];
  memcpy(&n, data, 4);
  memcpy(a, data + 4, sizeof(a));
  memcpy(b, data + 16, sizeof(b));
  // The texts keep their buffers from input to input.
  static std::string s, t;
  const char *rest = reinterpret_cast<const char *>(data + 28);
  const size_t restSize = size - 28;
  const char *zero = static_cast<const char *>(memchr(rest, 0, restSize));
  s.assign(rest, zero ? static_cast<size_t>(zero - rest) : restSize);
  if (zero) {
    t.assign(zero + 1, restSize - s.size() - 1);
  } else {
    t.clear();
  }
  const int before = Scr_GetNumScriptVars();
  RunOnce(n, a, b);
  RunPlayerMethods(n, a, b, s, t);
  if (gScrVmPub.callDepth != 0) std::abort();
  if (Scr_GetNumScriptVars() != before) std::abort();
  return 0;
}
