// What a plugin holds through the host: tracked memory, console commands and their shared
// dispatcher, TCP client connections, the plugin lock, plain and callback threads, and functions
// published to other plugins. Every resource lives in the plugin's slot and goes with it.
// Main thread, except the MT forms, the lock and the thread bodies (any thread).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/sys_thread.h"
#include "net/net_address.h"
#include "net/net_tcp.h"
#include "plugins/plugins_local.h"

// Serves the calls a plugin makes for resources, along with the host's own routines that use, run
// or release what was handed out. The main-thread forms learn who is calling from
// PHandler_CallerID and work on that plugin's slot, whereas the MT TCP forms are told the plugin
// id. Each slot table has a fixed size, so a full table means a refusal and never growth. Console
// commands come back through one shared dispatcher, which finds the owner by name. Threads report
// back through atomics in the slot: a plain thread through a counter, a callback thread through
// its record's done flag, which Plugin_RunThreadCallbacks polls on the main thread.
static int enable_threaddebug;
static int mutex_depth;
// Shared by all callers of Plugin_GetVersion, which hands out a pointer into it.
static pluginDescription_t versionDescription;

// ---- Tracked memory ------------------------------------------------------------------------------

extern "C" void *Plugin_Malloc(size_t size) {
  const int id = PHandler_CallerID();
  loadedPlugin_t *slot = PHandler_CallerSlot();
  if (!slot) {
    Com_Printf(CON_CHANNEL_PLUGINS, "Plugins: Error! Tried allocating memory for unknown plugin!\n");
    return nullptr;
  }
  // A disabled plugin is only warned about; the allocation still goes ahead.
  if (!slot->enabled) Com_Printf(CON_CHANNEL_PLUGINS, "^1WARNING^7: Tried allocating memory for a disabled plugin!\n");
  Com_DPrintf(CON_CHANNEL_PLUGINS, "Attempting to allocate %dB of memory for plugin #%d...\n", static_cast<int>(size), id);
  for (pluginAllocation_t &entry : slot->allocations) {
    if (entry.ptr) continue;
    // A refused block leaves the entry and the counters as they were.
    void *block = malloc(size ? size : 1);
    // The entry is filled only after malloc succeeds. A request for 0 bytes takes a 1-byte block,
    // because a null ptr marks a free entry; it then adds 0 to bytesAllocated and 1 to
    // allocationCount.
    if (!block) return nullptr;
    entry.ptr = block;
    entry.size = static_cast<int32_t>(size);
    slot->bytesAllocated += entry.size;
    ++slot->allocationCount;
    Com_DPrintf(CON_CHANNEL_PLUGINS, "Allocating %dB of memory for plugin #%d.\n", entry.size, id);
    return block;
  }
  Com_Printf(CON_CHANNEL_PLUGINS, "Plugins: Warning! Memory allocations limit reached for plugin #%d!\n", id);
  return nullptr;
}

// Looks only through the calling plugin's own entries, so a block that another plugin allocated,
// or one that came straight from malloc, is reported as unknown and not freed.
extern "C" void Plugin_Free(void *ptr) {
  const int id = PHandler_CallerID();
  loadedPlugin_t *slot = PHandler_CallerSlot();
  if (!slot) {
    Com_Printf(CON_CHANNEL_PLUGINS, "Plugins: Error! Tried freeing memory for unknown plugin!\n");
    return;
  }
  if (!ptr) {
    Com_Printf(CON_CHANNEL_PLUGINS, "Plugins: Warning! Plugin #%d tried freeing a NULL pointer! Called Plugin_Free() twice?\n",
               id);
    return;
  }
  for (pluginAllocation_t &entry : slot->allocations) {
    if (entry.ptr != ptr) continue;
    free(entry.ptr);
    // The entry's size must be subtracted before it is zeroed below, or the byte total would never
    // go down.
    slot->bytesAllocated -= entry.size;
    --slot->allocationCount;
    entry.ptr = nullptr;
    entry.size = 0;
    return;
  }
  Com_Printf(CON_CHANNEL_PLUGINS, "Plugins: Warning! Plugin %d tried freeing an unknown pointer!\n", id);
}

