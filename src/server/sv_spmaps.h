// Single-player maps: a prepared entity text from "mapents/<map>.ents" (or
// "userraw/mapents/<map>.ents" below the home or base path) in place of the map's own, and its
// objective boxes (at most 48) as inline models "*base", "*base+1", ... of the clip map, solid for
// an entity with "script_dez_solid", triggers otherwise. Main thread only, during the spawn.
#pragma once

#include "core/ar_math.h"
#include "core/q_shared.h"

// A name that does not contain "mp_".
arboolean SV_SpMaps_IsSpMap(const char *name);
// Called by the map spawn after the clip map has loaded and before the game starts.
void SV_SpMaps_OnMapLoaded(const char *name);
// The number of the first box model while the boxes are installed, else the submodel count.
int SV_SP_BaseSubModels();
// Skips to the first double quote and reads "%f %f %f" after it; false unless all three were read.
arboolean SV_SP_ReadVec3(const char *text, vec3_t out);
// Makes the boxes the text describes into the clip map; returns the pairs found.
int SV_SP_MakeObjectiveBoxes(const char *text);
