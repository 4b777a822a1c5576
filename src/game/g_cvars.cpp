// The game's own cvars, registered at every fresh level start and read in place through the
// globals of the same names; the shared rules' and the game world's cvars are registered from here
// in their fixed order. Main thread.
#include <cfloat>

#include "bg/bg.h"
#include "core/cvar.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "server/server.h"

// sv_cheats and g_motd are the server core's records (the same cvars); the game registers them too.
cvar_record_t *g_speed;
// These pointers have static storage, so they are null until G_RegisterCvars has stored the
// records in them. Code that reads a cvar through its global must therefore run after that call.
cvar_record_t *g_disabledefcmdprefix;
cvar_record_t *g_allowConsoleSay;
cvar_record_t *g_conrichsay;
// Points to a string cvar, while its neighbour g_maxclients is an int. The pointer type is the
// same for every kind of cvar here, so the compiler does not catch a reader that takes the wrong
// kind; the registration call decides it.
cvar_record_t *g_gametype;
cvar_record_t *g_maxclients;
cvar_record_t *g_synchronousClients;
cvar_record_t *g_log;
cvar_record_t *g_logTimeStampInSeconds;
cvar_record_t *g_logSync;
cvar_record_t *g_banIPs;
cvar_record_t *g_gravity;
cvar_record_t *g_knockback;
cvar_record_t *g_maxDroppedWeapons;
cvar_record_t *g_inactivity;
cvar_record_t *g_debugDamage;
cvar_record_t *g_debugBullets;
cvar_record_t *bullet_penetrationEnabled;
cvar_record_t *g_entinfo;
cvar_record_t *g_dropForwardSpeed;
cvar_record_t *g_dropUpSpeedBase;
cvar_record_t *g_dropUpSpeedRand;
cvar_record_t *g_dropHorzSpeedRand;
cvar_record_t *g_clonePlayerMaxVelocity;
cvar_record_t *voice_global;
cvar_record_t *voice_localEcho;
cvar_record_t *voice_deadChat;
cvar_record_t *g_allowVote;
cvar_record_t *g_listEntity;
cvar_record_t *g_deadChat;
cvar_record_t *g_voiceChatTalkingDuration;
cvar_record_t *g_TeamIcon_Allies;
cvar_record_t *g_TeamIcon_Axis;
cvar_record_t *g_TeamIcon_Free;
cvar_record_t *g_TeamIcon_Spectator;
cvar_record_t *g_ScoresColor_MyTeam;
cvar_record_t *g_ScoresColor_EnemyTeam;
cvar_record_t *g_ScoresColor_Spectator;
cvar_record_t *g_ScoresColor_Free;
cvar_record_t *g_ScoresColor_Allies;
cvar_record_t *g_ScoresColor_Axis;
cvar_record_t *g_TeamName_Allies;
cvar_record_t *g_TeamName_Axis;
cvar_record_t *g_TeamColor_Allies;
cvar_record_t *g_TeamColor_Axis;
cvar_record_t *g_TeamColor_MyTeam;
cvar_record_t *g_TeamColor_EnemyTeam;
cvar_record_t *g_TeamColor_Spectator;
cvar_record_t *g_TeamColor_Free;
cvar_record_t *g_smoothClients;
cvar_record_t *g_antilag;
cvar_record_t *g_oldVoting;
cvar_record_t *g_voteAbstainWeight;
cvar_record_t *g_no_script_spam;
cvar_record_t *g_debugLocDamage;
cvar_record_t *g_friendlyfireDist;
cvar_record_t *g_friendlyNameDist;
cvar_record_t *melee_debug;
cvar_record_t *radius_damage_debug;
cvar_record_t *player_throwbackInnerRadius;
cvar_record_t *player_throwbackOuterRadius;
cvar_record_t *player_MGUseRadius;
cvar_record_t *g_minGrenadeDamageSpeed;
cvar_record_t *g_compassShowEnemies;
cvar_record_t *pickupPrints;
cvar_record_t *g_dumpAnims;
cvar_record_t *g_useholdtime;
cvar_record_t *g_useholdspawndelay;
cvar_record_t *g_redCrosshairs;
cvar_record_t *g_mantleBlockTimeBuffer;
// The three fog pointers are filled by G_RegisterFogCvars, not with the rest in
// G_RegisterGameOwnCvars, so they stay null until the last registration step.
cvar_record_t *g_fogColorReadOnly;
cvar_record_t *g_fogStartDistReadOnly;
cvar_record_t *g_fogHalfDistReadOnly;

