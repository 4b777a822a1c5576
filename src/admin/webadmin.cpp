// The web admin: a small HTTP/1.0 server, a service of the game port's TCP server, that serves a
// status page, a login, a console and status page for logged-in admins, the admin list, kick and
// ban actions and static files. Accounts, sessions and powers are the admin accounts'; bans are
// the ban list's. Main thread only (the TCP server delivers its events there).
#include "admin/webadmin.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "admin/admin.h"
#include "admin/httpftp.h"
#include "admin/sec_crypto.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common_helpers.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_platform.h"
#include "core/xml.h"
#include "game/g_local.h"
#include "net/net_address.h"
#include "net/net_tcp.h"
#include "server/server_local.h"
#include "server/sv_client.h"

cvar_record_t *sv_webadminSessionTimeout;

namespace {

// 34: the channel of the HTTP client and server; 15: routing and address bans.
constexpr conChannel_t kWebChannel = 34;
constexpr conChannel_t kRoutingChannel = CON_CHANNEL_SERVER;

// A failed login bars the address this long, and the page says so.
constexpr int kLoginBanSeconds = 10;
constexpr int kUrlValueChars = 64;       // an action value keeps at most 63 characters
constexpr int kFilePathChars = 64;       // "/webadmindata/<name>" keeps at most 63
constexpr int kRedirectBufferSize = 4096;
constexpr int kColouredNameChars = 1024;
constexpr int kTeamNameChars = 32;
constexpr int kFormTokenChars = 33;      // 32 hex digits of the form token
constexpr int kCommandWordMin = 3;
constexpr int kCommandWordMax = 29;

const char *const kColours[10] = {"#000000", "#FF0000", "#00FF00", "#FFFF00", "#0000FF",
                                  "#00FFFF", "#FF00FF", "#A0A0A0", "#7B8FB0", "#A69169"};

// Ids 1 to 256; slot 0 is never used so that 0 can mean "no connection".
FileTransferRequest *httpServerClientPointers[HTTP_SERVER_CONNECTIONS + 1];

// What a connection waits for beside its bytes: a login whose password check runs on a worker.
struct httpServerLogin_t {
  int job;                              // -1: none
  char username[AUTH_MAX_USERNAME];
  char sessionId[AUTH_MAX_SESSIONID];   // the id the response's cookie carries
};
httpServerLogin_t httpServerLogins[HTTP_SERVER_CONNECTIONS + 1];

// When each admin's session was last used (ms), by admin record index; sessions end when idle.
int webadminSessionUse[MAX_AUTH_ADMINS];

httpFormItem_t formItems[HTTP_FORM_ITEMS];
char pageBuffer[HTTP_PAGE_BUFFER_SIZE];
// A page for nobody logged in depends only on the server's state, which changes only between
// frames: the page buffer still holds such a page for this URL when it was built at this server
// time, and is sent again (browsers and monitors ask for the status page often).
struct webadminPageCache_t {
  int valid;
  int time;
  int length;
  char url[FT_URL_SIZE];
};
webadminPageCache_t pageCache;

// The page under construction, for the console output captured while a command runs.
xml_t *webadminPage;
char webadminRedirectBuffer[kRedirectBufferSize];

int Webadmin_Now() { return static_cast<int>(Sys_Milliseconds()); }

bool StartsWith(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// ---- Request records ---------------------------------------------------------------------------

FileTransferRequest *HTTPServer_NewRequest() {
  auto *request = static_cast<FileTransferRequest *>(calloc(1, sizeof(FileTransferRequest)));
  if (!request) return nullptr;
  request->active = 1;
  request->socket = -1;
  request->dataSocket = -1;
  request->totalLength = -1;
  request->contentLength = -1;
  byte *data = static_cast<byte *>(malloc(FT_INITIAL_BUFFER));
  if (!data) {
    free(request);
    return nullptr;
  }
  MSG_Init(&request->recvMsg, data, FT_INITIAL_BUFFER);
  request->recvMsg.data[0] = 0;
  return request;
}

void HTTPServer_FreeRequest(FileTransferRequest *request) {
  if (!request) return;
  free(request->recvMsg.data);
  free(request->sendMsg.data);
  free(request);
}

}  // namespace

FileTransferRequest *HTTPServer_ConnectionIdToPointer(int id) {
  if (id < 1 || id > HTTP_SERVER_CONNECTIONS) return nullptr;
  return httpServerClientPointers[id];
}

int HTTPServer_NewConnectionId(FileTransferRequest *request) {
  for (int id = 1; id <= HTTP_SERVER_CONNECTIONS; ++id) {
    if (httpServerClientPointers[id]) continue;
    httpServerClientPointers[id] = request;
    httpServerLogins[id] = {};
    httpServerLogins[id].job = -1;
    return id;
  }
  return 0;
}

void HTTPServer_ClearConnectionId(int id) {
  if (id < 1 || id > HTTP_SERVER_CONNECTIONS) return;
  if (httpServerLogins[id].job >= 0) Auth_AbandonAuthorize(httpServerLogins[id].job);
  httpServerLogins[id] = {};
  httpServerLogins[id].job = -1;
  httpServerClientPointers[id] = nullptr;
}

// ---- Reading the request -----------------------------------------------------------------------

namespace {

// The length of the line at text (up to CR, LF or the end), and whether a line end was found.
int LineLength(const char *text, const char *end) {
  const char *p = text;
  while (p < end && *p != '\r' && *p != '\n') ++p;
  return static_cast<int>(p - text);
}

// A header value after its name: one space after the colon is skipped, the rest up to the line's
// end kept (bounded by the field).
void CopyHeaderValue(char *out, int size, const char *value, int length) {
  if (length > 0 && *value == ' ') {
    ++value;
    --length;
  }
  const int n = length < size - 1 ? length : size - 1;
  memcpy(out, value, static_cast<size_t>(n));
  out[n] = '\0';
}

// The integer tests of the HTTP client: optional spaces, digits only, at least one, no overflow.
bool ReadHeaderInteger(const char *text, int length, int *value) {
  int i = 0;
  while (i < length && text[i] == ' ') ++i;
  bool negative = false;
  if (i < length && text[i] == '-') {
    negative = true;
    ++i;
  }
  const int start = i;
  long long v = 0;
  while (i < length && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + (text[i] - '0');
    if (v > 0x7fffffffLL) return false;
    ++i;
  }
  while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i == start || i != length) return false;
  *value = static_cast<int>(negative ? -v : v);
  return true;
}

// report: the refusals are printed (the serving thread's own test is quiet).
int HTTPServer_ParseHeaderBlock(FileTransferRequest *request, const char *text, int headerEnd, bool report) {
  const char *end = text + headerEnd;
  int length = LineLength(text, end);
  // The request line: the method, the path, one space, "HTTP/1." and a minor version.
  int skip;
  if (StartsWith(text, "HEAD ")) {
    request->method = HTTP_METHOD_HEAD;
    skip = 5;
  } else if (StartsWith(text, "POST ")) {
    request->method = HTTP_METHOD_POST;
    skip = 5;
  } else if (StartsWith(text, "GET ")) {
    request->method = HTTP_METHOD_GET;
    skip = 4;
  } else {
    if (report) Com_DPrintf(kWebChannel, "Invalid HTTP method from %s\n", NET_AdrToString(&request->remote));
    return -1;
  }
  const char *path = text + skip;
  int pathLength = 0;
  while (skip + pathLength < length && path[pathLength] != ' ') ++pathLength;
  const int urlChars = pathLength < FT_URL_SIZE - 1 ? pathLength : FT_URL_SIZE - 1;
  memcpy(request->url, path, static_cast<size_t>(urlChars));
  request->url[urlChars] = '\0';
  const char *version = path + pathLength + 1;
  const int versionLength = length - (skip + pathLength + 1);
  int minor = 0;
  if (versionLength < 8 || !StartsWith(version, "HTTP/1.") || !ReadHeaderInteger(version + 7, versionLength - 7, &minor)) {
    if (!report) return -1;
    char line[HTTP_LINE_SIZE];
    Ar_strncpyz(line, text, length + 1 < HTTP_LINE_SIZE ? length + 1 : HTTP_LINE_SIZE);
    Com_PrintError(kWebChannel, "HTTP_ReceiveData: Packet is corrupt!\nDebug: %s\n", line);
    return -1;
  }
  if (minor != 0 && minor != 1) {
    if (report) Com_PrintError(kWebChannel, "HTTP_ReceiveData: Packet has unknown HTTP version 1.%d !\n", minor);
    return -1;
  }
  request->httpMinorVersion = minor;

  // Header lines up to the blank line.
  request->contentLength = 0;
  const char *line = text + length;
  while (line < end) {
    if (*line == '\r') ++line;
    if (line < end && *line == '\n') ++line;
    if (line >= end) break;
    length = LineLength(line, end);
    if (!Ar_stricmpn(line, "Content-Length:", 15)) {
      int value;
      if (!ReadHeaderInteger(line + 15, length - 15, &value)) {
        if (!report) return -1;
        char shown[HTTP_LINE_SIZE];
        Ar_strncpyz(shown, line, length + 1 < HTTP_LINE_SIZE ? length + 1 : HTTP_LINE_SIZE);
        Com_PrintError(kWebChannel, "Sec_GetHTTPPacket: Packet is corrupt!\nDebug: %s\n", shown);
        return -1;
      }
      if (value < 0) return -1;
      request->contentLength = value;
      request->hasContentLength = 1;
    } else if (!Ar_stricmpn(line, "Content-Type:", 13)) {
      CopyHeaderValue(request->contentType, sizeof(request->contentType), line + 13, length - 13);
    } else if (!Ar_stricmpn(line, "Cookie:", 7)) {
      CopyHeaderValue(request->cookie, sizeof(request->cookie), line + 7, length - 7);
    }
    line += length;
  }
  return 1;
}

// The header block ends at the first line that begins with CR; the scan goes on from *at, where
// the last one stopped (a line end may have been cut between two arrivals). The block's length
// with its blank line, or -1 while it has not ended.
int HTTPServer_FindHeaderEnd(const char *text, int size, int *scanPosition) {
  int at = *scanPosition;
  int blank = -1;
  for (; at < size; ++at) {
    if (text[at] != '\n') continue;
    if (at + 1 < size && text[at + 1] == '\r') {
      if (at + 2 < size && text[at + 2] == '\n') {
        blank = at + 3;
        break;
      }
      break;  // the CR is the last byte so far: look again from this line end
    }
    if (at + 1 >= size) break;
  }
  *scanPosition = at;
  return blank;
}

}  // namespace