// Releases whatever the plugin has not freed itself, taking the slot by id and not from the
// current caller, so the host can use it while no plugin is being called.
void PHandler_FreeAll(int id) {
  if (id < 0 || id >= MAX_PLUGINS) {
    Com_Printf(CON_CHANNEL_PLUGINS, "Plugins: Error! Tried to free all memory of an unknown plugin!\n");
    return;
  }
  loadedPlugin_t *slot = &pluginFunctions.slots[id];
  // The counter decides whether the table is walked at all, so it has to stay in step with the
  // entries that hold a pointer.
  if (slot->allocationCount == 0) return;
  for (pluginAllocation_t &entry : slot->allocations) {
    // Unused entries hold null, which free() ignores, so they need no test of their own.
    free(entry.ptr);
    entry.ptr = nullptr;
    entry.size = 0;
  }
  slot->bytesAllocated = 0;
  slot->allocationCount = 0;
  Com_DPrintf(CON_CHANNEL_PLUGINS, "Plugins: Memory for plugin #%d has been freed.\n", id);
}

// ---- Console commands ----------------------------------------------------------------------------

extern "C" void Plugin_AddCommand(const char *name, pluginCommandFunc_t handler, int power) {
  // The id is read directly, not through PHandler_CallerSlot, so that an id past the table and a
  // negative one get different messages.
  const int id = PHandler_CallerID();
  if (id >= MAX_PLUGINS) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "Tried adding a command for a plugin with non existent pID. pID supplied: %d.\n", id);
    return;
  }
  if (id < 0) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin_AddCommand called from not within a plugin or from a disabled plugin!\n");
    return;
  }
  loadedPlugin_t *slot = &pluginFunctions.slots[id];
  if (!slot->loaded) Com_PrintError(CON_CHANNEL_PLUGINS, "Tried adding a command for not loaded plugin! PID: %d.\n", id);
  // These argument and table checks come before the command is registered. A command registered
  // without an entry in the slot would reach PHandler_CmdExecute_f and match nothing there.
  if (!name || !handler) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin_AddCommand: plugin #%d gave no name or no handler.\n", id);
    return;
  }
  if (slot->commandCount >= PLUGIN_MAX_COMMANDS) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin_AddCommand: plugin #%d already has %d commands; \"%s\" is not added.\n",
                   id, PLUGIN_MAX_COMMANDS, name);
    return;
  }
  // The name must fit its field along with the terminating zero: 63 characters are accepted, 64
  // are refused. Cutting it instead would store a name that the dispatcher's strcmp could not
  // match to the typed command.
  if (strlen(name) >= PLUGIN_COMMAND_NAME_CHARS) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin_AddCommand: command name \"%s\" of plugin #%d is longer than %d characters.\n",
                   name, id, PLUGIN_COMMAND_NAME_CHARS - 1);
    return;
  }
  Com_DPrintf(CON_CHANNEL_PLUGINS, "Adding a plugin command for plugin %d, command name: %s.\n", id, name);
  // A command that exists already (the server's own or another plugin's) keeps its handler and its
  // power: a plugin may not lower what an operator needs to run it.
  if (!Cmd_AddCommandGeneric(name, nullptr, PHandler_CmdExecute_f, CMD_DEFAULT_POWER, 0)) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin_AddCommand: the command \"%s\" exists already; plugin #%d may not take it.\n",
                   name, id);
    return;
  }
  // Registration used the default power; the plugin's own requirement is applied only here, once
  // the command is known to be new.
  Cmd_SetPower(name, power);
  // The count goes up as the entry is taken, so the first command lands in entry 0 and the
  // twentieth in entry 19.
  pluginCommand_t &entry = slot->commands[slot->commandCount++];
  Ar_strncpyz(entry.name, name, sizeof(entry.name));
  entry.handler = handler;
  Com_DPrintf(CON_CHANNEL_PLUGINS, "Command added.\n");
}

extern "C" void Plugin_RemoveCommand(const char *name) {
  const int id = PHandler_CallerID();
  if (id >= MAX_PLUGINS) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "Tried removing a command for a plugin with non existent pID. pID supplied: %d.\n", id);
    return;
  }
  if (id < 0) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin_RemoveCommand called from not within a plugin or from a disabled plugin!\n");
    return;
  }
  if (!pluginFunctions.slots[id].loaded)
    Com_PrintError(CON_CHANNEL_PLUGINS, "Tried removing a command for not loaded plugin! PID: %d.\n", id);
  if (!name) return;
  Com_DPrintf(CON_CHANNEL_PLUGINS, "Remove a plugin command for plugin %d, command name: %s.\n", id, name);
  Cmd_RemoveCommand(name);
  Com_DPrintf(CON_CHANNEL_PLUGINS, "Command removed.\n");
}

