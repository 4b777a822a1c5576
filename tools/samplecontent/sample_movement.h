// What player movement needs of the sample content: the mantle clips, as raw animation files of the
// base archive and as clip assets of the common zone. Main thread; once per process.
#pragma once

#include <vector>

#include "sample_archive.h"

class ZoneWriter;

// The mantle clips' raw files ("xanim/<name>").
void SampleMovement_AddRawFiles(std::vector<SampleArchiveEntry> *entries);
// The mantle clips as the zone carries them: the server's raw clip loader run on the files of the
// base archive (already written, with the loader services started). False with a message on
// stderr when the loader refuses one.
bool SampleMovement_AddClips(ZoneWriter &zone);
