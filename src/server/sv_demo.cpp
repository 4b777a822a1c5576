// Server-side demos: the gamestate, every message a client is sent and a small record of its
// position after each user command, in one file per client and recording below the home path.
// The file is written owner-only into a temporary that replaces the demo when the recording
// stops. Main thread only.
#include "server/sv_demo.h"

#include <cstdlib>
#include <cstring>

#include "admin/admin.h"
#include "core/cmd.h"
#include "core/com_config.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_platform.h"
#include "game/game.h"
#include "net/huffman.h"
#include "plugins/plugins.h"
#include "server/server_local.h"
#include "server/sv_gamestate.h"
#include "server/sv_handles.h"

namespace {

// Turns one client's outgoing traffic into tagged records, gathered in a 128 KiB buffer and passed
// to the file when the next record no longer fits. SV_RecordClient opens the file and writes the
// header and gamestate, the message and archive writers add records while DemoWritable holds, and
// SV_StopRecord appends the end record and puts the demo in place. The file state sits in raw
// storage of the client record and is reached through DemoFile. A failed write closes the file and
// zeroes that state, so later writes do nothing, while demorecording stays set until
// SV_StopRecord.
constexpr int DEMO_BUFFER_BYTES = 0x20000;
constexpr int DEMO_PATH_CHARS = 256;
constexpr int DEMO_MAX_NUMBER = 9999;
constexpr int DEMO_COMMAND_CHARS = 1024;
constexpr byte DEMO_HEADER_MARKER = 2;
// The end record written by SV_StopRecord starts with this same 0; its sequence and length of -1
// tell it apart.
constexpr byte DEMO_RECORD_MESSAGE = 0;
constexpr byte DEMO_RECORD_ARCHIVE = 1;
constexpr byte SVC_END_OF_MESSAGE = 7;

struct demoFile_t {
  FileHandle file;  // the temporary being written; 0 = none
  char path[DEMO_PATH_CHARS];
  byte *buffer;
  int waiting;  // bytes in the buffer
};
static_assert(sizeof(demoFile_t) <= CLIENT_DEMO_FILE_BYTES, "the demo file lives in the client record");

demoFile_t *DemoFile(client_s *cl) { return reinterpret_cast<demoFile_t *>(cl->demofile); }

byte gamestateBuffer[DEMO_BUFFER_BYTES];
// Room for 11 bits per input byte, as coding can lengthen data: (11 * 131072 + 7) / 8 = 180224
// bytes after the plain prefix.
byte compressed[HUFF_UNCODED_PREFIX_BYTES + (11 * DEMO_BUFFER_BYTES + 7) / 8];

// Returns the bytes written, or 0 on failure with waiting left as it was. An empty buffer gives 0
// too, so callers test waiting first.
int FS_DemoFlush(demoFile_t *df) {
  int written = 0;
  bool retried = false;
  while (written < df->waiting) {
    const int n = FS_Write(df->buffer + written, df->waiting - written, df->file);
    if (n < 0) {
      Com_Printf(CON_CHANNEL_FILES, "FS_DemoFlush: -1 bytes written\n");
      return 0;
    }
    if (n == 0) {
      if (retried) {
        Com_Printf(CON_CHANNEL_FILES, "FS_DemoFlush: 0 bytes written\n");
        return 0;
      }
      // One write of 0 bytes is forgiven per flush; the second ends it, so a stuck file cannot
      // hold the loop forever.
      retried = true;
      continue;
    }
    written += n;
  }
  df->waiting = 0;
  return written;
}

arboolean FS_FCloseDemoFile(demoFile_t *df) {
  arboolean ok = qfalse;
  if (df->file) {
    const bool flushed = df->waiting == 0 || FS_DemoFlush(df) > 0;
    // The commit comes first in the condition so that it runs even after a failed flush, which
    // then only shows in the result.
    ok = Com_CommitFileReplace(df->file, df->path, COM_FILE_HOMEROOT) && flushed ? qtrue : qfalse;
  }
  free(df->buffer);
  // With file and buffer zeroed, a second close finds nothing to commit or free, and DemoWritable
  // turns false.
  std::memset(df, 0, sizeof(*df));
  return ok;
}

// Returns n once the data is buffered or written. With 131000 bytes waiting, 100 more would make
// 131100, over 131072, so the buffer is flushed first and the data lands at its start.
int FS_DemoWrite(const void *data, int n, demoFile_t *df) {
  if (!df || !df->file || n < 0) return 0;
  if (df->buffer && n <= DEMO_BUFFER_BYTES) {
    if (df->waiting + n > DEMO_BUFFER_BYTES) FS_DemoFlush(df);
    if (df->waiting + n <= DEMO_BUFFER_BYTES) {
      std::memcpy(df->buffer + df->waiting, data, static_cast<size_t>(n));
      df->waiting += n;
      return n;
    }
  } else {
    // Without a buffer, or larger than it: straight to the file after what waits.
    if (df->waiting > 0) FS_DemoFlush(df);
    if (df->waiting == 0 && FS_Write(data, n, df->file) == n) return n;
  }
  // Reached when a flush made no room or a direct write fell short.
  Com_Printf(CON_CHANNEL_FILES, "Demo file write error. Closing file %s\n", df->path);
  FS_FCloseDemoFile(df);
  return 0;
}

arboolean FS_FOpenDemoFileWrite(const char *path, demoFile_t *df) {
  std::memset(df, 0, sizeof(*df));
  FS_SV_AnnounceHomeWrite("FS_SV_FOpenDemoFileWrite: %s\n", path);
  df->file = Com_BeginFileReplace(path, COM_FILE_HOMEROOT);
  if (!df->file) return qfalse;
  Ar_strncpyz(df->path, path, sizeof(df->path));
  // A failed allocation does not stop the recording: FS_DemoWrite then writes straight to the
  // file.
  df->buffer = static_cast<byte *>(malloc(DEMO_BUFFER_BYTES));
  return qtrue;
}

void WriteByte(demoFile_t *df, byte b) { FS_DemoWrite(&b, 1, df); }
// The four bytes go out as they lie in memory, so the file has the byte order of the machine.
void WriteInt(demoFile_t *df, int32_t v) { FS_DemoWrite(&v, 4, df); }
void WriteFloat(demoFile_t *df, float v) { FS_DemoWrite(&v, 4, df); }

// Nine bytes precede the data: the kind, the sequence and the length. The sequence is the one the
// channel holds at the time of the call.
void WriteMessageRecord(client_s *cl, const byte *data, int length) {
  demoFile_t *df = DemoFile(cl);
  WriteByte(df, DEMO_RECORD_MESSAGE);
  WriteInt(df, cl->netchan.outgoingSequence);
  WriteInt(df, length);
  FS_DemoWrite(data, length, df);
}

// Builds the gamestate as a message and codes it like a sent one, so that both kinds of message
// record share one format. The order of the fields is part of that format.
void WriteGamestateRecord(client_s *cl) {
  msg_t msg;
  MSG_Init(&msg, gamestateBuffer, sizeof(gamestateBuffer));
  MSG_WriteLong(&msg, cl->clientCommandSequence);
  SV_WriteGameState(&msg, cl);
  MSG_WriteLong(&msg, svs.configDataSequence);
  MSG_WriteLong(&msg, SV_ClientNum(cl));
  MSG_WriteLong(&msg, sv.checksumFeed);
  MSG_WriteByte(&msg, SVC_END_OF_MESSAGE);
  // A gamestate that did not fit is left out whole rather than written cut short.
  if (msg.overflowed) return;
  std::memcpy(compressed, msg.data, HUFF_UNCODED_PREFIX_BYTES);
  const int length = HUFF_UNCODED_PREFIX_BYTES +
                     MSG_WriteCompressed(&msg, HUFF_UNCODED_PREFIX_BYTES, compressed + HUFF_UNCODED_PREFIX_BYTES);
  WriteMessageRecord(cl, compressed, length);
}

// Whether the game path can be opened for reading below the home path; a recording still being
// written exists as its temporary.
bool FS_DemoFileExists(const char *path) {
  return FS_SV_HomeFileExists(path) || FS_SV_HomeFileExists(va("%s.tmp", path));
}

// The file test matters after a write error, when demorecording is still set but the file is
// already closed.
bool DemoWritable(client_s *cl) { return cl->demorecording && !cl->demowaiting && DemoFile(cl)->file; }

void DefaultName(client_s *cl, char *out, int size) {
  char id[32];
  SV_SApiSteamIDTo64String(cl->playerId, id, sizeof(id));
  Com_sprintf(out, size, "demo_%s_", id);
}

}  // namespace