// The one handler registered for all plugin commands. It takes the typed word and searches the
// slots in order for an entry of that name, skipping plugins that are not both loaded and enabled;
// if none matches, nothing happens.
void PHandler_CmdExecute_f() {
  const char *word = Cmd_Argv(0);
  for (int i = 0; i < MAX_PLUGINS; ++i) {
    loadedPlugin_t &slot = pluginFunctions.slots[i];
    if (!slot.loaded || !slot.enabled) continue;
    for (int c = 0; c < slot.commandCount; ++c) {
      if (!slot.commands[c].handler || strcmp(slot.commands[c].name, word) != 0) continue;
      // Makes the owner the current plugin while its handler runs, so the exports it calls are
      // charged to the right slot. The destructor puts the previous id back, which matters when a
      // command is run from inside another plugin's call.
      PHandlerCurrentId current(i);
      slot.commands[c].handler();
      // The search ends with the first match, so one typed command runs one handler, and the loop
      // does not go on over tables the handler may have changed.
      return;
    }
  }
}

// ---- TCP client connections ----------------------------------------------------------------------

// The checks every TCP form makes first, each kind with its own texts: the plugin id, the
// plugin's enabled flag and the connection number. Null after printing the refusal.
struct pluginTcpTexts_t {
  // This text and the next are printed through "%s" and take no arguments.
  const char *unknownPlugin;
  const char *disabledPlugin;
  // Used as the format string itself, so it must hold exactly two integer conversions, in that
  // order.
  const char *badConnection;  // with the limit and the plugin id
};

// Turns a plugin id and connection number into the slot's record. The order matters: the id is
// checked before it indexes the slots, and the connection number before it indexes tcp. Whether
// the socket is open is left to the caller, since connecting needs it closed and the other forms
// need it open.
static pluginTcpConnection_t *PHandler_TcpConnection(int pID, int connection, const pluginTcpTexts_t &texts) {
  if (pID < 0 || pID >= MAX_PLUGINS) {
    Com_Printf(CON_CHANNEL_PLUGINS, "%s", texts.unknownPlugin);
    return nullptr;
  }
  loadedPlugin_t *slot = &pluginFunctions.slots[pID];
  if (!slot->enabled) {
    Com_Printf(CON_CHANNEL_PLUGINS, "%s", texts.disabledPlugin);
    return nullptr;
  }
  if (connection < 0 || connection >= PLUGIN_MAX_TCP) {
    Com_PrintError(CON_CHANNEL_PLUGINS, texts.badConnection, PLUGIN_MAX_TCP, pID);
    return nullptr;
  }
  return &slot->tcp[connection];
}

static const pluginTcpTexts_t tcpConnectTexts = {
    "Plugins: Error! Tried open a TCP-Connection for unknown plugin!\n",
    "^1WARNING^7: Tried open a TCP-Connection for a disabled plugin!\n",
    "Plugin_TcpConnect: Second argument can only be a value inside the range: 0...%d plugin ID: #%d\n"};
static const pluginTcpTexts_t tcpGetDataTexts = {
    "Plugin_TcpGetData: Error! Tried get TCP data for unknown plugin!\n",
    "^1WARNING^7: Plugin_TcpGetData: Tried get TCP data for a disabled plugin!\n",
    "Plugin_TcpGetData: First argument can only be a value inside the range: 0...%d plugin ID: #%d\n"};
static const pluginTcpTexts_t tcpSendDataTexts = {
    "Plugin_TcpSendData: Error! Tried get TCP data for unknown plugin!\n",
    "^1WARNING^7: Plugin_TcpSendData: Tried get TCP data for a disabled plugin!\n",
    "Plugin_TcpSendData: Second argument can only be a value inside the range: 0...%d plugin ID: #%d\n"};
static const pluginTcpTexts_t tcpCloseTexts = {
    "Plugin_TcpCloseConnection: Error! Tried get close a connection for unknown plugin!\n",
    "^1WARNING^7: Plugin_TcpCloseConnection: Tried to close a connection for a disabled plugin!\n",
    "Plugin_TcpCloseConnection: Second argument can only be a value inside the range: 0...%d plugin ID: #%d\n"};

