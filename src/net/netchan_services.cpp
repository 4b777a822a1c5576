// Net channel start-up: the message cvars. Channels are not built yet; the seed is kept for
// when they are.
#include "net/netchan.h"

#include "net/msg.h"

namespace {
int netchan_seed;
}

void Netchan_Init(int seed) {
  netchan_seed = seed;
  MSG_RegisterCvars();
}
