// One HTTP/1.1 request over TCP or TLS, driven by the caller's polls: the request text, the
// non-blocking connect, the TLS handshake with certificate verification, sending, receiving, the
// status line and headers, chunked content and redirects. The trusted chain is loaded once.
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/x509_crt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "admin/httpftp.h"
#include "admin/httpftp_local.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/sys_thread.h"
#include "net/net_tcp.h"

namespace {

constexpr char HTTPS_PERSONALISATION[] = "Velto HTTP Client";  // 17 bytes seed the generator
constexpr int HTTP_RECEIVE_READS_PER_STEP = 64;  // bounds one step; the caller's wait wakes it again
constexpr int HTTP_CHUNK_LINE_MAX = 1024;        // a chunk-size line longer than this is no chunk
constexpr int HTTP_VERIFY_TEXT_SIZE = 512;
constexpr int HTTP_ERROR_TEXT_SIZE = 1024;

// Chain and flag are shared by all TLS requests and change under CRITSECT_HTTP. Each request's TLS
// configuration keeps a pointer to cacert, so the chain must outlive every request that uses it.
int ca_loaded;
mbedtls_x509_crt cacert;

// Returns the caller's buffer so that the call can stand as a print argument. There is no shared
// buffer that threads could overwrite for each other.
const char *HTTP_ErrorText(int code, char *buffer, int size) {
  mbedtls_strerror(code, buffer, static_cast<size_t>(size));
  return buffer;
}

// The host of "host:port" or "[v6]:port" without the port and brackets: what the certificate
// must name and what SNI carries, whatever the port.
void HTTP_HostWithoutPort(const char *address, char *out, int size) {
  // "[v6]:443" becomes "v6" and "host:8443" becomes "host". Without a closing bracket the rest of
  // the text is taken.
  if (address[0] == '[') {
    const char *end = strchr(address, ']');
    const int length = end ? static_cast<int>(end - address - 1) : static_cast<int>(strlen(address + 1));
    Ar_strncpyz(out, address + 1, length + 1 < size ? length + 1 : size);
    return;
  }
  Ar_strncpyz(out, address, size);
  char *colon = strrchr(out, ':');
  // A port is cut only when there is a single ':'. Several of them mean an IPv6 address without
  // brackets, which must stay whole.
  if (colon && strchr(out, ':') == colon) *colon = '\0';
}

// Other 3xx codes, 304 among them, are delivered to the caller as ordinary replies even if they
// carry a Location.
bool HTTP_IsRedirectStatus(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Adds the roots of the configured file. It must not be writable by others: a root that anyone
// may add would let anyone impersonate every server.
void HTTPS_LoadConfiguredRoots() {
  char path[FT_URL_SIZE] = "";
  {
    // The path is copied so that the lock is not held while the file is read. HTTPS_InitCA already
    // holds CRITSECT_HTTP here, so the order is HTTP before CVAR; taking them the other way round
    // elsewhere could deadlock.
    CriticalSectionLock cvarLock(CRITSECT_CVAR);
    if (http_caFile && http_caFile->current.string) Ar_strncpyz(path, http_caFile->current.string, sizeof(path));
  }
  if (!path[0]) return;
  struct stat st;
  // stat follows a symbolic link, so it is the target's type and mode that count. Mode 0644 is
  // accepted, 0664 is ignored.
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    Com_PrintWarning(CON_CHANNEL_HTTP, "InitCA: ignoring http_caFile %s: not a file, or writable by group or others\n",
                     path);
    return;
  }
  const int before = cacert.raw.p ? 1 : 0;
  const int result = mbedtls_x509_crt_parse_file(&cacert, path);
  // A positive result is the number of certificates in the file that could not be parsed while the
  // others were added, so only a negative one is a failure.
  if (result < 0) {
    char text[HTTP_ERROR_TEXT_SIZE];
    Com_PrintWarning(CON_CHANNEL_HTTP, "InitCA: couldn't read %s: %s\n", path, HTTP_ErrorText(result, text, sizeof(text)));
    return;
  }
  if (!before || cacert.raw.p) ca_loaded = 1;
}

int HTTPS_CountRoots() {
  int n = 0;
  // The head of an mbedtls chain exists even when it holds no certificate; raw.p tells whether an
  // element is filled.
  for (const mbedtls_x509_crt *c = &cacert; c && c->raw.p; c = c->next) ++n;
  return n;
}

// Loads the chain once: the system's roots, then the configured file. The writable home path is
// never a source of roots.
int HTTPS_InitCA() {
  // Held for the whole load, so a second thread waits and then finds the chain ready. A load that
  // finds no roots is not remembered, and the next https request tries again.
  CriticalSectionLock lock(CRITSECT_HTTP);
  if (ca_loaded) return 1;
  // Drops whatever an earlier unsuccessful attempt left behind. On the first call the static
  // object is all zero, which mbedtls frees without effect.
  mbedtls_x509_crt_free(&cacert);
  mbedtls_x509_crt_init(&cacert);
  Sys_ReadCertificate(&cacert, LoadSingleCertificateCallback);
  HTTPS_LoadConfiguredRoots();
  // The count decides, not the results of the two sources, so either of them alone is enough.
  if (HTTPS_CountRoots() > 0) {
    ca_loaded = 1;
    return 1;
  }
  Com_Printf(CON_CHANNEL_HTTP,
             "InitCA: to parse system root certificates. On Linux you can set environment variable SSL_CERT_FILE to "
             "the file path pointing on your root certificates\n");
  Com_Printf(CON_CHANNEL_HTTP,
             "InitCA fatal error: Did not read any certificates. Some functions using HTTPS are not going to work.\n");
  return 0;
}

// The suites offered, ChaCha20-Poly1305 first: this build's AES runs without the processor's AES
// instructions (32-bit x86), so it is several times slower than ChaCha20 and, being table-driven,
// not constant-time. A server that prefers its own order may still choose AES.
const int *HTTPS_Ciphersuites() {
  // Built once, on first use. The list must live as long as the program, because mbedtls keeps the
  // pointer to it and does not copy the entries.
  static const std::vector<int> suites = [] {
    std::vector<int> list = {MBEDTLS_TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256,
                             MBEDTLS_TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256};
    // The library's own list ends with 0. The two suites placed in front are left out here so that
    // none is offered twice.
    for (const int *s = mbedtls_ssl_list_ciphersuites(); *s; ++s) {
      if (std::find(list.begin(), list.end(), *s) == list.end()) list.push_back(*s);
    }
    // mbedtls finds the end of the list by this 0.
    list.push_back(0);
    return list;
  }();
  return suites.data();
}

// Prepares the TLS state for a request but exchanges nothing; the handshake runs later in
// HTTP_SendReceiveData. Returns 1, or 0 after HTTPS_Free has released the contexts and cleared
// request->tls.
int HTTPS_SetupTLS(FileTransferRequest *request, const char *hostText) {
  HTTPSContext *tls = request->tls;
  char text[HTTP_ERROR_TEXT_SIZE];
  mbedtls_ssl_init(&tls->ssl);
  mbedtls_ssl_config_init(&tls->conf);
  mbedtls_ctr_drbg_init(&tls->ctr_drbg);
  mbedtls_entropy_init(&tls->entropy);
  // Set only after all four contexts are initialised, since HTTPS_Free releases all four whenever
  // it finds this flag. From here on each failure can simply call it.
  tls->initialised = 1;
  tls->handshakeDone = 0;
  int result = mbedtls_ctr_drbg_seed(&tls->ctr_drbg, mbedtls_entropy_func, &tls->entropy,
                                     reinterpret_cast<const unsigned char *>(HTTPS_PERSONALISATION),
                                     strlen(HTTPS_PERSONALISATION));
  if (result != 0) {
    Com_Printf(CON_CHANNEL_HTTP, "HTTPSRequest failed: mbedtls_ctr_drbg_seed returned %s\n",
               HTTP_ErrorText(result, text, sizeof(text)));
    HTTPS_Free(request);
    return 0;
  }
  result = mbedtls_ssl_config_defaults(&tls->conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                       MBEDTLS_SSL_PRESET_DEFAULT);
  if (result != 0) {
    Com_Printf(CON_CHANNEL_HTTP, "HTTPSRequest failed: mbedtls_ssl_config_defaults returned %s\n",
               HTTP_ErrorText(result, text, sizeof(text)));
    HTTPS_Free(request);
    return 0;
  }
  // The configuration stores a pointer to the generator, and the TLS context one to the
  // configuration. All of them lie in the same HTTPSContext, which therefore must not be moved or
  // copied while in use.
  mbedtls_ssl_conf_rng(&tls->conf, mbedtls_ctr_drbg_random, &tls->ctr_drbg);
  mbedtls_ssl_conf_dbg(&tls->conf, HTTPS_DPrintf, nullptr);
  // With this mode the handshake itself fails when the certificate cannot be verified, and no
  // request is sent.
  mbedtls_ssl_conf_authmode(&tls->conf, MBEDTLS_SSL_VERIFY_REQUIRED);
  mbedtls_ssl_conf_ciphersuites(&tls->conf, HTTPS_Ciphersuites());
  if (mbedtls_ssl_setup(&tls->ssl, &tls->conf) != 0) {
    Com_Printf(CON_CHANNEL_HTTP, "HTTPSRequest failed: mbedtls_ssl_setup failed\n");
    HTTPS_Free(request);
    return 0;
  }
  char host[FT_ADDRESS_SIZE];
  HTTP_HostWithoutPort(hostText, host, sizeof(host));
  // One call sets both the server name sent in the handshake and the name the certificate is
  // checked against. mbedtls keeps its own copy, so the local buffer may go.
  result = mbedtls_ssl_set_hostname(&tls->ssl, host);
  if (result != 0) {
    Com_Printf(CON_CHANNEL_HTTP, "HTTPSRequest failed: mbedtls_ssl_set_hostname returned %s\n",
               HTTP_ErrorText(result, text, sizeof(text)));
    HTTPS_Free(request);
    return 0;
  }
  if (!HTTPS_InitCA()) {
    HTTPS_Free(request);
    return 0;
  }
  // Setting the chain after mbedtls_ssl_setup still works because the TLS context refers to the
  // configuration rather than copying it.
  mbedtls_ssl_conf_ca_chain(&tls->conf, &cacert, nullptr);
  return 1;
}

// Returns the record to the state before a request was sent. Address, URL, sockets and redirect
// count are left alone, and the message buffers are emptied but kept for reuse.
void HTTP_ResetTransferFields(FileTransferRequest *request) {
  // -1 stands for a length not yet known; HTTP_ParseReceived acts on it only when it is above 0.
  request->totalLength = -1;
  request->contentType[0] = '\0';
  request->sendPosition = 0;
  request->receivedBytes = 0;
  request->statusCode = 0;
  request->httpMinorVersion = 0;
  request->statusText[0] = '\0';
  request->contentStart = 0;
  request->contentLength = 0;
  request->hasContentLength = 0;
  request->dechunkedLength = 0;
  request->chunkPosition = 0;
  request->chunked = 0;
  request->ftpState = 0;
  request->dataReceivedBytes = 0;
  request->protocol = FT_PROTOCOL_HTTP;
  request->headerScanPosition = 0;
  MSG_Clear(&request->sendMsg);
  MSG_Clear(&request->recvMsg);
  if (request->recvMsg.data) request->recvMsg.data[0] = 0;
}

// Reads the integer of text[0..length) as the shared integer test does: optional sign, digits,
// nothing else but trailing blanks. 0 when it is not one.
bool HTTP_ReadInteger(const char *text, int length, long long *value) {
  // Works on a bounded piece of the receive buffer that has no terminator. Blanks in front are
  // skipped too, so the rest of "Content-Length: 42" plus its CR reads as 42.
  int i = 0;
  while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < length && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const int digitsStart = i;
  long long v = 0;
  while (i < length && text[i] >= '0' && text[i] <= '9') {
    // Further digits are consumed but no longer added once the value reaches 100000000000. It thus
    // stays below 1000000000000 and cannot overflow, yet remains too large for any limit held in
    // an int.
    if (v < 100000000000LL) v = v * 10 + (text[i] - '0');
    ++i;
  }
  if (i == digitsStart) return false;
  while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
  if (i != length) return false;
  *value = negative ? -v : v;
  return true;
}

// A line of the received data: [start, end) without its LF; next is where the following begins.
struct httpLine_t {
  // Points into recvMsg and is not terminated; it is valid only until that buffer grows or is
  // reset. The length still includes a CR.
  const char *start;
  int length;
};

// Resolves a Location value against the current request into a full URL (scheme, host, path).
bool HTTP_RedirectTarget(const FileTransferRequest *request, const char *location, char *out, int size) {
  // Handles four forms: a full URL, "//host/path" with the current scheme, "/path" on the current
  // host, and a relative path. The host keeps its port, as request->address carries one.
  const char *scheme = request->tls ? "https://" : "http://";
  if (!Ar_stricmpn(location, "http://", 7) || !Ar_stricmpn(location, "https://", 8)) {
    Ar_strncpyz(out, location, size);
  } else if (location[0] == '/' && location[1] == '/') {
    Com_sprintf(out, size, "%s%s", scheme, location + 2);
  } else if (location[0] == '/') {
    Com_sprintf(out, size, "%s%s%s", scheme, request->address, location);
  } else {
    // Relative to the folder of the current path (its query cut off first).
    char base[FT_URL_SIZE];
    Ar_strncpyz(base, request->url, sizeof(base));
    // The query goes first because it may contain a '/' itself. With the current URL "/a/b?q=1/2"
    // the target "c" becomes "/a/c"; without the cut it would land behind the query.
    char *query = strchr(base, '?');
    if (query) *query = '\0';
    char *slash = strrchr(base, '/');
    if (slash) slash[1] = '\0';
    Com_sprintf(out, size, "%s%s%s%s", scheme, request->address, base, location);
  }
  return true;
}

int HTTP_FollowRedirect(FileTransferRequest *request, const char *location) {
  // The count belongs to the whole chain of redirects, so servers that point at each other in a
  // circle are given up on.
  if (request->redirectCount >= HTTP_MAX_REDIRECTS) {
    Com_PrintError(CON_CHANNEL_HTTP, "HTTP_SendReceiveData: more than %d redirects; giving up at %s\n",
                   HTTP_MAX_REDIRECTS, location);
    return -1;
  }
  char target[FT_URL_SIZE * 2];
  HTTP_RedirectTarget(request, location, target, sizeof(target));
  char address[FT_ADDRESS_SIZE];
  char path[FT_URL_SIZE];
  // The new address and path are built completely in local buffers, because the target may still
  // depend on the old values in the record.
  const int https = HTTPSplitURL(target, address, sizeof(address), path, sizeof(path));
  // Only the step down from https is refused; a redirect from http to https is followed.
  if (request->tls && !https) {
    Com_PrintError(CON_CHANNEL_HTTP, "HTTP_SendReceiveData: refused a redirect from https to http: %s\n", target);
    return -1;
  }
  if (strlen(address) < 2) return -1;
  Com_Printf(CON_CHANNEL_HTTP, https ? "Received redirect request to https://%s%s\n" : "Received redirect request to http://%s%s\n",
             address, path);
  const int redirects = request->redirectCount + 1;
  // Must run while request->tls still points to the old context, and before the socket that this
  // context uses is closed.
  HTTPS_Free(request);
  HTTP_ResetTransferFields(request);
  if (request->socket >= 0) NET_TcpCloseSocket(request->socket);
  if (request->dataSocket >= 0) NET_TcpCloseSocket(request->dataSocket);
  request->socket = -1;
  request->dataSocket = -1;
  request->active = 1;
  // Credentials and cookie belong to the first target and are not carried to the one named by the
  // server.
  request->username[0] = request->password[0] = request->cookie[0] = '\0';
  request->transferring = 0;
  request->progressStartTime = 0;
  request->contentMsg = nullptr;
  request->method = 0;
  request->connected = 0;
  FT_AbandonLookup(request);
  // Together with connected = 0 this makes the next poll start over in FT_ConnectStep with the new
  // address.
  memset(&request->remote, 0, sizeof(request->remote));
  Ar_strncpyz(request->address, address, sizeof(request->address));
  Ar_strncpyz(request->url, path, sizeof(request->url));
  request->startTime = FT_Now();
  request->lastProgressTime = request->startTime;
  request->redirectCount = redirects;
  // Must be set before HTTP_BuildNewRequest, which takes from it the default port and whether to
  // set up TLS. The new request is a GET without body or extra headers.
  request->tls = https ? &request->tlsContext : nullptr;
  // The next steps connect anew without blocking, as the first request did.
  return HTTP_BuildNewRequest(request, "GET", nullptr, nullptr) ? 0 : -1;
}

bool HTTP_HasNoBody(const FileTransferRequest *request) {
  const int code = request->statusCode;
  return (code >= 100 && code < 200) || code == 204 || code == 304;
}

// Parses the complete header block [0, end). -1 failed, 0 parsed (no redirect), 1 redirected.
int HTTP_ParseHeaderBlock(FileTransferRequest *request, int end) {
  const char *data = reinterpret_cast<const char *>(request->recvMsg.data);
  request->httpMinorVersion = 0;
  request->statusCode = 0;
  request->statusText[0] = '\0';
  request->contentLength = 0;
  request->hasContentLength = 0;
  request->chunked = 0;
  int pos = 0;
  // Takes the line at pos and moves behind its LF. If no LF is left the line reaches to end and
  // pos becomes end + 1, which also stops the header loop.
  auto nextLine = [&](httpLine_t *line) {
    const char *nl = static_cast<const char *>(memchr(data + pos, '\n', end - pos));
    line->start = data + pos;
    line->length = nl ? static_cast<int>(nl - (data + pos)) : end - pos;
    pos += line->length + 1;
  };
  httpLine_t line;
  nextLine(&line);
  char lineText[HTTP_LINE_SIZE];
  // A terminated copy for the error messages, since the received line has no terminator of its
  // own.
  Ar_strncpyz(lineText, line.start, line.length + 1 < HTTP_LINE_SIZE ? line.length + 1 : HTTP_LINE_SIZE);
  // "HTTP/1.", one or two version digits, a space, the status code.
  const char *space = line.length > 7 ? static_cast<const char *>(memchr(line.start + 7, ' ', line.length - 7)) : nullptr;
  long long minor = 0, code = 0;
  const int codeStart = space ? static_cast<int>(space - line.start) + 1 : 0;
  int codeEnd = codeStart;
  while (codeEnd < line.length && line.start[codeEnd] >= '0' && line.start[codeEnd] <= '9') ++codeEnd;
  // In "HTTP/1.1 200 OK" the space is at 8, the minor version is the text from 7 to 8, and the
  // code runs from 9 to 12. A space beyond 9 would mean more than two version digits. The digit
  // test at 7 excludes a sign or blank, which HTTP_ReadInteger alone would allow. The length is
  // tested first because the later conditions read fixed positions.
  if (line.length < 12 || Ar_stricmpn(line.start, "HTTP/1.", 7) || !space || space - line.start > 9 ||
      !HTTP_ReadInteger(line.start + 7, static_cast<int>(space - line.start) - 7, &minor) ||
      line.start[7] < '0' || line.start[7] > '9' || codeEnd - codeStart != 3 ||
      !HTTP_ReadInteger(line.start + codeStart, codeEnd - codeStart, &code)) {
    Com_PrintError(CON_CHANNEL_HTTP, "HTTP_ReceiveData: Packet is corrupt!\nDebug: %s\n", lineText);
    return -1;
  }
  if (minor > 9) {
    Com_PrintError(CON_CHANNEL_HTTP, "HTTP_ReceiveData: Packet has unknown HTTP version 1.%d !\n", static_cast<int>(minor));
    return -1;
  }
  request->httpMinorVersion = static_cast<int>(minor);
  request->statusCode = static_cast<int>(code);
  // The reason phrase is optional: a line ending right after the code, as in "HTTP/1.1 404", gets
  // "N/A".
  if (codeEnd >= line.length || line.start[codeEnd] == '\r') {
    Ar_strncpyz(request->statusText, "N/A", sizeof(request->statusText));
  } else {
    // The reason from its separating space on, with the line's CR.
    const int textLength = line.length - codeEnd;
    Ar_strncpyz(request->statusText, line.start + codeEnd,
                textLength + 1 < FT_STATUSTEXT_SIZE ? textLength + 1 : FT_STATUSTEXT_SIZE);
  }
  char location[FT_URL_SIZE] = "";
  long long announced = 0;
  // Headers not named here are skipped. If Content-Length or Location is repeated, the last one
  // counts.
  while (pos < end) {
    nextLine(&line);
    if (line.length == 0 || line.start[0] == '\r') break;  // the blank line
    const int n = line.length;
    if (n >= 15 && !Ar_stricmpn(line.start, "Content-Length:", 15)) {
      if (!HTTP_ReadInteger(line.start + 15, n - 15, &announced)) {
        Ar_strncpyz(lineText, line.start, n + 1 < HTTP_LINE_SIZE ? n + 1 : HTTP_LINE_SIZE);
        Com_PrintError(CON_CHANNEL_HTTP, "Sec_GetHTTPPacket: Packet is corrupt!\nDebug: %s\n", lineText);
        return -1;
      }
      request->hasContentLength = 1;
      if (announced < 0) {
        request->contentLength = 0;
        return -1;
      }
    } else if (n >= 18 && !Ar_stricmpn(line.start, "Transfer-Encoding:", 18)) {
      Ar_strncpyz(lineText, line.start, n + 1 < HTTP_LINE_SIZE ? n + 1 : HTTP_LINE_SIZE);
      if (strstr(lineText, "chunked")) request->chunked = 1;
    } else if (n > 9 + 8 && !Ar_stricmpn(line.start, "Location:", 9)) {
      // The target exactly as sent (no character of it is rewritten), blanks and the CR trimmed.
      int s = 9, e = n;
      while (s < e && (line.start[s] == ' ' || line.start[s] == '\t')) ++s;
      while (e > s && (line.start[e - 1] == '\r' || line.start[e - 1] == ' ' || line.start[e - 1] == '\t')) --e;
      Ar_strncpyz(location, line.start + s, e - s + 1 < FT_URL_SIZE ? e - s + 1 : FT_URL_SIZE);
    }
  }
  // A value other than 0 also tells HTTP_ParseReceived that the header is done, so later data is
  // not parsed as a header again.
  request->contentStart = end;
  // A reply that never carries a body ends with its header, whatever length or coding it names
  // (RFC 7230, 3.3.3): waiting for the body it announces would hold the transfer to its time-out.
  if (HTTP_HasNoBody(request)) request->chunked = request->hasContentLength = 0;
  // Transfer coding wins over a Content-Length (RFC 7230, 3.3.3).
  if (request->chunked) request->hasContentLength = 0;
  if (request->hasContentLength) {
    const int cap = FT_SettingInt(http_maxResponseBytes, HTTP_MAX_RESPONSE_DEFAULT);
    // The cap covers header and content together. With a cap of 1000 and a header of 200 bytes,
    // 800 announced bytes pass and 801 do not. Subtracting on the int side and comparing as long
    // long avoids an overflow of the announced number.
    if (announced > cap - end || announced > HTTP_CONTENT_BOUND) {
      Com_PrintError(CON_CHANNEL_HTTP,
                     "The reply from %s announces %lld bytes, more than %d (http_maxResponseBytes); transfer aborted\n",
                     request->address, announced, cap);
      return -1;
    }
    request->contentLength = static_cast<int>(announced);
    // Includes the header, like receivedBytes, with which it is compared: a header of 200 bytes
    // and a content of 1000 give 1200.
    request->totalLength = end + request->contentLength;
  }
  // The redirect is followed as soon as the header is read; the body of the redirect reply is not
  // awaited. After a result of 1 the record holds a new request, so nothing parsed here may be
  // used any more.
  if (location[0] && HTTP_IsRedirectStatus(request->statusCode)) {
    return HTTP_FollowRedirect(request, location) < 0 ? -1 : 1;
  }
  return 0;
}

// Finds the end of the header block from where the last scan stopped; 0 while incomplete.
int HTTP_FindHeaderEnd(FileTransferRequest *request) {
  // Returns the length of the header block including its blank line. For "HTTP/1.1 200", CR LF, CR
  // LF the second line starts at 14 and the result is 16.
  const char *data = reinterpret_cast<const char *>(request->recvMsg.data);
  const int size = request->recvMsg.curSize;
  int pos = request->headerScanPosition;
  while (pos < size) {
    const char *nl = static_cast<const char *>(memchr(data + pos, '\n', size - pos));
    if (!nl) break;
    const int lineStart = pos;
    pos = static_cast<int>(nl - data) + 1;
    // A line that begins with CR (or a bare LF from a lenient server) ends the block; the status
    // line itself never does.
    if (lineStart > 0 && (data[lineStart] == '\r' || data[lineStart] == '\n')) return pos;
    // Advances only past complete lines, so the next poll searches the unfinished line again and
    // nothing before it.
    request->headerScanPosition = pos;
  }
  return 0;
}

void HTTP_Complete(FileTransferRequest *request) {
  request->contentMsg = &request->recvMsg;
  // Ends the content with a zero so that it can be read as a string. The index can be one past the
  // last received byte, so the buffer needs a byte beyond its message size.
  request->recvMsg.data[request->contentStart + request->contentLength] = 0;
  request->transferring = 0;
}

}  // namespace

