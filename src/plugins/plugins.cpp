// The plugin registry and the life of one plugin: checking and copying its file, loading it,
// looking up its entry points, the version check, its error reports, and unloading it. The copy
// that is loaded is a sealed in-memory file, so the secure-mode digest covers exactly the bytes
// the loader maps. Main thread.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "admin/sec_crypto.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_platform.h"
#include "plugins/plugins_local.h"

// A plugin's id is its index in slots, and the same number selects its range of script stubs.
pluginFunctions_t pluginFunctions;
// Nonzero only while a plugin's OnUnload runs. PHandler_Unload tests it to refuse a nested unload.
static int unloading;

// The Tiger digests secure mode accepts, a value of the build (ZARVO_PLUGIN_DIGESTS, up to three
// comma-separated 48-digit texts). Empty: secure mode refuses every plugin.
#ifndef ZARVO_PLUGIN_DIGESTS
#define ZARVO_PLUGIN_DIGESTS ""
#endif
static const char pluginAcceptedDigests[] = ZARVO_PLUGIN_DIGESTS;
// A Tiger digest has 192 bits, which is 48 hexadecimal digits.
enum { TIGER_HEX_DIGITS = 48, PLUGIN_MAX_ACCEPTED_DIGESTS = 3 };

// Returns null while no plugin is current, so callers must test the result.
loadedPlugin_t *PHandler_CallerSlot() {
  int id = pluginFunctions.currentPluginId;
  if (id < 0 || id >= MAX_PLUGINS) return nullptr;
  return &pluginFunctions.slots[id];
}

int PHandler_CallerID() { return pluginFunctions.currentPluginId; }

// Destroys the slot's contents and builds a fresh object at the same address, so pointers to the
// slot stay usable. It does not close the library, so callers keep the handle and descriptor in
// locals before they clear a slot that holds them.
void PHandler_ClearSlot(loadedPlugin_t *slot) {
  slot->~loadedPlugin_t();
  new (slot) loadedPlugin_t();
}

static void PHandler_ClearRegistry() {
  for (loadedPlugin_t &slot : pluginFunctions.slots) PHandler_ClearSlot(&slot);
  pluginFunctions.loadedCount = 0;
  pluginFunctions.initialised = 0;
  // Zero would name the plugin in slot 0, so "no plugin" has to be -1.
  pluginFunctions.currentPluginId = -1;
}

// The registry is emptied before the event lists are rebuilt. PHandler_Load refuses to work until
// initialised is set here.
void PHandler_Init() {
  PHandler_ClearRegistry();
  pluginFunctions.initialised = 1;
  PHandler_RebuildEventLists();
  Cmd_AddCommand("loadPlugin", PHandler_LoadPlugin_f);
  Cmd_AddCommand("unloadPlugin", PHandler_UnloadPlugin_f);
  Cmd_AddCommand("plugins", PHandler_Plugins_f);
  Cmd_AddCommand("pluginInfo", PHandler_PluginInfo_f);
  Com_Printf(CON_CHANNEL_PLUGINS, "-------- Plugins initialization completed --------\n");
}

// The match is case-sensitive, unlike the duplicate test in PHandler_Load: with "Stats" loaded,
// "stats" can be neither loaded nor found here.
int PHandler_GetID(const char *name) {
  for (int i = 0; i < MAX_PLUGINS; ++i)
    if (strcmp(pluginFunctions.slots[i].name, name) == 0) return i;
  return -1;
}

// Letters, digits, '_' and '-' only: the name becomes part of a path and must never leave the
// plugins folder.
static bool PHandler_NameIsSafe(const char *name) {
  // With '.' and '/' refused, "../x" fails at its first character. The cast keeps isalnum defined
  // for characters that are negative as plain char.
  for (const char *c = name; *c; ++c)
    if (!isalnum(static_cast<unsigned char>(*c)) && *c != '_' && *c != '-') return false;
  return true;
}

