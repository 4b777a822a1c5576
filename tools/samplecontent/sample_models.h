// The sample's models: the player body "body_sample", the static prop "prop_sample_barrel", the
// mounted gun "turret_sample" and the missile "projectile_sample" as raw model files of the base
// archive (for useFastFiles 0) and, for zone files, the body, the gun and the missile as model
// assets of the common zone and the prop with the map's clip map, the assets being what the
// server's own raw loader makes of the files. Main thread; once per process.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sample_archive.h"

class ZoneWriter;
struct XModel;

// A zone's copies of the models its records point to, by name: one copy a model, so that the
// model asset and every record naming the model share it.
using SampleModelRecords = std::map<std::string, XModel *>;

// The raw model files of the base archive.
void SampleModels_AddFiles(std::vector<SampleArchiveEntry> *entries);
// The model assets, loaded from the archive already written (the engine started on it, zone files
// off), kept in records. False with a message on stderr when the server's loader refuses a model.
bool SampleModels_AddToZone(ZoneWriter &zone, SampleModelRecords *records);
// The zone's own copy of a model the loader made (its name and bone names the zone's), for records
// that point to the model, made once per records; nullptr with a message on stderr when the loader
// refuses it.
XModel *SampleModels_ZoneRecord(ZoneWriter &zone, SampleModelRecords *records, const char *name);
// The static models of the clip map loaded now made to point to the zone's copies of their models
// (one copy a model), which the clip map's zone then carries; false when the loader refuses one.
bool SampleModels_ZoneStaticModels(ZoneWriter &zone);
