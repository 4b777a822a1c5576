// The FTP download dialogue: login, image type, a passive data connection (extended passive
// first), SIZE and RETR, driven by the numeric replies in the caller's polls. The file arrives in
// transferMsg; the control replies are read from recvMsg.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "admin/httpftp.h"
#include "admin/httpftp_local.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/sys_thread.h"
#include "net/net_tcp.h"

namespace {

// The numbers are part of the logic, not mere labels. FTP_HandleReply compares them by order
// (login lies between 0 and 20, the transfer dialogue from 30 on) and moves some waits on with
// ++S, so FTP_TYPE_OK must stay exactly one above FTP_TYPE_SENT. A negative value means the
// dialogue is lost: later replies are ignored and FTP_RunState winds the request up.
enum {
  FTP_GREETING = 0,
  FTP_GREETED = 1,
  FTP_USER_SENT = 10,
  FTP_NEED_PASS = 11,
  FTP_PASS_SENT = 12,
  FTP_NEED_ACCT = 15,
  FTP_ACCT_SENT = 16,
  FTP_NEED_PASS_AFTER_ACCT = 17,
  FTP_PASS_AFTER_ACCT_SENT = 20,
  FTP_LOGGED_IN = 21,
  FTP_TYPE_SENT = 30,
  FTP_TYPE_OK = 31,
  FTP_EPSV_SENT = 32,
  FTP_EPSV_REFUSED = 35,
  FTP_PASV_SENT = 36,
  FTP_DATA_OPEN = 41,
  FTP_SIZE_SENT = 50,
  FTP_SIZE_KNOWN = 51,
  FTP_RETR_SENT = 60,
  FTP_TRANSFER = 61,
  FTP_TRANSFER_DONE = 9999,
  FTP_QUIT_SENT = 10000,
  FTP_DONE = 10001,
  FTP_FAILED = -20,
  FTP_PASSIVE_REFUSED = -10,
  FTP_ENDED = -1,
};
constexpr int FTP_WORK_SIZE = 1024;
// Limits the reads of one step so that a fast server cannot hold the caller's poll; what is left
// waits in the socket for the next step.
constexpr int FTP_RECEIVE_READS_PER_STEP = 64;
constexpr int FTP_DEFAULT_PORT = 21;

// Formats one command and appends it to the request's send buffer; nothing is sent here.
// FTP_SendReceiveData sends it in a later step, and the caller must set the matching wait state
// itself. Commands without a parameter pass an empty argument that their format never reads. The
// 16 spare bytes hold the verb, the line end and the terminator around the longest argument.
void FTP_Queue(FileTransferRequest *request, const char *fmt, const char *argument) {
  char text[FT_URL_SIZE + 16];
  Com_sprintf(text, sizeof(text), fmt, argument);
  FT_AddData(request, text, static_cast<int>(strlen(text)));  // what fitted, not what would have
}

// Only marks the failure. The step still ends in FTP_RunState, which queues a QUIT for FTP_FAILED
// and fails the request one poll later.
void FTP_Unexpected(FileTransferRequest *request, const char *line) {
  Com_Printf(CON_CHANNEL_HTTP, "\nFTP_SendReceiveData: Received unexpected response: %s - Will abort!\n", line);
  request->ftpState = FTP_FAILED;
}

// The data connection goes to the control connection's peer: the address inside a passive reply
// is never used, so a server (or whoever rewrites its replies) cannot aim it elsewhere.
int FTP_OpenDataConnection(FileTransferRequest *request, int port, const char *form) {
  net_address_t target = request->remote;
  // Both port parsers return 1 to 65535 in host order, so the cast loses nothing; the address
  // structure wants network order.
  target.port = htons(static_cast<uint16_t>(port));
  char text[NET_ADDRSTRMAXLEN];
  Com_DPrintf(CON_CHANNEL_HTTP, form, NET_AdrToStringMT(&target, text, sizeof(text)));
  request->dataSocket = NET_TcpClientConnectToAdr(&target);
  // Every failure is folded to exactly -1, because FTP_RunState tests the data socket with == -1
  // to see that it is closed.
  if (request->dataSocket < 0) {
    request->dataSocket = -1;
    return 0;
  }
  return 1;
}

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": six numbers and the ')' are needed.
int FTP_ReadPassivePort(const char *line) {
  const char *p = strchr(line, '(');
  if (!p) return -1;
  ++p;
  int numbers[6];
  int count = 0;
  // The loop leaves only at ')' or at a character that does not belong. The string's terminator is
  // neither a digit nor a comma, so a reply that is cut short ends in -1 and is not read past its
  // end.
  for (;;) {
    // Tested before strtol, which by itself would also accept blanks and a sign.
    if (*p < '0' || *p > '9') return -1;
    long v = strtol(p, const_cast<char **>(&p), 10);
    if (v < 0 || v > 255) return -1;
    // Surplus numbers are counted but not stored, which keeps a longer list from writing past the
    // array.
    if (count < 6) numbers[count] = static_cast<int>(v);
    ++count;
    if (*p == ')') break;
    if (*p != ',') return -1;
    ++p;
  }
  if (count < 6) return -1;
  // The port comes as high byte and low byte: a reply ending in "19,137)" gives 19 * 256 + 137 =
  // 5001. The largest pair, 255 and 255, gives 65535.
  const int port = numbers[4] * 256 + numbers[5];
  return port >= 1 ? port : -1;
}

// "229 Entering Extended Passive Mode (|||port|)".
int FTP_ReadExtendedPassivePort(const char *line) {
  const char *p = strchr(line, '(');
  if (!p || strncmp(p + 1, "|||", 3) != 0) return -1;
  // Steps over '(' and the three bars. For "(|||5001|)" p now stands on the first 5 and strtol
  // leaves end on the last bar.
  p += 4;
  if (*p < '0' || *p > '9') return -1;
  char *end;
  const long port = strtol(p, &end, 10);
  // A number too big for long is clamped by strtol and so fails the upper bound. end[1] is read
  // only when end[0] is a bar, so the check never passes the terminator.
  if (port < 1 || port > 65535 || end[0] != '|' || end[1] != ')') return -1;
  return static_cast<int>(port);
}

// One reply line (without its line end). 0 go on, -1 fail the step at once.
int FTP_HandleReply(FileTransferRequest *request, int code, const char *line) {
  // S is a reference, so a new state counts at once for the next reply line of the same step. Most
  // failures set a negative state and return 0, which lets FTP_RunState say QUIT; -1 is for those
  // that make FTP_ProcessReplies fail the request immediately.
  int &S = request->ftpState;
  // Once the dialogue is lost, replies still waiting in the buffer must not bring it back to life.
  if (S < 0) return 0;
  switch (code) {
    case 120:
      Com_Printf(CON_CHANNEL_HTTP, "The FTP server is not ready at the moment!\n");
      S = FTP_FAILED;
      return 0;
    case 125:
    case 150:
      // Reaching FTP_TRANSFER is what lets FTP_RunState start reading the data connection. In
      // other states these preliminary replies change nothing.
      if (S == FTP_RETR_SENT) {
        S = FTP_TRANSFER;
        Com_DPrintf(CON_CHANNEL_HTTP, "FTP_SendReceiveData: Begin File Transfer\n");
      }
      return 0;
    case 202:
      // A command that the server calls superfluous during login counts as login complete. The
      // bounds 11 and 20 are FTP_NEED_PASS and FTP_PASS_AFTER_ACCT_SENT; a 202 straight after USER
      // (10) is unexpected.
      if (S >= 11 && S <= 20) S = FTP_LOGGED_IN;
      else FTP_Unexpected(request, line);
      return 0;
    case 213: {
      if (S != FTP_SIZE_SENT) return 0;
      // The number follows the code and its space, at offset 4: "213 1048576" gives 1048576. A
      // line without anything after the code counts as size 0.
      const int size = strlen(line) > 4 ? atoi(line + 4) : 0;
      Com_DPrintf(CON_CHANNEL_HTTP, "FTP_SendReceiveData: Requested file will have %d bytes\n", size);
      if (size < 1 || size > FTP_MAX_FILE_SIZE) {
        Com_PrintWarning(CON_CHANNEL_HTTP, "FTP_SendReceiveData: Requested file exceeds %d bytes.\n", FTP_MAX_FILE_SIZE);
      }
      const int cap = FT_SettingInt(http_maxResponseBytes, HTTP_MAX_RESPONSE_DEFAULT);
      if (size < 0 || size > cap) {
        Com_PrintError(CON_CHANNEL_HTTP, "The file on %s has %d bytes, more than %d (http_maxResponseBytes)\n",
                       request->address, size, cap);
        S = FTP_FAILED;
        return 0;
      }
      // The announced size is the yardstick for the rest of the transfer: FTP_ReceiveData limits
      // the buffer with it and FTP_RunState compares the received bytes to it to tell a whole file
      // from a cut one.
      request->totalLength = request->contentLength = size;
      request->contentStart = 0;
      request->dataReceivedBytes = 0;
      // The buffer starts small and grows as data really arrives, so an announced size alone does
      // not claim that much memory. It is allocated before the old one is released, which leaves
      // transferMsg intact when the allocation fails.
      byte *data = static_cast<byte *>(FT_BufferAlloc(FT_INITIAL_BUFFER + 1));
      if (!data) {
        Com_PrintWarning(CON_CHANNEL_HTTP, "FTP_SendReceiveData: Failed to allocate %d bytes for download file!\n", size);
        return -1;
      }
      // Buffers are one byte larger than their maxSize, so the size given back needs the same + 1
      // as the allocation.
      FT_BufferFree(request->transferMsg.data, static_cast<size_t>(request->transferMsg.maxSize) + 1);
      MSG_Init(&request->transferMsg, data, FT_INITIAL_BUFFER);
      request->contentMsg = &request->transferMsg;
      S = FTP_SIZE_KNOWN;
      return 0;
    }
    case 220:
      if (S == FTP_GREETING) {
        Com_DPrintf(CON_CHANNEL_HTTP, "FTP_SendReceiveData: Inital OK response received\n");
        S = FTP_GREETED;
      } else {
        Com_PrintWarning(CON_CHANNEL_HTTP, "\nFTP_SendReceiveData: Received: %s - Should not happen!\n", line);
      }
      return 0;
    case 221:
      // 221 is the normal answer to QUIT, and only states after FTP_TRANSFER_DONE have sent that
      // for a finished file. An earlier one goes to FTP_ENDED rather than FTP_FAILED, so no QUIT
      // is queued to a server that is leaving.
      if (S <= FTP_TRANSFER_DONE) {
        Com_Printf(CON_CHANNEL_HTTP, "\nThe FTP server closed the control connection before the transfer was completed!\n");
        S = FTP_ENDED;
      }
      return 0;
    case 226:
      // This reply can overtake the last data, so it does not prove that the file is here:
      // FTP_TRANSFER_DONE reads on and then compares the byte counts. The bound keeps a later 226
      // from pulling back a dialogue that has already moved on to QUIT.
      if (S <= FTP_TRANSFER_DONE - 1) S = FTP_TRANSFER_DONE;
      return 0;
    case 227:
    case 229: {
      // Each passive reply is accepted only for its own command, 227 after PASV and 229 after
      // EPSV, since the two carry the port in different forms.
      if (S != (code == 227 ? FTP_PASV_SENT : FTP_EPSV_SENT)) {
        FTP_Unexpected(request, line);
        return 0;
      }
      const int port = code == 227 ? FTP_ReadPassivePort(line) : FTP_ReadExtendedPassivePort(line);
      if (port < 0) {
        Com_PrintWarning(CON_CHANNEL_HTTP, "FTP_SendReceiveData: Couldn't read the address/port of passive mode response\n");
        return -1;
      }
      const char *form = code == 227 ? "FTP_SendReceiveData: Entering Passive Mode at %s OK\n"
                                     : "FTP_SendReceiveData: Entering Extended Passive Mode at %s OK\n";
      if (!FTP_OpenDataConnection(request, port, form)) return -1;
      S = FTP_DATA_OPEN;
      return 0;
    }
    case 228:
      Com_Printf(CON_CHANNEL_HTTP, "\nLong Passive Mode not supported and not requested!\n");
      S = FTP_FAILED;
      return 0;
    case 230:
      // Covers a login that is complete right after USER, without any password, as well as one
      // after PASS or ACCT.
      if (S <= FTP_PASS_AFTER_ACCT_SENT) {
        Com_DPrintf(CON_CHANNEL_HTTP, "FTP_SendReceiveData: Logged in OK\n");
        S = FTP_LOGGED_IN;
      } else {
        FTP_Unexpected(request, line);
      }
      return 0;
    case 231:
      if (S <= FTP_TRANSFER_DONE) {
        Com_Printf(CON_CHANNEL_HTTP, "\nThe FTP server logged us out before the transfer was completed!\n");
        S = FTP_FAILED;
      }
      return 0;
    case 331:
      if (S == FTP_USER_SENT || S == FTP_ACCT_SENT) {
        Com_DPrintf(CON_CHANNEL_HTTP, "FTP_SendReceiveData: Need Password\n");
        // The password asked for after ACCT has a state of its own. It leads to
        // FTP_PASS_AFTER_ACCT_SENT, where another 331 or 332 is unexpected, so a server cannot
        // keep the login going round between PASS and ACCT.
        S = S == FTP_USER_SENT ? FTP_NEED_PASS : FTP_NEED_PASS_AFTER_ACCT;
      } else {
        Com_Printf(CON_CHANNEL_HTTP, "FTP_SendReceiveData: Received unexpected response: %s - Will abort!\n", line);
        S = FTP_FAILED;
      }
      return 0;
    case 332:
      if (S == FTP_USER_SENT || S == FTP_PASS_SENT) {
        Com_DPrintf(CON_CHANNEL_HTTP, "FTP_SendReceiveData: Need Account\n");
        S = FTP_NEED_ACCT;
      } else {
        FTP_Unexpected(request, line);
      }
      return 0;
    case 350:
      if (S <= FTP_TRANSFER_DONE) {
        Com_Printf(CON_CHANNEL_HTTP,
                   "\nThe FTP server returned '%s' before the transfer was completed. Must not happen!\n", line);
        S = FTP_FAILED;
      }
      return 0;
    case 421:
      S = FTP_ENDED;
      return 0;
    default:
      break;
  }
  if (code >= 500 && code <= 503) {
    // A server that does not know EPSV is no failure: the state leads FTP_RunState to queue PASV
    // instead. In any other state these codes fall through to the common failure at the end.
    if (S == FTP_EPSV_SENT) {
      Com_DPrintf(CON_CHANNEL_HTTP,
                  "FTP_SendReceiveData: Command EPSV is not implemented on FTP server. Trying PASV...\n");
      S = FTP_EPSV_REFUSED;
      return 0;
    }
    if (S == FTP_PASV_SENT) {
      Com_Printf(CON_CHANNEL_HTTP, "FTP_SendReceiveData: FTP Server does not support passive mode. Request failed!\n");
    }
  } else if (code >= 200 && code <= 299) {
    // Only the waits of the dialogue move on by one: a stray reply after the transfer must not
    // step a finished dialogue past the state that delivers the file.
    if (S >= FTP_TYPE_SENT && S < FTP_TRANSFER_DONE) {
      Com_DPrintf(CON_CHANNEL_HTTP, "\n");
      Com_DPrintf(CON_CHANNEL_HTTP, "FTP_SendReceiveData: %s\n", line);
      // The general success answer moves a wait to the state after it: "200 Type set to I" takes
      // 30 to 31, from which FTP_RunState queues EPSV.
      ++S;
    }
    return 0;
  } else if (code < 400) {
    // Codes below 400 that have no case of their own are passed over without a change of state.
    return 0;
  }
  Com_Printf(CON_CHANNEL_HTTP, "\nThe FTP server connection got ended with the message: %s\n", line);
  S = FTP_FAILED;
  return 0;
}

// Reads the data connection as far as it goes in one step; the closed flag tells an orderly end.
void FTP_DrainData(FileTransferRequest *request) {
  for (int i = 0; i < FTP_RECEIVE_READS_PER_STEP && request->dataSocket >= 0; ++i) {
    if (FTP_ReceiveData(request) <= 0) break;
  }
}

// The action of the current state, at the end of a step.
int FTP_RunState(FileTransferRequest *request) {
  // Runs once per step, after all complete replies were handled, and performs one action. States
  // that wait for a reply reach the default and return 0. A result of 1 means that the file is
  // ready.
  int &S = request->ftpState;
  switch (S) {
    case FTP_GREETED:
      FTP_Queue(request, "USER %s\r\n", request->username);
      S = FTP_USER_SENT;
      return 0;
    case FTP_NEED_PASS:
      FTP_Queue(request, "PASS %s\r\n", request->password);
      S = FTP_PASS_SENT;
      return 0;
    case FTP_NEED_ACCT:
      FTP_Queue(request, "ACCT %s\r\n", "noaccount");
      S = FTP_ACCT_SENT;
      return 0;
    case FTP_NEED_PASS_AFTER_ACCT:
      FTP_Queue(request, "PASS %s\r\n", request->password);
      S = FTP_PASS_AFTER_ACCT_SENT;
      return 0;
    case FTP_LOGGED_IN:
      // Image type makes the server send the bytes unchanged, so that the count from SIZE can
      // match the count received.
      FTP_Queue(request, "TYPE I\r\n", "");
      S = FTP_TYPE_SENT;
      return 0;
    case FTP_TYPE_OK:
      FTP_Queue(request, "EPSV\r\n", "");
      S = FTP_EPSV_SENT;
      return 0;
    case FTP_EPSV_REFUSED:
      FTP_Queue(request, "PASV\r\n", "");
      S = FTP_PASV_SENT;
      return 0;
    case FTP_DATA_OPEN:
      // SIZE must come before RETR: its 213 reply sets the expected length and allocates the
      // buffer into which the data is read.
      FTP_Queue(request, "SIZE %s\r\n", request->url);
      S = FTP_SIZE_SENT;
      return 0;
    case FTP_SIZE_KNOWN:
      FTP_Queue(request, "RETR %s\r\n", request->url);
      S = FTP_RETR_SENT;
      return 0;
    case FTP_TRANSFER:
      request->transferring = 1;
      FTP_DrainData(request);
      // For an empty file 0 == 0 would hold before the server had sent or ended anything, so a
      // length of 0 waits for the data connection to close.
      if (request->dataReceivedBytes == request->totalLength && request->totalLength != 0) {
        S = FTP_TRANSFER_DONE;
      } else if (request->dataSocket == -1) {
        // An orderly end of the data connection with every byte there (a file of 0 bytes, too)
        // is the end of the file, whether or not the 226 reply came first.
        S = request->dataReceivedBytes == request->totalLength ? FTP_TRANSFER_DONE : FTP_FAILED;
        if (S == FTP_FAILED) {
          Com_Printf(CON_CHANNEL_HTTP, "\nThe FTP server closed the data connection before the transfer was completed!\n");
          Com_Printf(CON_CHANNEL_HTTP, "Expected %d bytes but got %d bytes\n", request->totalLength,
                     request->dataReceivedBytes);
        }
      }
      return 0;
    case FTP_TRANSFER_DONE:
      request->transferring = 0;
      if (request->dataSocket >= 0) FTP_DrainData(request);
      if (request->dataReceivedBytes == request->totalLength) {
        FTP_Queue(request, "QUIT\r\n", "");
        S = FTP_QUIT_SENT;
      } else {
        Com_Printf(CON_CHANNEL_HTTP, "\nThe FTP server closed the data connection before the transfer was completed!\n");
        Com_Printf(CON_CHANNEL_HTTP, "Expected %d bytes but got %d bytes\n", request->totalLength,
                   request->dataReceivedBytes);
        S = FTP_FAILED;
      }
      return 0;
    case FTP_QUIT_SENT:
      if (request->socket >= 0) {
        // The result does not matter, as the file is already complete. The sockets are closed
        // without waiting for the server's answer to QUIT.
        FT_SendData(request);
        NET_TcpCloseSocket(request->socket);
      }
      if (request->dataSocket >= 0) NET_TcpCloseSocket(request->dataSocket);
      request->socket = request->dataSocket = -1;
      // The size is taken from maxSize before that is cleared. The null pointer makes
      // FTP_ProcessReplies skip its reply loop from now on.
      FT_BufferFree(request->recvMsg.data, static_cast<size_t>(request->recvMsg.maxSize) + 1);
      request->recvMsg.data = nullptr;
      request->recvMsg.maxSize = request->recvMsg.curSize = 0;
      if (!request->transferMsg.data) {
        Com_PrintError(CON_CHANNEL_HTTP, "\nReceived complete message but message buffer is NULL!\n");
        S = FTP_ENDED;
        return FT_Fail(request);
      }
      S = FTP_DONE;
      // The finished download is presented like an HTTP reply, replacing the last FTP code.
      // transferMsg holds no header, so its content starts at 0.
      request->statusCode = 200;
      Ar_strncpyz(request->statusText, "OK", sizeof(request->statusText));
      request->transferring = 0;
      request->contentMsg = &request->transferMsg;
      request->contentStart = 0;
      request->contentLength = request->dataReceivedBytes;
      Com_Printf(CON_CHANNEL_HTTP, "FTP File transfer completed\n");
      return 1;
    case FTP_DONE:
      return request->contentMsg ? 1 : FT_Fail(request);
    case FTP_FAILED:
      request->transferring = 0;
      Com_Printf(CON_CHANNEL_HTTP, "\nFTP File Transfer has failed!\n");
      [[fallthrough]];
    case FTP_PASSIVE_REFUSED:
      request->transferring = 0;
      // The control socket stays open for one more step so that the QUIT can go out; FTP_ENDED
      // then fails the request.
      if (request->socket >= 0) FTP_Queue(request, "QUIT\r\n", "");
      S = FTP_ENDED;
      return 0;
    case FTP_ENDED:
      Com_Printf(CON_CHANNEL_HTTP, "\n");
      return FT_Fail(request);
    default:
      return 0;
  }
}

}  // namespace

