// Vehicles and helicopters. Not built yet: a vehicle from the map stays an entity with its fields;
// no vehicle record exists.
#include "core/common.h"
#include "gameworld/gameworld.h"

void G_VehEntHandler_Think(gentity_s *) {}
void G_VehEntHandler_Touch(gentity_s *, gentity_s *, int) {}
void G_VehEntHandler_Use(gentity_s *, gentity_s *, gentity_s *) {}
void G_VehEntHandler_Pain(gentity_s *, gentity_s *, int, const float *, int, const float *, int, int) {}
void G_VehEntHandler_Die(gentity_s *, gentity_s *, gentity_s *, int, int, int, const float *, int, int) {}
void G_VehEntHandler_Controller(const gentity_s *, int *) {}
void Helicopter_Think(gentity_s *) {}
void Helicopter_Pain(gentity_s *, gentity_s *, int, const float *, int, const float *, int, int) {}
void Helicopter_Die(gentity_s *, gentity_s *, gentity_s *, int, int, int, const float *, int, int) {}
void Helicopter_Controller(const gentity_s *, int *) {}
void G_VehiclesInit(int) {}
void G_VehiclesSetupSpawnedEnts() {}
void SpawnVehicle(gentity_s *, const char *) {}
void G_VehFreeEntity(gentity_s *) {}
// No player rides a vehicle until vehicles are built: the first seat.
int G_VehPlayerRideSlot(gentity_s *, int) { return 0; }
// No vehicle can be entered until vehicles are built.
int G_VehUsable(gentity_s *, gentity_s *) { return 0; }
// Until helicopters are built a spawned one stays a plain script_vehicle entity, and says so.
void G_SpawnHelicopter(gentity_s *, gentity_s *, const char *vehicleType, const char *model) {
  Com_PrintWarning(CON_CHANNEL_SCRIPT_WARNING,
                   "spawnhelicopter: helicopters are not available yet; %s (%s) stays an entity without flight\n",
                   vehicleType, model);
}
