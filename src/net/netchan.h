// Net channels: sequenced, fragmenting client channels and out-of-band packets. Main thread.
#pragma once

void Netchan_Init(int qport);