int HTTPSplitURL(const char *url, char *address, int addressSize, char *path, int pathSize) {
  while (*url == ' ') ++url;
  int https = 0;
  if (!Ar_stricmpn(url, "http://", 7)) url += 7;
  if (!Ar_stricmpn(url, "https://", 8)) {
    url += 8;
    https = 1;
  }
  const char *slash = strchr(url, '/');
  const int hostLength = slash ? static_cast<int>(slash - url) : static_cast<int>(strlen(url));
  Ar_strncpyz(address, url, hostLength + 1 < addressSize ? hostLength + 1 : addressSize);
  // A port is there when a ':' follows the host (for "[v6]" only after the bracket).
  const char *bracket = strchr(address, ']');
  const char *colon = strrchr(bracket ? bracket : address, ':');
  if (!colon) Ar_strncat(address, addressSize, https ? ":443" : ":80");
  Ar_strncpyz(path, slash ? slash : "/", pathSize);
  return https;
}

FileTransferRequest *HTTPRequest(const char *url, const char *method, const msg_t *body, const char *extraHeaders) {
  char host[HTTP_SPLIT_PART_SIZE];
  char path[HTTP_SPLIT_PART_SIZE];
  const int https = HTTPSplitURL(url, host, sizeof(host), path, sizeof(path));
  Com_DPrintf(CON_CHANNEL_HTTP, https ? "HTTPRequest: Open URL https://%s%s\n" : "HTTPRequest: Open URL http://%s%s\n",
              host, path);
  if (strlen(host) < 2) return nullptr;
  FileTransferRequest *request = FT_CreateRequest(host, path);
  if (!request) return nullptr;
  // A non-null pointer is what makes a request use TLS. The context is part of the record itself
  // and needs no allocation of its own.
  if (https) request->tls = &request->tlsContext;
  // The record already exists at this point, so a request that cannot be built must be freed
  // before null is returned.
  if (!HTTP_BuildNewRequest(request, method, body, extraHeaders)) {
    FT_FreeRequest(request);
    return nullptr;
  }
  return request;
}