int HTTPServer_RequestArrived(const byte *data, int length, httpPublicRequest_t *page) {
  if (page) page->isPublic = false;
  if (length > HTTP_SERVER_MAX_REQUEST) return 1;  // refused by the reader, as soon as it has it
  const char *text = reinterpret_cast<const char *>(data);
  int scan = 0;
  const int blank = HTTPServer_FindHeaderEnd(text, length, &scan);
  if (blank < 0) return 0;
  // The reader's own judgement of the headers, without its prints: a refused block ends the wait
  // as it ends the request. The record is the size of a page: the serving thread's stack holds it.
  FileTransferRequest headers{};
  if (HTTPServer_ParseHeaderBlock(&headers, text, blank, false) < 0) return 1;
  if (headers.contentLength > HTTP_SERVER_MAX_REQUEST - blank) return 1;
  if (length < blank + headers.contentLength) return 0;
  // The admin pages and files are the main thread's (bans, logins, forms, the file system); every
  // other page shows only the state. Its form, if any, is never looked at.
  if (page && Ar_stricmpn(headers.url, "/webadmin", 9) != 0 && strncmp(headers.url, "/files", 6) != 0) {
    page->isPublic = true;
    page->method = headers.method;
    Ar_strncpyz(page->url, headers.url, sizeof(page->url));
    HTTPServer_ReadSessionId(&headers, page->sessionId, sizeof(page->sessionId));
  }
  return 1;
}

int HTTPServer_ReadMessage(FileTransferRequest *request, const net_address_t *from, const byte *data, int length) {
  if (request->remote.type == 0 && from) request->remote = *from;
  msg_t *msg = &request->recvMsg;
  if (length > 0) {
    // A request is a page's worth of form at most: a larger one is refused, never buffered.
    if (msg->curSize + length > HTTP_SERVER_MAX_REQUEST) return -1;
    if (msg->curSize + length + 1 > msg->maxSize) {
      int size = msg->maxSize * 2;
      while (size < msg->curSize + length + 1) size *= 2;
      if (size > HTTP_SERVER_MAX_REQUEST + 1) size = HTTP_SERVER_MAX_REQUEST + 1;
      byte *grown = static_cast<byte *>(realloc(msg->data, static_cast<size_t>(size)));
      if (!grown) return -1;
      msg->data = grown;
      msg->maxSize = size;
    }
    memcpy(msg->data + msg->curSize, data, static_cast<size_t>(length));
    msg->curSize += length;
    msg->data[msg->curSize] = 0;
  }
  const char *text = reinterpret_cast<const char *>(msg->data);
  if (request->contentStart == 0) {
    const int blank = HTTPServer_FindHeaderEnd(text, msg->curSize, &request->headerScanPosition);
    if (blank < 0) return 0;
    if (HTTPServer_ParseHeaderBlock(request, text, blank, true) < 0) return -1;
    // Compared before it is added: a length near the integer's limit must not wrap to a small total.
    if (request->contentLength > HTTP_SERVER_MAX_REQUEST - blank) return -1;
    request->contentStart = blank;
    request->totalLength = blank + request->contentLength;
  }
  return msg->curSize >= request->totalLength ? 1 : 0;
}

void HTTPServer_ReadSessionId(const FileTransferRequest *request, char *out, int size) {
  out[0] = '\0';
  const char *at = strstr(request->cookie, "SessionId=");
  if (!at) return;
  at += 10;
  int n = 0;
  while (at[n] && at[n] != ';' && at[n] != ' ' && n < size - 1 && n < HTTP_SESSIONID_CHARS) {
    out[n] = at[n];
    ++n;
  }
  out[n] = '\0';
  if (n > 0 && out[n - 1] == '\r') out[n - 1] = '\0';
}

// ---- Building the page -------------------------------------------------------------------------

namespace {

// Escapes text for HTML (as the XML writer does) into the page.
void Webadmin_AppendEscaped(xml_t *page, const char *text) {
  char escaped[kColouredNameChars * 6 + 1];
  XML_Escape(escaped, sizeof(escaped), text);
  XML_AppendToBuffer(page, escaped);
}

}  // namespace