arboolean SV_IsSafeDemoName(const char *name) {
  if (!name || !name[0] || strstr(name, "..") || strchr(name, '/') || strchr(name, '\\') || strchr(name, ':')) {
    return qfalse;
  }
  return qtrue;
}

// Number 42 with base "demo" gives "demo0042". Outside 0 to 9999 the base is ignored and a fixed
// name is returned.
void SV_DemoFilename(int number, const char *base, char *out, int size) {
  if (number < 0 || number > DEMO_MAX_NUMBER) {
    Ar_strncpyz(out, "demo9999.tga", size);
    return;
  }
  Com_sprintf(out, size, "%s%i%i%i%i", base, number / 1000, number / 100 % 10, number / 10 % 10, number % 10);
}

void SV_RecordClient(client_s *cl, const char *name) {
  if (cl->demorecording) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Already recording.\n");
    return;
  }
  if (cl->state != CS_ACTIVE) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Client must be in a level to record.\n");
    return;
  }
  const char *base = name && name[0] ? name : "demo";
  char file[MAX_DEMO_NAME_CHARS];
  char path[MAX_DEMO_NAME_CHARS];
  // Takes the lowest free number. With all 10000 in use, path is left at number 9999 and the
  // recording replaces that demo.
  for (int n = 0; n <= DEMO_MAX_NUMBER; ++n) {
    SV_DemoFilename(n, base, file, sizeof(file));
    Com_sprintf(path, sizeof(path), "demos/%s.dm_%d", file, 1);
    if (!FS_DemoFileExists(path)) break;
  }
  Com_Printf(CON_CHANNEL_DONT_FILTER, "recording to %s.\n", path);
  demoFile_t *df = DemoFile(cl);
  if (!FS_FOpenDemoFileWrite(path, df)) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "ERROR: couldn't open.\n");
    return;
  }
  cl->demorecording = 1;
  // A copy for SV_StopRecord, because closing the file clears the path held in demoFile_t.
  Ar_strncpyz(cl->demoName, path, sizeof(cl->demoName));
  // Holds back messages and archive records while set. The header and gamestate below still get
  // through, as they do not ask DemoWritable.
  cl->demowaiting = 1;
  cl->demoFrameCount = 0;
  cl->demoMaxDeltaFrames = 1;
  cl->demoDeltaFrameCount = 0;
  WriteByte(df, DEMO_HEADER_MARKER);
  // The small addition keeps a version stored just below a whole number from being cut to the one
  // before: 5.999995 becomes 6, not 5.
  WriteInt(df, static_cast<int32_t>(Sys_GetCommonVersion() + 0.00001f));
  WriteInt(df, -1);
  WriteInt(df, 0);
  WriteInt(df, 0);
  WriteGamestateRecord(cl);
}

