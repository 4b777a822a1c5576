// The sample's zone files: the start-up zones and the map's zone, written by the zone writer from
// what the server's own loaders make of the sample map. Main thread; once per process.
#pragma once

#include <string>

// Writes <base>/zone/*.ff for the game folder at base, whose archives (the map among them) are
// already written. False with a message on stderr on failure.
bool SampleZones_Write(const std::string &base);
