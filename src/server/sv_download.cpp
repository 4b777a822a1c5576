// Downloads served by the server itself: the client names a file the map still needs, the server
// answers with its size and checksum record, and streams each byte range the client selects in
// blocks over the reliable transport, as fast as sv_maxDownloadRate and the transport's window
// allow. With sv_wwwDownload on, a client that takes redirects is sent to sv_wwwBaseURL instead,
// until a web download of its connection fails. Main thread only.
#include "server/sv_download.h"

#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "net/net_reliabletransport.h"
#include "server/server_local.h"
#include "server/sv_connect.h"
#include "server/sv_gamestate.h"

namespace {

constexpr int MIN_SEND_WINDOW = 10000;
constexpr int MIN_RATE_CAP = 300;
constexpr int MIN_BLOCK_BYTES = 1200;
constexpr int MAX_BLOCK_BYTES = 65535;
constexpr int BLOCK_HEADER_BYTES = 4 + 4 + 1 + 4 + 2;  // length, type, sub, offset, size
constexpr int REFUSAL_CHARS = 1024;
constexpr char KEY_ARGUMENT_SEPARATOR = '\x15';

byte blockBuffer[BLOCK_HEADER_BYTES + MAX_BLOCK_BYTES];
byte readBuffer[MAX_BLOCK_BYTES];
byte beginBuffer[4 + 4 + 1 + 4 + 4 + sizeof(fileChecksumInfo_t)];
byte redirectBuffer[4 + 4 + 1 + MAX_DOWNLOAD_URL_CHARS + 4 + 4];

// A reliable download message: the length placeholder, the type and the sub-command.
void BeginMessage(msg_t *msg, byte *buffer, int size, int sub) {
  MSG_Init(msg, buffer, size);
  MSG_WriteLong(msg, 0);
  MSG_WriteLong(msg, RELIABLE_MSG_DOWNLOAD);
  MSG_WriteByte(msg, sub);
}

void SendMessage(client_s *cl, msg_t *msg) {
  if (msg->overflowed || !cl->reliableTransport) return;
  SV_SendReliableServerCommand(cl, msg);
}

void SendRefusal(client_s *cl, const char *key) {
  static byte buffer[4 + 4 + 1 + REFUSAL_CHARS];
  char text[REFUSAL_CHARS];
  Com_sprintf(text, sizeof(text), "%s%c%s", key, KEY_ARGUMENT_SEPARATOR, cl->downloadName);
  msg_t msg;
  BeginMessage(&msg, buffer, sizeof(buffer), DL_SERVER_REFUSAL);
  MSG_WriteString(&msg, text);
  SendMessage(cl, &msg);
  cl->downloading = 0;
  SV_CloseDownload(cl);
}

void SendBlock(client_s *cl, int offset, const byte *data, int size) {
  msg_t msg;
  BeginMessage(&msg, blockBuffer, sizeof(blockBuffer), DL_SERVER_BLOCK);
  MSG_WriteLong(&msg, offset);
  MSG_WriteShort(&msg, size);
  if (size > 0) MSG_WriteData(&msg, data, size);
  SendMessage(cl, &msg);
  Com_DPrintf(CON_CHANNEL_SERVER, "clientDownload: %d : writing position %d with %d bytes of %d bytes\n",
              SV_ClientNum(cl), offset, size, cl->downloadSize);
  cl->downloadLastBlockTime = svs.time;
}

bool EndsWith(const char *text, const char *suffix) {
  const size_t n = strlen(text);
  const size_t m = strlen(suffix);
  return n >= m && !Ar_stricmp(text + n - m, suffix);
}

// The file-begins message: the size and the file's checksum record.
void SendBegin(client_s *cl) {
  int crc = 0;
  FS_CalculateChecksumForFile(cl->downloadName, &crc);
  msg_t msg;
  BeginMessage(&msg, beginBuffer, sizeof(beginBuffer), DL_SERVER_BEGIN);
  MSG_WriteLong(&msg, cl->downloadSize);
  SV_WriteChecksumInfo(&msg, cl->downloadName);
  SendMessage(cl, &msg);
}

// The start of a download: the file is opened and announced (with a web redirect when the server
// offers them, the client takes them and none failed on this connection), or the request refused.
void OpenDownload(client_s *cl) {
  const int slot = SV_ClientNum(cl);
  if (!SV_IsServableDownload(cl->downloadName)) {
    SV_DropClient(cl, "illegal download request");
    return;
  }
  if (!SV_CvarBool(sv_allowDownload)) {
    Com_Printf(CON_CHANNEL_SERVER, "clientDownload: %d : \"%s\" download disabled", slot, cl->downloadName);
    SendRefusal(cl, SV_CvarBool(sv_pure) ? "EXE_AUTODL_SERVERDISABLED_PURE" : "EXE_AUTODL_SERVERDISABLED");
    return;
  }
  cl->downloadSize = FS_SV_FOpenFileRead(cl->downloadName, &cl->downloadFile);
  if (cl->downloadSize <= 0) {
    Com_Printf(CON_CHANNEL_SERVER, "clientDownload: %d : \"%s\" file not found on server\n", slot, cl->downloadName);
    SendRefusal(cl, "EXE_AUTODL_FILENOTONSERVER");
    return;
  }
  Com_Printf(CON_CHANNEL_SERVER, "clientDownload: %d : begining \"%s\"\n", slot, cl->downloadName);
  if (SV_CvarBool(sv_wwwDownload) && cl->wwwDownloadAllowed && !cl->wwwFailed) {
    SendBegin(cl);
    msg_t msg;
    BeginMessage(&msg, redirectBuffer, sizeof(redirectBuffer), DL_SERVER_REDIRECT);
    SV_WWWRedirect(cl, &msg);
    SendMessage(cl, &msg);
    cl->wwwStarted = 1;
    return;
  }
  cl->downloadPosition = 0;
  cl->downloadBlockBookkeeping[0] = 0;
  cl->downloadBlockBookkeeping[1] = 0;
  cl->downloadBlockBookkeeping[2] = 0;
  cl->downloadRangeStart = 0;
  cl->downloadRangeLength = 0;
  cl->downloadRangeDone = 1;
  // A failed web download keeps this connection on direct blocks for every later file.
  cl->wwwRedirected = 0;
  SendBegin(cl);
}

// The size of this frame's block, or 0 when the transport or the rate says wait.
int BlockSize(const client_s *cl) {
  int fps = SV_CvarInt(sv_fps);
  if (fps < 1) fps = 1;
  const int per = SV_CvarInt(sv_maxDownloadRate) * 1024 / fps;
  int window = ReliableMessageGetDataSendWindowSize(cl->reliableTransport);
  if (window < MIN_SEND_WINDOW) window = MIN_SEND_WINDOW;
  if (2 * window < ReliableMessageGetSendBufferSize(cl->reliableTransport)) return 0;
  const int cap = 2 * window / fps;
  if (per >= cap && cap < MIN_RATE_CAP) return 0;
  int size = per < cap ? per : cap;
  if (size < MIN_BLOCK_BYTES) size = MIN_BLOCK_BYTES;
  if (size > MAX_BLOCK_BYTES) size = MAX_BLOCK_BYTES;
  return size;
}

void SV_BeginDownloadX_f(client_s *cl, msg_t *msg) {
  SV_CloseDownload(cl);
  char name[MAX_DOWNLOAD_NAME_CHARS];
  MSG_ReadString(msg, name, sizeof(name));
  if (!msg->overflowed && name[0] && SV_FileStillActive(name)) {
    Ar_strncpyz(cl->downloadName, name, sizeof(cl->downloadName));
    cl->downloading = 1;
    return;
  }
  cl->downloadName[0] = 0;
  SV_SendClientGameState(cl);
}

void SV_DoneDownload_f(client_s *cl) {
  Com_DPrintf(CON_CHANNEL_SERVER, "clientDownload: %s Done\n", cl->downloadName);
  SV_CloseDownload(cl);
  cl->downloading = 0;
  SV_SendClientGameState(cl);
}

void SV_StopDownload_f(client_s *cl) {
  if (cl->downloadName[0]) {
    Com_DPrintf(CON_CHANNEL_SERVER, "clientDownload: %d : file \"%s\" aborted\n", SV_ClientNum(cl), cl->downloadName);
  }
  SV_CloseDownload(cl);
  cl->downloading = 0;
}

void SV_SelectDownloadBlocksX_f(client_s *cl, msg_t *msg) {
  if (!cl->downloadFile) {
    Com_DPrintf(CON_CHANNEL_SERVER,
                "SV_SelectDownloadBlocksX_f a serverdownload is no longer in progress - ignoring this command\n");
    return;
  }
  int start = MSG_ReadLong(msg);
  int length = MSG_ReadLong(msg);
  if (msg->overflowed) return;
  // Out-of-range requests are clipped to the file, negative ones included.
  if (start < 0) start = 0;
  if (start > cl->downloadSize) start = cl->downloadSize;
  if (length > cl->downloadSize - start) length = cl->downloadSize - start;
  cl->downloadRangeStart = start;
  cl->downloadRangeLength = length;
  cl->downloadRangeDone = 0;
  FS_Seek(cl->downloadFile, start, FS_SEEK_SET);
  cl->downloadPosition = start;
  Com_DPrintf(CON_CHANNEL_SERVER, "DL Get blocks: %d len %d\n", start, length);
}

// A report of a web download is expected only while a redirect is under way.
bool ExpectedWwwMessage(client_s *cl) {
  if (cl->wwwRedirected && cl->wwwStarted) return true;
  Com_PrintWarning(CON_CHANNEL_SERVER, "SV_WWWDownload: unexpected wwwdl for client '%s'\n", cl->name);
  return false;
}

void WwwDone(client_s *cl) {
  cl->downloading = 0;
  SV_CloseDownload(cl);
  cl->wwwRedirected = 0;
  cl->wwwStarted = 0;
}

void SV_WWWDownload_f(client_s *cl, int sub) {
  if (sub == DL_CLIENT_WWW_DISCONNECT) {
    ExpectedWwwMessage(cl);
    SV_DropClient(cl, "Client dropped to download files");
    return;
  }
  if (!ExpectedWwwMessage(cl)) {
    SV_DropClient(cl, "Unexpected www download message.");
    return;
  }
  if (sub == DL_CLIENT_WWW_FAILED) {
    Com_PrintWarning(CON_CHANNEL_SERVER,
                     "Client '%s' reported that the http download of '%s' failed, falling back to a server download\n",
                     cl->name, cl->downloadName);
  } else if (sub == DL_CLIENT_WWW_CHECKSUM_FAILED) {
    Com_PrintWarning(CON_CHANNEL_SERVER,
                     "Client '%s' reports that the redirect download for '%s' had wrong checksum.\n        You should "
                     "make sure that your files on your redirect are the same files you have on your server\n",
                     cl->name, cl->downloadName);
  }
  WwwDone(cl);
  if (sub == DL_CLIENT_WWW_DONE) return;
  cl->wwwFailed = 1;
  SV_SendClientGameState(cl);
}

}  // namespace

