// The server's content advert and bridge settings for older clients, the per-slot user-command
// encodings. Main thread only.
#pragma once

#include "core/q_shared.h"

void Zarvo_ContentSV_Init();
void Zarvo_Bridge_ApplyDefaults();
void Zarvo_ContentSV_UpdateAdvertisement();

arboolean Zarvo_ContentSV_BridgeMode();
arboolean Zarvo_ContentSV_AllowLegacyClients();
// Slots 0..63; others are ignored (set) or answer encoding 0 (get).
void Zarvo_ContentSV_SetClientUcmdEncoding(int slot, int encoding);
int Zarvo_ContentSV_GetClientUcmdEncoding(int slot);
// The slot whose user commands are read next; the message layer asks its encoding.
void Zarvo_ContentSV_SetUcmdReadSlot(int slot);
int Zarvo_ContentSV_GetUcmdReadEncoding();
const char *Zarvo_ContentSV_UcmdEncodingName(int slot);
arboolean Zarvo_ContentSV_IsZarvoClient(int slot);
