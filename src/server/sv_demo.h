// Server-side demos of client slots. Main thread only.
#pragma once

struct client_s;

void SV_StopRecord(client_s *cl);
void SV_DemoSystemShutdown();