int HTTP_BuildNewRequest(FileTransferRequest *request, const char *method, const msg_t *body, const char *extraHeaders) {
  // HTTPS_Free sets request->tls to null when it releases an old context, so the choice between
  // http and https is saved and put back.
  HTTPSContext *wanted = request->tls;
  HTTPS_Free(request);
  request->tls = wanted;
  // Empties the send buffer and therefore has to come before the request text is added.
  HTTP_ResetTransferFields(request);
  char hostText[FT_ADDRESS_SIZE];
  Ar_strncpyz(hostText, request->address, sizeof(hostText));
  const int hostLength = static_cast<int>(strlen(hostText));
  const char *defaultPort = request->tls ? ":443" : ":80";
  const int portLength = static_cast<int>(strlen(defaultPort));
  // The Host header leaves out the port only where it is the scheme's default: "host:443" over TLS
  // becomes "host", while "host:8443" stays as it is.
  if (hostLength > portLength && !strcmp(hostText + hostLength - portLength, defaultPort)) {
    hostText[hostLength - portLength] = '\0';
  }
  char path[FT_URL_SIZE];
  HTTP_EncodeURL(request->url, path, sizeof(path), 0);
  char extra[HTTP_EXTRA_HEADER_SIZE] = "";
  const int bodyLength = body ? body->curSize : 0;
  // A body that is present but empty still announces its length as 0; without a body the header is
  // left out.
  if (body) Com_sprintf(extra, sizeof(extra), "Content-Length: %d\r\n", bodyLength);
  // The caller's headers must each end with CR LF, because the blank line that closes the header
  // follows them directly.
  if (extraHeaders && extraHeaders[0]) Ar_strncat(extra, sizeof(extra), extraHeaders);
  char text[HTTP_REQUEST_TEXT_SIZE];
  const int length = Com_sprintf(text, sizeof(text),
                                 "%s %s HTTP/1.1\r\nAccept: */*\r\nHost: %s\r\nUser-Agent: Velto HTTP-Agent\r\n"
                                 "Connection: Keep-Alive\r\n%s\r\n",
                                 method ? method : "GET", path, hostText, extra);
  // A request cut at the end of its buffer would name another resource or never end its header.
  if (length < 0 || length >= static_cast<int>(sizeof(text))) {
    Com_PrintError(CON_CHANNEL_HTTP, "HTTPRequest: the request for %s%s is longer than %d characters\n",
                   request->address, request->url, HTTP_REQUEST_TEXT_SIZE - 1);
    return 0;
  }
  FT_AddData(request, text, length);
  if (bodyLength > 0) FT_AddData(request, body->data, bodyLength);
  // Comes last, with the request text already queued. On failure request->tls has been cleared,
  // and the caller must drop the request instead of sending it in the clear.
  if (request->tls) return HTTPS_SetupTLS(request, hostText);
  return 1;
}