namespace {

// The position of a name is the enum's value: 0 is "off", 1 is "all_ents". The null pointer ends
// the list, so a new name goes before it, and inserting one in the middle renumbers those behind
// it.
const char *const g_entinfoNames[] = {"off", "all_ents", nullptr};

// Each call hands back the cvar's record, which is kept in the global of the same name. Int and
// float calls take name, default, minimum, maximum, flags and description; bool and string calls
// have no range, so their third argument is already the flags. A new cvar needs both a global
// above and a registration here.
void G_RegisterGameOwnCvars() {
  // The minimum of 1 keeps zero and negative speeds out of the allowed range; 190 is the default
  // and the 0 after the maximum means no flags.
  g_speed = Cvar_RegisterInt("g_speed", 190, 1, 6000, 0, "Player's global movement speed is set here");
  g_disabledefcmdprefix =
      Cvar_RegisterBool("g_disabledefcmdprefix", 1, 0, "Disable the interpretation of the !-sign as command");
  g_allowConsoleSay = Cvar_RegisterBool("g_allowConsoleSay", 1, 0, "Flag whether to allow chat from ingame console");
  g_conrichsay =
      Cvar_RegisterBool("g_conrichsay", 1, 0, "Enable more informative output of in-game 'say' in the server console");
  // Registered without CVAR_CHEAT, so it is not itself one of the cheat-protected cvars. It has to
  // be registered before the Cvar_SetCheatState call that ends G_RegisterCvars, and this place
  // near the front ensures that.
  sv_cheats = Cvar_RegisterBool("sv_cheats", 0, 0, "Enable cheats");
  // Latched, because the game type must not change under a running level: a new value waits until
  // the cvar is registered again. The serverinfo flag also puts it among the values the server
  // reports about itself.
  g_gametype = Cvar_RegisterString("g_gametype", "war", CVAR_SERVERINFO | CVAR_LATCHED, "The current campaign");
  // The default is no constant but the server's current client limit, so the server must have
  // settled that limit before the game registers its cvars. With a limit of 24 the call passes 24
  // as the default, within the range 1 to 64. The read-only flag leaves sv_maxclients as the
  // setting to change.
  g_maxclients = Cvar_RegisterInt("g_maxclients", SV_GameGetMaxClients(), 1, 64, CVAR_READONLY,
                                  "Max clients allowed on server - use sv_maxclients to change");
  g_synchronousClients =
      Cvar_RegisterBool("g_synchronousClients", 0, CVAR_SYSTEMINFO,
                        "Call 'client think' exactly once for each server frame to make smooth demos");
  g_log = Cvar_RegisterString("g_log", "games_mp.log", CVAR_ARCHIVE, "Log file name");
  g_logTimeStampInSeconds = Cvar_RegisterBool("g_logTimeStampInSeconds", 0, CVAR_ARCHIVE,
                                              "Enable logging with time stamps in seconds since UTC 1/1/1970");
  g_logSync = Cvar_RegisterBool("g_logSync", 0, CVAR_ARCHIVE, "Enable synchronous logging");
  g_banIPs = Cvar_RegisterString("g_banIPs", "", CVAR_ARCHIVE, "IP addresses to ban from playing");
  // Gravity can be made very weak but neither zero nor negative, since the range begins at 1.
  // FLT_MAX as the maximum means there is no practical upper limit.
  g_gravity = Cvar_RegisterFloat("g_gravity", 800.0f, 1.0f, FLT_MAX, 0, "Game gravity in inches per second per second");
  // The lower bound is -FLT_MAX, the most negative finite float, so negative knockback is allowed.
  // FLT_MIN would not do here: it is the smallest positive normal value and would shut out zero
  // and everything below it.
  g_knockback = Cvar_RegisterFloat("g_knockback", 1000.0f, -FLT_MAX, FLT_MAX, 0, "Maximum knockback");
  g_maxDroppedWeapons = Cvar_RegisterInt("g_maxDroppedWeapons", 16, 2, 32, 0, "Maximum number of dropped weapons");
  // 2147483647 is the largest 32-bit signed int, so the delay has no practical upper limit. Code
  // that multiplies the value, for instance to change its unit, has to allow for overflow.
  g_inactivity =
      Cvar_RegisterInt("g_inactivity", 0, 0, 2147483647, 0, "Time delay before player is kicked for inactivity");
  g_debugDamage = Cvar_RegisterBool("g_debugDamage", 0, CVAR_CHEAT, "Show debug information for damage");
  // Negative values are part of the range, so a reader must not treat this as a plain on/off
  // switch or test only for values above zero. Unlike g_debugDamage it has no cheat flag, and the
  // cheat reset at the end of registration is not meant for it.
  g_debugBullets = Cvar_RegisterInt("g_debugBullets", 0, -3, 6, 0, "Show debug information for bullets");
  bullet_penetrationEnabled =
      Cvar_RegisterBool("bullet_penetrationEnabled", 1, CVAR_CHEAT, "Enable/Disable bullet penetration.");
  // The 0 after the name list is the default as an index into g_entinfoNames, which gives "off";
  // the flags come after it. The list has static storage, so its pointer stays valid after this
  // function returns.
  g_entinfo = Cvar_RegisterEnum("g_entinfo", g_entinfoNames, 0, CVAR_CHEAT, "Display entity information");
  g_motd = Cvar_RegisterString("g_motd", "", 0, "The message of the day");
  g_dropForwardSpeed =
      Cvar_RegisterFloat("g_dropForwardSpeed", 10.0f, 0.0f, 1000.0f, CVAR_ARCHIVE, "Forward speed of a dropped item");
  g_dropUpSpeedBase = Cvar_RegisterFloat("g_dropUpSpeedBase", 10.0f, 0.0f, 1000.0f, CVAR_ARCHIVE,
                                         "Base component of the initial vertical speed of a dropped item");
  g_dropUpSpeedRand = Cvar_RegisterFloat("g_dropUpSpeedRand", 5.0f, 0.0f, 1000.0f, CVAR_ARCHIVE,
                                         "Random component of the initial vertical speed of a dropped item");
  g_dropHorzSpeedRand = Cvar_RegisterFloat("g_dropHorzSpeedRand", 100.0f, 0.0f, 1000.0f, CVAR_ARCHIVE,
                                           "Random component of the initial horizontal speed of a dropped item");
  // The limit is per axis, not on the length of the velocity: (80, 80, 0) is within the default
  // limit although its length is about 113.
  g_clonePlayerMaxVelocity =
      Cvar_RegisterFloat("g_clonePlayerMaxVelocity", 80.0f, 0.0f, FLT_MAX, CVAR_ARCHIVE,
                         "Maximum velocity in each axis of a cloned player\n(for death animations)");
  voice_global = Cvar_RegisterBool("voice_global", 0, CVAR_ARCHIVE, "Send voice messages to everybody");
  voice_localEcho = Cvar_RegisterBool("voice_localEcho", 0, CVAR_ARCHIVE, "Echo voice chat back to the player");
  voice_deadChat = Cvar_RegisterBool("voice_deadChat", 0, CVAR_ARCHIVE, "Allow dead players to talk to living players");
  g_allowVote = Cvar_RegisterBool("g_allowVote", 1, 0, "Enable voting on this server");
  g_listEntity = Cvar_RegisterBool("g_listEntity", 0, 0, "List the entities");
  g_deadChat = Cvar_RegisterBool("g_deadChat", 0, CVAR_ARCHIVE, "Allow dead players to chat with living players");
  // The value is in milliseconds: the default counts a player as talking for half a second after
  // the last packet, and the maximum is ten seconds. A short value makes the talking state flicker
  // when packets arrive unevenly.
  g_voiceChatTalkingDuration = Cvar_RegisterInt("g_voiceChatTalkingDuration", 500, 0, 10000, CVAR_ARCHIVE,
                                                "Time after the last talk packet was received that the player is "
                                                "considered by the\nserver to still be talking in milliseconds");
  // From here through g_TeamColor_Free the cvars carry CVAR_CONFIGSTRING, as they describe how
  // teams are shown. A new team display cvar needs the same flag to be handled like its
  // neighbours.
  g_TeamIcon_Allies = Cvar_RegisterString("g_TeamIcon_Allies", "faction_128_usmc", CVAR_CONFIGSTRING,
                                          "Shader name for the allied scores banner");
  g_TeamIcon_Axis = Cvar_RegisterString("g_TeamIcon_Axis", "faction_128_arab", CVAR_CONFIGSTRING,
                                        "Shader name for the axis scores banner");
  g_TeamIcon_Free = Cvar_RegisterString("g_TeamIcon_Free", "", CVAR_CONFIGSTRING,
                                        "Shader name for the scores of players with no team");
  g_TeamIcon_Spectator = Cvar_RegisterString("g_TeamIcon_Spectator", "", CVAR_CONFIGSTRING,
                                             "Shader name for the scores of players who are spectators");
  // Colours are given as red, green, blue and alpha, with 1.0 as full strength. The MyTeam and
  // EnemyTeam colours depend on who is looking, whereas the Allies and Axis colours belong to a
  // fixed side, so both sets are kept.
  g_ScoresColor_MyTeam = Cvar_RegisterColor("g_ScoresColor_MyTeam", 0.25f, 0.72f, 0.25f, 1.0f, CVAR_CONFIGSTRING,
                                            "Player team color on scoreboard");
  g_ScoresColor_EnemyTeam = Cvar_RegisterColor("g_ScoresColor_EnemyTeam", 0.69f, 0.07f, 0.05f, 1.0f, CVAR_CONFIGSTRING,
                                               "Enemy team color on scoreboard");
  g_ScoresColor_Spectator = Cvar_RegisterColor("g_ScoresColor_Spectator", 0.25f, 0.25f, 0.25f, 1.0f, CVAR_CONFIGSTRING,
                                               "Spectator team color on scoreboard");
  g_ScoresColor_Free = Cvar_RegisterColor("g_ScoresColor_Free", 0.76f, 0.78f, 0.1f, 1.0f, CVAR_CONFIGSTRING,
                                          "Free Team color on scoreboard");
  g_ScoresColor_Allies = Cvar_RegisterColor("g_ScoresColor_Allies", 0.09f, 0.46f, 0.07f, 1.0f, CVAR_CONFIGSTRING,
                                            "Allies team color on scoreboard");
  g_ScoresColor_Axis = Cvar_RegisterColor("g_ScoresColor_Axis", 0.69f, 0.07f, 0.05f, 1.0f, CVAR_CONFIGSTRING,
                                          "Axis team color on scoreboard");
  // The default is the text GAME_ALLIES itself, passed on as it stands; nothing in this function
  // turns it into a display name.
  g_TeamName_Allies = Cvar_RegisterString("g_TeamName_Allies", "GAME_ALLIES", CVAR_CONFIGSTRING, "Allied team name");
  g_TeamName_Axis = Cvar_RegisterString("g_TeamName_Axis", "GAME_AXIS", CVAR_CONFIGSTRING, "Axis team name");
  g_TeamColor_Allies =
      Cvar_RegisterColor("g_TeamColor_Allies", 0.6f, 0.64f, 0.69f, 1.0f, CVAR_CONFIGSTRING, "Allies team color");
  g_TeamColor_Axis =
      Cvar_RegisterColor("g_TeamColor_Axis", 0.65f, 0.57f, 0.41f, 1.0f, CVAR_CONFIGSTRING, "Axis team color");
  g_TeamColor_MyTeam =
      Cvar_RegisterColor("g_TeamColor_MyTeam", 0.4f, 0.6f, 0.85f, 1.0f, CVAR_CONFIGSTRING, "Player team color");
  g_TeamColor_EnemyTeam =
      Cvar_RegisterColor("g_TeamColor_EnemyTeam", 0.75f, 0.25f, 0.25f, 1.0f, CVAR_CONFIGSTRING, "Enemy team color");
  g_TeamColor_Spectator =
      Cvar_RegisterColor("g_TeamColor_Spectator", 0.25f, 0.25f, 0.25f, 1.0f, CVAR_CONFIGSTRING, "Spectator team color");
  // This default equals that of g_TeamColor_EnemyTeam, but the two are separate cvars: changing
  // one leaves the other as it was.
  g_TeamColor_Free =
      Cvar_RegisterColor("g_TeamColor_Free", 0.75f, 0.25f, 0.25f, 1.0f, CVAR_CONFIGSTRING, "Free Team color");
  g_smoothClients = Cvar_RegisterBool("g_smoothClients", 1, 0, "Enable extrapolation between client states");
  g_antilag = Cvar_RegisterBool("g_antilag", 1, 0, "Turn on antilag checks for weapon hits");
  g_oldVoting = Cvar_RegisterBool("g_oldVoting", 1, CVAR_ARCHIVE, "Use old voting method");
  // A weight from 0 to 1 for each abstention: at the default 0.5, four abstentions count as two
  // "no" votes; at 0 they do not count, and at 1 each is a full "no".
  g_voteAbstainWeight = Cvar_RegisterFloat("g_voteAbstainWeight", 0.5f, 0.0f, 1.0f, CVAR_ARCHIVE,
                                           "How much an abstained vote counts as a 'no' vote");
  g_no_script_spam = Cvar_RegisterBool("g_no_script_spam", 0, 0, "Turn off script debugging info");
  g_debugLocDamage =
      Cvar_RegisterBool("g_debugLocDamage", 0, CVAR_CHEAT, "Turn on debugging information for locational damage");
  g_friendlyfireDist = Cvar_RegisterFloat("g_friendlyfireDist", 256.0f, 0.0f, 15000.0f, CVAR_CHEAT,
                                          "Maximum range for disabling fire at a friendly");
  // The default is also the maximum, so the range of friendly names can only be shortened from
  // here.
  g_friendlyNameDist = Cvar_RegisterFloat("g_friendlyNameDist", 15000.0f, 0.0f, 15000.0f, CVAR_CHEAT,
                                          "Maximum range for seeing a friendly's name");
  melee_debug = Cvar_RegisterBool("melee_debug", 0, CVAR_CHEAT, "Turn on debug lines for melee traces");
  radius_damage_debug =
      Cvar_RegisterBool("radius_damage_debug", 0, CVAR_CHEAT, "Turn on debug lines for radius damage traces");
  // The inner and outer radius work as a pair with a gap between them, so that a throwback does
  // not switch on and off at a single edge. With the defaults, a player 120 units from the grenade
  // cannot begin one, but keeps the chance if he has already been within 90. The outer radius
  // should stay the larger of the two.
  player_throwbackInnerRadius =
      Cvar_RegisterFloat("player_throwbackInnerRadius", 90.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
                         "The radius to a live grenade player must be within initially to do a throwback");
  player_throwbackOuterRadius = Cvar_RegisterFloat(
      "player_throwbackOuterRadius", 160.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
      "The radius player is allow to throwback a grenade once the player has been in the inner radius");
  player_MGUseRadius = Cvar_RegisterFloat("player_MGUseRadius", 128.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
                                          "The radius within which a player can mount a machine gun");
  g_minGrenadeDamageSpeed = Cvar_RegisterFloat(
      "g_minGrenadeDamageSpeed", 400.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
      "Minimum speed at which getting hit be a grenade will do damage (not the grenade explosion damage)");
  g_compassShowEnemies = Cvar_RegisterBool("g_compassShowEnemies", 0, CVAR_SERVERINFO | CVAR_CHEAT,
                                           "Whether enemies are visible on the compass at all times");
  pickupPrints =
      Cvar_RegisterBool("pickupPrints", 0, CVAR_CHEAT, "Print a message to the game window when picking up ammo, etc.");
  // The default -1 lies just below the character numbers 0 to 1023, so it selects no character.
  // Zero could not serve for this, being a number in the range.
  g_dumpAnims = Cvar_RegisterInt("g_dumpAnims", -1, -1, 1023, CVAR_CHEAT,
                                 "Animation debugging info for the given character number");
  g_useholdtime =
      Cvar_RegisterInt("g_useholdtime", 250, 0, 2147483647, 0, "Time to hold the 'use' button to activate use");
  // Both archived and cheat-protected: a value may be kept in the configuration, yet the cheat
  // reset that ends registration still applies to it.
  g_useholdspawndelay = Cvar_RegisterInt("g_useholdspawndelay", 500, 0, 1000, CVAR_ARCHIVE | CVAR_CHEAT,
                                         "Time in milliseconds that the player is unable to 'use' after spawning");
  g_redCrosshairs =
      Cvar_RegisterBool("g_redCrosshairs", 1, CVAR_ARCHIVE | CVAR_LATCHED, "Whether red crosshairs are enabled");
  g_mantleBlockTimeBuffer = Cvar_RegisterInt("g_mantleBlockTimeBuffer", 500, 0, 60000, CVAR_CHEAT,
                                             "Time that the client think is delayed after mantling");
}

// The fog that the last "setexpfog" set, for clients to read back.
void G_RegisterFogCvars() {
  // Read-only guards the value against being set by hand; it is meant to follow "setexpfog". Until
  // that has been called it holds the default, opaque red, which does not describe any fog in use.
  g_fogColorReadOnly =
      Cvar_RegisterColor("g_fogColorReadOnly", 1.0f, 0.0f, 0.0f, 1.0f, CVAR_READONLY | CVAR_CHEAT | CVAR_GAME_1000,
                         "Fog color that was set in the most recent call to \"setexpfog\"");
  g_fogStartDistReadOnly =
      Cvar_RegisterFloat("g_fogStartDistReadOnly", 0.0f, 0.0f, FLT_MAX, CVAR_READONLY | CVAR_CHEAT | CVAR_GAME_1000,
                         "Fog start distance that was set in the most recent call to \"setexpfog\"");
  g_fogHalfDistReadOnly =
      Cvar_RegisterFloat("g_fogHalfDistReadOnly", 0.1f, 0.0f, FLT_MAX, CVAR_READONLY | CVAR_CHEAT | CVAR_GAME_1000,
                         "Fog start distance that was set in the most recent call to \"setexpfog\"");
}

}  // namespace

// The single entry point for registration: the two helpers above are local to this file and are
// reached only through it. The cvars of each group exist, and their globals can be read, only once
// that group's call has returned.
void G_RegisterCvars() {
  // Runs first, so the game's own globals, sv_cheats among them, are already set when the later
  // groups register theirs.
  G_RegisterGameOwnCvars();
  Helicopter_RegisterCvars();
  G_VehRegisterCvars();
  G_RegisterMissileCvars();
  G_RegisterMissileDebugCvars();
  BG_RegisterCvars();
  // Kept apart from the game's other cvars so that the fog comes after the shared rules' group in
  // the fixed order. A further group must also go before the cheat reset below, or its
  // cheat-protected cvars would miss it.
  G_RegisterFogCvars();
  // Whatever was set before, cheat-protected cvars start the level at their defaults.
  Cvar_SetCheatState();
}
