// Clip records as a zone carries them, built in a zone writer's storage from a plain description:
// the clip header and its root translation track, laid out as the server's clip records are
// (models/xanim.h). Not thread-safe, like the writer.
#pragma once

#include <cstdint>

#include "models/xanim.h"

class ZoneWriter;

// A clip of `fileFrames` frames (not looping) at `frameRate` whose root moves on a straight line by
// (forward, 0, up) from its first frame to its last: no bones, no notetracks, no root rotation.
XAnimParts *ZoneClips_RootMotionClip(ZoneWriter &zone, const char *name, uint16_t fileFrames, float frameRate,
                                     float forward, float up);