// Can be called repeatedly or for a plain request: without an initialised context it does nothing.
// The shared root chain is left alone, as other requests may be using it.
void HTTPS_Free(FileTransferRequest *request) {
  HTTPSContext *tls = request->tls;
  if (!tls || !tls->initialised) return;
  mbedtls_ssl_free(&tls->ssl);
  mbedtls_ssl_config_free(&tls->conf);
  mbedtls_ctr_drbg_free(&tls->ctr_drbg);
  mbedtls_entropy_free(&tls->entropy);
  tls->initialised = 0;
  tls->handshakeDone = 0;
  request->tls = nullptr;
}

// The flag is cleared with the chain so that the next https request loads the roots again. No TLS
// request may still be alive, since its configuration points to cacert.
void HTTPS_ReleaseTrustedChain() {
  CriticalSectionLock lock(CRITSECT_HTTP);
  if (ca_loaded) mbedtls_x509_crt_free(&cacert);
  ca_loaded = 0;
}

int HTTPS_NetSend(void *context, const unsigned char *data, size_t length) {
  // The context is the address of request->socket, so a socket closed elsewhere in the record is
  // seen here as -1 at once.
  const int socket = *static_cast<const int *>(context);
  if (socket < 0) return MBEDTLS_ERR_NET_INVALID_CONTEXT;
  char errorText[256];
  const int result = NET_TcpSendData(socket, data, static_cast<int>(length), errorText, sizeof(errorText));
  if (result >= 0) return result;
  // A full send buffer must reach mbedtls as its own "want write" code. Any other negative value
  // would end the handshake or transfer instead of having it repeated in the next poll.
  if (result == NET_WANT_WRITE) return MBEDTLS_ERR_SSL_WANT_WRITE;
  if (result == NET_CONNRESET) return MBEDTLS_ERR_NET_CONN_RESET;
  return MBEDTLS_ERR_NET_SEND_FAILED;
}

