// Transfer records: creation and release, their growing buffers, one send and one receive, the
// scheme dispatch of downloads, the wait between polls and the transfer settings. The HTTP
// exchange is in httpftp_http.cpp, the FTP dialogue in httpftp_ftp.cpp.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "admin/httpftp.h"
#include "admin/httpftp_local.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"
#include "net/net_tcp.h"

// Carries one outgoing transfer forward in short non-blocking steps that its caller polls.
// FT_CreateRequest makes the record and FT_ConnectStep takes it from host name to connected
// socket; after that, bytes queued by FT_AddData leave through FT_SendData and replies arrive
// through FT_ReceiveData. FileDownloadSendReceive picks the step routine from the record's
// protocol, and FT_WaitForEvent fills the time between two polls. Progress in either direction
// refreshes lastProgressTime, which FT_Stalled measures against. Only the name look-up record is
// shared with a second thread, so it alone is reference counted.
cvar_record_t *http_connectTimeout;
cvar_record_t *http_stallTimeout;
cvar_record_t *http_maxResponseBytes;
cvar_record_t *http_caFile;
cvar_record_t *ftp_anonymousPassword;

namespace {

constexpr int FT_PROGRESS_BAR = 26;  // 25 '=' at most and the room they fill
constexpr int FT_MIN_RESPONSE_CAP = 65536;

// The buffer the progress text measures: transferMsg as soon as it owns a block, otherwise
// recvMsg.
msg_t *FT_ActiveMsg(FileTransferRequest *request) {
  return request->transferMsg.data ? &request->transferMsg : &request->recvMsg;
}

// A non-zero spare adds bytes that msg's maxSize does not show and takes the block from
// FT_BufferAlloc, so it must go back through FT_BufferFree with size + spare. With spare 0 the
// block is plain malloc memory, which is what FT_AddData and FT_FreeRequest release with free.
bool FT_AllocMsg(msg_t *msg, int size, int spare) {
  byte *data = static_cast<byte *>(spare ? FT_BufferAlloc(static_cast<size_t>(size) + spare) : malloc(size));
  if (!data) return false;
  if (spare) data[0] = 0;
  MSG_Init(msg, data, size);
  return true;
}

constexpr size_t FT_HUGE_PAGE = 2u << 20;
constexpr int FT_LOOKUP_WAIT_USEC = 2000;  // a look-up has no descriptor to wait on: look again soon

// Rounds up to whole 2 MiB pages; the mask works because the page size is a power of two. 2097152
// stays as it is, 2097153 becomes 4194304.
size_t FT_MappedSize(size_t size) { return (size + FT_HUGE_PAGE - 1) & ~(FT_HUGE_PAGE - 1); }

}  // namespace

