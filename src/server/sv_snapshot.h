// Snapshots: the rings and archive they are built in, sending them to clients, and the server's
// skeleton cache that is reset for every game frame. Main thread only.
#pragma once

struct client_s;

void SV_InitArchivedSnapshot();
void SV_InitSnapshot();
// Sends every client due a message its snapshot and reliable commands.
void SV_SendClientMessages();
void SV_SendClientSnapshot(client_s *cl);
void SV_ResetSkeletonCache();
