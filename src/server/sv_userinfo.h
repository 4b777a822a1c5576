// A client's userinfo and the settings the server derives from it. Main thread only.
#pragma once

struct client_s;

void SV_UserinfoChanged(client_s *cl);
// Removes every "password" key (the join and private-slot passwords share it) from a userinfo in
// a buffer of MAX_INFO_STRING_CHARS, and writes its first pair with a leading backslash.
void SV_RemoveUserinfoPasswords(char *userinfo);
// The "userinfo" client command.
void SV_UpdateUserinfo_f(client_s *cl);
