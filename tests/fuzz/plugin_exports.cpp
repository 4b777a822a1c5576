// Fuzzes the text and buffer arguments of the exported plugin interface, as a plugin passes them:
// plugin names for loading, command, export and import names, error and print texts, cvar texts
// read into buffers of any size, TCP calls on connections that are not open, tracked blocks,
// hashes, ban texts and ID texts. One calling plugin (slot 0, loaded without a library) makes the
// calls; its slot is emptied after every input.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz_engine.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/filesystem.h"
#include "plugins/plugins_local.h"

namespace {

void Handler() {}
void *Exported() { return nullptr; }

struct Reader {
  const uint8_t *data;
  size_t size;
  uint8_t byte() {
    if (!size) return 0;
    --size;
    return *data++;
  }
  // A text of up to 255 bytes (NUL bytes end it early, as C texts do).
  std::string text() {
    size_t n = byte();
    if (n > size) n = size;
    std::string s(reinterpret_cast<const char *>(data), n);
    data += n;
    size -= n;
    return std::string(s.c_str());
  }
};

// A game folder whose plugins/ holds a file that is no plugin, so that a load by that name reaches
// the file checks.
bool Init() {
  Com_InitLoaderServices({.upTo = COM_LOADER_FILES});
  const std::string root = FuzzEngine_ScratchDir("plugin_exports");
  std::filesystem::create_directories(root + "/main");
  std::filesystem::create_directories(root + "/plugins");
  static const char emptyZip[22] = {'P', 'K', 5, 6};
  FuzzEngine_WriteFile(root + "/main/kx_00.kxd", emptyZip, sizeof(emptyZip));
  const std::string junk(256, 'j');
  FuzzEngine_WriteFile(root + "/plugins/junk.so", junk.data(), junk.size());
  Cvar_Set("fs_basepath", root.c_str());
  Cvar_Set("fs_homepath", root.c_str());
  FS_Startup("main");
  PHandler_Init();
  FuzzEngine_DropConsoleText();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = Init();
  static cvar_record_t *text = Cvar_RegisterString("fuzz_plugin_text", "", 0, "");
  (void)ready;
  loadedPlugin_t *slot = &pluginFunctions.slots[0];
  slot->loaded = 1;
  slot->enabled = 1;
  Ar_strncpyz(slot->name, "fuzz", sizeof(slot->name));
  pluginFunctions.loadedCount = 1;
  Reader in{data, size};
  PHandlerCurrentId current(0);
  for (int step = 0; step < 16 && in.size; ++step) {
    const uint8_t op = in.byte();
    const std::string a = in.text();
    switch (op % 12) {
      case 0: PHandler_Load(a.c_str()); break;
      case 1:
        Plugin_AddCommand(a.c_str(), Handler, in.byte());
        Plugin_RemoveCommand(a.c_str());
        break;
      case 2: {
        const std::string b = in.text();
        Plugin_ExportFunction(a.c_str(), Exported);
        Plugin_ImportFunction(b.c_str(), a.c_str());
        Plugin_IsLoaded(a.c_str());
        Plugin_GetVersion(a.c_str());
        break;
      }
      case 3: Plugin_Error(in.byte() % 2 ? P_ERROR_WARNING : 3 + in.byte(), "%s", a.c_str()); break;
      case 4:
        Plugin_Printf("%s", a.c_str());
        Plugin_PrintWarning("%s", a.c_str());
        Plugin_PrintError("%s", a.c_str());
        Plugin_DPrintf("%s", a.c_str());
        break;
      case 5: {
        char buf[64];
        Cvar_SetString(text, a.c_str());
        Plugin_Cvar_GetString(text, buf, static_cast<int>(in.byte() % (sizeof(buf) + 1)) - 1);
        break;
      }
      case 6: {
        char buf[32];
        const int connection = static_cast<int>(in.byte() % 8) - 2;
        Plugin_TcpGetData(connection, in.byte() % 2 ? buf : nullptr, static_cast<int>(in.byte() % (sizeof(buf) + 1)));
        Plugin_TcpSendData(connection, in.byte() % 2 ? a.c_str() : nullptr, static_cast<int>(a.size()));
        Plugin_TcpCloseConnection(connection);
        break;
      }
      case 7: {
        void *block = Plugin_Malloc(a.size());
        if (block) memcpy(block, a.data(), a.size());
        if (in.byte() % 2) Plugin_Free(block);
        break;
      }
      case 8: {
        unsigned char out[80];
        PHandler_Hash(in.byte() % 4, a.data(), static_cast<int>(a.size()), out, in.byte() % (sizeof(out) + 1));
        break;
      }
      case 9: {
        char out[160];
        // The forwarded formatters take a buffer of at least one byte, as their targets do.
        const int outSize = 1 + static_cast<int>(in.byte() % sizeof(out));
        Plugin_FormatBanMessage(static_cast<int>(in.byte()) * 600 - 600, out, outSize, "%s", a.c_str());
        Plugin_WriteBanTimelimit(static_cast<int>(in.byte()) * 3600 - 1, out, outSize);
        break;
      }
      case 10: {
        char out[48];
        const uint64_t id = Plugin_StringToSteamID(a.c_str());
        Plugin_SteamIDToString(id, out, 1 + static_cast<int>(in.byte() % sizeof(out)));
        Plugin_SteamIDTo64String(id, out, 1 + static_cast<int>(in.byte() % sizeof(out)));
        break;
      }
      default: Plugin_GetPlayerName(static_cast<int>(in.byte()) - 128); break;
    }
  }
  for (int c = 0; c < slot->commandCount; ++c) Cmd_RemoveCommand(slot->commands[c].name);
  PHandler_FreeAll(0);
  PHandler_ClearSlot(slot);
  pluginFunctions.loadedCount = 0;
  return 0;
}
