// The sample map mp_sample: a closed arena with crates, pillars, a player-clip brush and the spawn
// points of the sample game types, as a description for the map writer. Any thread.
#pragma once

#include <string>

#include "bspwriter.h"

// The game path the server loads the map from when zone files are off.
constexpr char SAMPLE_MAP_PATH[] = "maps/mp/mp_sample.d3dbsp";

bspwriter::Map SampleMap_Describe();
// The map file's bytes; "" with the writer's reason in *error when it cannot be written.
std::string SampleMap_Build(std::string *error);
