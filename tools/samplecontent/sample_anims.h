// The sample's player body animations: the raw clip files ("xanim/<name>") of the base archive,
// written with the raw animation writer, and their clip assets for the common zone, made by the
// server's own raw clip loader from those files. Main thread.
#pragma once

#include <vector>

#include "sample_archive.h"

class ZoneWriter;

// The clip files, for the base archive.
void SampleAnims_AddFiles(std::vector<SampleArchiveEntry> *entries);
// The clip assets, loaded through the engine the zone writing has started (the base archive is
// written by then). False with a message on stderr when the loader refuses a clip.
bool SampleAnims_AddAssets(ZoneWriter &zone);
