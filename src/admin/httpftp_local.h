// Helpers shared by the transfer files only (records, HTTP exchange, FTP dialogue).
#pragma once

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
// One step of the connect (the name look-up blocks the calling thread): resolves once, starts a
// non-blocking connect, then asks whether it completed within http_connectTimeout.
// 1 connected, 0 still connecting, -1 failed (with a message).
int FT_ConnectStep(FileTransferRequest *request);
