// Log files: the console log, the administrative-actions log, the enter/leave log and the game
// log, all queued into per-file ring buffers and written to disk by one writer thread.
// Any thread may print into a log or close them all (lock 17 serialises opening, queueing and
// closing).
#pragma once

#include "core/q_shared.h"

// Same type as the filesystem's file handle: 1..64 into the handle table, 0 = none.
typedef int FileHandle;

// Console log "arconsole.log": every printed message that is not captured (lock 17).
void Com_PrintLogfile(const char *msg);
// "adminactions.log": the in-game admin commands.
void Com_PrintAdministrativeLog(const char *msg);
// "enterleave.log": "<local time>: <message>" per client connect and enter-world.
void SV_EnterLeaveLog(const char *fmt, ...) ZARVO_PRINTF(1, 2);

// The game module's log, under a name of the module's choosing; 0 before the filesystem is up.
FileHandle Com_OpenGameLogfile(const char *name, char mode, arboolean unbuffered);
void Com_CloseGameLogfile();
void Com_WriteGameLogfile(const char *text, int length);

// mode 'a' appends, 'w' creates or truncates. The first open starts the writer thread.
FileHandle Com_OpenLogfile(const char *name, char mode);
// Queues all of text (the caller holds lock 17); waits, yielding, only while the file's ring
// buffer is full.
void Com_WriteLog(const char *text, int length, FileHandle handle);
// Waits for the writer to be idle, then flushes everything queued and closes the file.
void Com_CloseLogFile(FileHandle *handle);
// quit and the fatal error path: stops logging, flushes and closes every log, ends the writer.
// Nothing queued before the call is lost.
void Com_CloseLogFiles();
