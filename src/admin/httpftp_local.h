// Helpers shared by the transfer files only (records, HTTP exchange, FTP dialogue).
#pragma once

#include <cstddef>

#include "admin/httpftp.h"
#include "core/sys_platform.h"

enum { CON_CHANNEL_HTTP = 34 };

// A setting's integer, or its default before FT_RegisterCvars ran.
int FT_SettingInt(const cvar_record_t *cvar, int fallback);
inline int FT_Now() { return static_cast<int>(Sys_Milliseconds()); }
// Marks the record failed (later polls fail at once) and gives -1.
inline int FT_Fail(FileTransferRequest *request) {
  request->failed = 1;
  return -1;
}
// 1 (and a message) once the connected transfer has gone http_stallTimeout without progress.
int FT_Stalled(FileTransferRequest *request);
// One step of the connect: resolves the name once (on a thread of its own unless it is a numeric
// address or localhost), starts a non-blocking connect, then asks whether it completed; all of
// it within http_connectTimeout.
// 1 connected, 0 still connecting, -1 failed (with a message).
int FT_ConnectStep(FileTransferRequest *request);
// The blocks of recvMsg and transferMsg (their capacity is maxSize + 1: the spare NUL byte).
void *FT_BufferAlloc(size_t size);
void *FT_BufferResize(void *block, size_t oldSize, size_t newSize);
void FT_BufferFree(void *block, size_t size);
// Lets go of a name look-up still running (its thread frees it when it ends).
void FT_AbandonLookup(FileTransferRequest *request);