// Opens a client connection in a record that the plugin chooses by number, returning 1 on success
// and 0 on refusal or failure. A record in use is refused and not replaced, so its socket is not
// lost; the plugin has to close it first.
extern "C" int Plugin_TcpConnectMT(int pID, int connection, const char *remote) {
  pluginTcpConnection_t *conn = PHandler_TcpConnection(pID, connection, tcpConnectTexts);
  if (!conn) return 0;
  // Only a socket above 0 counts as open, so a zero-filled slot and a record set to -1 both read
  // as closed.
  if (conn->sock > 0) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin_TcpConnect: Connection id %d is already in use for plugin #%d!\n",
                   connection, pID);
    return 0;
  }
  // A null address becomes an empty one, so the calls and the message below always get a string.
  if (!remote) remote = "";
  const int sock = NET_TcpClientConnect(remote);
  if (sock > 0) {
    conn->sock = sock;
    Com_DPrintf(CON_CHANNEL_PLUGINS, "PHandler_TcpConnect: Received socket %d @ %d\n", sock, connection);
    NET_StringToAdr(remote, &conn->remote, NA_UNSPEC);
    return 1;
  }
  conn->sock = -1;
  Com_Printf(CON_CHANNEL_PLUGINS, "Plugins: Notice! Error connecting to server: %s for plugin #%d!\n", remote, pID);
  return 0;
}

// Reads what has arrived. A positive result is the number of bytes, 0 means nothing to read now
// and the connection stays open, and -1 means a refused call or a connection that is closed. A
// plugin polling it should therefore go on after 0 and stop after -1.
extern "C" int Plugin_TcpGetDataMT(int pID, int connection, void *buf, int size) {
  pluginTcpConnection_t *conn = PHandler_TcpConnection(pID, connection, tcpGetDataTexts);
  if (!conn) return -1;
  if (!buf) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin_TcpGetData: Third argument can not be a NULL-Pointer for plugin ID: #%d\n",
                   pID);
    return -1;
  }
  if (conn->sock <= 0) {
    Com_PrintWarning(CON_CHANNEL_PLUGINS, "Plugin_TcpGetData: called on a non open socket for plugin ID: #%d\n", pID);
    return -1;
  }
  // An empty request is answered before the network call, where a result of 0 is taken as the end
  // of the connection and closes the socket.
  if (size <= 0) return 0;
  char why[256] = "";
  const int got = NET_TcpClientGetData(conn->sock, buf, size, why, sizeof(why));
  if (got > 0) return got;
  if (got == NET_WANT_READ) return 0;
  // What is left here is 0 or an error other than NET_WANT_READ. The reason text is printed only
  // for an error; for 0 it is left blank.
  Com_Printf(CON_CHANNEL_PLUGINS, "PHandler_TcpGetData[%d]: NET_Receive returned %s\n", pID, got == 0 ? "" : why);
  NET_TcpCloseSocket(conn->sock);
  // Marking the record closed along with the socket lets the plugin connect again under the same
  // number and keeps later calls off a descriptor the system may have given out again.
  conn->sock = -1;
  return -1;
}

extern "C" int Plugin_TcpSendDataMT(int pID, int connection, const void *data, int len) {
  pluginTcpConnection_t *conn = PHandler_TcpConnection(pID, connection, tcpSendDataTexts);
  if (!conn) return 0;
  if (!data) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin_TcpSendData: Second argument can not be a NULL-Pointer for plugin ID: #%d\n",
                   pID);
    return 0;
  }
  if (conn->sock <= 0) {
    Com_PrintWarning(CON_CHANNEL_PLUGINS, "Plugin_TcpSendData: called on a non open socket for plugin ID: #%d\n", pID);
    return -1;
  }
  if (len <= 0) return 0;
  // May take fewer bytes than offered: with 1000 offered and 600 sent, the result is 600 and the
  // plugin has to send the other 400 itself.
  const int sent = NET_TcpSendData(conn->sock, data, len, nullptr, 0);
  // A socket that cannot take data now gives 0 and stays open, so the plugin can try the same data
  // again later.
  if (sent == NET_WANT_WRITE) return 0;
  if (sent == NET_CONNRESET) return NET_CONNRESET;
  if (sent < 0) {
    NET_TcpCloseSocket(conn->sock);
    conn->sock = -1;
    return -1;
  }
  return sent;
}

extern "C" int Plugin_TcpCloseConnectionMT(int pID, int connection) {
  pluginTcpConnection_t *conn = PHandler_TcpConnection(pID, connection, tcpCloseTexts);
  if (!conn) return 0;
  if (conn->sock <= 0) {
    Com_PrintWarning(CON_CHANNEL_PLUGINS, "Plugin_TcpCloseConnection: Called on a non open socket for plugin ID: #%d\n", pID);
    return 0;
  }
  NET_TcpCloseSocket(conn->sock);
  Com_DPrintf(CON_CHANNEL_PLUGINS, "PHandler_TcpCloseConnection: Closed socket %d @ %d\n", conn->sock, connection);
  conn->sock = -1;
  return 0;
}

