// Loaders between the game's data and its users: the world record, the loaded BSP container's
// lumps, the constant configstring table, info-string and raw text files, string tables.
// Main thread.
#pragma once

void CCS_InitConstantConfigStrings();
void Com_ShutdownWorld();
