// The sample's models: the player body "body_sample" as raw model files of the base archive (for
// useFastFiles 0) and as a model asset of the common zone (for zone files), the asset being what
// the server's own raw loader makes of the files. Main thread; once per process.
#pragma once

#include <vector>

#include "sample_archive.h"

class ZoneWriter;

// The raw model files of the base archive.
void SampleModels_AddFiles(std::vector<SampleArchiveEntry> *entries);
// The model assets, loaded from the archive already written (the engine started on it, zone files
// off). False with a message on stderr when the server's loader refuses a model.
bool SampleModels_AddToZone(ZoneWriter &zone);
// The zone's own copy of a model the loader made (its name and bone names the zone's), for records
// that point to the model; nullptr with a message on stderr when the loader refuses it.
struct XModel;
XModel *SampleModels_ZoneRecord(ZoneWriter &zone, const char *name);