// The four forms without MT fill in the id of the plugin now being called. That id follows the
// main thread's calls, so a plugin's own thread has to use the MT form and pass its id.
extern "C" int Plugin_TcpConnect(int connection, const char *remote) {
  return Plugin_TcpConnectMT(PHandler_CallerID(), connection, remote);
}
extern "C" int Plugin_TcpGetData(int connection, void *buf, int size) {
  return Plugin_TcpGetDataMT(PHandler_CallerID(), connection, buf, size);
}
extern "C" int Plugin_TcpSendData(int connection, const void *data, int len) {
  return Plugin_TcpSendDataMT(PHandler_CallerID(), connection, data, len);
}
extern "C" void Plugin_TcpCloseConnection(int connection) {
  Plugin_TcpCloseConnectionMT(PHandler_CallerID(), connection);
}

// Does not check the id, so the caller must pass 0 to 15. Records that were not open are set to -1
// too.
void PHandler_CloseAllTcp(int id) {
  for (pluginTcpConnection_t &conn : pluginFunctions.slots[id].tcp) {
    if (conn.sock > 0) NET_TcpCloseSocket(conn.sock);
    conn.sock = -1;
  }
}

// ---- The plugin lock and threads -----------------------------------------------------------------

static void PHandler_ThreadTrace(const char *fmt, ...) ZARVO_PRINTF(1, 2);
static void PHandler_ThreadTrace(const char *fmt, ...) {
  // The trace is off until a plugin calls Plugin_EnableThreadDebug. The switch is one for the
  // whole host, so turning it on or off affects the trace of all plugins.
  if (!enable_threaddebug) return;
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  // Text past 255 characters is cut. The buffer is local, so threads tracing at the same time do
  // not share it.
  vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  Sys_Print(text);
}

extern "C" void Plugin_EnterCriticalSection() {
  PHandler_ThreadTrace("^6Plugin_EnterCriticalSection for thread: %u Section: [PLUGIN] Depth: %d\n",
                       Sys_GetCurrentThreadId(), mutex_depth);
  ++mutex_depth;
  Sys_EnterCriticalSection(CRITSECT_PLUGINS);
  // Printed only once the lock is held, so a thread whose first line appears without this one is
  // still waiting.
  PHandler_ThreadTrace("^6Section [PLUGIN] Locked for thread: %u\n", Sys_GetCurrentThreadId());
}

extern "C" void Plugin_LeaveCriticalSection() {
  PHandler_ThreadTrace("^6Plugin_LeaveCriticalSection for Thread: %u\n", Sys_GetCurrentThreadId());
  --mutex_depth;
  Sys_LeaveCriticalSection(CRITSECT_PLUGINS);
}

// A plain thread counts against its plugin until its function returns or it calls
// Plugin_ExitThread, so that the plugin is not unloaded under it.
struct pluginPlainThread_t {
  // This and the argument are what the plugin passed; the stub calls one with the other.
  pluginThreadFunc_t function;
  void *arg;
  // Points at runningThreads in the plugin's slot, so the slot must not be cleared while the count
  // is above zero.
  std::atomic<int32_t> *running;
};
// Set only in a plain thread while its function runs. It tells Plugin_ExitThread which counter to
// lower; null means this thread holds no count.
static thread_local std::atomic<int32_t> *currentPlainThreadCounter;

static void *PHandler_PlainThreadStub(void *param) {
  // The start record belongs to the new thread, which copies it and frees it before calling the
  // plugin. If the function leaves through Plugin_ExitThread, control does not come back here, and
  // a later delete would be skipped.
  pluginPlainThread_t start = *static_cast<pluginPlainThread_t *>(param);
  delete static_cast<pluginPlainThread_t *>(param);
  currentPlainThreadCounter = start.running;
  void *result = start.function(start.arg);
  currentPlainThreadCounter = nullptr;
  // Lowered only after the plugin's function has returned, since from that moment the count no
  // longer holds back an unload.
  start.running->fetch_sub(1);
  return result;
}

