// The web admin server: an HTTP/1.0 service of the game port's TCP server (registered by
// HTTPServer_Init when sv_webadmin is on) and the pages it builds. Main thread only, but for its
// serving thread and what it uses, each marked "any thread" below.
#pragma once

#include <cstdint>

#include "admin/httpftp.h"
#include "core/q_shared.h"
#include "core/xml.h"
#include "net/net_tcp.h"

struct authAdmin_t;
struct cvar_record_t;

enum {
  HTTP_SERVER_CONNECTIONS = 256,
  HTTP_PAGE_BUFFER_SIZE = 131072,
  HTTP_SESSIONID_CHARS = 127,
  // The largest request taken in: the headers and a form of the form table's size. A larger one
  // closes the connection before it is buffered.
  HTTP_SERVER_MAX_REQUEST = 131072,
  WEBADMIN_SESSION_SECONDS_DEFAULT = 1800,
  WEBADMIN_SESSION_SECONDS_MIN = 5,
  WEBADMIN_SESSION_SECONDS_MAX = 86400,
  WEBADMIN_MAX_PLAYERS = 64,        // the server's client slots
  WEBADMIN_PLAYER_NAME_CHARS = 36,  // a client's name
  WEBADMIN_HOSTNAME_HTML_CHARS = 8192,
  WEBADMIN_MAPNAME_HTML_CHARS = 6145,
  WEBADMIN_TEAM_NAME_CHARS = 32,
  WEBADMIN_NET_TEXT_CHARS = 128,
};

// What the pages show of the server, copied on the main thread so that any thread can write a page
// for nobody logged in from it.
struct webadminPlayer_t {
  int slot;
  int team;
  int power;
  int score;
  int ping;
  uint64_t playerId;
  char name[WEBADMIN_PLAYER_NAME_CHARS];
};
struct webadminState_t {
  char hostname[WEBADMIN_HOSTNAME_HTML_CHARS];  // as HTML, in colour
  char mapname[WEBADMIN_MAPNAME_HTML_CHARS];    // as HTML
  char axisName[WEBADMIN_TEAM_NAME_CHARS];      // as shown
  char alliesName[WEBADMIN_TEAM_NAME_CHARS];
  char net[WEBADMIN_NET_TEXT_CHARS];            // "Net: " and the server's own address
  int playerCount;
  webadminPlayer_t players[WEBADMIN_MAX_PLAYERS];  // the connected clients, by slot
};

// A whole request, taken as the reader takes it, for a page of nobody logged in (neither the admin
// pages nor files): what the serving thread answers from a copy of the state.
struct httpPublicRequest_t {
  bool isPublic;  // false: any other request, or one the reader refuses or still waits on
  int method;
  char url[FT_URL_SIZE];
  char sessionId[HTTP_SESSIONID_CHARS + 1];  // from the cookie; the main thread keeps it only if live
};

// Notices of the login page.
enum { WEBADMIN_NOTICE_NONE = 0, WEBADMIN_NOTICE_INVALID_LOGIN = 1, WEBADMIN_NOTICE_BANNED = 2 };
// A login's outcome as the response is built: an admin record index, or one of these.
enum { WEBADMIN_LOGIN_NONE = -2, WEBADMIN_LOGIN_FAILED = -1 };

extern cvar_record_t *sv_webadminSessionTimeout;  // an idle session ends after this many seconds

void HTTPServer_RegisterCvars();
void HTTPServer_Init();
// The serving thread takes over the game port's accepts (HTTPServer_Init starts it).
void HTTPServer_StartServingThread();
arboolean HTTPServer_IdentEvent(tcpConnection_t *connection, msg_t *msg, int *connectionId);
// -1 close the connection, 0 wait for more, 1 keep it (polled again when writable).
int HTTPServer_Event(tcpConnection_t *connection, msg_t *msg, int connectionId);
// HTTPServer_Event without the send: as it, or HTTP_RESPONSE_READY once the request's sendMsg
// holds the whole response.
enum { HTTP_RESPONSE_READY = 2 };
int HTTPServer_PrepareResponse(tcpConnection_t *connection, msg_t *msg, int connectionId);
// The first bytes of a connection open an HTTP/1.0 or 1.1 request (what the service claims).
bool HTTPServer_LooksLikeRequest(const char *text, int length);
// Any thread, prints nothing: 1 once the bytes hold a whole request (headers and body) or so many
// or such that HTTPServer_ReadMessage would refuse them; 0 while it would wait for more. When it
// is 1, page (if given) says whether the request is one for a public page, and which.
int HTTPServer_RequestArrived(const byte *data, int length, httpPublicRequest_t *page = nullptr);
// Main thread: what a public page's request does there, its lines and its session's check; the
// session id its response's cookie carries (the request's own while live, else none) in place.
void HTTPServer_TakePublicRequest(httpPublicRequest_t *request);
void HTTPServer_Disconnect(tcpConnection_t *connection, int connectionId);
FileTransferRequest *HTTPServer_ConnectionIdToPointer(int id);
int HTTPServer_NewConnectionId(FileTransferRequest *request);
void HTTPServer_ClearConnectionId(int id);
// 1 complete, 0 incomplete, -1 refused.
int HTTPServer_ReadMessage(FileTransferRequest *request, const net_address_t *from, const byte *data, int length);
void HTTPServer_ReadSessionId(const FileTransferRequest *request, char *out, int size);
// Header and body (null: "403 FORBIDDEN") into sendMsg; 0 when no memory.
int HTTPServer_BuildResponse(FileTransferRequest *request, const msg_t *body, const char *sessionId);
// Any thread, prints nothing: the same response in a fresh heap buffer of *total bytes; null when
// there is no memory.
byte *HTTPServer_FormatResponse(int method, const msg_t *body, const char *sessionId, int *total);
int HTTPServer_WriteMessage(tcpConnection_t *connection, FileTransferRequest *request);

// The page for a path, as a user or nobody, into buffer; its length.
int Webadmin_BuildMessage(char *buffer, int size, const char *url, const authAdmin_t *user, const char *sessionId,
                          int loginNotice);
// Main thread: the state the pages show, as it is now.
void Webadmin_TakeState(webadminState_t *state);
// Any thread, prints nothing: the page of a public request (as Webadmin_BuildMessage writes it for
// nobody logged in) from a copy of the state; its length.
int Webadmin_BuildPublicPage(char *buffer, int size, const char *url, const webadminState_t *state);
void Webadmin_BuildServerStatus(xml_t *page, const webadminState_t *state);
void Webadmin_BuildAdminList(xml_t *page);
void Webadmin_ConsoleCommand(xml_t *page, const char *command);
void Webadmin_ConvertToHTMLColor(const char *in, char *out, int size);
void Webadmin_GetUrlVal(const char *url, const char *key, char *out, int size);
void Webadmin_FlushRedirect(const char *buffer, arboolean lastcall);
void Webadmin_AddAdmin();
