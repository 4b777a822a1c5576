// Script functions and methods that plugins add to the game's script language. Every registration
// takes one of its plugin's 64 call stubs: a C++ thunk, one per plugin and stub index, that makes
// its plugin the current one, calls the plugin's function and gives the caller's id back. No code
// is generated at run time. Main thread.
#include <array>
#include <cstring>
#include <utility>

#include "core/arshared.h"
#include "core/common.h"
#include "plugins/plugins_local.h"
#include "scrlib/scrlib.h"

// Each plugin id owns one run of PLUGIN_MAX_SCRIPT_STUBS neighbouring stubs, so a stub index is id
// * 64 + i. Plugin 2's stub 5 is index 133, and 133 / 64 gives 2 back. The 64 name characters
// include the terminator.
enum { PLUGIN_SCRIPT_NAME_CHARS = 64, PLUGIN_STUB_COUNT = MAX_PLUGINS * PLUGIN_MAX_SCRIPT_STUBS };

// One registered script command. Only the pointer that fits isMethod is set; the other is null.
struct pluginScriptStub_t {
  char name[PLUGIN_SCRIPT_NAME_CHARS];  // empty while the stub is free
  int32_t isMethod;
  pluginScriptFunction_t function;
  pluginScriptMethod_t method;
};
// Stubs are never freed: the script registry holds their thunks until the process ends.
static pluginScriptStub_t pluginScriptCallStubs[PLUGIN_STUB_COUNT];

// The registry calls a bare function without saying which command was meant, so the stub index is
// part of the thunk's type. Dividing it by the stubs per plugin gives the owner's id. The plugin
// stays current until the function returns and the scope ends.
template <int Index>
static void PHandler_FunctionThunk() {
  PHandlerCurrentId current(Index / PLUGIN_MAX_SCRIPT_STUBS);
  pluginScriptCallStubs[Index].function();
}

template <int Index>
static void PHandler_MethodThunk(scr_entref_t entref) {
  PHandlerCurrentId current(Index / PLUGIN_MAX_SCRIPT_STUBS);
  pluginScriptCallStubs[Index].method(entref);
}

// Expands the sequence 0, 1, 2 and so on into one thunk per number, so element i of the array
// calls stub i.
template <int... Index>
static constexpr std::array<scr_native_function_t, sizeof...(Index)> PHandler_FunctionThunks(
    std::integer_sequence<int, Index...>) {
  return {&PHandler_FunctionThunk<Index>...};
}
template <int... Index>
static constexpr std::array<scr_native_method_t, sizeof...(Index)> PHandler_MethodThunks(
    std::integer_sequence<int, Index...>) {
  return {&PHandler_MethodThunk<Index>...};
}
// PHandler_ScrAdd uses one index for both the stub and its thunk, so the order of these tables
// must match pluginScriptCallStubs.
static const std::array<scr_native_function_t, PLUGIN_STUB_COUNT> functionThunks =
    PHandler_FunctionThunks(std::make_integer_sequence<int, PLUGIN_STUB_COUNT>());
static const std::array<scr_native_method_t, PLUGIN_STUB_COUNT> methodThunks =
    PHandler_MethodThunks(std::make_integer_sequence<int, PLUGIN_STUB_COUNT>());