// Reads "plugins/<name>.so" (home path, then base path, then the search path), checks it and
// copies it into a sealed in-memory file. Returns the file's descriptor, or -1 after printing why.
static int PHandler_OpenTempFile(const char *name) {
  char relPath[64];
  Com_sprintf(relPath, sizeof(relPath), "plugins/%s.so", name);
  void *buffer = nullptr;
  bool searchPathBuffer = false;
  int size = FS_SV_ReadFile(relPath, &buffer);
  // A failed read and a file that is too small are treated alike: what was read is released and
  // the search path gets its turn.
  if (size < PLUGIN_MIN_FILE_SIZE) {
    if (buffer) FS_FreeFile(buffer);
    buffer = nullptr;
    size = FS_ReadFile(relPath, &buffer);
    searchPathBuffer = true;
  }
  auto freeBuffer = [&]() {
    if (buffer) FS_FreeFile(buffer);
    buffer = nullptr;
  };
  (void)searchPathBuffer;
  if (size < PLUGIN_MIN_FILE_SIZE || !buffer) {
    freeBuffer();
    Com_PrintError(CON_CHANNEL_PLUGINS, "No such file found: %s. Can not load this plugin.\n", relPath);
    return -1;
  }
  unsigned char *image = static_cast<unsigned char *>(buffer);
  if (!PHandler_VerifyPlugin(image, size)) {
    freeBuffer();
    Com_PrintError(CON_CHANNEL_PLUGINS, "%s is not a plugin file or is corrupt or contains disallowed functions.\n",
                   relPath);
    return -1;
  }

  char tempName[64];
  Com_sprintf(tempName, sizeof(tempName), "plugin.%s.tmp", name);
  // A copy left under this name by an earlier load is removed first, even when developer mode is
  // now off.
  FS_SV_HomeRemove(tempName);
  FS_SV_BaseRemove(tempName);

  // Sealing has to be allowed at creation, or the fcntl call below fails. MFD_CLOEXEC keeps the
  // descriptor out of programs the server starts.
  int fd = memfd_create(tempName, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  int written = 0;
  if (fd >= 0) {
    // write may take only part of the data, so the loop goes on from where it stopped. An
    // interrupted call is repeated; any other error, or no progress, ends the loop with written
    // below size, which the test below reports.
    while (written < size) {
      ssize_t n = write(fd, image + written, static_cast<size_t>(size - written));
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        break;
      }
      written += static_cast<int>(n);
    }
  }
  // Sealed, the copy can change no more between the digest and the loader.
  if (fd < 0 || written < size ||
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "Could not make the temporary copy of %s: %s. Can not load this plugin.\n",
                   relPath, strerror(errno));
    if (fd >= 0) close(fd);
    freeBuffer();
    return -1;
  }
  // Developer mode keeps a copy below the home path for inspection.
  if (com_developer && com_developer->current.integer) {
    if (FS_SV_HomeWriteFile(tempName, image, size) < size)
      Com_PrintError(CON_CHANNEL_PLUGINS, "fs_homepath is readonly. Can not load this plugin.\n");
  }
  freeBuffer();
  return fd;
}

// The Tiger digest of the sealed copy itself, as the loader will map it.
static bool PHandler_SecureModeAccepts(int fd, const char *name) {
  off_t size = lseek(fd, 0, SEEK_END);
  char digest[TIGER_HEX_DIGITS + 1] = "";
  if (size > 0) {
    void *map = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      // The length passed in is the buffer's size, 49 bytes: 48 digits and the terminator.
      long length = sizeof(digest);
      if (!Sec_HashMemory(SEC_HASH_TIGER, map, static_cast<long>(size), digest, &length, 0)) digest[0] = 0;
      munmap(map, static_cast<size_t>(size));
    }
  }
  const char *list = pluginAcceptedDigests;
  // Walks the comma-separated list and looks at no more than three entries. An entry that is not
  // exactly 48 characters long is passed over but still counts as one of the three. Letter case
  // does not matter.
  for (int n = 0; digest[0] && *list && n < PLUGIN_MAX_ACCEPTED_DIGESTS; ++n) {
    const char *end = strchr(list, ',');
    size_t len = end ? static_cast<size_t>(end - list) : strlen(list);
    if (len == TIGER_HEX_DIGITS && Ar_stricmpn(list, digest, TIGER_HEX_DIGITS) == 0) return true;
    if (!end) break;
    list = end + 1;
  }
  Com_Printf(CON_CHANNEL_PLUGINS, "Tiger = %s\n", digest);
  Com_PrintError(CON_CHANNEL_PLUGINS,
                 "plugins/%s.so checksum missmatch! This plugin will not be loaded in securemode.\n", name);
  return false;
}

static void PHandler_FdPath(int fd, char *path, int size) { Com_sprintf(path, size, "/proc/self/fd/%d", fd); }

