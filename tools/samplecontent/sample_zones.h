// The sample's zone files: the start-up zones (raw files, localized strings, weapons, the default string
// table and localize entry) and the map's zone, written by the zone writer from what the server's
// own loaders make of the sample map. Main thread; once per process.
#pragma once

#include <string>
#include <vector>

#include "sample_archive.h"

// Writes <base>/zone/*.ff for the game folder at base, whose archives (the map among them) are
// already written; `scripts` are the base archive's entries, whose game scripts and game type
// texts also become raw files of the common zone. False with a message on stderr on failure.
bool SampleZones_Write(const std::string &base, const std::vector<SampleArchiveEntry> &scripts);
