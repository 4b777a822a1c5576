// Fuzz target of the HTTP reply reader: the bytes a server sends, handed over in pieces of sizes
// the input chooses, through the status line, the headers, chunked content and redirects (which
// reset the record to a new request that the following bytes then answer). Whatever the reply,
// a finished one must lie inside its buffer and end in a NUL.
#include <cstdint>
#include <cstring>

#include "fuzz_engine.h"
#include "admin/httpftp.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool Init() {
  FuzzEngine_InitCore();
  FT_RegisterCvars();
  Cvar_SetInt(http_maxResponseBytes, 1 << 20);  // keeps large announced lengths cheap to refuse
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = Init();
  (void)initialized;
  if (size < 2) return 0;
  // Layout: a byte of piece-size seed, a byte whose low bit ends the connection after the last
  // piece, then the reply.
  unsigned seed = data[0];
  const bool endAtLast = data[1] & 1;
  FileTransferRequest *request = HTTPRequest("http://fuzz.test/start", "GET", nullptr, nullptr);
  Check(request != nullptr);
  size_t at = 2;
  int result = 0;
  while (at < size && result == 0) {
    seed = seed * 1103515245u + 12345u;
    size_t piece = 1 + (seed >> 16) % 700;
    if (piece > size - at) piece = size - at;
    msg_t *msg = &request->recvMsg;
    if (!FT_GrowReceiveBuffer(request, msg, static_cast<int>(piece), request->totalLength)) break;
    memcpy(msg->data + msg->curSize, data + at, piece);
    msg->curSize += static_cast<int>(piece);
    msg->data[msg->curSize] = 0;
    request->receivedBytes += static_cast<int>(piece);
    at += piece;
    result = HTTP_ParseReceived(request, endAtLast && at == size);
    Check(request->recvMsg.curSize <= request->recvMsg.maxSize);
  }
  if (result == 1) {
    const msg_t *content = request->contentMsg;
    Check(content != nullptr && request->contentStart >= 0 && request->contentLength >= 0);
    Check(static_cast<long long>(request->contentStart) + request->contentLength <= content->maxSize);
    Check(content->data[request->contentStart + request->contentLength] == 0);
  }
  Check(request->redirectCount <= HTTP_MAX_REDIRECTS);
  FileDownloadFreeRequest(request);
  return 0;
}