void SV_StopRecord(client_s *cl) {
  if (!cl->demorecording) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Not recording a demo.\n");
    return;
  }
  demoFile_t *df = DemoFile(cl);
  WriteByte(df, 0);
  WriteInt(df, -1);
  WriteInt(df, -1);
  // Closed before the event and the program below, so that both are told of a demo already moved
  // to its final name.
  FS_FCloseDemoFile(df);
  cl->demorecording = 0;
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Stopped demo for: %s\n", cl->name);
  PHandler_Event(PLUGINS_ONDEMOARRIVED, cl, cl->demoName);
  const char *program = SV_CvarString(sv_demoCompletedCmd);
  if (program && program[0]) SV_StartCompletedProgram(program, cl->demoName);
}

arboolean SV_CompletedProgramLine(const char *program, const char *path, char *line, int size) {
  if (strstr(program, "..")) {
    Com_PrintWarning(CON_CHANNEL_SERVER, "Commandlines containing \"..\" are not allowed\n");
    return qfalse;
  }
  // A double quote would end the quoted argument and hand the program further arguments.
  if (strchr(path, '"')) {
    Com_PrintWarning(CON_CHANNEL_SERVER, "A file name containing a double quote is not passed to a program\n");
    return qfalse;
  }
  const char *home = Cvar_VariableString("fs_homepath");
  Com_sprintf(line, size, "\"%s/apps/%s\" \"%s/%s\"", home, program, home, path);
  return qtrue;
}