// Closes a plugin's library and then its image, unless the loader keeps the library mapped (an
// object marked not to be deleted): its descriptor then stays open for good, so that its path
// never names another plugin.
static void PHandler_CloseLibrary(void *library, int fd) {
  // This must come before the probe below, which would otherwise find the library still held by
  // this handle.
  Sys_CloseLibrary(library);
  char path[64];
  PHandler_FdPath(fd, path, sizeof(path));
  // RTLD_NOLOAD loads nothing; it returns a handle only if the object is still in memory. That
  // handle adds a reference, which the dlclose below gives back.
  void *still = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (still) {
    dlclose(still);
    return;
  }
  close(fd);
}

// Takes a plugin from its name to a running slot. The name and the file are checked before any of
// its code is mapped, and every failure undoes the steps already taken. Nothing is returned, so a
// caller learns the outcome only from the console or the registry.
void PHandler_Load(const char *name) {
  if (!pluginFunctions.initialised) {
    Com_Printf(CON_CHANNEL_PLUGINS, "Plugin handler is not initialized!\n");
    return;
  }
  if (pluginFunctions.loadedCount > MAX_PLUGINS_LOADED - 1) {
    Com_Printf(CON_CHANNEL_PLUGINS, "Too many plugins loaded.");
    return;
  }
  // Allows names of up to 45 characters, since 45 + 18 is 63. "plugins/<name>.so" then takes 56
  // characters, which fits the 64-byte path buffers.
  if (strlen(name) + 18 > 63) {
    Com_Printf(CON_CHANNEL_PLUGINS, "Pluginname is too long.");
    return;
  }
  Com_DPrintf(CON_CHANNEL_PLUGINS, "Checking if the plugin is not already loaded...\n");
  for (int i = 0; i < MAX_PLUGINS; ++i) {
    if (Ar_stricmp(name, pluginFunctions.slots[i].name) == 0) {
      Com_Printf(CON_CHANNEL_PLUGINS, "This plugin is already loaded!\n");
      return;
    }
  }
  if (!PHandler_NameIsSafe(name)) {
    Com_PrintError(CON_CHANNEL_PLUGINS,
                   "Plugin name \"%s\" refused: a plugin name holds only letters, digits, '_' and '-'.\n", name);
    return;
  }
  Com_DPrintf(CON_CHANNEL_PLUGINS, "Checking if the plugin file exists and is of correct format...\n");
  int fd = PHandler_OpenTempFile(name);
  if (fd < 0) return;
  Com_DPrintf(CON_CHANNEL_PLUGINS, "Loading the plugin .so...\n");
  // The digest is checked before the library is opened, because opening it already runs the
  // object's constructors.
  if (com_securemode && com_securemode->current.integer && !PHandler_SecureModeAccepts(fd, name)) {
    close(fd);
    return;
  }
  char fdPath[64];
  PHandler_FdPath(fd, fdPath, sizeof(fdPath));
  void *library = Sys_LoadLibrary(fdPath);
  if (!library) {
    close(fd);
    char why[256];
    Com_PrintError(CON_CHANNEL_PLUGINS, "Failed to load the plugin plugins/%s.so!\n", name);
    Com_Printf(CON_CHANNEL_PLUGINS, "%s\n", Sys_LoadLibraryError(why, sizeof(why)));
    return;
  }
  Com_DPrintf(CON_CHANNEL_PLUGINS, "Plugin OK! Loading...\n");

  // Takes the lowest free slot, so the id of an unloaded plugin is used again.
  int id = 0;
  while (id < MAX_PLUGINS && pluginFunctions.slots[id].loaded) ++id;
  loadedPlugin_t *slot = &pluginFunctions.slots[id];
  // An entry point the library lacks is stored as null. OnInit and OnInfoRequest are required by
  // the tests below; the others may be missing.
  slot->OnInit = reinterpret_cast<pluginInitFunc_t>(dlsym(library, "OnInit"));
  for (int e = 0; e < PLUGINS_ITEMCOUNT; ++e)
    slot->events[e] = reinterpret_cast<pluginEventFunc_t>(dlsym(library, PHandler_Events[e]));
  slot->OnInfoRequest = reinterpret_cast<pluginInfoFunc_t>(dlsym(library, PHandler_Events[PLUGINS_ONINFOREQUEST]));
  slot->OnUnload = reinterpret_cast<pluginUnloadFunc_t>(dlsym(library, "OnUnload"));
  slot->loaded = 1;
  slot->enabled = 1;
  Ar_strncpyz(slot->name, name, sizeof(slot->name));

  // The plugin is not yet counted and the slot does not hold the library, so the cleanup is done
  // here by hand. PHandler_Unload would lower a count that was never raised.
  if (!slot->OnInit) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "Error loading plugin's OnInit function.\nPlugin load failed.\n");
    PHandler_ClearSlot(slot);
    PHandler_CloseLibrary(library, fd);
    return;
  }
  pluginFunctions.currentPluginId = -1;
  // From here PHandler_Unload can undo the load, as it needs the count, the handle and the
  // descriptor in place. It also calls OnUnload if there is one, even though OnInit has not run
  // yet.
  ++pluginFunctions.loadedCount;
  slot->library = library;
  slot->imageFd = fd;
  if (!slot->OnInfoRequest) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "function OnInfoRequest not found in the plugin file. Unloading...\n");
    PHandler_Unload(id);
    return;
  }
  Com_DPrintf(CON_CHANNEL_PLUGINS, "Fetching plugin information...\n");
  pluginDescription_t info;
  // Zeroed first, so a field the plugin leaves alone reads as 0 in the version check.
  memset(&info, 0, sizeof(info));
  {
    // The inner scope ends the plugin's turn as current before the code below may unload it.
    PHandlerCurrentId current(id);
    slot->OnInfoRequest(&info);
  }
  // The major version must match exactly, while the minor is only held to two digits: 42 % 100 is
  // 42 and passes, but 142 % 100 is 42 and is refused.
  if (info.handlerVersion.major != PLUGIN_HANDLER_MAJOR || info.handlerVersion.minor % 100 != info.handlerVersion.minor) {
    Com_PrintError(CON_CHANNEL_PLUGINS,
                   "This plugin might not be compatible with this server version! Requested plugin handler "
                   "version: %d.%d, server's plugin handler version: %d.%d. Unloading the plugin...\n",
                   info.handlerVersion.major, info.handlerVersion.minor, PLUGIN_HANDLER_MAJOR, PLUGIN_HANDLER_MINOR);
    PHandler_Unload(id);
    return;
  }
  Com_DPrintf(CON_CHANNEL_PLUGINS, "Executing plugin's OnInit...\n");
  PHandler_RebuildEventLists();
  int result;
  {
    PHandlerCurrentId current(id);
    result = slot->OnInit();
  }
  // Zero and positive results count as success; only a negative one means that OnInit failed.
  if (result >= 0) {
    Com_Printf(CON_CHANNEL_PLUGINS, "Plugin %s loaded successfully. Server is currently running %d plugins.\n",
               slot->name, pluginFunctions.loadedCount);
    return;
  }
  Com_PrintError(CON_CHANNEL_PLUGINS, "Error in plugin's OnInit function!\nPlugin load failed.\n");
  // What OnInit set up goes with the slot: commands, blocks, connections.
  for (int c = 0; c < slot->commandCount; ++c)
    if (slot->commands[c].handler) Cmd_RemoveCommand(slot->commands[c].name);
  PHandler_FreeAll(id);
  PHandler_CloseAllTcp(id);
  // In this case the slot keeps its loaded mark and stays in loadedCount, so its id and its script
  // stubs are not given to another plugin.
  if (PHandler_ThreadsRunning(id) || slot->scriptFunctionCount || slot->scriptMethodCount || slot->exportCount) {
    // Threads or script stubs still reach into the object: it stays mapped, the slot disabled.
    Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin %s keeps running threads or script functions; it stays loaded "
                   "and disabled.\n", slot->name);
    slot->enabled = 0;
    return;
  }
  --pluginFunctions.loadedCount;
  PHandler_ClearSlot(slot);
  PHandler_RebuildEventLists();
  PHandler_CloseLibrary(library, fd);
}

