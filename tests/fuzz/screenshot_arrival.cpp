// Screenshot names and arrivals, whose texts come from players and from the anti-cheat module: the
// first byte picks a slot, the rest up to a zero byte is a player name, and what follows is the
// name of an arriving screenshot file. Any input: the name made for the player is one file below
// "screenshots/" (no folder and no ".." of its own), and an arrival either is refused or gives a
// command line that splits into exactly the program and the file below the home path.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "admin/admin.h"
#include "core/filesystem.h"
#include "core/sys_platform.h"
#include "server/sv_demo.h"
#include "server/sv_packet.h"
#include "server/sv_screenshot.h"
#include "sv_client_fuzz.h"

namespace {

std::string home;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool Init() {
  sv_client_fuzz::Init();
  Cvar_SetInt(com_developer, 0);
  FuzzEngine_DropConsoleText();
  home = FuzzEngine_ScratchDir("screenshot_arrival");
  std::filesystem::create_directories(home + "/main");
  std::filesystem::create_directories(home + "/screenshots");
  static const char emptyZip[22] = {'P', 'K', 5, 6};
  FuzzEngine_WriteFile(home + "/main/kx_00.kxd", emptyZip, sizeof(emptyZip));
  // One taken name, so that the numbering goes past a file now and then.
  FuzzEngine_WriteFile(home + "/screenshots/a0000.jpg", "x", 1);
  Cvar_Set("fs_basepath", home.c_str());
  Cvar_Set("fs_homepath", home.c_str());
  FS_Startup("main");
  // Empty: arrivals raise their event and start nothing.
  Cvar_SetString(sv_screenshotArrivedCmd, "");
  return true;
}

void CheckBuiltName(client_s *cl, const char *playerName) {
  Ar_strncpyz(cl->name, playerName, sizeof(cl->name));
  char name[SCREENSHOT_NAME_CHARS] = "";
  char path[SCREENSHOT_NAME_CHARS];
  SV_ScreenshotBuildName(cl, name, path);
  Check(strncmp(path, "screenshots/", 12) == 0);
  Check(strchr(path + 12, '/') == nullptr && strchr(path, '\\') == nullptr);
  Check(strstr(path, "..") == nullptr);
  Check(strlen(path) < SCREENSHOT_NAME_CHARS);
}

void CheckArrival(int slot, const char *file) {
  YMCHLP_ScreenshotArrived(slot, file);
  YMCHLP_ModuleArrived(slot, slot, static_cast<int>(strlen(file)));
  if (!SV_IsSafeArrivalName(file)) return;
  char line[1024];
  if (!SV_CompletedProgramLine("prog", file, line, sizeof(line))) return;
  const std::string expected = home + "/" + file;
  if (expected.size() + home.size() + 16 >= sizeof(line)) return;  // cut to the line's size
  char storage[sizeof(line)];
  char *argv[4];
  Check(Sys_SplitCommandLine(line, storage, sizeof(storage), argv, 3) == 2);
  Check(expected == argv[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = Init();
  (void)initialized;
  if (size == 0) return 0;
  sv_client_fuzz::ResetSlots();
  client_s *cl = sv_client_fuzz::ConnectedClient(CS_ACTIVE);
  const int slot = static_cast<int8_t>(data[0]) % 80;
  const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
  const size_t split = rest.find('\0');
  const std::string playerName = rest.substr(0, split);
  const std::string file = split == std::string::npos ? "" : rest.substr(split + 1);
  CheckBuiltName(cl, playerName.c_str());
  CheckArrival(slot, file.c_str());
  return 0;
}
