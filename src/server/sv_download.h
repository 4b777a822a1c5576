// Downloads of the files a map needs, in blocks over the client's reliable transport: the
// client's requests (begin, done, stop, select a range, the web-download reports) and the
// per-frame block writer paced by sv_maxDownloadRate and the transport's window. Main thread only.
#pragma once

#include "core/arshared.h"
#include "net/msg.h"

struct client_s;

enum {
  DL_CLIENT_BEGIN = 0,
  DL_CLIENT_DONE = 1,
  DL_CLIENT_STOP = 2,
  DL_CLIENT_SELECT_BLOCKS = 3,
  DL_CLIENT_WWW_FAILED = 4,
  DL_CLIENT_WWW_DONE = 5,
  DL_CLIENT_WWW_DISCONNECT = 6,
  DL_CLIENT_WWW_CHECKSUM_FAILED = 7,
};

enum {
  DL_SERVER_BLOCK = 0,
  DL_SERVER_BEGIN = 1,
  DL_SERVER_REDIRECT = 2,
  DL_SERVER_REFUSAL = 3,
};

// A download message of the client (after its reliable type 5).
void SV_ExecuteDownloadCmd(client_s *cl, msg_t *msg);
// Once per finished message of every slot that is not a zombie.
void SV_WriteDownloadToClient(client_s *cl);
// Appends a redirect to sv_wwwBaseURL/<file> to msg, marks the client redirected and closes the
// file (the name stays until the client reports the web download's end).
void SV_WWWRedirect(client_s *cl, msg_t *msg);
// Closes the open file and clears the name.
void SV_CloseDownload(client_s *cl);
// Whether a requested name may be served at all: a downloadable kind (archives of the search
// path, the mod's zone files, user maps), no "..", no absolute or drive path, no backslash and no
// configuration file.
arboolean SV_IsServableDownload(const char *name);
