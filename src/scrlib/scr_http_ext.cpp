// Script HTTP requests: httpGet/httpPost start a transfer on a worker thread of its own and hand
// the script a handle at once; httpDone/httpStatus/httpResult read it and httpFree releases it.
// Requests are confined by sv_httpEnabled, sv_httpAllowDomains and a fixed refusal of loopback and
// private hosts. The frame never waits for a transfer: the script side only takes s_httpCs.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "admin/httpftp.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/sys_thread.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib_local.h"

namespace {

// Runs web requests for scripts through a fixed table of slots, each owned by one request.
// Scr_HttpStart checks the URL, fills a slot and starts Scr_HttpWorker, which does the transfer
// without the lock and takes s_httpCs only to publish its outcome. A slot goes from free to
// running, then to done or failed, and httpFree empties it. Freeing a running request marks it
// released instead, and the worker empties the slot at its end. Scripts hold only the number of a
// request, so a handle that was freed finds nothing.
constexpr int HTTP_SLOT_POLL_MSEC = 15;
constexpr int HTTP_CONTENT_TYPE_HEADER_SIZE = 128;
constexpr int HTTP_DOMAIN_LIST_SIZE = 1024;

scrHttpSlot_t s_http[SCR_HTTP_SLOTS];
// The next handle to give out. It stays positive, because 0 tells the script that no request was
// started.
int s_httpNextId = 1;
// A plain mutex, not one of the engine's indexed sections: workers hold it only to publish.
std::mutex s_httpCs;
bool s_httpCvarsDone;
cvar_record_t *sv_httpEnabled;
cvar_record_t *sv_httpAllowDomains;

// Owns the release of both buffers. The zeroed state is what makes the slot available again, so
// SCR_HTTP_FREE has to be the zero value. Call it with s_httpCs held, and not while a worker still
// uses the slot.
void Scr_HttpClearSlot(scrHttpSlot_t *slot) {
  free(slot->body);
  free(slot->response);
  memset(slot, 0, sizeof(*slot));
}

// The caller must hold s_httpCs. Released slots carry id 0, which the first test refuses, so they
// can't be found by any handle.
scrHttpSlot_t *Scr_HttpFindSlot(int id) {
  if (id <= 0) return nullptr;
  for (scrHttpSlot_t &slot : s_http) {
    if (slot.state != SCR_HTTP_FREE && slot.id == id) return &slot;
  }
  return nullptr;
}

bool Scr_HttpIPv4Blocked(const byte *ip) {
  return ip[0] == 127 || ip[0] == 10 || ip[0] == 0 || (ip[0] == 192 && ip[1] == 168) ||
         (ip[0] == 169 && ip[1] == 254) || (ip[0] == 172 && ip[1] >= 16 && ip[1] <= 31);
}

// Reads the request fields of the slot without the lock: nobody changes them while it is running
// or released. The outcome is gathered in locals and stored under the lock in one go, so a script
// can't see a half-filled result.
void *Scr_HttpWorker(void *arg) {
  scrHttpSlot_t *slot = static_cast<scrHttpSlot_t *>(arg);
  const char *method = slot->post ? "POST" : "GET";
  char header[HTTP_CONTENT_TYPE_HEADER_SIZE] = "";
  msg_t body;
  const msg_t *bodyPtr = nullptr;
  if (slot->post) {
    if (slot->contentType[0]) Com_sprintf(header, sizeof(header), "Content-Type: %s\r\n", slot->contentType);
    if (slot->body && slot->bodyLength > 0) {
      MSG_Init(&body, slot->body, slot->bodyLength);
      // The buffer already holds the body, so the message is marked as filled to its full length.
      body.curSize = slot->bodyLength;
      bodyPtr = &body;
    }
  }
  int status = -1;
  byte *response = nullptr;
  int responseLength = 0;
  FileTransferRequest *request = HTTPRequest(slot->url, method, bodyPtr, header[0] ? header : nullptr);
  if (request) {
    // Must be set before the first FileDownloadSendReceive, so that the address check is in place
    // when the transfer begins.
    request->refuseAddress = Scr_HttpAddressBlocked;
    int result;
    while ((result = FileDownloadSendReceive(request)) == 0) FT_WaitForEvent(request, HTTP_SLOT_POLL_MSEC);
    // Any HTTP status counts as finished, 404 included. The failed state, with status -1, is left
    // for transfers that brought no answer.
    if (result > 0 && request->statusCode > 0) {
      status = request->statusCode;
      if (request->contentMsg && request->contentMsg->data) {
        int start = request->contentStart > 0 ? request->contentStart : 0;
        int length = request->contentLength > 0 ? request->contentLength : 0;
        if (start > request->contentMsg->curSize) start = request->contentMsg->curSize;
        // Keeps the copy inside the received data: with 1000 bytes received, start 200 and length
        // 900, the length becomes 800.
        if (start + length > request->contentMsg->curSize) length = request->contentMsg->curSize - start;
        if (length > SCR_HTTP_MAX_RESPONSE) length = SCR_HTTP_MAX_RESPONSE;
        // One byte more than the content, for the terminator that lets the response be read as a C
        // string. If the allocation fails the status is still published and the text reads as
        // empty.
        response = static_cast<byte *>(malloc(static_cast<size_t>(length) + 1));
        if (response) {
          memcpy(response, request->contentMsg->data + start, length);
          response[length] = 0;
          responseLength = length;
        }
      }
    }
    FileDownloadFreeRequest(request);
  }
  std::lock_guard<std::mutex> lock(s_httpCs);
  // The script gave the request up during the transfer, so the outcome is dropped and the slot
  // emptied here.
  if (slot->state == SCR_HTTP_RELEASED) {
    free(response);
    Scr_HttpClearSlot(slot);
    return nullptr;
  }
  slot->status = status;
  slot->response = response;
  slot->responseLength = responseLength;
  slot->state = status >= 0 ? SCR_HTTP_DONE : SCR_HTTP_FAILED;
  return nullptr;
}

// Returns the new handle, or 0 for every refusal: requests switched off, an empty URL, another
// scheme, a blocked host, no free slot or no thread. None of these raises a script error.
int Scr_HttpStart(const char *url, int post, const char *body, int bodyLength, const char *contentType) {
  if (!s_httpCvarsDone) {
    sv_httpEnabled = Cvar_RegisterBool("sv_httpEnabled", 1, CVAR_ARCHIVE, "Allow server GSC httpGet/httpPost web requests.");
    sv_httpAllowDomains = Cvar_RegisterString(
        "sv_httpAllowDomains", "", CVAR_ARCHIVE,
        "Space/comma list of allowed host suffixes for httpGet/Post (empty = any). Loopback/private hosts always blocked.");
    s_httpCvarsDone = true;
  }
  if (!sv_httpEnabled->current.enabled || !url[0]) return 0;
  // Both comparisons are nonzero only when the URL starts with neither scheme.
  if (Ar_stricmpn(url, "http://", 7) && Ar_stricmpn(url, "https://", 8)) return 0;
  char host[SCR_HTTP_HOST_SIZE];
  if (!Scr_HttpHostAllowed(url, sv_httpAllowDomains->current.string, host, sizeof(host))) {
    Com_PrintWarning(CON_CHANNEL_SCRIPT_WARNING, "[http] blocked request to '%s' (host '%s')\n", url, host);
    return 0;
  }
  // Held until the function returns. A very short transfer therefore can't publish or clear the
  // slot before the thread handle is stored and the id is read for the return.
  std::lock_guard<std::mutex> lock(s_httpCs);
  scrHttpSlot_t *slot = nullptr;
  for (scrHttpSlot_t &candidate : s_http) {
    if (candidate.state == SCR_HTTP_FREE) {
      slot = &candidate;
      break;
    }
  }
  if (!slot) {
    Com_PrintWarning(CON_CHANNEL_SCRIPT_WARNING, "[http] all %d slots busy\n", SCR_HTTP_SLOTS);
    return 0;
  }
  Scr_HttpClearSlot(slot);
  slot->id = s_httpNextId;
  // Wraps from the largest int to 1, skipping 0 and the negative numbers that Scr_HttpFindSlot
  // refuses.
  s_httpNextId = s_httpNextId == 2147483647 ? 1 : s_httpNextId + 1;
  slot->post = post;
  Ar_strncpyz(slot->url, url, sizeof(slot->url));
  if (contentType && contentType[0]) Ar_strncpyz(slot->contentType, contentType, sizeof(slot->contentType));
  if (post && body && bodyLength > 0) {
    const int length = bodyLength > SCR_HTTP_MAX_BODY ? SCR_HTTP_MAX_BODY : bodyLength;
    // The worker outlives the script call, so it gets its own copy of the body. A failed
    // allocation leaves the length at 0 and the request goes out without one.
    slot->body = static_cast<byte *>(malloc(length));
    if (slot->body) {
      memcpy(slot->body, body, length);
      slot->bodyLength = length;
    }
  }
  // Set before the thread starts, as the worker overwrites the state when it ends.
  slot->state = SCR_HTTP_RUNNING;
  if (!Sys_CreateNewThread(Scr_HttpWorker, &slot->thread, slot)) {
    Scr_HttpClearSlot(slot);
    Com_PrintWarning(CON_CHANNEL_SCRIPT_WARNING, "[http] failed to start worker thread\n");
    return 0;
  }
  return slot->id;
}

}  // namespace

