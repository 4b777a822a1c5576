// Placeholder until the data loaders are written: nothing is loaded yet.
#include "core/com_dataloaders.h"

void CCS_InitConstantConfigStrings() {}
void Com_ShutdownWorld() {}
