// The download requests of a connected client: any sequence of download messages (begin with any
// name, done, stop, ranges of any start and length, the web-download reports, unknown
// sub-commands), each followed by the frames' block writer, against a user-map archive the map
// references, with web redirects offered to clients that take them. Any input: no crash, no read outside the file or the buffers, and a block never
// leaves the range the client selected.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/filesystem.h"
#include "server/sv_packet.h"
#include "net/net_reliabletransport.h"
#include "server/sv_download.h"
#include "sv_client_fuzz.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool Init() {
  sv_client_fuzz::Init();
  Cvar_SetInt(com_developer, 0);
  FuzzEngine_DropConsoleText();
  const std::string root = FuzzEngine_ScratchDir("sv_download");
  std::filesystem::create_directories(root + "/main");
  std::filesystem::create_directories(root + "/usermaps/mp_fz");
  static const char emptyZip[22] = {'P', 'K', 5, 6};
  FuzzEngine_WriteFile(root + "/main/kx_00.kxd", emptyZip, sizeof(emptyZip));
  static byte file[20000];
  for (size_t i = 0; i < sizeof(file); ++i) file[i] = static_cast<byte>(i * 31);
  FuzzEngine_WriteFile(root + "/usermaps/mp_fz/mp_fz.kxd", file, sizeof(file));
  Cvar_Set("fs_basepath", root.c_str());
  Cvar_Set("fs_homepath", root.c_str());
  FS_Startup("main");
  Cvar_SetString(sv_referencedKxdNames, "usermaps/mp_fz/mp_fz");
  // Web redirects are offered; a client takes them when the input's last byte is odd.
  Cvar_SetBool(sv_wwwDownload, qtrue);
  Cvar_SetString(sv_wwwBaseURL, "http://dl.example");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = Init();
  (void)initialized;
  sv_client_fuzz::ResetSlots();
  // Every input starts at the same server time: time carried over from earlier inputs would
  // grow without end over a long run (and make an input's result depend on those before it).
  static const int startTime = svs.time;
  svs.time = startTime;
  client_s *cl = sv_client_fuzz::ConnectedClient(CS_CONNECTED);
  cl->wwwDownloadAllowed = size > 0 && (data[size - 1] & 1);
  // Layout: messages of one length byte and that many bytes (a download message after its type).
  size_t at = 0;
  int frame = 0;
  while (at < size && cl->state != CS_ZOMBIE) {
    const size_t length = data[at++];
    const size_t n = length < size - at ? length : size - at;
    msg_t msg;
    MSG_InitReadOnly(&msg, data + at, static_cast<int>(n));
    MSG_BeginReading(&msg);
    SV_ExecuteDownloadCmd(cl, &msg);
    at += n;
    for (int i = 0; i < 2 && cl->state != CS_ZOMBIE; ++i) {
      const int before = cl->downloadPosition;
      svs.time += 50;
      ReliableMessagesFrame(cl->reliableTransport, svs.time);
      SV_WriteDownloadToClient(cl);
      if (cl->downloadFile) {
        Check(cl->downloadPosition >= before || cl->downloadPosition == cl->downloadRangeStart);
        Check(cl->downloadPosition <= cl->downloadSize);
        Check(cl->downloadPosition <= cl->downloadRangeStart + (cl->downloadRangeLength > 0 ? cl->downloadRangeLength : 0));
      }
    }
    ++frame;
  }
  SV_CloseDownload(cl);
  sv_client_fuzz::DrainLoopback();
  return 0;
}