// Returns 1 to refuse. Address types it doesn't know are refused as well.
int Scr_HttpAddressBlocked(const net_address_t *address) {
  const byte *ip = address->ip;
  if (address->type == NA_LOOPBACK) return 1;
  if (address->type == NA_IP || address->type == NA_TCP) return Scr_HttpIPv4Blocked(ip);
  if (address->type != NA_IP6 && address->type != NA_TCP6) return 1;
  static const byte mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (!memcmp(ip, mapped, sizeof(mapped))) return Scr_HttpIPv4Blocked(ip + 12);
  bool zeroPrefix = true;
  for (int i = 0; i < 15; ++i) zeroPrefix = zeroPrefix && ip[i] == 0;
  if (zeroPrefix) return 1;  // :: and ::1
  // The masks cover whole ranges: fe80 to febf for link-local addresses, and a first byte of fc or
  // fd for unique local ones.
  return (ip[0] == 0xFE && (ip[1] & 0xC0) == 0x80) || (ip[0] & 0xFE) == 0xFC;
}

int Scr_HttpHostAllowed(const char *url, const char *allowDomains, char *host, int hostSize) {
  const char *p = url;
  if (!Ar_stricmpn(url, "https://", 8)) {
    p += 8;
  } else if (!Ar_stricmpn(url, "http://", 7)) {
    p += 7;
  }
  int n = 0;
  for (; p[n] && p[n] != '/' && p[n] != ':' && p[n] != '?' && n < SCR_HTTP_HOST_SIZE - 1 && n < hostSize - 1; ++n) {
    host[n] = static_cast<char>(tolower(static_cast<unsigned char>(p[n])));
  }
  host[n] = '\0';
  // A bracketed IPv6 literal (cut at its first ':') or a user-info part ('@') is no host name the
  // filter can judge: neither passes. Resolved addresses are checked again before connecting.
  if (!host[0] || !strcmp(host, "localhost") || !strncmp(host, "127.", 4) || !strncmp(host, "10.", 3) ||
      !strncmp(host, "192.168.", 8) || !strncmp(host, "169.254.", 8) || !strncmp(host, "0.", 2) ||
      strstr(host, "::1") || strchr(host, '[') || strchr(host, '@')) {
    return 0;
  }
  if (!strncmp(host, "172.", 4)) {
    const int second = atoi(host + 4);
    if (second >= 16 && second <= 31) return 0;
  }
  if (!allowDomains || !allowDomains[0]) return 1;
  char list[HTTP_DOMAIN_LIST_SIZE];
  // strtok writes into the text it splits, so it works on a copy and leaves the cvar's string
  // intact.
  Ar_strncpyz(list, allowDomains, sizeof(list));
  const int hostLength = static_cast<int>(strlen(host));
  for (char *entry = strtok(list, " ,;"); entry; entry = strtok(nullptr, " ,;")) {
    const char *domain = entry[0] == '.' ? entry + 1 : entry;
    const int length = static_cast<int>(strlen(domain));
    // Compares the end of the host: for "a.example.com" (13) and "example.com" (11) from position
    // 2. The length test comes first, as a longer entry would point before the host.
    if (!length || length > hostLength || Ar_stricmp(host + hostLength - length, domain)) continue;
    // The entry must end at a label: "example.com" admits "a.example.com", never "badexample.com".
    if (length == hostLength || host[hostLength - length - 1] == '.') return 1;
  }
  // Reached when no entry matched, and also for a list made of separators alone, which admits no
  // host.
  return 0;
}