void Webadmin_ConvertToHTMLColor(const char *in, char *out, int size) {
  int length = 0;
  bool open = false;
  out[0] = '\0';
  // Every player's name of every status page comes through here, byte by byte: pieces of known
  // length, no formatting.
  auto append = [&](const char *text, int n) {
    if (length + n >= size) return false;
    memcpy(out + length, text, static_cast<size_t>(n));
    length += n;
    out[length] = '\0';
    return true;
  };
  constexpr char kSpanOpen[] = "<span style=\"color: ";
  constexpr int kSpanOpenChars = sizeof(kSpanOpen) - 1;
  constexpr int kSpanCloseChars = 7;  // "</span>"
  for (const char *p = in; *p; ++p) {
    if (p[0] == '^' && p[1] >= '0' && p[1] <= '9') {
      if (open && !append("</span>", kSpanCloseChars)) break;
      const char *colour = kColours[p[1] - '0'];
      const int colourChars = static_cast<int>(strlen(colour));
      const int spanChars = kSpanOpenChars + colourChars + 2;
      // A span that cannot be closed within the buffer is not opened.
      if (length + spanChars + kSpanCloseChars >= size) break;
      append(kSpanOpen, kSpanOpenChars);
      append(colour, colourChars);
      append("\">", 2);
      open = true;
      ++p;
      continue;
    }
    char escaped[8];
    const int n = XML_EscapeChar(*p, escaped);
    if (length + n + (open ? kSpanCloseChars : 0) >= size) break;
    append(escaped, n);
  }
  if (open) append("</span>", kSpanCloseChars);
}

namespace {

void Webadmin_AppendColoured(xml_t *page, const char *name) {
  char coloured[kColouredNameChars * 8];
  Webadmin_ConvertToHTMLColor(name, coloured, sizeof(coloured));
  XML_AppendToBuffer(page, coloured);
}

void Webadmin_Text(xml_t *page, const char *tag, const char *text, int attributes = 0, const char *name = nullptr,
                   const char *value = nullptr) {
  if (attributes) {
    XML_OpenTag(page, tag, 1, name, value);
  } else {
    XML_OpenTag(page, tag, 0);
  }
  Webadmin_AppendEscaped(page, text);
  XML_CloseTag(page);
}

// The team's shown name: the well-known texts of the team settings get their plain names.
void Webadmin_TeamName(const char *setting, char *out, int size) {
  static const struct {
    const char *text;
    const char *shown;
  } kKnown[] = {{"MPUI_SPETSNAZ", "Spetsnaz"}, {"MPUI_OPFOR", "Opfor"}, {"MPUI_MARINES", "Marines"}, {"MPUI_SAS", "S.A.S."}};
  for (const auto &known : kKnown) {
    if (!strcmp(setting, known.text)) {
      Ar_strncpyz(out, known.shown, size);
      return;
    }
  }
  Ar_strncpyz(out, setting, size < kTeamNameChars ? size : kTeamNameChars);
}

int Webadmin_ClientTeam(int slot) {
  if (!sv.gameClients) return 0;
  return SV_GameClientNum(slot)->session.netClientState.team;
}

void Webadmin_SectionRow(xml_t *page, const char *title) {
  XML_OpenTag(page, "tr", 0);
  XML_OpenTag(page, "td", 1, "colspan", "6");
  Webadmin_AppendEscaped(page, title);
  XML_CloseTag(page);
  XML_CloseTag(page);
}

// "<td>n</td>" for each number, as "%d" writes them, without the formatter: every row of every
// status page has four.
void Webadmin_NumberCells(xml_t *page, std::initializer_list<int> numbers) {
  char cells[4 * 24 + 1];
  int at = 0;
  for (const int number : numbers) {
    if (at + 24 >= static_cast<int>(sizeof(cells))) break;
    memcpy(cells + at, "<td>", 4);
    at += 4;
    char digits[12];
    int n = 0;
    unsigned int magnitude = number < 0 ? 0u - static_cast<unsigned int>(number) : static_cast<unsigned int>(number);
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude);
    if (number < 0) cells[at++] = '-';
    while (n) cells[at++] = digits[--n];
    memcpy(cells + at, "</td>", 5);
    at += 5;
  }
  cells[at] = '\0';
  XML_AppendToBuffer(page, cells);
}

int Webadmin_ClientRows(xml_t *page, const webadminState_t *state, int team) {
  int rows = 0;
  for (int i = 0; i < state->playerCount; ++i) {
    const webadminPlayer_t *player = &state->players[i];
    if (player->team != team) continue;
    XML_OpenTag(page, "tr", 0);
    Webadmin_NumberCells(page, {player->slot});
    XML_OpenTag(page, "td", 0);
    Webadmin_AppendColoured(page, player->name);
    XML_CloseTag(page);
    char id[40];
    SV_SApiSteamIDTo3IDString(player->playerId, id, sizeof(id));
    Webadmin_Text(page, "td", id);
    Webadmin_NumberCells(page, {player->power, player->score, player->ping});
    XML_CloseTag(page);
    ++rows;
  }
  return rows;
}

// The text and its end only: the state's buffers are far larger than what they usually hold.
void Webadmin_CopyText(char *out, const char *text, int size) {
  const size_t n = strnlen(text, static_cast<size_t>(size) - 1);
  memcpy(out, text, n);
  out[n] = '\0';
}

void Webadmin_NetText(char *out, int size) {
  // Formatting the address costs more than copying all the players (its code is cold after a
  // frame); it changes only when the sockets reopen, so its text is kept until then.
  static net_address_t shownAddress;
  static bool shownNone;
  static bool shown;
  static char text[WEBADMIN_NET_TEXT_CHARS];
  const net_address_t *own = NET_GetDefaultCommunicationSocket(NA_IP);
  if (!shown || shownNone != !own || (own && memcmp(own, &shownAddress, sizeof(shownAddress)) != 0)) {
    Com_sprintf(text, sizeof(text), "Net: %s", own ? NET_AdrToString(own) : "");
    shown = true;
    shownNone = !own;
    if (own) shownAddress = *own;
  }
  Webadmin_CopyText(out, text, size);
}

// The state's texts that come from settings, as the page shows them, rebuilt only when a setting
// changed since (settings change rarely; the look-ups and conversions are cold after a frame).
struct webadminSettingTexts_t {
  bool valid;
  unsigned changeCount;
  char hostname[WEBADMIN_HOSTNAME_HTML_CHARS];
  char mapname[WEBADMIN_MAPNAME_HTML_CHARS];
  char axisName[WEBADMIN_TEAM_NAME_CHARS];
  char alliesName[WEBADMIN_TEAM_NAME_CHARS];
};
webadminSettingTexts_t settingTexts;

}  // namespace

static_assert(static_cast<int>(WEBADMIN_MAX_PLAYERS) == static_cast<int>(MAX_CLIENTS) &&
                  static_cast<int>(WEBADMIN_PLAYER_NAME_CHARS) == static_cast<int>(MAX_CLIENT_NAME_CHARS),
              "the state's copy holds every client and its whole name");

