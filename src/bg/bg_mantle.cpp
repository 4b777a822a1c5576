// Mantling. Not built yet: no mantle animation is made or released.
#include "bg/bg.h"

void Mantle_CreateAnims(void *(*)(int)) {}
void Mantle_ShutdownAnims() {}
