// The plugin host's own records: the registry of plugin slots and what each slot keeps (entry
// points, commands, tracked memory, connections, exports, callback threads). Main thread, except
// where a field says a plugin thread writes it.
#pragma once

#include <atomic>
#include <cstdint>

#define ZARVO_PLUGIN_HOST
#include "plugins/plugin_api.h"
#include "core/sys_thread.h"
#include "plugins/plugins.h"

enum {
  MAX_PLUGINS = 16,
  MAX_PLUGINS_LOADED = 15,  // one slot always stays free
  PLUGIN_MAX_COMMANDS = 20,
  PLUGIN_MAX_ALLOCATIONS = 50,
  PLUGIN_MAX_TCP = 4,
  PLUGIN_MAX_EXPORTS = 50,
  PLUGIN_MAX_CALLBACK_THREADS = 8,
  PLUGIN_MAX_SCRIPT_STUBS = 64,
  PLUGIN_NAME_CHARS = 64,
  PLUGIN_MAX_NAME_LENGTH = 45,     // "plugin." + name + ".tmp" stays inside 63 characters
  PLUGIN_COMMAND_NAME_CHARS = 64,
  PLUGIN_EXPORT_NAME_CHARS = 28,
  PLUGIN_IMPORT_NAME_COMPARE = 20,
  PLUGIN_MIN_FILE_SIZE = 100,      // anything shorter counts as missing
  PLUGIN_HANDLER_MAJOR = PLUGIN_HANDLER_VERSION_MAJOR,
  PLUGIN_HANDLER_MINOR = PLUGIN_HANDLER_VERSION_MINOR,
};

// Formats a plugin's printf-style arguments into a local array (cut at its size).
#define PLUGIN_FORMAT(buffer, fmt)                          \
  do {                                                      \
    va_list ap;                                             \
    va_start(ap, fmt);                                      \
    vsnprintf(buffer, sizeof(buffer), fmt ? fmt : "", ap);  \
    va_end(ap);                                             \
  } while (0)

typedef int (*pluginInitFunc_t)();
typedef void (*pluginInfoFunc_t)(pluginDescription_t *info);
typedef void (*pluginUnloadFunc_t)();
// Every event handler is called with eight words; cdecl lets a handler take fewer.
typedef void (*pluginEventFunc_t)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                  uintptr_t);

struct pluginCommand_t {
  char name[PLUGIN_COMMAND_NAME_CHARS];
  pluginCommandFunc_t handler;
};

struct pluginAllocation_t {
  int32_t size;
  void *ptr;
};

struct pluginTcpConnection_t {
  int32_t sock;  // 0 or below: not open
  net_address_t remote;
};

struct pluginExport_t {
  char name[PLUGIN_EXPORT_NAME_CHARS];
  pluginExportedFunc_t function;
};

struct pluginCallbackThread_t {
  pluginCallbackFunc_t callback;     // written by the plugin's thread before done
  pluginCallbackFunc_t threadMain;   // non-null while the record is in use
  std::atomic<int32_t> done;         // written by the thread, read by the main thread
  int32_t active;
  void *callbackArgs[8];
  void *threadArgs[8];
  std::atomic<threadid_t> tid;
};

struct loadedPlugin_t {
  pluginInitFunc_t OnInit;
  pluginInfoFunc_t OnInfoRequest;
  pluginEventFunc_t events[PLUGINS_ITEMCOUNT];
  pluginUnloadFunc_t OnUnload;
  pluginCommand_t commands[PLUGIN_MAX_COMMANDS];
  int32_t commandCount;
  int32_t scriptFunctionCount;
  int32_t scriptMethodCount;
  char name[PLUGIN_NAME_CHARS];
  pluginAllocation_t allocations[PLUGIN_MAX_ALLOCATIONS];
  pluginTcpConnection_t tcp[PLUGIN_MAX_TCP];
  pluginExport_t exports[PLUGIN_MAX_EXPORTS];
  int32_t exportCount;
  int32_t bytesAllocated;
  int32_t allocationCount;
  int32_t loaded;
  int32_t enabled;
  void *library;
  // The sealed copy the library was loaded from, open while the library is mapped: the loader
  // knows a library by its path, and a number given out again would name this one.
  int32_t imageFd;
  pluginCallbackThread_t callbackThreads[PLUGIN_MAX_CALLBACK_THREADS];
  // Plain threads of Plugin_CreateNewThread still running: the slot is not unloaded under them.
  std::atomic<int32_t> runningThreads;
  // Calls into this plugin now on the stack: a plugin is never unloaded from inside itself.
  int32_t callDepth;
};

struct pluginFunctions_t {
  loadedPlugin_t slots[MAX_PLUGINS];
  int32_t loadedCount;
  int32_t initialised;
  int32_t currentPluginId;
};

extern pluginFunctions_t pluginFunctions;
extern const char PHandler_Events[PLUGINS_ITEMCOUNT][32];

// Calls into a plugin keep the caller's id around them, so a plugin called while another one is
// being called (an event raised inside a command handler) gives the outer plugin its id back.
class PHandlerCurrentId {
 public:
  explicit PHandlerCurrentId(int id) : saved_(pluginFunctions.currentPluginId), id_(id) {
    pluginFunctions.currentPluginId = id;
    ++pluginFunctions.slots[id].callDepth;
  }
  ~PHandlerCurrentId() {
    --pluginFunctions.slots[id_].callDepth;
    pluginFunctions.currentPluginId = saved_;
  }
  PHandlerCurrentId(const PHandlerCurrentId &) = delete;
  PHandlerCurrentId &operator=(const PHandlerCurrentId &) = delete;

 private:
  int saved_;
  int id_;
};

// The slot of the calling plugin (PHandler_CallerID) when it is 0..15, else null.
loadedPlugin_t *PHandler_CallerSlot();
// The per-event handler lists are rebuilt whenever a slot is loaded or cleared.
void PHandler_RebuildEventLists();
// Zero-fills a slot in place (its atomics included).
void PHandler_ClearSlot(loadedPlugin_t *slot);

// Resources a slot holds when it is unloaded: tracked blocks freed, connections closed.
void PHandler_FreeAll(int id);
void PHandler_CloseAllTcp(int id);
// 1 while a thread of the plugin (callback or plain) still runs.
int PHandler_ThreadsRunning(int id);
// Names of the plugin's script stubs, for pluginInfo.
void PHandler_ListScriptStubs(int id, int isMethod);
void PHandler_ScrAddFunction(const char *name, pluginScriptFunction_t function, int replace, int id);
void PHandler_ScrAddMethod(const char *name, pluginScriptMethod_t method, int replace, int id);
void PHandler_CmdExecute_f();
void PHandler_Plugins_f();
void PHandler_PluginInfo_f();
void PHandler_LoadPlugin_f();
void PHandler_UnloadPlugin_f();

// The offsets plugin_api.h gives plugins for reading a transfer in place.
static_assert(PLUGIN_FT_STATUSCODE_OFFSET == offsetof(FileTransferRequest, statusCode), "statusCode");
static_assert(PLUGIN_FT_CONTENTMSG_OFFSET == offsetof(FileTransferRequest, contentMsg), "contentMsg");
static_assert(PLUGIN_FT_CONTENTSTART_OFFSET == offsetof(FileTransferRequest, contentStart), "contentStart");
static_assert(PLUGIN_FT_CONTENTLENGTH_OFFSET == offsetof(FileTransferRequest, contentLength), "contentLength");
static_assert(PLUGIN_MSG_DATA_OFFSET == offsetof(msg_t, data), "msg_t data");
