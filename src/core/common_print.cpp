// Printing: the routing of every message (permanent redirects, the capture buffer of a remote
// command, the console and the log file), the formatting front ends and the script channel table.
// The console front end (Sys_Print) and the log writer (Com_PrintLogfile) live in their own files.
#include <cstring>

#include "core/arshared.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/logfile.h"
#include "core/sys_thread.h"

namespace {

constexpr int MAX_REDIRECTDESTINATIONS = 4;

rd_destination_t rd_destinations[MAX_REDIRECTDESTINATIONS];
char *rd_buffer;
int rd_buffersize;
rd_flush_t rd_flush;
// Set while a redirect or flush function runs, so that what it prints reaches only the console
// and the log instead of being redirected again.
int rd_lock;
// Written under the redirect section just before the redirects run.
conChannel_t rd_channel;

// Holds the re-entrance flag for one call of a redirect or flush function; a function that throws
// (an error raised while sending a reply) must not leave every later message unredirected.
struct RedirectCallScope {
  RedirectCallScope() { rd_lock = 1; }
  ~RedirectCallScope() { rd_lock = 0; }
  RedirectCallScope(const RedirectCallScope &) = delete;
  RedirectCallScope &operator=(const RedirectCallScope &) = delete;
};

// 256 channels of 33 bytes: a 32-byte name field (31 characters) and a script permission byte.
constexpr int MAX_PRINT_CHANNELS = 256;
constexpr int PRINT_CHANNEL_NAME_SIZE = 32;
struct printChannel_t {
  char name[PRINT_CHANNEL_NAME_SIZE];
  unsigned char allowScript;
};
static_assert(sizeof(printChannel_t) == 33, "channel entries are 33 bytes");
printChannel_t pcGlob[MAX_PRINT_CHANNELS];

}  // namespace

conChannel_t Com_RedirectChannel() { return rd_channel; }

int Com_IsDeveloper() { return com_developer ? com_developer->current.integer : 0; }

void Com_PrintMessage(conChannel_t channel, const char *msg, int type) {
  if (channel == CON_CHANNEL_LOGFILEONLY) {
    Com_PrintLogfile(msg);
    return;
  }
  if (type != MSG_NORDR) {
    CriticalSectionLock lock(CRITSECT_RD_BUFFER);
    // The flag is only set by the thread that holds the section, so seeing it set here means a
    // redirect or flush function of this thread printed: that text goes to the console and log.
    if (!rd_lock) {
      int len = static_cast<int>(strlen(msg));
      rd_channel = channel;
      {
        RedirectCallScope scope;
        for (int i = 0; i < MAX_REDIRECTDESTINATIONS && rd_destinations[i]; ++i) rd_destinations[i](msg, len);
      }

      if (rd_buffer && rd_flush) {
        int used = static_cast<int>(strlen(rd_buffer));
        if (rd_buffersize - 1 < len + used) {
          {
            RedirectCallScope scope;
            rd_flush(rd_buffer, qfalse);
          }
          rd_buffer[0] = '\0';
          used = 0;
        }
        // Appended by length, cut to fit: a bounded copy would also fill the rest of the buffer
        // with zeros on every message.
        const int copied = len < rd_buffersize - 1 - used ? len : rd_buffersize - 1 - used;
        memcpy(rd_buffer + used, msg, static_cast<size_t>(copied));
        rd_buffer[used + copied] = '\0';
        // A remote command's reply stays off the console and the log unless asked for.
        if (!com_logrcon || !com_logrcon->current.enabled) return;
      }
    }
  }
  Sys_Print(msg);
  Com_PrintLogfile(msg);
}

namespace {

void Com_VPrintWithPrefix(conChannel_t channel, int type, const char *prefix, const char *fmt, va_list ap) {
  char msg[MAXPRINTMSG];
  size_t prefixLen = strlen(prefix);
  memcpy(msg, prefix, prefixLen + 1);
  Ar_vsnprintf(msg + prefixLen, sizeof(msg) - prefixLen, fmt, ap);
  Com_PrintMessage(channel, msg, type);
}

}  // namespace

#define COM_PRINT_BODY(channel, type, prefix) \
  va_list ap;                                 \
  va_start(ap, fmt);                          \
  Com_VPrintWithPrefix(channel, type, prefix, fmt, ap); \
  va_end(ap)

void Com_Printf(conChannel_t channel, const char *fmt, ...) { COM_PRINT_BODY(channel, MSG_DEFAULT, ""); }

void Com_PrintNoRedirect(conChannel_t channel, const char *fmt, ...) { COM_PRINT_BODY(channel, MSG_NORDR, ""); }

void Com_PrintWarning(conChannel_t channel, const char *fmt, ...) {
  COM_PRINT_BODY(channel, MSG_WARNING, "^3Warning: ");
}

void Com_PrintWarningNoRedirect(conChannel_t channel, const char *fmt, ...) {
  COM_PRINT_BODY(channel, MSG_NORDR, "^3Warning: ");
}