void Webadmin_TakeState(webadminState_t *state) {
  webadminSettingTexts_t *texts = &settingTexts;
  if (!texts->valid || texts->changeCount != cvar_changeCount) {
    static_assert(sizeof(texts->hostname) == kColouredNameChars * 8, "the host name as Webadmin_AppendColoured writes it");
    Webadmin_ConvertToHTMLColor(Cvar_VariableString("sv_hostname"), texts->hostname, sizeof(texts->hostname));
    static_assert(sizeof(texts->mapname) == kColouredNameChars * 6 + 1, "the map name as Webadmin_AppendEscaped writes it");
    XML_Escape(texts->mapname, sizeof(texts->mapname), Cvar_VariableString("mapname"));
    static_assert(sizeof(texts->axisName) == kTeamNameChars, "a team's name as shown");
    Webadmin_TeamName(Cvar_VariableString("g_TeamName_Axis"), texts->axisName, sizeof(texts->axisName));
    Webadmin_TeamName(Cvar_VariableString("g_TeamName_Allies"), texts->alliesName, sizeof(texts->alliesName));
    texts->changeCount = cvar_changeCount;
    texts->valid = true;
  }
  Webadmin_CopyText(state->hostname, texts->hostname, sizeof(state->hostname));
  Webadmin_CopyText(state->mapname, texts->mapname, sizeof(state->mapname));
  Webadmin_CopyText(state->axisName, texts->axisName, sizeof(state->axisName));
  Webadmin_CopyText(state->alliesName, texts->alliesName, sizeof(state->alliesName));
  Webadmin_NetText(state->net, sizeof(state->net));
  const int slots = SV_ClientSlotCount() < WEBADMIN_MAX_PLAYERS ? SV_ClientSlotCount() : WEBADMIN_MAX_PLAYERS;
  // Each client's record is most of a megabyte and cold after a frame: every line read below is
  // asked for first, so that their misses overlap instead of coming one after another.
  for (int i = 0; i < slots; ++i) {
    const client_s *cl = &svs.clients[i];
    for (const void *line : {static_cast<const void *>(&cl->state), static_cast<const void *>(&cl->power),
                             static_cast<const void *>(&cl->steamId), static_cast<const void *>(&cl->playerId),
                             static_cast<const void *>(cl->name), static_cast<const void *>(&cl->ping)}) {
      __builtin_prefetch(line);
    }
    if (sv.gameClients) {
      const gclient_s *game = SV_GameClientNum(i);
      __builtin_prefetch(&game->session.netClientState.team);
      __builtin_prefetch(&game->session.score);
    }
  }
  int count = 0;
  for (int i = 0; i < slots; ++i) {
    const client_s *cl = &svs.clients[i];
    if (cl->state < CS_CONNECTED) continue;
    webadminPlayer_t *player = &state->players[count++];
    player->slot = i;
    player->team = Webadmin_ClientTeam(i);
    player->power = Auth_GetClPower(cl);
    player->score = sv.gameClients ? SV_GameClientNum(i)->session.score : 0;
    player->ping = cl->ping;
    player->playerId = cl->playerId;
    memcpy(player->name, cl->name, sizeof(player->name));
    player->name[sizeof(player->name) - 1] = '\0';
  }
  state->playerCount = count;
}

void Webadmin_BuildServerStatus(xml_t *page, const webadminState_t *state) {
  XML_OpenTag(page, "table", 1, "class", "table table-striped table-bordered veltotable");
  XML_AppendToBuffer(page, "<th>CID</th><th>Name</th><th>SteamID/PlayerID</th><th>Power</th><th>Score</th><th>Ping</th>");
  // The first player in the world decides whether the teams are shown.
  int layout = -1;
  for (int i = 0; i < state->playerCount && layout < 0; ++i) {
    const int team = state->players[i].team;
    if (team >= 0 && team <= 2) layout = team == 0 ? 0 : 1;
  }
  int rows = 0;
  if (layout == 1) {
    Webadmin_SectionRow(page, state->axisName);
    rows += Webadmin_ClientRows(page, state, 1);
    Webadmin_SectionRow(page, state->alliesName);
    rows += Webadmin_ClientRows(page, state, 2);
  } else if (layout == 0) {
    Webadmin_SectionRow(page, "Players");
    rows += Webadmin_ClientRows(page, state, 0);
  }
  Webadmin_SectionRow(page, "Spectators");
  rows += Webadmin_ClientRows(page, state, 3);
  XML_CloseTag(page);
  char count[64];
  Com_sprintf(count, sizeof(count), "%d players are on server", rows);
  XML_AppendToBuffer(page, count);
}

void Webadmin_BuildAdminList(xml_t *page) {
  if (Cmd_GetInvokerPower() < Cmd_GetPower("adminlistadmins")) {
    XML_AppendToBuffer(page, "Insufficient permissions");
    return;
  }
  XML_OpenTag(page, "table", 1, "class", "table table-striped table-bordered veltotable");
  XML_AppendToBuffer(page, "<th>Name</th><th>SteamID</th><th>Power</th>");
  int admins = 0;
  for (int i = 0; i < MAX_AUTH_ADMINS; ++i) {
    const authAdmin_t *a = Auth_GetAdminFromIndex(i);
    if (!a || a->steamId == 0 || !a->username[0]) continue;
    XML_OpenTag(page, "tr", 0);
    XML_OpenTag(page, "td", 0);
    Webadmin_AppendColoured(page, a->username);
    XML_CloseTag(page);
    char id[40];
    SV_SApiSteamIDTo3IDString(a->steamId, id, sizeof(id));
    Webadmin_Text(page, "td", id);
    char power[32];
    Com_sprintf(power, sizeof(power), "<td>%d</td>", a->power);
    XML_AppendToBuffer(page, power);
    XML_CloseTag(page);
    ++admins;
  }
  XML_CloseTag(page);
  char count[32];
  Com_sprintf(count, sizeof(count), "%d admins", admins);
  XML_AppendToBuffer(page, count);
}

void Webadmin_GetUrlVal(const char *url, const char *key, char *out, int size) {
  out[0] = '\0';
  const size_t keyLength = strlen(key);
  for (const char *q = strchr(url, '?'); q; q = strchr(q + 1, '?')) {
    if (strncmp(q + 1, key, keyLength) != 0) continue;
    const char *value = strchr(q + 1 + keyLength, '=');
    if (!value) return;
    ++value;
    int n = 0;
    while (value[n] && value[n] != '?' && n < size - 1 && n < kUrlValueChars - 1) {
      out[n] = value[n];
      ++n;
    }
    out[n] = '\0';
    return;
  }
}

void Webadmin_FlushRedirect(const char *buffer, arboolean lastcall) {
  if (!webadminPage) Com_Error(ERR_FATAL, "Webadmin_FlushRedirect has not been initialized");
  if (!buffer[0]) return;
  XML_AppendToBuffer(webadminPage, "<pre>");
  char escaped[kRedirectBufferSize * 6 + 1];
  XML_Escape(escaped, sizeof(escaped), buffer);
  XML_AppendToBuffer(webadminPage, escaped);
  XML_AppendToBuffer(webadminPage, "</pre>");
}

namespace {

// Output printed while a command runs goes into the page; the redirect ends whichever way the
// command ends.
class CaptureIntoPage {
 public:
  explicit CaptureIntoPage(xml_t *page) {
    webadminPage = page;
    Com_BeginRedirect(webadminRedirectBuffer, sizeof(webadminRedirectBuffer), Webadmin_FlushRedirect);
  }
  ~CaptureIntoPage() {
    Com_EndRedirect();
    webadminPage = nullptr;
  }
  CaptureIntoPage(const CaptureIntoPage &) = delete;
  CaptureIntoPage &operator=(const CaptureIntoPage &) = delete;
};

// Runs as the web user, with the power of the user's account.
class WebInvoker : public Cmd_InvokerScope {
 public:
  explicit WebInvoker(const authAdmin_t *user)
      : Cmd_InvokerScope(Auth_GetClPowerBySteamID(user->steamId), user->steamId, user->username) {}
};

bool IsCommandEnd(char c) { return c == ';' || c == '\n' || c == '\r'; }

}  // namespace