FileTransferRequest *FTP_DLRequest(const char *url) {
  while (*url == ' ') ++url;
  if (!Ar_stricmpn(url, "ftp://", 6)) url += 6;
  char work[FTP_WORK_SIZE];
  Ar_strncpyz(work, url, sizeof(work));
  // Everything after the first '/' is the path, without a leading slash.
  // "user:p@ss@host/pub/a.bin" splits into user "user", password "p@ss", host "host:21" and path
  // "pub/a.bin". User name and password therefore cannot hold a '/'.
  char *slash = strchr(work, '/');
  const char *path = "";
  if (slash) {
    *slash = '\0';
    path = slash + 1;
  }
  // Credentials end at the last '@' before the path: a password may hold an '@' of its own.
  char *at = strrchr(work, '@');
  const char *hostPart = work;
  char user[FT_CREDENTIAL_SIZE] = "";
  char pass[FT_CREDENTIAL_SIZE] = "";
  if (at) {
    *at = '\0';
    hostPart = at + 1;
    // The first ':' divides the credentials, so a password may contain more of them but a user
    // name may not.
    char *colon = strchr(work, ':');
    if (colon) {
      *colon = '\0';
      Ar_strncpyz(pass, colon + 1, sizeof(pass));
    }
    Ar_strncpyz(user, work, sizeof(user));
  }
  char host[FT_CREDENTIAL_SIZE];
  Ar_strncpyz(host, hostPart, sizeof(host));
  const char *bracket = strchr(host, ']');
  // For a bracketed IPv6 address only a ':' after the bracket announces a port; those inside
  // belong to the address. The text is built from hostPart, which lies in work, so source and
  // destination do not overlap.
  if (!strchr(bracket ? bracket : host, ':')) Com_sprintf(host, sizeof(host), "%s:%d", hostPart, FTP_DEFAULT_PORT);
  if (strlen(hostPart) < 2) return nullptr;
  char file[FT_CREDENTIAL_SIZE];
  Ar_strncpyz(file, path, sizeof(file));
  FileTransferRequest *request = FT_CreateRequest(host, file);
  if (!request) return nullptr;
  // Anonymous login is used only when both parts are empty. "user@host" keeps its user name and
  // logs in with an empty password.
  if (!user[0] && !pass[0]) {
    Ar_strncpyz(request->username, "anonymous", sizeof(request->username));
    // Held while the string is copied, because another thread may replace the cvar's value.
    CriticalSectionLock cvarLock(CRITSECT_CVAR);
    Ar_strncpyz(request->password,
                ftp_anonymousPassword && ftp_anonymousPassword->current.string ? ftp_anonymousPassword->current.string
                                                                                : "anonymous@",
                sizeof(request->password));
  } else {
    Ar_strncpyz(request->username, user, sizeof(request->username));
    Ar_strncpyz(request->password, pass, sizeof(request->password));
  }
  request->protocol = FT_PROTOCOL_FTP;
  // The server speaks first in FTP, so no command is queued here; the first one follows the 220
  // greeting.
  request->ftpState = 0;
  return request;
}

