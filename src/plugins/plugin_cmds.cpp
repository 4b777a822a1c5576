// The operator's plugin commands: loadPlugin, unloadPlugin, plugins and pluginInfo. Main thread.
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "plugins/plugins_local.h"

// Four console commands over the plugin table. Loading and unloading check only that an argument
// was given, then hand the name to the plugin handler, which does the work. The two listing
// commands read pluginFunctions.slots directly, where a plugin's ID is its slot index, and
// pluginInfo also calls into the plugin itself to obtain its description.
void PHandler_LoadPlugin_f() {
  if (Cmd_Argc() < 2) {
    Com_Printf(CON_CHANNEL_PLUGINS, "Usage: %s <plugin file name without extension>\n", Cmd_Argv(0));
    return;
  }
  PHandler_Load(Cmd_Argv(1));
}

void PHandler_UnloadPlugin_f() {
  if (Cmd_Argc() < 2) {
    Com_Printf(CON_CHANNEL_PLUGINS, "Usage: %s <plugin file name without extension>\n", Cmd_Argv(0));
    return;
  }
  PHandler_UnloadByName(Cmd_Argv(1));
}

static const char pluginTableLine[] =
    "*----------------------------------------------------------------------------------*\n";

void PHandler_Plugins_f() {
  if (pluginFunctions.loadedCount == 0) {
    Com_Printf(CON_CHANNEL_PLUGINS, "No plugins are loaded.\n");
  } else {
    Com_Printf(CON_CHANNEL_PLUGINS, "\nLoaded plugins:\n\n");
    Com_Printf(CON_CHANNEL_PLUGINS, "%s", pluginTableLine);
    Com_Printf(CON_CHANNEL_PLUGINS,
               "| ID |         name         | enabled? | memory allocations | total all. mem. in B |\n");
    // Loaded plugins need not sit side by side, so the whole table is walked and empty slots are
    // skipped. The ID column is the slot index, not a running number.
    for (int i = 0; i < MAX_PLUGINS; ++i) {
      const loadedPlugin_t &slot = pluginFunctions.slots[i];
      if (!slot.loaded) continue;
      Com_Printf(CON_CHANNEL_PLUGINS, "| %-3d| %-21s| %-9s| %-19d| %-21d|\n", i, slot.name, slot.enabled ? "yes" : "no",
                 slot.allocationCount, slot.bytesAllocated);
    }
    Com_Printf(CON_CHANNEL_PLUGINS, "%s", pluginTableLine);
    Com_Printf(CON_CHANNEL_PLUGINS, "\nTotal of %d loaded plugins.\n", pluginFunctions.loadedCount);
  }
  Com_Printf(CON_CHANNEL_PLUGINS, "\nPlugin handler version: %d.%d.\n", PLUGIN_HANDLER_MAJOR, PLUGIN_HANDLER_MINOR);
}

void PHandler_PluginInfo_f() {
  if (Cmd_Argc() < 2) {
    Com_Printf(CON_CHANNEL_PLUGINS, "Usage: %s <plugin name>\n", Cmd_Argv(0));
    return;
  }
  const char *name = Cmd_Argv(1);
  int id = -1;
  // The id test in the loop condition ends the search at the first loaded slot whose name matches
  // exactly, case included; id stays -1 when none does.
  for (int i = 0; i < MAX_PLUGINS && id < 0; ++i)
    if (pluginFunctions.slots[i].loaded && strcmp(pluginFunctions.slots[i].name, name) == 0) id = i;
  if (id < 0) {
    Com_Printf(CON_CHANNEL_PLUGINS, "Plugin \"%s\" is not loaded!\n", name);
    return;
  }
  const loadedPlugin_t &slot = pluginFunctions.slots[id];
  pluginDescription_t info;
  // The plugin's callback is optional and may leave fields alone, so the struct is cleared first:
  // whatever is not filled in prints as empty text or as version 0.0.
  memset(&info, 0, sizeof(info));
  if (slot.OnInfoRequest) slot.OnInfoRequest(&info);
  // The plugin's texts are its own: never read past their fields.
  info.fullName[sizeof(info.fullName) - 1] = 0;
  info.shortDescription[sizeof(info.shortDescription) - 1] = 0;
  info.longDescription[sizeof(info.longDescription) - 1] = 0;
  // Cuts the minor version to three digits at most by dropping digits from the right: 12345
  // becomes 1234, then 123, while 999 and below stay as they are.
  int minor = info.pluginVersion.minor;
  while (minor > 999) minor /= 10;
  Com_Printf(CON_CHANNEL_PLUGINS, "\n");
  Com_Printf(CON_CHANNEL_PLUGINS, "^2Plugin name:^7\n%s\n\n", slot.name);
  Com_Printf(CON_CHANNEL_PLUGINS, "^2Plugin version:^7\n%d.%d\n\n", info.pluginVersion.major, minor);
  Com_Printf(CON_CHANNEL_PLUGINS, "^2Full plugin name:^7\n%s\n\n", info.fullName);
  Com_Printf(CON_CHANNEL_PLUGINS, "^2Short plugin description:^7\n%s\n\n", info.shortDescription);
  Com_Printf(CON_CHANNEL_PLUGINS, "^2Full plugin description:^7\n%s\n\n", info.longDescription);
  Com_Printf(CON_CHANNEL_PLUGINS, "^2Commands:^7\n\n");
  for (int c = 0; c < slot.commandCount; ++c) Com_Printf(CON_CHANNEL_PLUGINS, " -%s\n", slot.commands[c].name);
  Com_Printf(CON_CHANNEL_PLUGINS, "^2Total of %d commands.^7\n\n", slot.commandCount);
  Com_Printf(CON_CHANNEL_PLUGINS, "^2Script Functions:^7\n\n");
  // The second argument picks the kind: 0 lists the script functions, and 1 further down lists the
  // script methods.
  PHandler_ListScriptStubs(id, 0);
  Com_Printf(CON_CHANNEL_PLUGINS, "^2Total of %d functions.^7\n\n", slot.scriptFunctionCount);
  Com_Printf(CON_CHANNEL_PLUGINS, "^2Script Methods:^7\n\n");
  PHandler_ListScriptStubs(id, 1);
  Com_Printf(CON_CHANNEL_PLUGINS, "^2Total of %d methods.^7\n\n", slot.scriptMethodCount);
}
