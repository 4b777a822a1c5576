// Start-up of the administration commands and the per-client command lists. The admin commands
// (AdminAddAdmin, AdminListAdmins, ...) and clients come with the administration subsystem and the
// server core; until then no client holds a list, so no command is allowed through one.
#include "admin/admin.h"

void Auth_Init() { Auth_ClearAdminList(); }

arboolean Auth_CanPlayerUseCommand(int, const char *) { return qfalse; }