void Webadmin_ConsoleCommand(xml_t *page, const char *command) {
  const int power = Cmd_GetInvokerPower();
  CaptureIntoPage capture(page);
  if (power >= AUTH_MAX_POWER) {
    Cmd_ExecuteSingleCommand(0, 0, command);
    return;
  }
  // Below full power one command word of 3 to 29 characters runs, cut at the first separator.
  int wordLength = 0;
  while (command[wordLength] && command[wordLength] != ' ' && !IsCommandEnd(command[wordLength])) ++wordLength;
  if (wordLength < kCommandWordMin || wordLength > kCommandWordMax) return;
  char cut[HTTP_FORM_TEXT_SIZE];
  Ar_strncpyz(cut, command, sizeof(cut));
  for (char *p = cut; *p; ++p) {
    if (IsCommandEnd(*p)) {
      *p = '\0';
      break;
    }
  }
  char word[kCommandWordMax + 1];
  Com_sprintf(word, sizeof(word), "%.*s", wordLength, cut);
  if (power < Cmd_GetPower(word)) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, " Insufficient permissions! ");
    return;
  }
  Cmd_ExecuteSingleCommand(0, 0, cut);
}

namespace {

// The token every state-changing form of a session carries: derived from the session id, which
// only that browser holds, so another site cannot make the browser post a command.
void Webadmin_FormToken(const char *sessionId, char *out, int size) {
  char text[AUTH_MAX_SESSIONID + 32];
  Com_sprintf(text, sizeof(text), "webadmin-form:%s", sessionId);
  char digest[65];
  long length = sizeof(digest);
  out[0] = '\0';
  if (Sec_HashMemory(SEC_HASH_SHA256, text, static_cast<long>(strlen(text)), digest, &length, qfalse) != 1) return;
  Ar_strncpyz(out, digest, size < kFormTokenChars ? size : kFormTokenChars);
}

bool Webadmin_TokenMatches(const char *sessionId, const char *given) {
  char expected[kFormTokenChars];
  Webadmin_FormToken(sessionId, expected, sizeof(expected));
  if (!expected[0] || strlen(given) != strlen(expected)) return false;
  unsigned difference = 0;
  for (size_t i = 0; expected[i]; ++i) difference |= static_cast<unsigned>(expected[i] ^ given[i]);
  return difference == 0;
}

void Webadmin_HiddenToken(xml_t *page, const char *token) {
  char input[96];
  Com_sprintf(input, sizeof(input), "<input type=\"hidden\" name=\"token\" value=\"%s\">", token);
  XML_AppendToBuffer(page, input);
}

client_s *Webadmin_FormClient(const char *cidText) {
  if (!cidText[0]) return nullptr;
  for (const char *p = cidText; *p; ++p) {
    if (*p < '0' || *p > '9') return nullptr;
  }
  const int cid = atoi(cidText);
  if (cid < 0 || cid >= SV_ClientSlotCount() || strlen(cidText) > 3) return nullptr;
  client_s *cl = &svs.clients[cid];
  return cl->state >= CS_CONNECTED ? cl : nullptr;
}

void Webadmin_KickClient(xml_t *page) {
  if (Cmd_GetInvokerPower() < Cmd_GetPower("kick")) {
    XML_AppendToBuffer(page, "Insufficient permissions");
    return;
  }
  client_s *cl = Webadmin_FormClient(HTTP_GetFormDataItem(formItems, "cid"));
  if (!cl) return;
  const char *reason = HTTP_GetFormDataItem(formItems, "reason");
  SV_DropClient(cl, reason[0] ? reason : "The admin has no reason given");
}

void Webadmin_BanClient(xml_t *page) {
  if (Cmd_GetInvokerPower() < Cmd_GetPower("permban")) {
    XML_AppendToBuffer(page, "Insufficient permissions");
    return;
  }
  const char *reason = HTTP_GetFormDataItem(formItems, "reason");
  if (!reason[0]) return;
  char text[BAN_TEXT_CHARS];
  if (client_s *cl = Webadmin_FormClient(HTTP_GetFormDataItem(formItems, "cid"))) {
    SV_AddBanForClient(cl, -1, reason);
    Com_sprintf(text, sizeof(text), "Banned player %s", cl->name);
    Webadmin_AppendEscaped(page, text);
    char dropReason[BAN_TEXT_CHARS];
    Com_sprintf(dropReason, sizeof(dropReason), "You have got banned with the following reason: %s", reason);
    SV_DropClient(cl, dropReason);
    return;
  }
  const char *steamIdText = HTTP_GetFormDataItem(formItems, "steamid");
  if (steamIdText[0]) {
    const uint64_t steamId = SV_SApiStringToID(steamIdText);
    if (steamId == 0) return;
    SV_AddBanForPlayer(steamId, 0, "", -1, reason);
    char id[40];
    SV_SApiSteamIDToString(steamId, id, sizeof(id));
    Com_sprintf(text, sizeof(text), "Banned player with steamid %s", id);
    Webadmin_AppendEscaped(page, text);
    return;
  }
  const char *playerIdText = HTTP_GetFormDataItem(formItems, "playerid");
  if (strlen(playerIdText) == 32) {
    SV_AddBanForPlayer(0, SV_SApiGUID2PlayerID(playerIdText), "", -1, reason);
    Com_sprintf(text, sizeof(text), "Banned player with id %s", playerIdText);
    Webadmin_AppendEscaped(page, text);
  }
}

// The kick form below the console, for users whose power reaches the kick command.
void Webadmin_KickForm(xml_t *page, const char *token) {
  XML_OpenTag(page, "form", 4, "name", "kick", "action", "webadmin?action=kickclient", "method", "post", "id", "kick_form");
  Webadmin_HiddenToken(page, token);
  XML_AppendToBuffer(page,
                     "<label for=\"cid\">Kick client number</label> <input type=\"text\" name=\"cid\" id=\"cid\"> "
                     "<label for=\"reason\">Reason</label> <input type=\"text\" name=\"reason\" id=\"reason\">"
                     "<button class=\"givesomespace btn btn-danger btn-xs\" type=\"submit\">Kick</button>");
  XML_CloseTag(page);
}

void Webadmin_BuildLoginForm(xml_t *page, bool invalidLogin, bool banned) {
  XML_OpenTag(page, "p", 0);
  XML_CloseTag(page);
  XML_OpenTag(page, "div", 1, "class", "col-lg-4 col-lg-offset-4");
  XML_OpenTag(page, "form", 3, "name", "input", "action", "/webadmin", "method", "post");
  XML_AppendToBuffer(page, "<h4>Log In</h4><hr />");
  if (invalidLogin) XML_AppendToBuffer(page, "<p><h4 style=\"color: #FF0000\">Invalid Login</h4></p>");
  if (banned) {
    XML_AppendToBuffer(page, "<p><h4 style=\"color: #FF0000\">");
    XML_AppendToBuffer(page, "Error: You can only login once every 10 seconds");
    XML_AppendToBuffer(page, "</h4></p>");
  }
  XML_AppendToBuffer(page,
                     "<label for=\"username\">Username</label> <input class=\"form-control\" type=\"text\" "
                     "id=\"username\" name=\"username\">");
  XML_AppendToBuffer(page,
                     "<label for=\"password\">Password</label> <input class=\"form-control\" type=\"password\" "
                     "id=\"password\" name=\"password\">");
  XML_AppendToBuffer(page, "<br /><button class=\"btn btn-primary\" type=\"submit\">Log In</button>");
  XML_CloseTag(page);
  XML_CloseTag(page);
}

struct webadminView_t {
  const char *url;
  const authAdmin_t *user;    // null: nobody logged in
  const char *sessionId;      // the user's session id (its forms' token comes from it)
  bool invalidLogin;
  bool banned;
  const webadminState_t *state;
};

void Webadmin_BuildAdminPage(xml_t *page, const webadminView_t &view) {
  char token[kFormTokenChars];
  Webadmin_FormToken(view.sessionId, token, sizeof(token));
  XML_OpenTag(page, "div", 1, "class", "loginusername");
  XML_OpenTag(page, "span", 1, "class", "label label-primary");
  XML_AppendToBuffer(page, "Logged in as: ");
  Webadmin_AppendColoured(page, view.user->username);
  XML_AppendToBuffer(page, ". &nbsp;");
  char logout[128];
  Com_sprintf(logout, sizeof(logout), "/webadmin/?action=logout?token=%s", token);
  XML_OpenTag(page, "a", 2, "href", logout, "style", "color: #fff");
  XML_AppendToBuffer(page, "Log Out");
  XML_CloseTag(page);
  XML_CloseTag(page);
  XML_CloseTag(page);

  XML_OpenTag(page, "div", 1, "class", "col-lg-6 right_line");
  Webadmin_Text(page, "h3", "Server Status");
  XML_AppendToBuffer(page, "<hr />");
  Webadmin_BuildServerStatus(page, view.state);
  XML_CloseTag(page);

  XML_OpenTag(page, "div", 1, "class", "col-lg-6 left_line");
  Webadmin_Text(page, "h3", "Command Console");
  XML_AppendToBuffer(page, "<hr />");
  char action[kUrlValueChars];
  Webadmin_GetUrlVal(view.url, "action", action, sizeof(action));
  if (action[0] && strcmp(action, "logout") != 0) {
    // Every action changes the server: it must come from a form of this session, by POST.
    const char *given = HTTP_GetFormDataItem(formItems, "token");
    if (!Webadmin_TokenMatches(view.sessionId, given)) {
      XML_AppendToBuffer(page, "Error: the form has expired, send it again");
    } else {
      WebInvoker invoker(view.user);
      if (!strcmp(action, "sendcmd")) {
        const char *command = HTTP_GetFormDataItem(formItems, "consolecommand");
        if (command[0]) {
          XML_OpenTag(page, "div", 1, "class", "well");
          Webadmin_ConsoleCommand(page, command);
          XML_CloseTag(page);
        }
      } else if (!strcmp(action, "banclient")) {
        Webadmin_BanClient(page);
      } else if (!strcmp(action, "kickclient")) {
        Webadmin_KickClient(page);
      }
    }
  }
  XML_OpenTag(page, "form", 5, "name", "input", "action", "webadmin?action=sendcmd", "method", "post", "class",
              "form-control", "id", "con_form");
  Webadmin_HiddenToken(page, token);
  XML_AppendToBuffer(page,
                     "<label for=\"consolecommand\">Send Command</label> <input type=\"text\" name=\"consolecommand\" "
                     "id=\"consolecommand\">");
  XML_AppendToBuffer(page, "<button class=\"givesomespace btn btn-primary btn-xs\" type=\"submit\">Send Command</button>");
  XML_CloseTag(page);
  if (Auth_GetClPowerBySteamID(view.user->steamId) >= Cmd_GetPower("kick")) Webadmin_KickForm(page, token);
  XML_CloseTag(page);
}

// The page's head: its title, style, the server's name and map.
void Webadmin_OpenPage(xml_t *page, char *buffer, int size, const webadminState_t *state) {
  XML_Init(page, buffer, size, "ISO-8859-1");
  XML_OpenTag(page, "html", 0);
  XML_OpenTag(page, "head", 0);
  Webadmin_Text(page, "title", "Zarvo Web Server");
  XML_OpenTag(page, "link", 2, "href", "/files/webadmin.css", "rel", "stylesheet");
  XML_CloseTag(page);
  XML_CloseTag(page);
  XML_OpenTag(page, "body", 0);
  XML_OpenTag(page, "div", 1, "class", "container");
  XML_OpenTag(page, "div", 1, "class", "page-header");
  XML_OpenTag(page, "h1", 0);
  XML_AppendToBuffer(page, "Zarvo");
  Webadmin_Text(page, "small", " Web Server");
  XML_CloseTag(page);
  XML_OpenTag(page, "h3", 0);
  XML_AppendToBuffer(page, state->hostname);
  XML_AppendToBuffer(page, " ");
  XML_AppendToBuffer(page, state->mapname);
  XML_CloseTag(page);
  XML_CloseTag(page);
}

// The pages that show only the state: the status page and the way to the others.
void Webadmin_PublicBody(xml_t *page, const char *url, const webadminState_t *state) {
  if (!strncmp(url, "/status", 7)) {
    Webadmin_Text(page, "h3", "Server Status");
    XML_AppendToBuffer(page, "<hr />");
    Webadmin_BuildServerStatus(page, state);
  } else {
    Webadmin_Text(page, "h3", "Where do you want to go?", 1, "align", "center");
    XML_OpenTag(page, "div", 1, "align", "center");
    XML_AppendToBuffer(page, "<a href=\"/webadmin\" class=\"btn btn-primary givesomespace\">Web Admin</a>");
    XML_AppendToBuffer(page, "<a href=\"/status\" class=\"btn btn-primary givesomespace\">Server Status</a>");
    XML_CloseTag(page);
  }
}

// The page's foot, the server's address, and the end of every element still open.
int Webadmin_ClosePage(xml_t *page, const char *net) {
  XML_OpenTag(page, "p", 0);
  Webadmin_AppendEscaped(page, net);
  XML_CloseTag(page);
  while (page->depth > 0) XML_CloseTag(page);
  return page->length;
}

}  // namespace