// Takes no lock and checks no range: index must lie within 0 and SCR_HTTP_SLOTS - 1.
const scrHttpSlot_t *Scr_HttpSlot(int index) { return &s_http[index]; }

void GScr_HttpGet() {
  if (Scr_GetNumParam() < 1) {
    Scr_Error("httpGet: needs (url)");
    return;
  }
  Scr_AddInt(Scr_HttpStart(Scr_GetString(0), 0, nullptr, 0, nullptr));
}

void GScr_HttpPost() {
  if (Scr_GetNumParam() < 2) {
    Scr_Error("httpPost: needs (url, body [, contentType])");
    return;
  }
  const char *url = Scr_GetString(0);
  const char *body = Scr_GetString(1);
  const char *contentType = Scr_GetNumParam() > 2 ? Scr_GetString(2) : nullptr;
  Scr_AddInt(Scr_HttpStart(url, 1, body, static_cast<int>(strlen(body)), contentType));
}

void GScr_HttpDone() {
  if (Scr_GetNumParam() < 1) {
    Scr_Error("httpDone: needs (handle)");
    return;
  }
  const int id = Scr_GetInt(0);
  std::unique_lock<std::mutex> lock(s_httpCs);
  const scrHttpSlot_t *slot = Scr_HttpFindSlot(id);
  // A failed request is done too, so a script waiting on it stops. An unknown or freed handle
  // stays false.
  const int done = slot && (slot->state == SCR_HTTP_DONE || slot->state == SCR_HTTP_FAILED);
  lock.unlock();
  Scr_AddBool(done);
}