// Large receive buffers are mappings of their own on huge pages where the system offers them: a
// 20 MB reply then costs tens of page faults rather than thousands, and growing it moves no bytes.
void *FT_BufferAlloc(size_t size) {
  // The size alone decides between heap and mapping, and the block does not record which it was.
  // Resize and free must therefore be given the exact size last asked for.
  if (size < FT_HUGE_PAGE) return malloc(size);
  void *p = mmap(nullptr, FT_MappedSize(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // The results of both hints are ignored: without them the mapping still works, its pages are
  // just faulted in on first use.
  madvise(p, FT_MappedSize(size), MADV_HUGEPAGE);
  madvise(p, FT_MappedSize(size), MADV_POPULATE_WRITE);  // one pass of faults, not one per page
  return p;
}

// Three cases: both sizes on the heap, both mapped, or a change from one kind to the other. In
// each of them a null return leaves the old block valid and still owned by the caller.
void *FT_BufferResize(void *block, size_t oldSize, size_t newSize) {
  if (oldSize < FT_HUGE_PAGE && newSize < FT_HUGE_PAGE) return realloc(block, newSize);
  if (oldSize >= FT_HUGE_PAGE && newSize >= FT_HUGE_PAGE) {
    // Moves page mappings instead of copying bytes. Sizes of 3 MiB and 4 MiB both round to 4 MiB,
    // so such a growth changes nothing in the mapping.
    void *p = mremap(block, FT_MappedSize(oldSize), FT_MappedSize(newSize), MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return nullptr;
    madvise(p, FT_MappedSize(newSize), MADV_HUGEPAGE);
    if (FT_MappedSize(newSize) > FT_MappedSize(oldSize)) {
      // Only the added tail is populated; the pages before it already hold data.
      madvise(static_cast<byte *>(p) + FT_MappedSize(oldSize), FT_MappedSize(newSize) - FT_MappedSize(oldSize),
              MADV_POPULATE_WRITE);
    }
    return p;
  }
  void *p = FT_BufferAlloc(newSize);
  if (!p) return nullptr;
  // Crossing the 2 MiB limit needs a real copy, cut to the smaller size so that shrinking does not
  // write past the new block.
  memcpy(p, block, oldSize < newSize ? oldSize : newSize);
  FT_BufferFree(block, oldSize);
  return p;
}

void FT_BufferFree(void *block, size_t size) {
  if (!block) return;
  if (size < FT_HUGE_PAGE) {
    free(block);
  } else {
    munmap(block, FT_MappedSize(size));
  }
}

void FT_RegisterCvars() {
  http_connectTimeout = Cvar_RegisterInt("http_connectTimeout", HTTP_CONNECT_TIMEOUT_DEFAULT, 100, 600000, 0,
                                         "Milliseconds an outgoing HTTP, HTTPS or FTP transfer may take to connect");
  http_stallTimeout = Cvar_RegisterInt("http_stallTimeout", HTTP_STALL_TIMEOUT_DEFAULT, 100, 3600000, 0,
                                       "Milliseconds a connected transfer may go without sending or receiving a byte");
  http_maxResponseBytes =
      Cvar_RegisterInt("http_maxResponseBytes", HTTP_MAX_RESPONSE_DEFAULT, FT_MIN_RESPONSE_CAP, HTTP_CONTENT_BOUND, 0,
                       "Largest reply or downloaded file an outgoing transfer accepts, in bytes");
  http_caFile = Cvar_RegisterString("http_caFile", "", CVAR_WRITEPROTECTED,
                                    "PEM file of extra trusted root certificates for HTTPS (empty: the system's only)");
  ftp_anonymousPassword = Cvar_RegisterString("ftp_anonymousPassword", "anonymous@", 0,
                                              "Contact address sent as the password of anonymous FTP logins");
}

// The pointer is null until FT_RegisterCvars has run, and the compiled-in default serves until
// then.
int FT_SettingInt(const cvar_record_t *cvar, int fallback) { return cvar ? cvar->current.integer : fallback; }

// Only reports the stall; ending the transfer is left to the caller. Silence of exactly the limit
// still passes: with 30000 ms, the transfer counts as stalled from 30001 ms on.
int FT_Stalled(FileTransferRequest *request) {
  const int limit = FT_SettingInt(http_stallTimeout, HTTP_STALL_TIMEOUT_DEFAULT);
  const int quiet = FT_Now() - request->lastProgressTime;
  if (quiet <= limit) return 0;
  Com_PrintError(CON_CHANNEL_HTTP, "The transfer from %s made no progress for %d ms (http_stallTimeout); aborted\n",
                 request->address, quiet);
  return 1;
}

// A name look-up on a thread of its own: the system resolver may take many seconds, and no
// transfer's thread waits for it longer than the connect limit. The record is shared by the
// transfer and the look-up thread; whichever lets go last frees it.
struct ftNameLookup_t {
  // Starts at 2, one for the transfer and one for the look-up thread.
  std::atomic<int> references;
  // Publishes resolved and address: the transfer may read those plain fields only after it has
  // seen 1 here.
  std::atomic<int> done;
  int resolved;
  net_address_t address;
  // A copy of the host text, because the request may be freed while the thread is still resolving.
  char text[FT_ADDRESS_SIZE];
};

namespace {

// fetch_sub returns the count before the subtraction, so 1 means that this was the last holder.
// Null is accepted, which lets FT_AbandonLookup run when no look-up is pending.
void FT_ReleaseLookup(ftNameLookup_t *lookup) {
  if (lookup && lookup->references.fetch_sub(1) == 1) delete lookup;
}

void *FT_LookupThread(void *arg) {
  ftNameLookup_t *lookup = static_cast<ftNameLookup_t *>(arg);
  lookup->resolved = NET_StringToAdr(lookup->text, &lookup->address, NA_UNSPEC) != 0;
  // Must come after both results are written; the release order pairs with the acquire load in
  // FT_ResolveStep. The thread may not touch the record once it has dropped its reference below.
  lookup->done.store(1, std::memory_order_release);
  FT_ReleaseLookup(lookup);
  return nullptr;
}

// A numeric address or "localhost" resolves at once, without a thread.
bool FT_IsImmediateHost(const char *address) {
  char host[FT_ADDRESS_SIZE];
  Ar_strncpyz(host, address[0] == '[' ? address + 1 : address, sizeof(host));
  char *end = strchr(host, ']');
  if (!end && strchr(host, ':') == strrchr(host, ':')) end = strchr(host, ':');
  if (end) *end = '\0';
  unsigned char bytes[16];
  return !Ar_stricmp(host, "localhost") || inet_pton(AF_INET, host, bytes) == 1 || inet_pton(AF_INET6, host, bytes) == 1;
}

// 1 resolved into remote, 0 still looking, -1 not found.
int FT_ResolveStep(FileTransferRequest *request) {
  ftNameLookup_t *lookup = request->lookup;
  if (!lookup) {
    if (!FT_IsImmediateHost(request->address)) {
      lookup = new (std::nothrow) ftNameLookup_t();
      if (lookup) {
        // Both references are counted before the thread starts, since it may finish and drop its
        // own before Sys_CreateNewThread returns.
        lookup->references.store(2);
        Ar_strncpyz(lookup->text, request->address, sizeof(lookup->text));
        threadid_t tid = 0;
        if (Sys_CreateNewThread(FT_LookupThread, &tid, lookup)) {
          request->lookup = lookup;
          return 0;
        }
        // No thread was started, so nobody else holds the record and it can be deleted whatever
        // its count.
        delete lookup;
      }
    }
    // Taken by immediate hosts, and as a fallback when the record or its thread could not be
    // created; in that case the caller waits for the resolver.
    return NET_StringToAdr(request->address, &request->remote, NA_UNSPEC) ? 1 : -1;
  }
  if (!lookup->done.load(std::memory_order_acquire)) return 0;
  const int resolved = lookup->resolved;
  if (resolved) request->remote = lookup->address;
  request->lookup = nullptr;
  FT_ReleaseLookup(lookup);
  return resolved ? 1 : -1;
}

}  // namespace

void FT_AbandonLookup(FileTransferRequest *request) {
  FT_ReleaseLookup(request->lookup);
  request->lookup = nullptr;
}

// Each poll advances one phase: look up the name, check the address and start connecting, then
// test the socket. Returns 1 once connected, 0 to be polled again, otherwise what FT_Fail returns.
// A negative socket means that connecting has not started yet.
int FT_ConnectStep(FileTransferRequest *request) {
  if (request->socket < 0) {
    if (request->remote.type == 0) {
      const int resolved = FT_ResolveStep(request);
      if (resolved < 0) {
        Com_Printf(CON_CHANNEL_HTTP, "Unable to resolve hostname %s\n", request->address);
        request->socket = -1;
        return FT_Fail(request);
      }
      if (resolved == 0) {
        const int limit = FT_SettingInt(http_connectTimeout, HTTP_CONNECT_TIMEOUT_DEFAULT);
        // The look-up and the connection draw on one allowance counted from startTime: with 15000
        // ms, a look-up of 10000 ms leaves 5000 ms to connect.
        if (FT_Now() - request->startTime <= limit) return 0;
        Com_PrintError(CON_CHANNEL_HTTP, "Looking up %s timed out after %d ms (http_connectTimeout)\n",
                       request->address, limit);
        // The thread cannot be stopped, so only the transfer's reference is dropped; the thread
        // frees the record when it ends.
        FT_AbandonLookup(request);
        return FT_Fail(request);
      }
    }
    // Tests the resolved address rather than the name, and the connection below uses this same
    // address without another look-up.
    if (request->refuseAddress && request->refuseAddress(&request->remote)) {
      char text[NET_ADDRSTRMAXLEN];
      Com_PrintWarning(CON_CHANNEL_HTTP, "The transfer to %s is refused: its address %s is not allowed\n",
                       request->address, NET_AdrToStringShortMT(&request->remote, text, sizeof(text)));
      return FT_Fail(request);
    }
    request->socket = NET_TcpClientConnectNonBlockingToAdr(&request->remote);
    if (request->socket < 0) {
      request->socket = -1;
      return FT_Fail(request);
    }
    return 0;
  }
  const int ready = NET_TcpIsSocketReady(request->socket);
  if (ready == NET_TCP_NOT_READY) {
    const int limit = FT_SettingInt(http_connectTimeout, HTTP_CONNECT_TIMEOUT_DEFAULT);
    if (FT_Now() - request->startTime <= limit) return 0;
    Com_PrintError(CON_CHANNEL_HTTP, "Connecting to %s timed out after %d ms (http_connectTimeout)\n",
                   request->address, limit);
    return FT_Fail(request);
  }
  if (ready != NET_TCP_READY) {
    Com_PrintError(CON_CHANNEL_HTTP, "Couldn't connect to %s: %s\n", request->address, NET_ErrorString());
    return FT_Fail(request);
  }
  request->connected = 1;
  // Restarts the stall clock, otherwise the time spent connecting would count as silence.
  request->lastProgressTime = FT_Now();
  return 1;
}

FileTransferRequest *FT_CreateRequest(const char *address, const char *url) {
  FileTransferRequest *request = static_cast<FileTransferRequest *>(calloc(1, sizeof(FileTransferRequest)));
  if (!request) return nullptr;
  request->active = 1;
  // The zeroes from calloc suit the other fields, but 0 is a valid descriptor and a possible
  // length, so these need -1 for "none".
  request->totalLength = -1;
  request->socket = -1;
  request->dataSocket = -1;
  if (address) Ar_strncpyz(request->address, address, sizeof(request->address));
  if (url) Ar_strncpyz(request->url, url, sizeof(request->url));
  // recvMsg keeps a spare byte so that received data can always be followed by a NUL.
  if (!FT_AllocMsg(&request->recvMsg, FT_INITIAL_BUFFER, 1) || !FT_AllocMsg(&request->sendMsg, FT_INITIAL_BUFFER, 0)) {
    // Either allocation may have failed. FT_BufferFree accepts the null of a failed recvMsg, and
    // sendMsg, being the last one tried, never has a block to release here.
    FT_BufferFree(request->recvMsg.data, FT_INITIAL_BUFFER + 1);
    free(request);
    return nullptr;
  }
  request->startTime = static_cast<int>(Sys_Milliseconds());
  request->lastProgressTime = request->startTime;
  return request;
}

// Needs a non-null record, and the pointer is dead afterwards. A look-up still running is merely
// let go and outlives the request.
void FT_FreeRequest(FileTransferRequest *request) {
  if (!request->active) return;
  FT_AbandonLookup(request);
  HTTPS_Free(request);
  free(request->sendMsg.data);
  // maxSize leaves out the spare byte, so it is added back; near 2 MiB a size short by one would
  // choose free for a mapped block.
  FT_BufferFree(request->recvMsg.data, static_cast<size_t>(request->recvMsg.maxSize) + 1);
  FT_BufferFree(request->transferMsg.data, static_cast<size_t>(request->transferMsg.maxSize) + 1);
  if (request->socket >= 0) NET_TcpCloseSocket(request->socket);
  if (request->dataSocket >= 0) NET_TcpCloseSocket(request->dataSocket);
  free(request);
}

void FT_AddData(FileTransferRequest *request, const void *data, int length) {
  msg_t *msg = &request->sendMsg;
  if (length <= 0) return;
  // Grows to exactly what is needed: 1000 queued bytes in a 1024-byte block plus 100 more give a
  // block of 1100. The new block comes from malloc to match the free of sendMsg elsewhere.
  if (msg->curSize + length > msg->maxSize) {
    const int needed = msg->curSize + length;
    byte *bigger = static_cast<byte *>(malloc(needed));
    if (bigger) {
      memcpy(bigger, msg->data, msg->curSize);
      free(msg->data);
      msg->data = bigger;
      msg->maxSize = needed;
    }
  }
  MSG_WriteData(msg, data, length);
}

int FT_SendData(FileTransferRequest *request) {
  if (request->socket < 0) return -1;
  msg_t *msg = &request->sendMsg;
  if (msg->curSize <= 0) return 0;
  int sent;
  if (request->tls) {
    sent = mbedtls_ssl_write(&request->tls->ssl, msg->data, msg->curSize);
    // TLS cannot go on yet. The queue stays untouched, so the next call offers the same bytes from
    // the front, as mbedTLS expects when a write is resumed.
    if (sent == MBEDTLS_ERR_SSL_WANT_READ || sent == MBEDTLS_ERR_SSL_WANT_WRITE) return 0;
  } else {
    char errorText[256];
    sent = NET_TcpSendData(request->socket, msg->data, msg->curSize, errorText, sizeof(errorText));
    if (sent == NET_WANT_WRITE) return 0;
  }
  if (sent < 0 || sent > msg->curSize) {
    NET_TcpCloseSocket(request->socket);
    request->socket = -1;
    return -1;
  }
  if (sent == 0) return 0;
  // A partial send keeps its rest at the front: of 1000 bytes with 600 sent, 400 move down. The
  // ranges may overlap, hence memmove.
  memmove(msg->data, msg->data + sent, msg->curSize - sent);
  msg->curSize -= sent;
  request->lastProgressTime = static_cast<int>(Sys_Milliseconds());
  return 1;
}

int FT_GrowReceiveBuffer(FileTransferRequest *request, msg_t *msg, int more, int expected) {
  if (msg->maxSize - msg->curSize >= more) return 1;
  const int cap = FT_SettingInt(http_maxResponseBytes, HTTP_MAX_RESPONSE_DEFAULT);
  // Computed in 64 bits so that neither the doubling nor curSize + more overflows before the cap
  // applies. A full 1024-byte buffer needing 1 byte goes to 2048, or to 1500 if that is the
  // expected total.
  long long size = static_cast<long long>(msg->maxSize) * 2;
  if (expected > 0 && expected < size) size = expected;
  if (size < static_cast<long long>(msg->curSize) + more) size = static_cast<long long>(msg->curSize) + more;
  if (size > cap) size = cap;
  // After capping, no byte would fit behind the data already held. A buffer holding 65536 bytes
  // under a cap of 65536 ends here.
  if (size <= msg->curSize) {
    Com_PrintError(CON_CHANNEL_HTTP, "The reply from %s is larger than %d bytes (http_maxResponseBytes); transfer aborted\n",
                   request->address, cap);
    return 0;
  }
  byte *bigger = static_cast<byte *>(
      FT_BufferResize(msg->data, static_cast<size_t>(msg->maxSize) + 1, static_cast<size_t>(size) + 1));
  // The old block is still in msg and is released with the request.
  if (!bigger) {
    Com_PrintError(CON_CHANNEL_HTTP, "Couldn't allocate %lld bytes for the reply from %s\n", size, request->address);
    return 0;
  }
  msg->data = bigger;
  msg->maxSize = static_cast<int>(size);
  return 1;
}

int FT_ReceiveData(FileTransferRequest *request) {
  if (request->socket < 0) return -2;
  msg_t *msg = &request->recvMsg;
  // For HTTP the whole reply lands here and its announced length bounds the buffer; FTP control
  // replies have no length of their own.
  const int expected = request->protocol == FT_PROTOCOL_FTP ? -1 : request->totalLength;
  // Room is made before reading, and asking for a single byte is enough to trigger the doubling.
  if (msg->curSize >= msg->maxSize) {
    // A reply whose announced length has arrived is never read past: it is complete.
    if (expected > 0 && msg->curSize >= expected) return 0;
    if (!FT_GrowReceiveBuffer(request, msg, 1, expected)) {
      NET_TcpCloseSocket(request->socket);
      request->socket = -1;
      return -2;
    }
  }
  const int before = msg->curSize;
  const int result = HTTP_TcpReceiveData(request);
  if (result == 2) {
    const int got = msg->curSize - before;
    // Fits even when curSize equals maxSize, thanks to the spare byte behind the buffer.
    msg->data[msg->curSize] = 0;
    request->receivedBytes += got;
    request->lastProgressTime = static_cast<int>(Sys_Milliseconds());
    return 1;
  }
  // Translates the codes of HTTP_TcpReceiveData: 2, 1, 0 and negative become 1, 0, -1 and -2.
  if (result == 1) return 0;
  if (result == 0) return -1;
  return -2;
}

FileTransferRequest *FileDownloadRequest(const char *url) {
  while (*url == ' ') ++url;
  // Schemes match in any letter case. FTP gets the text after the scheme, while HTTPRequest gets
  // the whole URL because http and https share that path. A URL without a scheme is rejected with
  // null.
  if (!Ar_stricmpn(url, "ftp://", 6)) return FTP_DLRequest(url + 6);
  if (!Ar_stricmpn(url, "http://", 7) || !Ar_stricmpn(url, "https://", 8)) {
    return HTTPRequest(url, "GET", nullptr, nullptr);
  }
  Com_PrintError(CON_CHANNEL_HTTP, "Unsupported File Transfer Protocol in url: %s!\n", url);
  return nullptr;
}

int FileDownloadSendReceive(FileTransferRequest *request) {
  if (request->protocol == FT_PROTOCOL_HTTP || request->protocol == FT_PROTOCOL_HTTPS) {
    return HTTP_SendReceiveData(request);
  }
  if (request->protocol == FT_PROTOCOL_FTP) return FTP_SendReceiveData(request);
  return -1;
}

// Accepts null, unlike FT_FreeRequest, which reads the record at once.
void FileDownloadFreeRequest(FileTransferRequest *request) {
  if (request) FT_FreeRequest(request);
}

// The text lives in one static buffer that the next call overwrites, for whichever request. It is
// empty while no content of known size is arriving.
const char *FileDownloadGenerateProgress(FileTransferRequest *request) {
  static char text[FT_PROGRESS_TEXT_SIZE];
  text[0] = '\0';
  if (!request->transferring) return text;
  const int now = static_cast<int>(Sys_Milliseconds());
  // The first call starts the rate clock, so it shows 0.0 kB/s and the rate excludes the time
  // before it.
  if (!request->progressStartTime) request->progressStartTime = now;
  const msg_t *msg = FT_ActiveMsg(request);
  const int received = request->transferMsg.data ? request->dataReceivedBytes : request->receivedBytes;
  const double size = msg->maxSize > 0 ? msg->maxSize : 1;
  // The buffer's size stands for the total: 512 of 1024 bytes give 25 * 0.5 = 12.5, cut to 12
  // signs. The clamps keep the bar in range when the received count exceeds that size.
  int filled = static_cast<int>((FT_PROGRESS_BAR - 1) * (received / size));
  if (filled < 0) filled = 0;
  if (filled > FT_PROGRESS_BAR - 1) filled = FT_PROGRESS_BAR - 1;
  char bar[FT_PROGRESS_BAR + 1];
  for (int i = 0; i < FT_PROGRESS_BAR; ++i) bar[i] = i < filled ? '=' : ' ';
  bar[FT_PROGRESS_BAR] = '\0';
  const double seconds = (now - request->progressStartTime) / 1000.0;
  const double rate = seconds > 0 ? received / 1024.0 / seconds : 0.0;
  Com_sprintf(text, sizeof(text), "\rReceiving: %s %.1f/%.1f kBytes @ %.1f kB/s", bar, received / 1024.0,
              msg->maxSize / 1024.0, rate);
  return text;
}

// Chooses the one descriptor and direction that the next step depends on. The result of poll is
// not needed, since the caller runs its next step after an event and after a timeout alike.
void FT_WaitForEvent(FileTransferRequest *request, int msec) {
  pollfd entry{};
  entry.fd = request->socket;
  entry.events = POLLIN;
  if (request->protocol == FT_PROTOCOL_FTP && request->dataSocket >= 0 && request->transferring) {
    entry.fd = request->dataSocket;
  } else if (request->tls && request->connected && !request->tls->handshakeDone) {
    entry.events = POLLIN;  // the handshake waits for the server's flights
  } else if (!request->connected || request->sendMsg.curSize > 0) {
    // A non-blocking connect reports its completion as writability, the same event that queued
    // output waits for.
    entry.events = POLLOUT;
  }
  // Bytes that TLS has already decrypted are no event on the socket: the next step takes them.
  if (request->tls && request->tls->handshakeDone && mbedtls_ssl_get_bytes_avail(&request->tls->ssl) > 0) return;
  if (request->lookup) {
    // Sleeps for the shorter of 2000 microseconds and the caller's limit: msec 1 gives 1000, msec
    // 50 gives 2000.
    Sys_SleepUSec(FT_LOOKUP_WAIT_USEC < msec * 1000 ? FT_LOOKUP_WAIT_USEC : msec * 1000);
    return;
  }
  // poll ignores a negative descriptor and would just sleep out the whole msec.
  if (entry.fd < 0 || request->failed) return;
  poll(&entry, 1, msec);
}
