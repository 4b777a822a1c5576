// A client's userinfo: kept in the slot, with the values the server's own code needs taken from
// it (rate, snapshot interval, voice, web downloads) and the client's address written into it.
#include <cstdlib>
#include <cstring>

#include "core/arshared.h"
#include "core/cmd.h"
#include "core/info.h"
#include "game/game.h"
#include "net/net_address.h"
#include "plugins/plugins.h"
#include "server/server_local.h"
#include "server/sv_userinfo.h"

namespace {

constexpr int LAN_RATE = 1048576;
constexpr int DEFAULT_RATE = 5000;
constexpr int MIN_RATE = 2500;
constexpr int RATE_CAPPED_ABOVE = 24999;  // higher asks get sv_maxRate
constexpr int MIN_SNAPS = 10;
constexpr int INFO_KEY_OVERHEAD = 4;      // two backslashes, the key "ip"

}  // namespace

void SV_RemoveUserinfoPasswords(char *userinfo) {
  // Keys are looked up ignoring case and may stand more than once: every "password" key of any
  // case goes, or a copy of it would stay stored. The text is rebuilt pair by pair in place (the
  // result is never longer), then given the backslash in front of its first pair where that fits,
  // so that a pair the server puts in front later (the address) stays a pair of its own.
  char *out = userinfo;
  const char *p = userinfo;
  while (*p) {
    const char *pairStart = p;
    if (*p == '\\') ++p;
    const char *key = p;
    while (*p && *p != '\\') ++p;
    const size_t keyLength = static_cast<size_t>(p - key);
    if (*p == '\\') ++p;
    while (*p && *p != '\\') ++p;
    const bool isPassword = keyLength == 8 && Ar_stricmpn(key, "password", 8) == 0;
    if (!isPassword) {
      const size_t n = static_cast<size_t>(p - pairStart);
      memmove(out, pairStart, n);
      out += n;
    }
  }
  *out = 0;
  const size_t length = static_cast<size_t>(out - userinfo);
  if (userinfo[0] && userinfo[0] != '\\' && length + 1 < MAX_INFO_STRING_CHARS) {
    memmove(userinfo + 1, userinfo, length + 1);
    userinfo[0] = '\\';
  }
}

void SV_UserinfoChanged(client_s *cl) {
  if (Sys_IsLANAddress(&cl->netchan.remoteAddress)) {
    cl->rate = LAN_RATE;
  } else {
    const char *rate = Info_ValueForKey(cl->userinfo, "rate");
    if (!rate[0]) {
      cl->rate = DEFAULT_RATE;
    } else {
      const int asked = atoi(rate);
      cl->rate = asked < MIN_RATE ? MIN_RATE : asked > RATE_CAPPED_ABOVE ? SV_CvarInt(sv_maxRate) : asked;
    }
  }

  const int fps = SV_CvarInt(sv_fps) > 0 ? SV_CvarInt(sv_fps) : 1;
  const char *snaps = Info_ValueForKey(cl->userinfo, "snaps");
  int n = fps;
  if (snaps[0]) {
    n = atoi(snaps);
    n = n < MIN_SNAPS ? MIN_SNAPS : n < fps ? n : fps;
  }
  cl->snapshotMsec = 1000 / n;

  cl->voiceEnabled = static_cast<byte>(atoi(Info_ValueForKey(cl->userinfo, "cl_voice")));

  const char *ip = NET_IsLocalAddress(cl->netchan.remoteAddress) ? "localhost"
                                                                 : NET_AdrToConnectionString(&cl->netchan.remoteAddress);
  const int length = static_cast<int>(strlen(cl->userinfo));
  const char *old = Info_ValueForKey(cl->userinfo, "ip");
  const int newLength = old[0] ? length + static_cast<int>(strlen(ip)) - static_cast<int>(strlen(old))
                               : length + static_cast<int>(strlen(ip)) + INFO_KEY_OVERHEAD;
  if (newLength >= MAX_INFO_STRING_CHARS) {
    SV_DropClient(cl, "userinfo string length exceeded");
    return;
  }
  Info_SetValueForKey(cl->userinfo, "ip", ip);
  // The stored form, as the game and the plugins read it, carries no password either.
  SV_RemoveUserinfoPasswords(cl->userinfo);

  // Present and not "0".
  const char *www = Info_ValueForKey(cl->userinfo, "cl_wwwDownload");
  cl->wwwDownloadAllowed = www[0] && atoi(www) != 0;

  PHandler_Event(PLUGINS_ONCLIENTUSERINFOCHANGED, cl);
}

void SV_UpdateUserinfo_f(client_s *cl) {
  Ar_strncpyz(cl->userinfo, SV_Cmd_Argv(1), sizeof(cl->userinfo));
  // Passwords are for the connect check only; a userinfo update never stores one either.
  SV_RemoveUserinfoPasswords(cl->userinfo);
  SV_UserinfoChanged(cl);
  if (cl->state <= CS_ZOMBIE) return;
  ClientUserinfoChanged(SV_ClientNum(cl));
}