// Starts a thread that the host counts but does not follow up with a callback. Returns the result
// of Sys_CreateNewThread; tid is optional and receives -1 on failure.
extern "C" int Plugin_CreateNewThread(pluginThreadFunc_t function, pluginThreadId_t *tid, void *arg) {
  PHandler_ThreadTrace("^6Plugin_CreateNewThread: Creating a new thread\n");
  loadedPlugin_t *slot = PHandler_CallerSlot();
  if (!slot || !function) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin_CreateNewThread: called from an unknown plugin or without a function!\n");
    if (tid) *tid = static_cast<pluginThreadId_t>(-1);
    return 0;
  }
  auto *start = new pluginPlainThread_t{function, arg, &slot->runningThreads};
  // Counted before the thread exists. If this came after creation, a short thread could lower the
  // counter first, and an unload check in between would see 0 while plugin code was running.
  slot->runningThreads.fetch_add(1);
  threadid_t id = static_cast<threadid_t>(-1);
  const int result = Sys_CreateNewThread(PHandler_PlainThreadStub, &id, start);
  if (!result) {
    // No thread took over, so the count and the start record are both undone here.
    slot->runningThreads.fetch_sub(1);
    delete start;
    id = static_cast<threadid_t>(-1);
  }
  PHandler_ThreadTrace("^6Plugin_CreateNewThread: Created a new thread with thread id %d\n", static_cast<int>(id));
  if (tid) *tid = id;
  return result;
}

extern "C" void Plugin_ExitThread(int code) {
  PHandler_ThreadTrace("^6Plugin_ExitThread: Exit thread %u\n", Sys_GetCurrentThreadId());
  // Ending the main thread would end the server's own loop, so the call is refused and returns to
  // the plugin.
  if (Sys_IsMainThread()) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin_ExitThread: the main thread does not end!\n");
    return;
  }
  // Gives back the count that the stub would have lowered, as the stub does not resume after
  // Sys_ExitThread. A callback thread has no such counter and skips this.
  if (currentPlainThreadCounter) {
    currentPlainThreadCounter->fetch_sub(1);
    currentPlainThreadCounter = nullptr;
  }
  Sys_ExitThread(code);
}

extern "C" void Plugin_EnableThreadDebug() { enable_threaddebug = 1; }
extern "C" void Plugin_DisableThreadDebug() { enable_threaddebug = 0; }

static void *Plugin_CbThreadStub(void *param) {
  pluginCallbackThread_t *record = static_cast<pluginCallbackThread_t *>(param);
  // The thread stores its own id before the plugin's function starts, so
  // Plugin_SetupThreadCallback finds the record even if the creating call has not yet returned.
  record->tid.store(Sys_GetCurrentThreadId());
  PHandler_ThreadTrace("^6Created new Thread: %u\n", Sys_GetCurrentThreadId());
  void **a = record->threadArgs;
  record->threadMain(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
  // The last touch of the record. The release store pairs with the acquire load in
  // Plugin_RunThreadCallbacks: once the main thread sees 1, it also sees the callback and
  // arguments written before it, and may clear the record.
  record->done.store(1, std::memory_order_release);
  return nullptr;
}

// Runs threadMain on a new thread, using one of the slot's eight records to carry its arguments
// there and the callback back. Returns 1 when the thread was started, 0 otherwise.
extern "C" int Plugin_CreateCallbackThread(pluginCallbackFunc_t threadMain, void *a0, void *a1, void *a2, void *a3,
                                           void *a4, void *a5, void *a6, void *a7) {
  if (!Sys_IsMainThread()) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin_CreateCallbackThread: Can only call this function from the main-thread!\n");
    return 0;
  }
  loadedPlugin_t *slot = PHandler_CallerSlot();
  if (!slot || !slot->loaded || !slot->enabled || !threadMain) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin_CreateCallbackThread: called from disabled or unknown plugin!\n");
    return 0;
  }
  for (pluginCallbackThread_t &record : slot->callbackThreads) {
    // Records are taken and cleared only on the main thread, so a null threadMain can be tested
    // and claimed without a lock.
    if (record.threadMain) continue;
    void *args[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
    memcpy(record.threadArgs, args, sizeof(args));
    // The record is filled completely before the thread is created, because the thread reads its
    // function and arguments from it at once.
    record.active = 1;
    record.done.store(0);
    record.callback = nullptr;
    // Until the thread stores its own id, the record holds -1, so an id left from earlier use
    // cannot match.
    record.tid.store(static_cast<threadid_t>(-1));
    record.threadMain = threadMain;
    threadid_t tid = 0;
    if (!Sys_CreateNewThread(Plugin_CbThreadStub, &tid, &record)) {
      // With done set and no callback, the failed record does not count as a running thread, and
      // the next Plugin_RunThreadCallbacks pass over this enabled plugin frees it.
      record.done.store(1);
      return 0;
    }
    return 1;
  }
  Com_PrintError(CON_CHANNEL_PLUGINS, "Couldn't create a callback-thread. Max handles exceeded\n");
  return 0;
}