int Webadmin_BuildMessage(char *buffer, int size, const char *url, const authAdmin_t *user, const char *sessionId,
                          int loginNotice) {
  // Main thread only, as is this copy: a page is a single pass over the state.
  static webadminState_t state;
  Webadmin_TakeState(&state);
  xml_t page;
  Webadmin_OpenPage(&page, buffer, size, &state);
  const webadminView_t view = {url, user, sessionId ? sessionId : "", loginNotice == WEBADMIN_NOTICE_INVALID_LOGIN,
                               loginNotice == WEBADMIN_NOTICE_BANNED, &state};
  if (!strncmp(url, "/webadmin", 9) && user) {
    if (strstr(url + 9, "/listadmins") == url + 9) {
      WebInvoker invoker(user);
      Webadmin_BuildAdminList(&page);
    } else {
      Webadmin_BuildAdminPage(&page, view);
    }
  } else if (!strncmp(url, "/webadmin", 9)) {
    Webadmin_BuildLoginForm(&page, view.invalidLogin, view.banned);
  } else {
    Webadmin_PublicBody(&page, url, &state);
  }
  // A command of the page may have moved the sockets: the address is the one after it.
  Webadmin_NetText(state.net, sizeof(state.net));
  return Webadmin_ClosePage(&page, state.net);
}

