// The server as a web client: one heap record per HTTP, HTTPS or FTP exchange, created, polled and
// freed by one caller; the HTTP/1.1 exchange over TCP or TLS (mbedTLS), the FTP download dialogue,
// and the URL and form-data text helpers. The transfer code has no thread of its own.
// Threads: a record belongs to the thread that created it (any thread) and takes no lock. The one
// shared object is the trusted-certificate chain, loaded on the first HTTPS request under lock 20.
// FT_RegisterCvars: main thread, at start-up (before the global configuration is fetched); the
// settings are read in place from any thread afterwards.
#pragma once

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/ssl.h>

#include <cstddef>

#include "core/arshared.h"
#include "core/q_shared.h"
#include "net/msg.h"
#include "net/net_address.h"

struct cvar_record_t;

enum {
  FT_URL_SIZE = 1024,
  FT_ADDRESS_SIZE = 1024,
  FT_CREDENTIAL_SIZE = 256,
  FT_STATUSTEXT_SIZE = 32,
  FT_CONTENTTYPE_SIZE = 64,
  FT_INITIAL_BUFFER = 1024,
  FT_PROTOCOL_HTTP = 0,
  FT_PROTOCOL_HTTPS = 1,  // handled as HTTP: the tls pointer decides
  FT_PROTOCOL_FTP = 2,
  HTTP_SPLIT_PART_SIZE = 256,      // host and path parts of a URL handed to HTTPRequest
  HTTP_REQUEST_TEXT_SIZE = 1024,   // the request line and headers
  HTTP_EXTRA_HEADER_SIZE = 512,    // Content-Length line plus the caller's header lines
  HTTP_LINE_SIZE = 1024,           // a response line is read at most 1023 characters at a time
  HTTP_CONTENT_BOUND = 671088640,  // 640 MiB: no content length above this is believed
  HTTP_MAX_REDIRECTS = 5,
  HTTP_FORM_ITEMS = 32,
  HTTP_FORM_TEXT_SIZE = 1024,
  HTTP_FORM_WORK_SIZE = 66560,  // one name=value pair while it is encoded
  FTP_MAX_FILE_SIZE = 1073741824,
  FT_PROGRESS_TEXT_SIZE = 97,
};

// Method of a request received by the web admin server.
enum { HTTP_METHOD_GET = 0, HTTP_METHOD_POST = 1, HTTP_METHOD_HEAD = 2 };

// TLS state of one HTTPS transfer; reached through FileTransferRequest::tls, null for plain HTTP.
struct HTTPSContext {
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context ctr_drbg;
  mbedtls_ssl_context ssl;
  mbedtls_ssl_config conf;
  int initialised;    // 1 while the four mbedTLS objects are set up
  int handshakeDone;  // 1 once the handshake (with certificate verification) succeeded
};

// One transfer. The content of a finished transfer is contentLength bytes at contentMsg->data +
// contentStart, whatever the scheme (for HTTP it is followed by a NUL byte).
struct FileTransferRequest {
  int active;             // 1 from creation; a record with 0 is left alone by FT_FreeRequest
  int transferring;       // 1 while content of known size arrives (read by the progress text)
  int progressStartTime;  // ms; set by the progress text on its first call
  int socket;             // HTTP or FTP-control connection, -1 when none
  int dataSocket;         // FTP data connection, -1 when none
  int sendPosition;       // web admin server: bytes of the response already sent
  int totalLength;        // HTTP: header block + content once parsed, -1 before; FTP: file size
  int receivedBytes;      // every byte received on socket (HTTP)
  int dataReceivedBytes;  // every byte received on dataSocket (FTP)
  msg_t *contentMsg;      // recvMsg for HTTP, transferMsg for FTP, once finished
  msg_t sendMsg;
  msg_t recvMsg;
  msg_t transferMsg;
  int statusCode;
  int httpMinorVersion;
  char statusText[FT_STATUSTEXT_SIZE];
  char url[FT_URL_SIZE];          // HTTP: path with query from '/'; FTP: path without the '/'
  char address[FT_ADDRESS_SIZE];  // host, ':' and port
  char username[FT_CREDENTIAL_SIZE];
  char password[FT_CREDENTIAL_SIZE];
  char contentType[FT_CONTENTTYPE_SIZE];
  char cookie[FT_URL_SIZE];
  int method;
  int contentStart;
  int contentLength;
  int hasContentLength;
  int dechunkedLength;
  int chunkPosition;
  int chunked;
  int startTime;  // ms at creation and at a redirect; the connect limit counts from it
  int ftpState;
  int protocol;
  net_address_t remote;
  int connected;
  HTTPSContext *tls;
  HTTPSContext tlsContext;
  // Kept beyond the fields above (which plugins may read in place):
  int lastProgressTime;  // ms of the last byte sent or received, or of the last phase change
  int redirectCount;     // redirects followed so far (at most HTTP_MAX_REDIRECTS)
  int headerScanPosition;  // where the header-block line scan goes on in the next step
  int ftpReplyPosition;    // where the FTP reply-line scan goes on in the next step
  int failed;              // 1 once a step failed; later polls fail at once
  // Set by callers that confine where a transfer may go (script requests): asked with every
  // resolved address, also after a redirect; non-zero refuses it.
  int (*refuseAddress)(const net_address_t *address);
  struct ftNameLookup_t *lookup;  // a name look-up still running on its own thread, or null
};