// The calling thread finds its own record by its thread id, whichever plugin the main thread is
// calling meanwhile.
extern "C" int Plugin_SetupThreadCallback(pluginCallbackFunc_t callback, void *a0, void *a1, void *a2, void *a3,
                                          void *a4, void *a5, void *a6, void *a7) {
  if (Sys_IsMainThread()) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin_SetupThreadCallback: Can not call this function from the main-thread!\n");
    return 0;
  }
  const threadid_t self = Sys_GetCurrentThreadId();
  for (loadedPlugin_t &slot : pluginFunctions.slots) {
    for (pluginCallbackThread_t &record : slot.callbackThreads) {
      // Only records in use are compared. A plain thread has no record and ends at the message
      // below.
      if (!record.threadMain || record.tid.load() != self) continue;
      if (!slot.loaded || !slot.enabled) {
        Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin_SetupThreadCallback: called from disabled or unknown plugin!\n");
        return 0;
      }
      void *args[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
      memcpy(record.callbackArgs, args, sizeof(args));
      // The callback is only stored here; it runs on the main thread after threadMain has
      // returned. A second call replaces the first, and a null callback cancels it.
      record.callback = callback;
      return 1;
    }
  }
  Com_PrintError(CON_CHANNEL_PLUGINS, "Couldn't find this thread\n");
  return 0;
}

