// A client's userinfo and the settings the server derives from it. Main thread only.
#pragma once

struct client_s;

void SV_UserinfoChanged(client_s *cl);
// The "userinfo" client command.
void SV_UpdateUserinfo_f(client_s *cl);