void Com_DPrintWarning(conChannel_t channel, const char *fmt, ...) {
  if (!Com_IsDeveloper()) return;
  COM_PRINT_BODY(channel, MSG_WARNING, "^3Warning: ");
}

void Com_PrintError(conChannel_t channel, const char *fmt, ...) { COM_PRINT_BODY(channel, MSG_ERROR, "^1Error: "); }

void Com_DPrintf(conChannel_t channel, const char *fmt, ...) {
  if (!Com_IsDeveloper()) return;
  COM_PRINT_BODY(channel, MSG_DEFAULT, "^2");
}

void Com_DPrintNoRedirect(conChannel_t channel, const char *fmt, ...) {
  if (!Com_IsDeveloper()) return;
  COM_PRINT_BODY(channel, MSG_NORDR, "^2");
}

void Com_PrintScriptRuntimeWarning(const char *fmt, ...) {
  char text[MAXPRINTMSG];
  char msg[MAXPRINTMSG];
  va_list ap;
  va_start(ap, fmt);
  Ar_vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  // Cut to fit with its line end kept, as one formatted print would cut it.
  static const char prefix[] = "^6Script Runtime Warning: ";
  constexpr size_t prefixLen = sizeof(prefix) - 1;
  size_t len = strlen(text);
  if (len > sizeof(msg) - prefixLen - 2) len = sizeof(msg) - prefixLen - 2;
  memcpy(msg, prefix, prefixLen);
  memcpy(msg + prefixLen, text, len);
  msg[prefixLen + len] = '\n';
  msg[prefixLen + len + 1] = '\0';
  Com_PrintMessage(CON_CHANNEL_SCRIPT_WARNING, msg, MSG_WARNING);
}

int Com_AddRedirect(rd_destination_t func) {
  bool twice = false;
  {
    CriticalSectionLock lock(CRITSECT_RD_BUFFER);
    for (int i = 0; i < MAX_REDIRECTDESTINATIONS; ++i) {
      if (rd_destinations[i] == func) twice = true;
    }
    if (!twice) {
      for (int i = 0; i < MAX_REDIRECTDESTINATIONS; ++i) {
        if (!rd_destinations[i]) {
          rd_destinations[i] = func;
          return i;
        }
      }
    }
  }
  // Raised outside the section: the fatal road prints, and other threads must still get through.
  if (twice) Com_Error(ERR_FATAL, "Com_AddRedirect: Attempt to add an already defined redirect function twice.");
  Com_Error(ERR_FATAL,
            "Com_AddRedirect: Out of redirect handles. Increase MAX_REDIRECTDESTINATIONS to add more redirect "
            "destinations");
}

void Com_BeginRedirect(char *buffer, int buffersize, rd_flush_t flush) {
  if (!buffer || !buffersize || !flush) return;
  CriticalSectionLock lock(CRITSECT_RD_BUFFER);
  rd_buffer = buffer;
  rd_buffersize = buffersize;
  rd_flush = flush;
  *rd_buffer = '\0';
}

void Com_EndRedirect() {
  CriticalSectionLock lock(CRITSECT_RD_BUFFER);
  // Forgotten before the last flush: the buffer is the caller's, and a flush that throws must not
  // leave later messages writing into it.
  char *buffer = rd_buffer;
  rd_flush_t flush = rd_flush;
  rd_buffer = nullptr;
  rd_buffersize = 0;
  rd_flush = nullptr;
  if (flush) {
    RedirectCallScope scope;
    flush(buffer, qtrue);
  }
}

void Com_StopRedirect() {
  CriticalSectionLock lock(CRITSECT_RD_BUFFER);
  rd_flush = nullptr;
}

int Con_OpenChannel(const char *name, arboolean allowScript) {
  for (int i = 0; i < MAX_PRINT_CHANNELS; ++i) {
    if (!pcGlob[i].name[0]) {
      Ar_strncpyz(pcGlob[i].name, name, PRINT_CHANNEL_NAME_SIZE);
      pcGlob[i].allowScript = allowScript ? 1 : 0;
      return 1;
    }
    if (!Ar_stricmpn(pcGlob[i].name, name, PRINT_CHANNEL_NAME_SIZE)) return 1;
  }
  return 0;
}

int Con_GetChannel(const char *name, int *channel) {
  for (int i = 0; i < MAX_PRINT_CHANNELS; ++i) {
    if (pcGlob[i].name[0] && !Ar_stricmp(pcGlob[i].name, name)) {
      *channel = i;
      return 1;
    }
  }
  return 0;
}

arboolean Con_IsChannelOpen(int channel) {
  if (channel < 0 || channel >= MAX_PRINT_CHANNELS) return qfalse;
  return pcGlob[channel].name[0] != '\0';
}

arboolean Con_ScriptHasPermission(int channel) {
  if (channel < 0 || channel >= MAX_PRINT_CHANNELS) return qfalse;
  return pcGlob[channel].allowScript != 0;
}