int HTTPS_NetRecv(void *context, unsigned char *buffer, size_t length) {
  const int socket = *static_cast<const int *>(context);
  if (socket < 0) return MBEDTLS_ERR_NET_INVALID_CONTEXT;
  char errorText[256];
  const int result = NET_TcpClientGetData(socket, buffer, static_cast<int>(length), errorText, sizeof(errorText));
  // A result of 0 is the peer's close; mbedtls reports it as MBEDTLS_ERR_SSL_CONN_EOF, which
  // HTTP_TcpReceiveData takes as the end of the reply.
  if (result >= 0) return result;
  if (result == NET_WANT_READ) return MBEDTLS_ERR_SSL_WANT_READ;
  if (result == NET_CONNRESET) return MBEDTLS_ERR_NET_CONN_RESET;
  return MBEDTLS_ERR_NET_RECV_FAILED;
}

void HTTPS_DPrintf(void *, int, const char *file, int line, const char *text) {
  // The level is ignored, and the format adds no line end because the library's debug texts bring
  // their own.
  Com_PrintWarning(CON_CHANNEL_HTTP, "%s:%04d: %s", file, line, text);
}

// Adds one certificate, or a bundle, to the chain. For PEM text mbedtls requires the length to
// include the terminating zero. 0 is success, a positive result counts certificates that failed, a
// negative one is an error.
int LoadSingleCertificateCallback(void *chain, const unsigned char *bytes, size_t length) {
  return mbedtls_x509_crt_parse(static_cast<mbedtls_x509_crt *>(chain), bytes, length);
}

