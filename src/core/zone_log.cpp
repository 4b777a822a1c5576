// Appends the zone statistics to "zonedebug.log" through the filesystem. Main thread.
#include <cstring>

#include "core/arcommon_mem.h"
#include "core/filesystem.h"

namespace {

void Z_LogZoneHeap(const memzone_t *zone, const char *name, FileHandle f) {
  char text[ZONE_HEAP_TEXT_SIZE];
  Z_FormatZoneHeap(zone, name, text, sizeof(text));
  FS_Write(text, static_cast<int>(strlen(text)), f);
}

}  // namespace

void Z_LogHeap() {
  if (!FS_Initialized()) return;
  FileHandle f = FS_FOpenFileAppend("zonedebug.log");
  if (!f) return;
  Z_LogZoneHeap(mainzone, "MAIN", f);
  Z_LogZoneHeap(smallzone, "SMALL", f);
  FS_FCloseFile(f);
}