// Settings (registered by FT_RegisterCvars; the defaults below hold before that).
extern cvar_record_t *http_connectTimeout;   // ms from creation (or redirect) to a connected socket,
                                             // the name look-up included
extern cvar_record_t *http_stallTimeout;     // ms that any later phase may go without progress
extern cvar_record_t *http_maxResponseBytes; // the largest reply a receive buffer grows to
extern cvar_record_t *http_caFile;           // extra trusted roots (PEM), write-protected
extern cvar_record_t *ftp_anonymousPassword; // contact address sent as the anonymous password
enum {
  HTTP_CONNECT_TIMEOUT_DEFAULT = 15000,
  HTTP_STALL_TIMEOUT_DEFAULT = 30000,
  HTTP_MAX_RESPONSE_DEFAULT = 268435456,  // 256 MiB: a map zone fits, the 32-bit heap survives
};
void FT_RegisterCvars();

// ---- Transfer records --------------------------------------------------------------------------
FileTransferRequest *FT_CreateRequest(const char *address, const char *url);
void FT_FreeRequest(FileTransferRequest *request);
void FT_AddData(FileTransferRequest *request, const void *data, int length);
// -1 failed (socket closed), 0 nothing went out, 1 some bytes went out.
int FT_SendData(FileTransferRequest *request);
// -2 failed (socket closed), -1 peer closed in order, 0 nothing yet, 1 bytes arrived.
int FT_ReceiveData(FileTransferRequest *request);
// Makes room for `more` bytes behind msg's data by the growth rule (twice the size, or the
// expected total when that is positive and smaller), never beyond http_maxResponseBytes; 0 (with a
// message) when it cannot. The block keeps one spare byte for a terminating NUL.
int FT_GrowReceiveBuffer(FileTransferRequest *request, msg_t *msg, int more, int expected);
FileTransferRequest *FileDownloadRequest(const char *url);
// 0 busy, 1 finished, -1 failed.
int FileDownloadSendReceive(FileTransferRequest *request);
void FileDownloadFreeRequest(FileTransferRequest *request);
const char *FileDownloadGenerateProgress(FileTransferRequest *request);
// Waits up to msec for the transfer's socket to become ready for its next step (what a caller
// does between polls, in place of a blind sleep); returns at once when nothing can be waited on.
void FT_WaitForEvent(FileTransferRequest *request, int msec);

// ---- HTTP and HTTPS ----------------------------------------------------------------------------
// 1 for HTTPS, 0 for HTTP.
int HTTPSplitURL(const char *url, char *address, int addressSize, char *path, int pathSize);
// method "GET", "POST", ...; body null or a msg of curSize bytes; extraHeaders null or complete
// lines ending in CR LF.
FileTransferRequest *HTTPRequest(const char *url, const char *method, const msg_t *body, const char *extraHeaders);
int HTTP_BuildNewRequest(FileTransferRequest *request, const char *method, const msg_t *body,
                         const char *extraHeaders);
int HTTP_SendReceiveData(FileTransferRequest *request);
// 2 bytes arrived, 1 nothing yet, 0 peer closed (socket closed), -1 failure (socket closed).
int HTTP_TcpReceiveData(FileTransferRequest *request);
// Reads the received bytes as far as they go: the header block, redirects, chunks and the
// completion test. 0 busy, 1 finished, -1 failed. The socket is not touched.
int HTTP_ParseReceived(FileTransferRequest *request, arboolean connectionEnded);
int HTTP_ProcessChunkedEncoding(FileTransferRequest *request, arboolean connectionEnded);
void HTTPS_Free(FileTransferRequest *request);
// The send and receive callbacks given to mbedTLS (over the TCP functions of the network layer).
int HTTPS_NetSend(void *context, const unsigned char *data, size_t length);
int HTTPS_NetRecv(void *context, unsigned char *buffer, size_t length);
void HTTPS_DPrintf(void *context, int level, const char *file, int line, const char *text);
int LoadSingleCertificateCallback(void *chain, const unsigned char *bytes, size_t length);
// Forgets the trusted chain so that the next HTTPS request loads it again (tests).
void HTTPS_ReleaseTrustedChain();

// ---- URL and form-data encoding ------------------------------------------------------------------
struct httpFormItem_t {
  char name[HTTP_FORM_TEXT_SIZE];
  char value[HTTP_FORM_TEXT_SIZE];
};
int HTTP_EncodeURL(const char *text, char *out, int outSize, arboolean formMode);
void HTTP_DecodeURL(char *text);
void HTTP_DecodeURLFormData(char *text);
void HTTP_CreateString_x_www_form_urlencoded(char *out, int outSize, const char *name, const char *value);
void HTTP_ParseFormDataBody(char *body, httpFormItem_t *items);
// Values are stored form-decoded once by the parser, so a value read twice reads the same.
// The value of the first item named name (any case); "" when none.
const char *HTTP_GetFormDataItem(httpFormItem_t *items, const char *name);

// ---- FTP ---------------------------------------------------------------------------------------
FileTransferRequest *FTP_DLRequest(const char *url);
int FTP_SendReceiveData(FileTransferRequest *request);
// Reads the control replies received so far and runs the state actions; the control socket is
// not read. 0 busy, 1 finished, -1 failed.
int FTP_ProcessReplies(FileTransferRequest *request);
int FTP_ReceiveData(FileTransferRequest *request);