// Makes one read. Returns 2 for new data, 1 when nothing can be read now, 0 when the peer has
// ended the connection and -1 on an error. These are not the codes that HTTP_SendReceiveData tests
// after FT_ReceiveData.
int HTTP_TcpReceiveData(FileTransferRequest *request) {
  msg_t *msg = &request->recvMsg;
  const int room = msg->maxSize - msg->curSize;
  // A read with no room could return 0 and be mistaken for the end of the connection.
  if (room <= 0) return 1;
  int result;
  if (request->tls) {
    result = mbedtls_ssl_read(&request->tls->ssl, msg->data + msg->curSize, room);
    // TLS may need to write in the middle of a read, so both codes mean "try again later".
    if (result == MBEDTLS_ERR_SSL_WANT_READ || result == MBEDTLS_ERR_SSL_WANT_WRITE) return 1;
    // A peer that closes without its close-notify alert (as many servers do) has still ended the
    // reply: replies with a length or chunks are judged complete by those, never by this end.
    if (result == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY || result == MBEDTLS_ERR_SSL_CONN_EOF) result = 0;
    if (result < 0) {
      char text[HTTP_ERROR_TEXT_SIZE];
      NET_TcpCloseSocket(request->socket);
      request->socket = -1;
      Com_Printf(CON_CHANNEL_HTTP, "HTTP_TcpReceiveData: mbedtls_ssl_read returned %s [-0x%x]\n",
                 HTTP_ErrorText(result, text, sizeof(text)), -result);
      return -1;
    }
  } else {
    char errorText[HTTP_ERROR_TEXT_SIZE];
    result = NET_TcpClientGetData(request->socket, msg->data + msg->curSize, room, errorText, sizeof(errorText));
    if (result == NET_WANT_READ) return 1;
    if (result < 0) {
      NET_TcpCloseSocket(request->socket);
      request->socket = -1;
      Com_Printf(CON_CHANNEL_HTTP, "HTTP_TcpReceiveData: NET_Receive returned %s\n", errorText);
      return -1;
    }
  }
  if (result == 0) {
    // Only the socket goes; what has been received stays in recvMsg to be parsed.
    NET_TcpCloseSocket(request->socket);
    request->socket = -1;
    return 0;
  }
  // Only the buffer's size moves here. receivedBytes, against which HTTP_ParseReceived judges
  // completeness, is not updated in this function.
  msg->curSize += result;
  return 2;
}

