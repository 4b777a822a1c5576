// The clip map of the running map.
#include "collision/cm_clipmap.h"

clipMap_t cm;