void SV_StartCompletedProgram(const char *program, const char *path) {
  char line[DEMO_COMMAND_CHARS];
  // Built before the secure mode test, so a refused program or path is warned about in secure mode
  // too.
  if (!SV_CompletedProgramLine(program, path, line, sizeof(line))) return;
  if (com_securemode && com_securemode->current.enabled) return;
  Sys_DoStartProcess(line);
}

void SV_DemoSystemShutdown() {
  const int slots = SV_ClientSlotCount();
  for (int i = 0; i < slots; ++i) {
    // Stopping each recording writes its end record and moves the temporary into place.
    if (svs.clients[i].demorecording) SV_StopRecord(&svs.clients[i]);
  }
}

void SV_WriteDemoMessageForClient(const byte *data, int length, client_s *cl) {
  if (!DemoWritable(cl)) return;
  WriteMessageRecord(cl, data, length);
}

bool SV_DemoRecordsMessages(client_s *cl) { return DemoWritable(cl); }

// Writes 53 bytes: the kind, a frame number, the origin, five zero fields of four bytes, the
// command time and the view angles. A reader depends on this fixed size, so the zeros must stay.
void SV_WriteDemoArchive(client_s *cl) {
  if (!DemoWritable(cl) || !cl->gentity) return;
  const playerState_s *ps = static_cast<const playerState_s *>(G_GetPlayerState(SV_ClientNum(cl)));
  demoFile_t *df = DemoFile(cl);
  WriteByte(df, DEMO_RECORD_ARCHIVE);
  // The number wraps within 0 to 255: the record after 255 carries 0 again, while demoFrameCount
  // itself keeps counting.
  WriteInt(df, cl->demoFrameCount % 256);
  for (int i = 0; i < 3; ++i) WriteFloat(df, ps->origin[i]);
  for (int i = 0; i < 3; ++i) WriteFloat(df, 0.0f);
  WriteInt(df, 0);
  WriteInt(df, 0);
  WriteInt(df, ps->commandTime);
  for (int i = 0; i < 3; ++i) WriteFloat(df, ps->viewangles[i]);
  ++cl->demoFrameCount;
}

void SV_Record_f() {
  const int argc = Cmd_Argc();
  if (argc < 2 || argc > 3) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "record <client> <demoname>\n");
    return;
  }
  char name[MAX_DEMO_NAME_CHARS];
  if (!Ar_stricmp(Cmd_Argv(1), "all")) {
    const int slots = SV_ClientSlotCount();
    for (int i = 0; i < slots; ++i) {
      client_s *cl = &svs.clients[i];
      // Passing over these clients spares the console a refusal from SV_RecordClient for each one.
      // A name given along with "all" is not used.
      if (cl->state != CS_ACTIVE || cl->demorecording) continue;
      DefaultName(cl, name, sizeof(name));
      SV_RecordClient(cl, name);
    }
    return;
  }
  // Checked here because SV_RecordClient puts the name into the path as it is.
  if (argc == 3 && !SV_IsSafeDemoName(Cmd_Argv(2))) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Error: a demo name may not hold \"..\", a folder or a drive\n");
    return;
  }
  client_s *cl = SV_GetPlayerByHandleInternal(Cmd_Argv(1)).cl;
  if (!cl) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Error: This player is not online and can not be recorded\n");
    return;
  }
  if (argc == 3) {
    Ar_strncpyz(name, Cmd_Argv(2), sizeof(name));
  } else {
    DefaultName(cl, name, sizeof(name));
  }
  SV_RecordClient(cl, name);
}

void SV_StopRecord_f() {
  if (Cmd_Argc() != 2) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "stoprecord <client>\n");
    return;
  }
  if (!Ar_stricmp(Cmd_Argv(1), "all")) {
    const int slots = SV_ClientSlotCount();
    for (int i = 0; i < slots; ++i) {
      if (svs.clients[i].demorecording) SV_StopRecord(&svs.clients[i]);
    }
    return;
  }
  client_s *cl = SV_GetPlayerByHandleInternal(Cmd_Argv(1)).cl;
  if (!cl) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Error: This player is not online and can not be recorded\n");
    return;
  }
  SV_StopRecord(cl);
}