// Decodes in place: contentStart + dechunkedLength is where the next data goes, contentStart +
// chunkPosition is where the next size line begins. For "4", CR LF, "abcd", CR LF the data moves
// from offset 3 to 0, dechunkedLength becomes 4 and chunkPosition 9. Returns 1 when complete, 0
// when more is needed and -1 when corrupt or cut.
int HTTP_ProcessChunkedEncoding(FileTransferRequest *request, arboolean connectionEnded) {
  msg_t *msg = &request->recvMsg;
  char *data = reinterpret_cast<char *>(msg->data);
  for (;;) {
    const long long lineStart = static_cast<long long>(request->contentStart) + request->chunkPosition;
    if (lineStart > msg->curSize) return -1;
    const int available = msg->curSize - static_cast<int>(lineStart);
    const char *nl = static_cast<const char *>(memchr(data + lineStart, '\n', available));
    if (!nl) {
      // Without this limit a peer could send an endless size line and keep the transfer waiting
      // for its LF.
      if (available > HTTP_CHUNK_LINE_MAX) return -1;
      return connectionEnded ? -1 : 0;
    }
    const int lineLength = static_cast<int>(nl - (data + lineStart));
    // The test for length 0 comes first, as the other would then read the byte before the line.
    if (lineLength == 0 || data[lineStart + lineLength - 1] != '\r') return -1;
    // The size is the hexadecimal number that begins the line; extensions after ';' are ignored.
    long long size = 0;
    int i = 0;
    for (; i < lineLength; ++i) {
      const char c = data[lineStart + i];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else break;
      size = size * 16 + digit;
      // Tested after every digit, so a long row of digits is stopped at the first value above the
      // bound instead of running on.
      if (size > HTTP_CONTENT_BOUND) return -1;
    }
    if (i == 0) return -1;
    const long long chunkStart = lineStart + lineLength + 1;
    // The chunk of size 0 ends the content; trailer lines after it are not awaited. Cutting
    // curSize to the decoded length removes the leftover framing from the message.
    if (size == 0) {
      request->contentLength = request->dechunkedLength;
      msg->curSize = request->contentStart + request->dechunkedLength;
      msg->readCount = 0;
      data[msg->curSize] = 0;
      request->contentMsg = msg;
      request->totalLength = msg->curSize;
      return 1;
    }
    // The 2 is the CR LF after the data. With chunkStart 103, size 1000 and 600 bytes received,
    // 103 + 1000 + 2 - 600 = 505 bytes are missing.
    if (chunkStart + size + 2 > msg->curSize) {
      if (connectionEnded) return -1;
      // The whole chunk must fit the buffer; make the room now rather than one read at a time.
      const long long needed = chunkStart + size + 2 - msg->curSize;
      if (needed > msg->maxSize - msg->curSize &&
          !FT_GrowReceiveBuffer(request, msg, static_cast<int>(needed), -1)) {
        return -1;
      }
      // Growing may move the buffer, which would leave the local data pointer stale, so the
      // function returns and fetches it anew in the next call.
      return 0;
    }
    // The target lies before the source by the size of the framing, and the two can overlap, which
    // memcpy does not allow.
    memmove(data + request->contentStart + request->dechunkedLength, data + chunkStart, static_cast<size_t>(size));
    request->dechunkedLength += static_cast<int>(size);
    const long long after = chunkStart + size;
    if (data[after] != '\r' || data[after + 1] != '\n') return -1;
    // Moves on only after the whole chunk was taken. A call that returned 0 therefore starts again
    // at the same size line and copies nothing twice.
    request->chunkPosition = static_cast<int>(after + 2 - request->contentStart);
  }
}