// Each refusal comes before anything is changed, so a refused plugin goes on as it was. Nothing is
// returned to tell a caller that the unload was refused.
void PHandler_Unload(int id) {
  if (unloading) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "PHandler_Unload: tried to unload plugin #%d from it's destructor!\n", id);
    return;
  }
  if (id < 0 || id >= MAX_PLUGINS || !pluginFunctions.slots[id].loaded) {
    Com_Printf(CON_CHANNEL_PLUGINS, "Tried unloading a not loaded plugin!\nPlugin ID: %d.", id);
    return;
  }
  loadedPlugin_t *slot = &pluginFunctions.slots[id];
  // A plugin with exports is kept, since other code may still use what it exported.
  if (slot->exportCount > 0) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "PHandler_Unload: Cannot unload a library plugin!\n");
    return;
  }
  if (slot->scriptFunctionCount || slot->scriptMethodCount) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "PHandler_Unload: Cannot unload a script-library plugin!\n");
    return;
  }
  // Code of the object must never run once it is unmapped: not while it is on the stack, and not
  // while one of its threads runs.
  if (slot->callDepth > 0) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "PHandler_Unload: Cannot unload plugin #%d from inside its own call!\n", id);
    return;
  }
  if (PHandler_ThreadsRunning(id)) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "PHandler_Unload: Cannot unload plugin #%d while its threads still run!\n",
                   id);
    return;
  }
  // OnUnload runs first, while the plugin's commands, memory and connections still exist. The flag
  // makes a call to PHandler_Unload from inside it fail, whichever plugin that call names.
  unloading = 1;
  if (slot->OnUnload) {
    PHandlerCurrentId current(id);
    slot->OnUnload();
  }
  unloading = 0;
  for (int c = 0; c < slot->commandCount; ++c) {
    if (!slot->commands[c].handler) continue;
    Com_DPrintf(CON_CHANNEL_PLUGINS, "Removing command \"%s\"...\n", slot->commands[c].name);
    Cmd_RemoveCommand(slot->commands[c].name);
  }
  PHandler_FreeAll(id);
  PHandler_CloseAllTcp(id);
  // Clearing the slot wipes both values, so they are saved first. The library is closed only after
  // the slot is empty and the event lists are rebuilt, so that neither leads into unmapped code.
  void *library = slot->library;
  const int fd = slot->imageFd;
  PHandler_ClearSlot(slot);
  PHandler_RebuildEventLists();
  if (library) PHandler_CloseLibrary(library, fd);
  --pluginFunctions.loadedCount;
}