// The callback is the plugin's own code, so it runs as its plugin (the exports it calls know it).
void Plugin_RunThreadCallbacks() {
  // Only a loaded plugin's records run: with none loaded the frame reads none of the slots.
  if (pluginFunctions.loadedCount <= 0) return;
  for (int id = 0; id < MAX_PLUGINS; ++id) {
    loadedPlugin_t &slot = pluginFunctions.slots[id];
    // Finished records of a disabled plugin are left as they are and are handled once it is
    // enabled again.
    if (!slot.loaded || !slot.enabled) continue;
    for (pluginCallbackThread_t &record : slot.callbackThreads) {
      // Skips free records and threads still running, so the main thread never waits here.
      if (!record.active || !record.done.load(std::memory_order_acquire)) continue;
      if (record.callback) {
        void **a = record.callbackArgs;
        PHandlerCurrentId current(id);
        // The record stays taken during the callback. A callback that starts another thread gets a
        // different record, and with all eight in use it is refused.
        record.callback(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
      }
      // Cleared only after the callback has read its arguments; the null threadMain is what makes
      // the record free for Plugin_CreateCallbackThread.
      record.callback = nullptr;
      record.threadMain = nullptr;
      record.active = 0;
      record.done.store(0);
      record.tid.store(0);
      memset(record.callbackArgs, 0, sizeof(record.callbackArgs));
      memset(record.threadArgs, 0, sizeof(record.threadArgs));
    }
  }
}

// Asks both kinds of thread. A callback thread that has finished but whose callback has not yet
// run is not counted as running. The id must be 0 to 15.
int PHandler_ThreadsRunning(int id) {
  const loadedPlugin_t &slot = pluginFunctions.slots[id];
  if (slot.runningThreads.load() > 0) return 1;
  for (const pluginCallbackThread_t &record : slot.callbackThreads)
    if (record.threadMain && !record.done.load()) return 1;
  return 0;
}

// ---- Other plugins -------------------------------------------------------------------------------

extern "C" int Plugin_ExportFunction(const char *name, pluginExportedFunc_t function) {
  const int id = PHandler_CallerID();
  loadedPlugin_t *slot = PHandler_CallerSlot();
  if (!slot) {
    Com_Printf(CON_CHANNEL_PLUGINS, "^1Plugin_ExportFunction: Error! Called from an unknown plugin!\n");
    return 0;
  }
  if (!slot->enabled) {
    Com_Printf(CON_CHANNEL_PLUGINS, "^3WARNING^7: Plugin_ExportFunction called from a disabled plugin!\n");
    return 0;
  }
  if (!name || !function) {
    Com_DPrintf(CON_CHANNEL_PLUGINS, "Plugin_ExportFunction: Error - NULL argument! Plugin ID: %d.\n", id);
    return 0;
  }
  for (int i = 0; i < slot->exportCount; ++i) {
    if (strncmp(slot->exports[i].name, name, PLUGIN_EXPORT_NAME_CHARS) == 0) {
      Com_Printf(CON_CHANNEL_PLUGINS, "^3WARNING^7: Plugin of ID %d tried to export function \"%s\" twice.\n", id, name);
      return 0;
    }
  }
  if (slot->exportCount >= PLUGIN_MAX_EXPORTS) {
    Com_Printf(CON_CHANNEL_PLUGINS, "^3WARNING^7: Plugin of ID %d exports %d functions already; \"%s\" is not exported.\n",
               id, PLUGIN_MAX_EXPORTS, name);
    return 0;
  }
  pluginExport_t &entry = slot->exports[slot->exportCount++];
  Ar_strncpyz(entry.name, name, sizeof(entry.name));
  entry.function = function;
  return 1;
}

// Finds the exporter by plugin name, then the function by its own name, and returns the bare
// pointer. Nothing records who imported it, so it is up to the importer to stop using it once the
// exporter is unloaded.
extern "C" pluginExportedFunc_t Plugin_ImportFunction(const char *pluginName, const char *name) {
  const int id = PHandler_CallerID();
  if (!PHandler_CallerSlot()) {
    Com_Printf(CON_CHANNEL_PLUGINS, "^1Plugin_ImportFunction: Error! Called from an unknown plugin!\n");
    return nullptr;
  }
  if (!pluginName || !name) return nullptr;
  for (int i = 0; i < MAX_PLUGINS; ++i) {
    const loadedPlugin_t &exporter = pluginFunctions.slots[i];
    // Only the first 20 characters of the plugin name are compared. Two plugins that differ from
    // the 21st on look the same here, and the one in the lower slot is taken.
    if (strncmp(exporter.name, pluginName, PLUGIN_IMPORT_NAME_COMPARE) != 0) continue;
    for (int e = 0; e < exporter.exportCount; ++e) {
      if (strncmp(exporter.exports[e].name, name, PLUGIN_EXPORT_NAME_CHARS) != 0) continue;
      Com_DPrintf(CON_CHANNEL_PLUGINS, "^2Notice:^7 Plugin #%d imported plugin's #%d function \"%s\"\n.", id, i, name);
      return exporter.exports[e].function;
    }
    // The search stops at the first plugin whose name matches, even if it does not export the
    // function.
    return nullptr;
  }
  return nullptr;
}

// Compares the whole 64-character name field, unlike the shorter comparison for imports. The name
// must not be null; both callers test it first.
static loadedPlugin_t *PHandler_FindLoaded(const char *name) {
  for (loadedPlugin_t &slot : pluginFunctions.slots)
    if (slot.loaded && strncmp(slot.name, name, PLUGIN_NAME_CHARS) == 0) return &slot;
  return nullptr;
}

extern "C" int Plugin_IsLoaded(const char *name) {
  if (!PHandler_CallerSlot()) {
    Com_Printf(CON_CHANNEL_PLUGINS, "^1Plugin_IsLoaded: Error! Called from an unknown plugin!\n");
    return 0;
  }
  loadedPlugin_t *slot = name ? PHandler_FindLoaded(name) : nullptr;
  // Answers with the enabled flag, so a plugin that is loaded but disabled gives 0, the same as
  // one that is absent.
  return slot ? slot->enabled : 0;
}

// Asks the named plugin afresh through its OnInfoRequest instead of keeping a stored version. The
// result points into storage shared by all callers, so a plugin that needs it beyond the next call
// has to copy it.
extern "C" pluginVersion_t *Plugin_GetVersion(const char *name) {
  if (!PHandler_CallerSlot()) {
    Com_Printf(CON_CHANNEL_PLUGINS, "^1Plugin_GetVersion: Error! Called from an unknown plugin!\n");
    return nullptr;
  }
  loadedPlugin_t *slot = name ? PHandler_FindLoaded(name) : nullptr;
  if (!slot || !slot->OnInfoRequest) return nullptr;
  // Cleared first, so fields this plugin leaves unset do not show the values of the one asked
  // before it.
  memset(&versionDescription, 0, sizeof(versionDescription));
  slot->OnInfoRequest(&versionDescription);
  return &versionDescription.pluginVersion;
}