// Judges the reply after each read: first the header, then the content by chunks, by length or by
// the end of the connection. Returns 1 when complete, 0 when more is needed and -1 on failure.
int HTTP_ParseReceived(FileTransferRequest *request, arboolean connectionEnded) {
  if (request->contentStart == 0) {
    const int end = HTTP_FindHeaderEnd(request);
    if (!end) {
      if (!connectionEnded) return 0;
      Com_PrintError(CON_CHANNEL_HTTP, "The connection to %s ended before the reply's header was complete\n",
                     request->address);
      return -1;
    }
    const int parsed = HTTP_ParseHeaderBlock(request, end);
    if (parsed < 0) return -1;
    if (parsed > 0) return 0;  // redirected: the record holds a fresh request
    if (request->totalLength > 0) request->transferring = 1;
    // The announced length is known (and within the cap): the buffer takes it in one step.
    if (request->hasContentLength && request->totalLength > request->recvMsg.maxSize &&
        !FT_GrowReceiveBuffer(request, &request->recvMsg, request->totalLength - request->recvMsg.curSize,
                              request->totalLength)) {
      return -1;
    }
  }
  if (request->chunked) {
    const int result = HTTP_ProcessChunkedEncoding(request, connectionEnded);
    if (result > 0) request->transferring = 0;
    if (result < 0) Com_PrintError(CON_CHANNEL_HTTP, "The chunked reply from %s is corrupt or cut\n", request->address);
    return result;
  }
  if (request->hasContentLength) {
    // Bytes beyond the announced length do no harm, since contentLength marks where the content
    // ends.
    if (request->receivedBytes >= request->totalLength) {
      HTTP_Complete(request);
      return 1;
    }
    if (!connectionEnded) return 0;
    Com_PrintError(CON_CHANNEL_HTTP, "The connection to %s ended after %d of %d content bytes\n", request->address,
                   request->receivedBytes - request->contentStart, request->contentLength);
    return -1;
  }
  // No length and no chunks: the content runs to the end of the connection, except for replies
  // that never carry one.
  if (HTTP_HasNoBody(request) || connectionEnded) {
    request->totalLength = request->recvMsg.curSize;
    // For a reply without a body, bytes that arrived behind the header are not counted as content.
    request->contentLength = HTTP_HasNoBody(request) ? 0 : request->recvMsg.curSize - request->contentStart;
    HTTP_Complete(request);
    return 1;
  }
  return 0;
}

// One poll of the request: connect, handshake, send, then receive. Each stage returns 0 until it
// is finished, so the next call resumes there. 1 means that contentMsg holds the reply.
int HTTP_SendReceiveData(FileTransferRequest *request) {
  if (request->failed) return -1;
  if (request->contentMsg) return 1;
  if (!request->connected) {
    const int connect = FT_ConnectStep(request);
    if (connect <= 0) return connect;
  }
  if (request->tls && !request->tls->handshakeDone) {
    HTTPSContext *tls = request->tls;
    // The callbacks get the address of the socket, not its value. The null timeout callback fits
    // the non-blocking socket, where waiting is left to the caller's polls.
    mbedtls_ssl_set_bio(&tls->ssl, &request->socket, HTTPS_NetSend, HTTPS_NetRecv, nullptr);
    const int result = mbedtls_ssl_handshake(&tls->ssl);
    if (result == MBEDTLS_ERR_SSL_WANT_READ || result == MBEDTLS_ERR_SSL_WANT_WRITE) {
      return FT_Stalled(request) ? FT_Fail(request) : 0;
    }
    const uint32_t flags = mbedtls_ssl_get_verify_result(&tls->ssl);
    if (result != 0) {
      char text[HTTP_ERROR_TEXT_SIZE];
      Com_Printf(CON_CHANNEL_HTTP, "HTTP_SendReceiveData: mbedtls_ssl_handshake returned %s\n",
                 HTTP_ErrorText(result, text, sizeof(text)));
    }
    // The flags are examined even after a successful handshake. They name the reason, such as a
    // wrong host or an expired certificate, which the general error text does not.
    if ((result == 0 || result == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED) && flags != 0) {
      char info[HTTP_VERIFY_TEXT_SIZE];
      mbedtls_x509_crt_verify_info(info, sizeof(info), "", flags);
      Com_Printf(CON_CHANNEL_HTTP, "The TLS host verification has failed\n%s\n", info);
      return FT_Fail(request);
    }
    if (result != 0) return FT_Fail(request);
    tls->handshakeDone = 1;
    // The finished handshake counts as progress, so the stall check for sending starts from now.
    request->lastProgressTime = FT_Now();
  }
  // While any part of the request is still queued the step ends here, and the reply is not read
  // yet.
  if (request->sendMsg.curSize > 0) {
    if (FT_SendData(request) < 0) return FT_Fail(request);
    return FT_Stalled(request) ? FT_Fail(request) : 0;
  }
  for (int i = 0; i < HTTP_RECEIVE_READS_PER_STEP; ++i) {
    const int received = FT_ReceiveData(request);
    if (received == -2) return FT_Fail(request);
    if (received == 0) break;
    // The end of the connection (-1) is parsed as well, because it is what completes a reply that
    // has neither a length nor chunks.
    const int result = HTTP_ParseReceived(request, received == -1);
    if (result < 0) return FT_Fail(request);
    if (result > 0) return 1;
    // HTTP_FollowRedirect has cleared connected and closed the socket, so further reads in this
    // loop would have nothing to read from.
    if (!request->connected) return 0;  // redirected
  }
  return FT_Stalled(request) ? FT_Fail(request) : 0;
}