void GScr_HttpStatus() {
  if (Scr_GetNumParam() < 1) {
    Scr_Error("httpStatus: needs (handle)");
    return;
  }
  const int id = Scr_GetInt(0);
  std::unique_lock<std::mutex> lock(s_httpCs);
  const scrHttpSlot_t *slot = Scr_HttpFindSlot(id);
  // Gives 0 while the request runs or when the handle is unknown, -1 after a failure, and
  // otherwise the HTTP status.
  const int status = slot && (slot->state == SCR_HTTP_DONE || slot->state == SCR_HTTP_FAILED) ? slot->status : 0;
  lock.unlock();
  Scr_AddInt(status);
}

// Gives an empty string for an unknown handle and for a running or failed request, so httpStatus
// is needed to tell these from an empty response.
void GScr_HttpResult() {
  if (Scr_GetNumParam() < 1) {
    Scr_Error("httpResult: needs (handle)");
    return;
  }
  const int id = Scr_GetInt(0);
  // A finished response is never changed again until httpFree, which only this thread calls: the
  // text can be handed to the string table outside the lock.
  const char *text = "";
  {
    std::lock_guard<std::mutex> lock(s_httpCs);
    const scrHttpSlot_t *slot = Scr_HttpFindSlot(id);
    if (slot && slot->state == SCR_HTTP_DONE && slot->response) text = reinterpret_cast<const char *>(slot->response);
  }
  const size_t length = strlen(text);
  if (length <= SCR_HTTP_SCRIPT_TEXT_MAX) {
    Scr_AddString(text);
    return;
  }
  // The script string table holds blocks of at most 64 KiB: a longer response reaches scripts cut.
  char *cut = static_cast<char *>(malloc(SCR_HTTP_SCRIPT_TEXT_MAX + 1));
  if (!cut) {
    Scr_AddString("");
    return;
  }
  memcpy(cut, text, SCR_HTTP_SCRIPT_TEXT_MAX);
  cut[SCR_HTTP_SCRIPT_TEXT_MAX] = '\0';
  Scr_AddString(cut);
  free(cut);
}

// Ends the life of a handle. Freeing it again does nothing, because the id no longer matches a
// slot.
void GScr_HttpFree() {
  if (Scr_GetNumParam() < 1) {
    Scr_Error("httpFree: needs (handle)");
    return;
  }
  const int id = Scr_GetInt(0);
  std::lock_guard<std::mutex> lock(s_httpCs);
  scrHttpSlot_t *slot = Scr_HttpFindSlot(id);
  if (!slot) return;
  // The worker still reads the URL and body, so they can't be freed here. The handle dies at once,
  // but the slot stays taken until the transfer ends.
  if (slot->state == SCR_HTTP_RUNNING) {
    slot->state = SCR_HTTP_RELEASED;  // the worker clears it when its transfer ends
    slot->id = 0;
    return;
  }
  Scr_HttpClearSlot(slot);
}