void SV_WWWRedirect(client_s *cl, msg_t *msg) {
  Com_sprintf(cl->downloadUrl, sizeof(cl->downloadUrl), "%s/%s", SV_CvarString(sv_wwwBaseURL), cl->downloadName);
  Com_Printf(CON_CHANNEL_SERVER, "Redirecting client '%s' to %s\n", cl->name, cl->downloadUrl);
  cl->wwwRedirected = 1;
  MSG_WriteString(msg, cl->downloadUrl);
  MSG_WriteLong(msg, cl->downloadSize);
  MSG_WriteLong(msg, SV_CvarBool(sv_wwwDlDisconnected) ? 1 : 0);
  cl->downloading = 0;
  // The name stays for the client's report of the web download; the writer waits while it runs.
  if (cl->downloadFile) FS_FCloseFile(cl->downloadFile);
  cl->downloadFile = 0;
}

void SV_CloseDownload(client_s *cl) {
  if (cl->downloadFile != 0) FS_FCloseFile(cl->downloadFile);
  cl->downloadFile = 0;
  cl->downloadName[0] = 0;
  cl->downloadBlockBookkeeping[0] = 0;
}

arboolean SV_IsServableDownload(const char *name) {
  if (!name || !name[0] || strstr(name, "..") || strchr(name, '\\') || strchr(name, ':') || name[0] == '/') {
    return qfalse;
  }
  if (EndsWith(name, ".cfg") || strstr(name, "nvconfig")) return qfalse;
  return FS_VerifyPak(name);
}