// Makes at most one read and appends it to transferMsg. Returns 1 for new bytes, 0 when nothing is
// waiting and -1 when no more will be read.
int FTP_ReceiveData(FileTransferRequest *request) {
  msg_t *msg = &request->transferMsg;
  if (!msg->data || request->dataSocket < 0) return -1;
  if (request->dataReceivedBytes > request->totalLength) return -1;
  if (msg->curSize >= msg->maxSize) {
    // The file's announced size has arrived: whatever else comes is not read.
    if (msg->curSize >= request->totalLength) return -1;
    if (!FT_GrowReceiveBuffer(request, msg, 1, request->totalLength)) {
      // Closing the socket turns the lack of memory into an early end of data, which FTP_RunState
      // recognises by the byte count.
      NET_TcpCloseSocket(request->dataSocket);
      request->dataSocket = -1;
      return -1;
    }
  }
  char errorText[256];
  const int got = NET_TcpClientGetData(request->dataSocket, msg->data + msg->curSize, msg->maxSize - msg->curSize,
                                       errorText, sizeof(errorText));
  if (got == NET_WANT_READ) return 0;
  // An orderly close and an error are treated alike here. The caller tells a whole file from a
  // broken one by comparing the counts.
  if (got <= 0) {
    NET_TcpCloseSocket(request->dataSocket);
    request->dataSocket = -1;
    return -1;
  }
  msg->curSize += got;
  request->dataReceivedBytes += got;
  request->lastProgressTime = FT_Now();
  return 1;
}

