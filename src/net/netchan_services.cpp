// Net channel start-up. Channels are not built yet; the seed is kept for when they are.
#include "net/netchan.h"

namespace {
int netchan_seed;
}

void Netchan_Init(int seed) { netchan_seed = seed; }