void SV_ExecuteDownloadCmd(client_s *cl, msg_t *msg) {
  const int sub = MSG_ReadByte(msg);
  if (msg->overflowed) return;
  switch (sub) {
    case DL_CLIENT_BEGIN:
      SV_BeginDownloadX_f(cl, msg);
      break;
    case DL_CLIENT_DONE:
      SV_DoneDownload_f(cl);
      break;
    case DL_CLIENT_STOP:
      SV_StopDownload_f(cl);
      break;
    case DL_CLIENT_SELECT_BLOCKS:
      SV_SelectDownloadBlocksX_f(cl, msg);
      break;
    case DL_CLIENT_WWW_FAILED:
    case DL_CLIENT_WWW_DONE:
    case DL_CLIENT_WWW_DISCONNECT:
    case DL_CLIENT_WWW_CHECKSUM_FAILED:
      SV_WWWDownload_f(cl, sub);
      break;
    default:
      break;
  }
}

void SV_WriteDownloadToClient(client_s *cl) {
  if (!cl->downloadName[0] || cl->wwwStarted || !cl->reliableTransport) return;
  if (!cl->downloadFile) {
    OpenDownload(cl);
    return;
  }
  if (cl->downloadRangeDone) return;
  int size = BlockSize(cl);
  if (size <= 0) return;
  cl->downloadBlockSize = size;
  const int offset = cl->downloadPosition;
  const int remaining = cl->downloadRangeStart + cl->downloadRangeLength - cl->downloadPosition;
  if (remaining <= 0 || cl->downloadRangeLength <= 0) {
    cl->downloadRangeDone = 1;
    SendBlock(cl, offset, nullptr, 0);
    return;
  }
  if (size > remaining) size = remaining;
  const int read = FS_Read(readBuffer, size, cl->downloadFile);
  if (read <= 0) {
    cl->downloadRangeDone = 1;
    SendBlock(cl, offset, nullptr, 0);
    return;
  }
  cl->downloadPosition += read;
  SendBlock(cl, offset, readBuffer, read);
}