// The shared steps of adding a function or a method; the kinds differ in texts and registry.
static void PHandler_ScrAdd(const char *name, bool isMethod, pluginScriptFunction_t function,
                            pluginScriptMethod_t method, int replace, int id) {
  const char *kind = isMethod ? "method" : "function";
  if (id >= MAX_PLUGINS) {
    Com_Printf(CON_CHANNEL_PLUGINS,
               "Error: tried adding a script command for a plugin with non existent pID. pID supplied: %d.\n", id);
    return;
  }
  // A negative id means that no plugin is current: PHandler_ClearRegistry sets it to -1.
  if (id < 0) {
    if (isMethod)
      Com_Printf(CON_CHANNEL_PLUGINS, "Plugin Handler error: Plugin_ScrAddMethod or Plugin_ScrReplaceMethod called "
                 "from not within a plugin or from a disabled plugin!\n");
    else
      Com_Printf(CON_CHANNEL_PLUGINS, "Plugin Handler error: Plugin_ScrAddFunction or Plugin_ScrReplaceFunction "
                 "called from not within a plugin or from a disabled plugin!\n");
    return;
  }
  loadedPlugin_t *slot = &pluginFunctions.slots[id];
  if (!slot->loaded) Com_Printf(CON_CHANNEL_PLUGINS, "Error: Tried adding a command for not loaded plugin! PID: %d.\n", id);
  if (!name || (isMethod ? !method : !function)) return;
  Com_Printf(CON_CHANNEL_PLUGINS, "Adding a plugin script %s for plugin %d, command name: %s.\n", kind, id, name);
  int index = -1;
  // Only the plugin's own range is searched: for plugin 2 that is indices 128 to 191. An empty
  // name marks a free stub.
  for (int i = 0; i < PLUGIN_MAX_SCRIPT_STUBS; ++i) {
    if (!pluginScriptCallStubs[id * PLUGIN_MAX_SCRIPT_STUBS + i].name[0]) {
      index = id * PLUGIN_MAX_SCRIPT_STUBS + i;
      break;
    }
  }
  if (index < 0) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "Exceeded maximum number of scrip-functions (%d) for plugin\n",
                   PLUGIN_MAX_SCRIPT_STUBS);
    return;
  }
  // The longest name that fits has 63 characters. This test and the stub search come before the
  // removal below, so a call refused by them leaves the existing command registered.
  if (strlen(name) >= PLUGIN_SCRIPT_NAME_CHARS) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "Exceeded maximum length of name for scrip-method: %s (%d) for plugin.\n", name,
                   PLUGIN_SCRIPT_NAME_CHARS);
    return;
  }
  // A replacement takes a new stub of the calling plugin. The stub behind the removed command
  // keeps its name and stays taken.
  if (replace) {
    if (isMethod)
      Scr_RemoveMethod(name);
    else
      Scr_RemoveFunction(name);
  }
  // The stub is filled before the thunk can be reached through the registry.
  pluginScriptStub_t &stub = pluginScriptCallStubs[index];
  stub.function = function;
  stub.method = method;
  stub.isMethod = isMethod;
  const int added = isMethod ? Scr_AddMethod(name, methodThunks[index], 0) : Scr_AddFunction(name, functionThunks[index], 0);
  // The name has not been written yet, so a refused registration leaves the stub free for the next
  // attempt.
  if (!added) {
    stub.function = nullptr;
    stub.method = nullptr;
    stub.isMethod = 0;
    Com_PrintError(CON_CHANNEL_PLUGINS, "Failed to add this script %s: %s for plugin\n", kind, name);
    return;
  }
  // Writing the name is what marks the stub as taken, so it waits until the registry has accepted
  // the thunk.
  Ar_strncpyz(stub.name, name, sizeof(stub.name));
  // These counts keep the library mapped: PHandler_Unload refuses while either is above zero,
  // because the registered thunk would otherwise call into unmapped code.
  if (isMethod)
    ++slot->scriptMethodCount;
  else
    ++slot->scriptFunctionCount;
}

void PHandler_ScrAddFunction(const char *name, pluginScriptFunction_t function, int replace, int id) {
  PHandler_ScrAdd(name, false, function, nullptr, replace, id);
}
void PHandler_ScrAddMethod(const char *name, pluginScriptMethod_t method, int replace, int id) {
  PHandler_ScrAdd(name, true, nullptr, method, replace, id);
}

// The plugin passes no id of its own. The command goes to whichever plugin is current at the
// moment of the call.
extern "C" void Plugin_ScrAddFunction(const char *name, pluginScriptFunction_t function) {
  PHandler_ScrAddFunction(name, function, 0, PHandler_CallerID());
}
extern "C" void Plugin_ScrAddMethod(const char *name, pluginScriptMethod_t method) {
  PHandler_ScrAddMethod(name, method, 0, PHandler_CallerID());
}
extern "C" void Plugin_ScrReplaceFunction(const char *name, pluginScriptFunction_t function) {
  PHandler_ScrAddFunction(name, function, 1, PHandler_CallerID());
}
extern "C" void Plugin_ScrReplaceMethod(const char *name, pluginScriptMethod_t method) {
  PHandler_ScrAddMethod(name, method, 1, PHandler_CallerID());
}

// The id must lie in 0 to MAX_PLUGINS - 1, since it indexes the stubs directly. isMethod must be
// exactly 0 or 1, because it is compared with the stored value.
void PHandler_ListScriptStubs(int id, int isMethod) {
  for (int i = 0; i < PLUGIN_MAX_SCRIPT_STUBS; ++i) {
    const pluginScriptStub_t &stub = pluginScriptCallStubs[id * PLUGIN_MAX_SCRIPT_STUBS + i];
    if (stub.name[0] && stub.isMethod == isMethod) Com_Printf(CON_CHANNEL_PLUGINS, " -%s\n", stub.name);
  }
}
