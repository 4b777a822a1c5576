// Fuzz target of the web admin's request reading and form handling: arbitrary bytes as what a
// browser sends, cut into arrivals of the sizes the first byte picks, through the connection
// claim, the request reader (and the serving thread's test of a whole request and its reading of a
// public page's request, the page and the response it writes), the session cookie, the form
// table, URL values and names in colour.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_engine.h"
#include "admin/webadmin.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = FuzzEngine_InitCore();
  (void)initialized;
  if (size < 1) return 0;
  const int piece = 1 + data[0] % 64;
  ++data;
  --size;

  // The claim takes the first arrival; a claimed connection gets a slot and a record.
  tcpConnection_t connection{};
  msg_t first;
  MSG_InitReadOnly(&first, data, static_cast<int>(size));
  int id = 0;
  if (!HTTPServer_IdentEvent(&connection, &first, &id)) return 0;
  FileTransferRequest *request = HTTPServer_ConnectionIdToPointer(id);
  Check(id >= 1 && id <= HTTP_SERVER_CONNECTIONS && request);

  int result = 0;
  size_t fedTotal = 0;
  for (size_t at = 0; at < size && result == 0; at += static_cast<size_t>(piece)) {
    const int length = static_cast<int>(size - at < static_cast<size_t>(piece) ? size - at : static_cast<size_t>(piece));
    // The serving thread hands a request over exactly when the reader stops waiting for it.
    Check(HTTPServer_RequestArrived(data, static_cast<int>(at)) == 0);
    result = HTTPServer_ReadMessage(request, nullptr, data + at, length);
    const size_t fed = at + static_cast<size_t>(length);
    fedTotal = fed;
    Check(HTTPServer_RequestArrived(data, static_cast<int>(fed)) == (result != 0 ? 1 : 0));
    Check(request->recvMsg.curSize < request->recvMsg.maxSize && request->recvMsg.data[request->recvMsg.curSize] == 0);
    Check(request->recvMsg.maxSize <= HTTP_SERVER_MAX_REQUEST + 1);
  }
  // The serving thread answers a request itself only when the reader takes it whole, and reads it
  // as the reader does.
  static httpPublicRequest_t page;
  HTTPServer_RequestArrived(data, static_cast<int>(fedTotal), &page);
  Check(!page.isPublic || result == 1);
  if (result == 1) {
    Check(request->contentStart > 0 && request->contentStart <= request->totalLength);
    Check(request->totalLength <= request->recvMsg.curSize);
    char session[HTTP_SESSIONID_CHARS + 1];
    HTTPServer_ReadSessionId(request, session, sizeof(session));
    Check(strlen(session) <= HTTP_SESSIONID_CHARS);
    const bool adminOrFile = !Ar_stricmpn(request->url, "/webadmin", 9) || !strncmp(request->url, "/files", 6);
    Check(page.isPublic == !adminOrFile);
    if (page.isPublic) {
      Check(page.method == request->method && !strcmp(page.url, request->url) && !strcmp(page.sessionId, session));
      static webadminState_t state;
      static char body[HTTP_PAGE_BUFFER_SIZE];
      const int length = Webadmin_BuildPublicPage(body, sizeof(body), page.url, &state);
      Check(length > 0 && length < static_cast<int>(sizeof(body)) && static_cast<int>(strlen(body)) == length);
      msg_t bodyMsg;
      MSG_InitReadOnly(&bodyMsg, reinterpret_cast<const byte *>(body), length);
      int total = 0;
      byte *response = HTTPServer_FormatResponse(page.method, &bodyMsg, page.sessionId, &total);
      Check(response && total >= 17 + (page.method == HTTP_METHOD_HEAD ? 0 : length));
      Check(!memcmp(response, "HTTP/1.0 200 OK\r\n", 17));
      free(response);
    }
    static httpFormItem_t items[HTTP_FORM_ITEMS];
    memset(items, 0, sizeof(items));
    HTTP_ParseFormDataBody(reinterpret_cast<char *>(request->recvMsg.data) + request->contentStart, items);
    for (const char *name : {"username", "password", "consolecommand", "cid", "token"}) {
      const char *value = HTTP_GetFormDataItem(items, name);
      Check(value && strlen(value) < HTTP_FORM_TEXT_SIZE);
      // A value read twice reads the same.
      Check(!strcmp(value, HTTP_GetFormDataItem(items, name)));
    }
    char value[64];
    Webadmin_GetUrlVal(request->url, "action", value, sizeof(value));
    Check(strlen(value) < sizeof(value));
    char html[512];
    Webadmin_ConvertToHTMLColor(request->url, html, sizeof(html));
    Check(strlen(html) < sizeof(html));
  }
  HTTPServer_Disconnect(&connection, id);
  Check(!HTTPServer_ConnectionIdToPointer(id));
  return 0;
}
