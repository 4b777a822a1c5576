// The voice relay. Not built yet: clients send no voice the server reads, nobody has muted
// anybody, every client would take voice data, and nothing is queued for sending.
#include "server/server.h"

int SV_ClientHasClientMuted(int, int) { return 0; }
int SV_ClientWantsVoiceData(int) { return 1; }
void SV_QueueVoicePacket(int, int, VoicePacket_t *) {}