void PHandler_UnloadByName(const char *name) {
  int id = PHandler_GetID(name);
  if (id < 0) {
    Com_Printf(CON_CHANNEL_PLUGINS, "Cannot unload plugin: plugin %s is not loaded!\n", name);
    return;
  }
  Com_Printf(CON_CHANNEL_PLUGINS, "Unloading plugin %s, plugin id: %d.\n", name, id);
  PHandler_Unload(id);
}

// An id out of range is ignored, and a null text becomes an empty one because it is printed with
// %s. The result is 0 on the paths that return.
extern "C" int PHandler_Error(int id, int code, const char *text) {
  if (id < 0 || id >= MAX_PLUGINS) return 0;
  loadedPlugin_t *slot = &pluginFunctions.slots[id];
  if (!text) text = "";
  // A disabled plugin gets only this warning and never reaches the switch, so it cannot terminate
  // the server through this call.
  if (!slot->enabled) {
    Com_PrintWarning(CON_CHANNEL_PLUGINS,
                     "An error of ID %d and string \"%s\" occured in a disabled plugin with ID %d!\n", code, text, id);
    return 0;
  }
  switch (code) {
    case P_ERROR_WARNING:
      Com_Printf(CON_CHANNEL_PLUGINS, "Plugin #%d ('%s') issued a warning: \"%s\"\n", id, slot->name, text);
      break;
    // Only the enabled mark is cleared. The slot stays taken and the library stays mapped until
    // the plugin is unloaded.
    case P_ERROR_DISABLE:
      Com_Printf(CON_CHANNEL_PLUGINS, "Plugin #%d ('%s') returned an error and will be disabled! Error string: \"%s\".\n",
                 id, slot->name, text);
      slot->enabled = 0;
      break;
    case P_ERROR_TERMINATE:
      Com_Printf(CON_CHANNEL_PLUGINS,
                 "Plugin #%d ('%s') reported a critical error, the server will be terminated. Error string: \"%s\".\n",
                 id, slot->name, text);
      // The plugin's text is passed as an argument, not as the format, so a percent sign in it is
      // printed as it stands.
      Com_Error(ERR_FATAL, "%s", text);
    default:
      Com_Printf(CON_CHANNEL_PLUGINS, "Plugin #%d ('%s') reported an unknown error! Error string: \"%s\", error code: %d.\n",
                 id, slot->name, text, code);
      break;
  }
  return 0;
}