int Webadmin_BuildPublicPage(char *buffer, int size, const char *url, const webadminState_t *state) {
  xml_t page;
  Webadmin_OpenPage(&page, buffer, size, state);
  Webadmin_PublicBody(&page, url, state);
  return Webadmin_ClosePage(&page, state->net);
}

// ---- Routing and the response ------------------------------------------------------------------

namespace {

// The session's admin while it is fresh; an idle session past the setting's minutes is ended.
authAdmin_t *Webadmin_SessionUser(const char *sessionId) {
  authAdmin_t *user = Auth_FindSessionID(sessionId);
  if (!user) return nullptr;
  const int index = static_cast<int>(user - Auth_GetAdminFromIndex(0));
  const int limit = sv_webadminSessionTimeout ? sv_webadminSessionTimeout->current.integer : WEBADMIN_SESSION_SECONDS_DEFAULT;
  const int now = Webadmin_Now();
  if (index < 0 || index >= MAX_AUTH_ADMINS || now - webadminSessionUse[index] > limit * 1000) {
    Auth_WipeSessionId(user->username);
    return nullptr;
  }
  webadminSessionUse[index] = now;
  return user;
}

// A file of "webadmindata" served as it is; null when it may not or cannot be.
int Webadmin_ReadFile(const char *url, msg_t *body) {
  if (strncmp(url, "/files/", 7) != 0 || !url[7]) return 0;
  const char *name = url + 7;
  if (strstr(name, "..") || strstr(name, "::")) return 0;
  char path[kFilePathChars];
  const int length = Com_sprintf(path, sizeof(path), "webadmindata/%s", name);
  if (length <= 0 || length >= kFilePathChars - 1) return 0;
  void *data = nullptr;
  const int size = FS_ReadFile(path, &data);
  if (size < 0 || !data) return 0;
  byte *copy = static_cast<byte *>(malloc(static_cast<size_t>(size) + 1));
  if (!copy) {
    FS_FreeFile(data);
    return 0;
  }
  memcpy(copy, data, static_cast<size_t>(size));
  FS_FreeFile(data);
  MSG_Init(body, copy, size + 1);
  body->curSize = size;
  return 1;
}

}  // namespace

byte *HTTPServer_FormatResponse(int method, const msg_t *body, const char *sessionId, int *total) {
  const bool ok = body && body->data;
  const char *status = ok ? "200 OK" : "403 FORBIDDEN";
  static const char kForbidden[] = "Error: Forbidden";
  const int bodyLength = ok ? body->curSize : 16;
  // A session id is at most HTTP_SESSIONID_CHARS long: the header always fits, the formatter never
  // complains (it would print).
  char header[512];
  const int headerLength = Com_sprintf(header, sizeof(header),
                                       "HTTP/1.0 %s\r\nConnection: close\r\nContent-Length: %d\r\nAccess-Control-Allow-"
                                       "Origin: none\r\nContent-Type: text/html\r\nSet-Cookie: SessionId=%.*s; Path=/; "
                                       "HttpOnly; SameSite=Strict\r\n\r\n",
                                       status, bodyLength, static_cast<int>(HTTP_SESSIONID_CHARS), sessionId);
  *total = headerLength + (method == HTTP_METHOD_HEAD ? 0 : bodyLength);
  byte *out = static_cast<byte *>(malloc(static_cast<size_t>(*total) + 1));
  if (!out) return nullptr;
  memcpy(out, header, static_cast<size_t>(headerLength));
  if (method != HTTP_METHOD_HEAD) {
    memcpy(out + headerLength, ok ? body->data : reinterpret_cast<const byte *>(kForbidden), static_cast<size_t>(bodyLength));
  }
  return out;
}

int HTTPServer_BuildResponse(FileTransferRequest *request, const msg_t *body, const char *sessionId) {
  free(request->sendMsg.data);
  int total = 0;
  byte *out = HTTPServer_FormatResponse(request->method, body, sessionId, &total);
  if (!out) {
    request->sendMsg = {};
    return 0;
  }
  MSG_Init(&request->sendMsg, out, total + 1);
  request->sendMsg.curSize = total;
  request->sendPosition = 0;
  return 1;
}

int HTTPServer_WriteMessage(tcpConnection_t *connection, FileTransferRequest *request) {
  const int left = request->sendMsg.curSize - request->sendPosition;
  if (left <= 0) return -1;
  char errortext[256];
  const int sent = NET_TcpSendData(connection->remote.sock, request->sendMsg.data + request->sendPosition, left,
                                   errortext, sizeof(errortext));
  if (sent == NET_WANT_WRITE) return 1;
  if (sent < 0 || sent > left) return -1;
  request->sendPosition += sent;
  return request->sendPosition >= request->sendMsg.curSize ? -1 : 1;
}

namespace {

// The lines every request prints, in this order: whether it came with a session (never which), and
// what it asks for.
void HTTPServer_PrintSessionLine(const char *sessionId) {
  // The session id itself is a password for as long as it lives: never printed.
  Com_Printf(kWebChannel, "SessionID is: %s\n", sessionId[0] ? "(given)" : "(none)");
}

void HTTPServer_PrintUrlLine(const char *url) { Com_Printf(kRoutingChannel, "URL: %s\n", url); }

// What a finished login (or none) makes of the request: the page (or a file) and the session its
// cookie carries, built into the response.
void HTTPCreateWebadminMessage(FileTransferRequest *request, httpServerLogin_t *login, int loginIndex) {
  char sessionId[HTTP_SESSIONID_CHARS + 1];
  HTTPServer_ReadSessionId(request, sessionId, sizeof(sessionId));
  msg_t body = {};
  const char *url = request->url;
  HTTPServer_PrintUrlLine(url);
  const char *cookieSession = sessionId;
  int built = 0;
  if (!strncmp(url, "/files", 6)) {
    built = Webadmin_ReadFile(url, &body);
  } else {
    const authAdmin_t *user = nullptr;
    int notice = WEBADMIN_NOTICE_NONE;
    const bool adminPath = !Ar_stricmpn(url, "/webadmin", 9);
    char banText[IPBAN_MESSAGE_CHARS];
    if (adminPath && loginIndex == WEBADMIN_LOGIN_NONE && SV_PlayerBannedByip(&request->remote, banText, sizeof(banText))) {
      notice = WEBADMIN_NOTICE_BANNED;
      cookieSession = "";
    } else if (adminPath && loginIndex >= 0) {
      authAdmin_t *admin = Auth_GetAdminFromIndex(loginIndex);
      const char *fresh = admin ? Auth_StartSession(loginIndex) : nullptr;
      if (fresh) {
        Com_Printf(kRoutingChannel, "^2Successful login with username: %s\n", admin->username);
        Ar_strncpyz(login->sessionId, fresh, sizeof(login->sessionId));
        webadminSessionUse[loginIndex] = Webadmin_Now();
        cookieSession = login->sessionId;
        user = admin;
      } else {
        notice = WEBADMIN_NOTICE_INVALID_LOGIN;
      }
    } else if (adminPath && loginIndex == WEBADMIN_LOGIN_FAILED) {
      Com_Printf(kRoutingChannel, "^1Invalid login\n");
      SV_PlayerAddBanByip(&request->remote, "Invalid login attempt. You have to wait 10 seconds",
                          static_cast<int>(Com_GetRealtime()) + kLoginBanSeconds);
      notice = WEBADMIN_NOTICE_INVALID_LOGIN;
      cookieSession = "";
    } else if (adminPath) {
      user = Webadmin_SessionUser(sessionId);
      if (user) {
        Com_Printf(kRoutingChannel, "Already logged in as: %s\n", user->username);
        char action[kUrlValueChars];
        Webadmin_GetUrlVal(url, "action", action, sizeof(action));
        char token[kUrlValueChars];
        Webadmin_GetUrlVal(url, "token", token, sizeof(token));
        if (!strcmp(action, "logout") && Webadmin_TokenMatches(sessionId, token)) {
          Auth_WipeSessionId(user->username);
          user = nullptr;
          cookieSession = "";
        }
      } else {
        Com_Printf(kRoutingChannel, "No login!\n");
        cookieSession = "";
      }
    } else {
      cookieSession = Webadmin_SessionUser(sessionId) ? sessionId : "";
    }
    const bool shared = !adminPath && !cookieSession[0];
    int length;
    if (shared && pageCache.valid && pageCache.time == svs.time && !strcmp(pageCache.url, url)) {
      length = pageCache.length;
    } else {
      length = Webadmin_BuildMessage(pageBuffer, sizeof(pageBuffer), url, user, cookieSession, notice);
      pageCache.valid = shared;
      pageCache.time = svs.time;
      pageCache.length = length;
      Ar_strncpyz(pageCache.url, url, sizeof(pageCache.url));
    }
    // The response copies the page from its buffer: no copy of its own in between.
    if (length > 0) {
      MSG_InitReadOnly(&body, reinterpret_cast<const byte *>(pageBuffer), length);
      built = 1;
    }
  }
  HTTPServer_BuildResponse(request, built ? &body : nullptr, cookieSession);
  if (reinterpret_cast<const char *>(body.data) != pageBuffer) free(body.data);
}

// Whether the request asks for a login that has to be checked first.
bool Webadmin_WantsLogin(const FileTransferRequest *request, const char *sessionId) {
  if (Ar_stricmpn(request->url, "/webadmin", 9) != 0) return false;
  char banText[IPBAN_MESSAGE_CHARS];
  if (SV_PlayerBannedByip(&request->remote, banText, sizeof(banText))) return false;
  if (Auth_FindSessionID(sessionId)) return false;
  return HTTP_GetFormDataItem(formItems, "username")[0] && HTTP_GetFormDataItem(formItems, "password")[0];
}

}  // namespace

