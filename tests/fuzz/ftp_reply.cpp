// Fuzz target of the FTP reply reader: control-connection replies of any shape, in pieces, read
// by the dialogue from a state the input picks, with every state action run after each piece.
// There is no server: a passive reply's data connection cannot open and fails the step, as it
// would against a peer that refuses.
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
  Cvar_SetInt(http_maxResponseBytes, 1 << 20);
  return true;
}

// The states the dialogue waits in, where replies are read.
constexpr int kStates[] = {0, 10, 12, 16, 20, 30, 32, 36, 50, 60, 9999};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = Init();
  (void)initialized;
  if (size < 2) return 0;
  FileTransferRequest *request = FTP_DLRequest("ftp://user:secret@fuzz.test/dir/file.bin");
  Check(request != nullptr);
  request->ftpState = kStates[data[0] % (sizeof(kStates) / sizeof(kStates[0]))];
  unsigned seed = data[1];
  size_t at = 2;
  int result = 0;
  while (at < size && result == 0) {
    seed = seed * 1103515245u + 12345u;
    size_t piece = 1 + (seed >> 16) % 200;
    if (piece > size - at) piece = size - at;
    msg_t *msg = &request->recvMsg;
    if (!msg->data || !FT_GrowReceiveBuffer(request, msg, static_cast<int>(piece), -1)) break;
    memcpy(msg->data + msg->curSize, data + at, piece);
    msg->curSize += static_cast<int>(piece);
    msg->data[msg->curSize] = 0;
    at += piece;
    result = FTP_ProcessReplies(request);
  }
  if (result == 1) {
    Check(request->contentMsg == &request->transferMsg && request->contentStart == 0);
    Check(request->contentLength <= request->transferMsg.maxSize);
  }
  FileDownloadFreeRequest(request);
  return 0;
}
