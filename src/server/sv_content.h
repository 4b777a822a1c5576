// The server's content advert and bridge settings for older clients, and the single-player map
// hook of a spawn. Main thread only.
#pragma once

void Zarvo_ContentSV_Init();
void Zarvo_Bridge_ApplyDefaults();
void Zarvo_ContentSV_UpdateAdvertisement();
void SV_SpMaps_OnMapLoaded();