int HTTPServer_PrepareResponse(tcpConnection_t *connection, msg_t *msg, int connectionId) {
  FileTransferRequest *request = HTTPServer_ConnectionIdToPointer(connectionId);
  if (!request) return -1;
  httpServerLogin_t *login = &httpServerLogins[connectionId];
  if (!request->sendMsg.data && login->job < 0) {
    const int read = HTTPServer_ReadMessage(request, &connection->remote, msg ? msg->data : nullptr, msg ? msg->curSize : 0);
    if (read < 0) return -1;
    if (read == 0) return 0;
    char sessionId[HTTP_SESSIONID_CHARS + 1];
    HTTPServer_ReadSessionId(request, sessionId, sizeof(sessionId));
    HTTP_ParseFormDataBody(reinterpret_cast<char *>(request->recvMsg.data) + request->contentStart, formItems);
    HTTPServer_PrintSessionLine(sessionId);
    if (Webadmin_WantsLogin(request, sessionId)) {
      Ar_strncpyz(login->username, HTTP_GetFormDataItem(formItems, "username"), sizeof(login->username));
      login->job = Auth_BeginAuthorize(HTTP_GetFormDataItem(formItems, "username"), HTTP_GetFormDataItem(formItems, "password"));
      // The form's password is not kept beyond the check.
      explicit_bzero(formItems, sizeof(formItems));
      if (login->job < 0) {
        HTTPCreateWebadminMessage(request, login, WEBADMIN_LOGIN_FAILED);
      } else {
        return 1;  // polled at every network wait until the check is done
      }
    } else {
      HTTPCreateWebadminMessage(request, login, WEBADMIN_LOGIN_NONE);
    }
  } else if (login->job >= 0) {
    int index;
    if (!Auth_AuthorizeDone(login->job, &index)) return 1;
    login->job = -1;
    formItems[0].name[0] = '\0';  // the form was wiped when the check began
    HTTPCreateWebadminMessage(request, login, index >= 0 ? index : WEBADMIN_LOGIN_FAILED);
  }
  return request->sendMsg.data ? HTTP_RESPONSE_READY : -1;
}

void HTTPServer_TakePublicRequest(httpPublicRequest_t *request) {
  HTTPServer_PrintSessionLine(request->sessionId);
  HTTPServer_PrintUrlLine(request->url);
  if (!Webadmin_SessionUser(request->sessionId)) request->sessionId[0] = '\0';
}

int HTTPServer_Event(tcpConnection_t *connection, msg_t *msg, int connectionId) {
  const int prepared = HTTPServer_PrepareResponse(connection, msg, connectionId);
  if (prepared != HTTP_RESPONSE_READY) return prepared;
  return HTTPServer_WriteMessage(connection, HTTPServer_ConnectionIdToPointer(connectionId));
}

bool HTTPServer_LooksLikeRequest(const char *text, int length) {
  if (!(length >= 3 && (StartsWith(text, "GET") || (length >= 4 && (StartsWith(text, "POST") || StartsWith(text, "HEAD")))))) {
    return false;
  }
  int lineLength = 0;
  while (lineLength < length && text[lineLength] != '\n') ++lineLength;
  for (int i = 0; i + 8 <= lineLength; ++i) {
    if (!memcmp(text + i, "HTTP/1.0", 8) || !memcmp(text + i, "HTTP/1.1", 8)) return true;
  }
  return false;
}

arboolean HTTPServer_IdentEvent(tcpConnection_t *connection, msg_t *msg, int *connectionId) {
  if (!HTTPServer_LooksLikeRequest(reinterpret_cast<const char *>(msg->data), msg->curSize)) return qfalse;
  FileTransferRequest *request = HTTPServer_NewRequest();
  if (!request) return qfalse;
  const int id = HTTPServer_NewConnectionId(request);
  if (id == 0) {
    HTTPServer_FreeRequest(request);
    return qfalse;
  }
  *connectionId = id;
  return qtrue;
}

void HTTPServer_Disconnect(tcpConnection_t *connection, int connectionId) {
  FileTransferRequest *request = HTTPServer_ConnectionIdToPointer(connectionId);
  HTTPServer_ClearConnectionId(connectionId);
  HTTPServer_FreeRequest(request);
}

void HTTPServer_RegisterCvars() {
  sv_webadminSessionTimeout =
      Cvar_RegisterInt("sv_webadminSessionTimeout", WEBADMIN_SESSION_SECONDS_DEFAULT, WEBADMIN_SESSION_SECONDS_MIN,
                       WEBADMIN_SESSION_SECONDS_MAX, 0, "Seconds a web admin session lasts without a request");
}

void HTTPServer_Init() {
  NET_TCPAddEventType(HTTPServer_Event, HTTPServer_IdentEvent, HTTPServer_Disconnect, TCP_SERVICE_HTTP);
  HTTPServer_StartServingThread();
}

// Adding an admin from the web page is not offered.
void Webadmin_AddAdmin() {}
