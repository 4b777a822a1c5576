// The one line that tells the operator how start-up ended: the running map with its game type,
// slots, addresses and whether the remote console answers; or that no map runs, with the maps
// the game folders offer, so that a mistyped name is put right at once.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_platform.h"
#include "net/net_address.h"
#include "net/sys_net.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_rcon.h"

namespace {

constexpr int READY_LINE_CHARS = 1024;
constexpr int LISTED_NAMES_CHARS = 768;  // the rest of the line says how many more there are
constexpr int ROOT_CHARS = 256;
constexpr char LOAD_ZONE_SUFFIX[] = "_load.ff";

using MapNames = std::vector<std::string>;

void AddName(const char *name, void *context) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  if (SV_IsValidMapName(lower.c_str())) static_cast<MapNames *>(context)->push_back(lower);
}

// Maps whose load zone lies in an OS folder: "<name>_load.ff" names the map <name>.
void AddLoadZones(const char *folder, MapNames &names) {
  int count = 0;
  char **files = Sys_ListFiles(folder, LOAD_ZONE_SUFFIX, nullptr, &count, qfalse);
  const size_t suffixLength = strlen(LOAD_ZONE_SUFFIX);
  for (int i = 0; i < count; ++i) {
    const std::string file(files[i]);
    if (file.size() > suffixLength) AddName(file.substr(0, file.size() - suffixLength).c_str(), &names);
  }
  Sys_FreeFileList(files);
}

// The zone folders of a root (the language's own too) and, with a mod, its user map folders.
void AddZoneMaps(const char *root, bool mod, MapNames &names) {
  if (!root[0]) return;
  char folder[MAX_OSPATH];
  Com_sprintf(folder, sizeof(folder), "%s/zone", root);
  AddLoadZones(folder, names);
  Com_sprintf(folder, sizeof(folder), "%s/zone/%s", root, SEH_GetLanguageName(SEH_GetCurrentLanguage()));
  AddLoadZones(folder, names);
  if (!mod) return;
  Com_sprintf(folder, sizeof(folder), "%s/usermaps", root);
  int count = 0;
  char **folders = Sys_ListFiles(folder, "/", nullptr, &count, qfalse);
  for (int i = 0; i < count; ++i) AddName(folders[i], &names);
  Sys_FreeFileList(folders);
}

// Every map a "map" command would start now, sorted, each once.
MapNames SV_FoundMaps() {
  MapNames names;
  if (com_useFastFiles->current.enabled) {
    char home[ROOT_CHARS];
    char base[ROOT_CHARS];
    Cvar_VariableStringBuffer("fs_homepath", home, sizeof(home));
    Cvar_VariableStringBuffer("fs_basepath", base, sizeof(base));
    const bool mod = Cvar_VariableString("fs_game")[0] != '\0';
    AddZoneMaps(home, mod, names);
    if (Ar_stricmp(home, base)) AddZoneMaps(base, mod, names);
  } else {
    FS_ForEachFileInFolder("maps/mp", "d3dbsp", AddName, &names);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string &name) { return !SV_MapFilesPresent(name.c_str(), false); }),
              names.end());
  return names;
}

void PrintNoMapLine() {
  const MapNames names = SV_FoundMaps();
  if (names.empty()) {
    Com_Printf(CON_CHANNEL_SERVER, "No map is running, and the game folders hold no map (%s below fs_homepath or fs_basepath)\n",
               com_useFastFiles->current.enabled ? "zone/<name>.ff with zone/<name>_load.ff" : "maps/mp/<name>.d3dbsp");
    return;
  }
  std::string listed;
  size_t shown = 0;
  for (; shown < names.size(); ++shown) {
    if (listed.size() + names[shown].size() + 2 > static_cast<size_t>(LISTED_NAMES_CHARS)) break;
    if (shown) listed += ", ";
    listed += names[shown];
  }
  char more[READY_LINE_CHARS / 8] = "";
  if (shown < names.size()) Com_sprintf(more, sizeof(more), " and %d more", static_cast<int>(names.size() - shown));
  Com_Printf(CON_CHANNEL_SERVER, "No map is running; maps found: %s%s (start one with \"map <name>\")\n", listed.c_str(),
             more);
}

}  // namespace

void SV_PrintStartupSummary() {
  if (!sv_maxclients || !com_useFastFiles) return;  // the server core never started
  if (sv.state != SS_GAME) {
    PrintNoMapLine();
    return;
  }
  std::string addresses;
  int count = 0;
  const net_address_t *bound = NET_GetLocalAddressList(&count);
  for (int i = 0; i < count; ++i) {
    char text[NET_ADDRSTRMAXLEN];
    if (i) addresses += " and ";
    addresses += NET_AdrToStringMT(&bound[i], text, sizeof(text));
  }
  addresses += count ? " (UDP and TCP)" : "no network";
  const bool rconOn = strlen(SV_CvarString(sv_rconPassword)) >= static_cast<size_t>(RCON_MIN_PASSWORD_CHARS);
  Com_Printf(CON_CHANNEL_SERVER, "Server ready: map %s, game type %s, %d slots, %s, rcon %s\n",
             SV_CvarString(sv_mapname), SV_CvarString(sv_g_gametype), SV_CvarInt(sv_maxclients), addresses.c_str(),
             rconOn ? "on" : "off");
}