// Handles each complete line beyond ftpReplyPosition. A line whose end has not arrived stays in
// the buffer and is looked at again in the next step.
int FTP_ProcessReplies(FileTransferRequest *request) {
  msg_t *msg = &request->recvMsg;
  if (msg->data) {
    const char *data = reinterpret_cast<const char *>(msg->data);
    while (request->ftpReplyPosition < msg->curSize) {
      const int start = request->ftpReplyPosition;
      const char *nl = static_cast<const char *>(memchr(data + start, '\n', msg->curSize - start));
      if (!nl) break;
      const int length = static_cast<int>(nl - (data + start));
      // Moved on before the line is judged, so that a skipped line is not met again. The whole
      // length counts, even if the copy below is cut.
      request->ftpReplyPosition = start + length + 1;
      char line[FT_URL_SIZE];
      Ar_strncpyz(line, data + start, length + 1 < FT_URL_SIZE ? length + 1 : FT_URL_SIZE);
      const int lineLength = static_cast<int>(strlen(line));
      if (lineLength > 0 && line[lineLength - 1] == '\r') line[lineLength - 1] = '\0';
      // Only a number before the first space makes a reply line; "220-" continuations do not.
      const char *space = strchr(line, ' ');
      const int numberLength = space ? static_cast<int>(space - line) : static_cast<int>(strlen(line));
      // Nine digits at most keep the value within an int for atoi.
      if (numberLength == 0 || numberLength > 9) continue;
      bool digits = true;
      for (int i = 0; i < numberLength; ++i) digits = digits && line[i] >= '0' && line[i] <= '9';
      if (!digits) continue;
      request->statusCode = atoi(line);
      if (request->ftpState > FTP_RETR_SENT) Com_DPrintf(CON_CHANNEL_HTTP, "\n");
      Com_DPrintf(CON_CHANNEL_HTTP, "Response Code = %d\n", request->statusCode);
      if (FTP_HandleReply(request, request->statusCode, line) < 0) return FT_Fail(request);
    }
  }
  return FTP_RunState(request);
}

// One poll of the dialogue: connect, read the control connection, send, handle replies, act.
// Returns 1 when the file is ready and 0 when it must be called again.
int FTP_SendReceiveData(FileTransferRequest *request) {
  if (request->failed) return -1;
  if (request->ftpState == FTP_DONE) return 1;
  if (!request->connected) {
    const int connect = FT_ConnectStep(request);
    if (connect <= 0) return connect;
  }
  if (request->socket >= 0) {
    const int received = FT_ReceiveData(request);
    if (received == -2) return FT_Fail(request);
    // After FTP_TRANSFER_DONE the end of the control connection does no harm, since only the QUIT
    // is outstanding.
    if (received == -1 && request->ftpState <= FTP_TRANSFER_DONE - 1) {
      Com_Printf(CON_CHANNEL_HTTP, "\nThe FTP server closed the control connection before the transfer was completed!\n");
      return FT_Fail(request);
    }
    // Sends only in a step that received nothing, so replies already waiting are handled before
    // more commands go out.
    if (received == 0 && request->sendMsg.curSize > 0 && FT_SendData(request) < 0) return FT_Fail(request);
  }
  const int result = FTP_ProcessReplies(request);
  if (result == 0 && FT_Stalled(request)) return FT_Fail(request);
  return result;
}
