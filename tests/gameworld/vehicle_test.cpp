// Vehicles in the fixture's room with the sample car and helicopter models: definition files and
// their table, map vehicles with seats entered and left by use, damage immunity, the driven
// car's physics, and script helicopters flown to goals with their turret and methods.
#include <cmath>
#include <random>
#include <string>

#include "bg/bg_pmove.h"
#include "bg/bg_weapondef.h"
#include "bg/bg_weapons.h"
#include "core/ar_math.h"
#include "core/com_dataloaders.h"
#include "gameworld/g_vehicles_local.h"
#include "models/dobj.h"
#include "models/models.h"
#include "models/xanim.h"
#include "tests/support/entity_field_reads.h"
#include "world_builtin_fixture.h"
#include "xmodelwriter.h"

namespace {

// These numbers are the slots of bg_weaponDefs that SetUp fills. They have to stay 1 to 3, because
// bg_lastParsedWeaponIndex is set to 3 and only slots 0 to 3 are saved and put back.
constexpr int kTurretWeapon = 1;
constexpr int kGrenadeWeapon = 2;
constexpr int kHeavyWeapon = 3;

// A definition is one line: a header word, then keys and values in turn, split by backslashes.
// Keys left out here stay zero or empty in the record.
const char kDefault[] = "VEHICLEFILE\\type\\4 wheel\\steerWheels\\1\\suspensionTravel\\12\\maxBodyPitch\\8"
                        "\\maxBodyRoll\\6\\collisionDamage\\100\\collisionSpeed\\20";

// Adds models, weapons and vehicle definitions to the world fixture. Much of what it touches is
// process-wide state, so whatever SetUp replaces has to be undone in TearDown or it reaches the
// next test.
class VehicleTest : public WorldBuiltinTest {
 protected:
  void SetUp() override {
    WorldBuiltinTest::SetUp();
    XAnimInit();
    DObjInit();
    Com_InitDObj();
    // The vehicle code gets its models and skeletons through these callbacks, so bgs has to point
    // at level_bgs while a test runs. The old pointer is kept in outerBgs_ for TearDown.
    level_bgs.GetXModel = SV_XModelGet;
    level_bgs.CreateDObj = G_CreateDObj;
    level_bgs.GetDObj = G_GetDObj;
    level_bgs.SafeDObjFree = G_SafeServerDObjFree;
    outerBgs_ = bgs;
    bgs = &level_bgs;
    for (const xmodelwriter::Model &m : {xmodelwriter::DefaultVehicleSample(), xmodelwriter::GroundVehicleSample(),
                                         xmodelwriter::HelicopterSample(), xmodelwriter::TurretSample()}) {
      // One sample model writes several files, which have to be on disk before G_ModelIndex below
      // asks for the models by name.
      for (const auto &[path, bytes] : xmodelwriter::Write(m)) compiler_test::WriteFile(root_ + "/main/" + path, bytes);
    }
    // The models are indexed with startingUp set, as a map does while loading. A model outside
    // this list counts as not precached, which a later test relies on.
    level.startingUp = 1;
    for (const char *name : {"defaultvehicle_mp", "vehicle_sample_car", "vehicle_sample_heli", "turret_sample"}) {
      // The order fixes the indexes the tests use: models_[0] is the default vehicle, models_[1]
      // the car, models_[2] the helicopter and models_[3] the turret.
      models_.push_back(G_ModelIndex(name));
    }
    level.startingUp = 0;
    for (int i = 0; i < 4; ++i) saved_[i] = bg_weaponDefs[i];
    savedLast_ = bg_lastParsedWeaponIndex;
    turret_ = Def("test_vehgun_mp", WEAPTYPE_BULLET, 0);
    turret_.fireTime = 100;
    grenade_ = Def("test_vehgrenade_mp", WEAPTYPE_GRENADE, 0);
    // The 6 is the projectile explosion type. It is the only difference in kind from the grenade,
    // and it makes the damage test see a heavy explosive.
    heavy_ = Def("test_vehheavy_mp", WEAPTYPE_GRENADE, 6);
    // The table holds the addresses of this fixture's own members, so TearDown has to put the
    // saved pointers back before the fixture object goes away.
    bg_weaponDefs[kTurretWeapon] = &turret_;
    bg_weaponDefs[kGrenadeWeapon] = &grenade_;
    bg_weaponDefs[kHeavyWeapon] = &heavy_;
    bg_lastParsedWeaponIndex = 3;
    for (int w = 1; w <= 3; ++w) G_RegisterWeapon(static_cast<unsigned int>(w));
    WriteVehicle("defaultvehicle_mp", kDefault);
    // No damage flags and no speed keys are given, so those fields read zero. The turret weapon's
    // name has to equal the internalName of weapon 1 for the car to carry it.
    WriteVehicle("test_car_mp", "VEHICLEFILE\\type\\4 wheel\\turretWeapon\\test_vehgun_mp\\collisionDamage\\100"
                                "\\collisionSpeed\\20\\suspensionTravel\\16\\turretHorizSpanLeft\\90"
                                "\\turretHorizSpanRight\\90\\turretVertSpanUp\\20\\turretVertSpanDown\\10\\turretRotRate\\120");
    // The turret test takes its numbers from here: 90 degrees a second, and an arc of 30 degrees
    // to either side.
    WriteVehicle("test_heli_mp", "VEHICLEFILE\\type\\helicopter\\accel\\30\\turretWeapon\\test_vehgun_mp"
                                 "\\turretHorizSpanLeft\\30\\turretHorizSpanRight\\30\\turretVertSpanUp\\10"
                                 "\\turretVertSpanDown\\60\\turretRotRate\\90");
    // With 0 the definition table starts empty. The files written above are read when a vehicle or
    // a test first asks for them by name.
    G_VehiclesInit(0);
    ASSERT_TRUE(Start("main()\n{\n}\n"));
    savedFps_ = g_framesPerSecond;
    // The same step in three units: 20 frames a second, 0.05 seconds and 50 milliseconds. Change
    // them together, since the expected speeds and angles below are worked out for that step.
    g_framesPerSecond = 20;
    vehicle_frametime = 0.05f;
    helicopter_thinktime = 50;
  }

  void TearDown() override {
    ReleaseEntityObjects();
    DisconnectAll();
    GScr_ReleaseTagCache();
    for (int i = 0; i < MAX_GENTITIES_GAME; ++i) {
      // Entities are freed while the weapon table, bgs and the skeleton callbacks they were made
      // with are still in place. Those are taken down only afterwards.
      if (g_entities[i].r.slotInUse) G_FreeEntity(&g_entities[i]);
    }
    for (int i = 0; i < 4; ++i) bg_weaponDefs[i] = saved_[i];
    bg_lastParsedWeaponIndex = savedLast_;
    ClearRegisteredItems();
    bgs = outerBgs_;
    g_framesPerSecond = savedFps_;
    level_bgs.GetXModel = nullptr;
    level_bgs.CreateDObj = nullptr;
    level_bgs.GetDObj = nullptr;
    level_bgs.SafeDObjFree = nullptr;
    // Skeletons that still hold a server handle are released here, ahead of DObjShutdown below.
    for (int e = 0; e < DOBJ_SERVER_MAP_SIZE; ++e) Com_SafeServerDObjFree(e);
    memset(cached_models, 0, sizeof(cached_models));
    // The registered weapons' and items' configstrings the frames wrote.
    for (int i : {2258, 2314}) {
      // Dropping the reference and zeroing the slot belong together: a slot left set would be
      // released a second time by a later pass.
      if (sv.configstrings[i]) SL_RemoveRefToString(sv.configstrings[i]);
      sv.configstrings[i] = 0;
    }
    for (int model : models_) {
      // A reference, so that the assignment below clears the configstring itself. If an index came
      // up twice, the second round would find 0 and release nothing.
      uint16_t &modelString = sv.configstrings[CS_G_MODELS + model];
      if (modelString) SL_RemoveRefToString(modelString);
      modelString = 0;
    }
    DObjShutdown();
    XAnimShutdown();
    CM_Shutdown();
    Hunk_Clear();
    WorldBuiltinTest::TearDown();
  }

  // Fields not set here are zero. The name is kept as a pointer, so callers pass string literals,
  // which outlive the definition.
  static WeaponDef Def(const char *name, int weaponType, int explosion) {
    WeaponDef def{};
    def.internalName = name;
    def.useHintString = def.dropHintString = "";
    def.weaponType = weaponType;
    def.projExplosionType = explosion;
    // With every multiplier at 1 the place of a hit does not change the damage, so 10 points dealt
    // are 10 points lost.
    for (float &m : def.locationDamageMultipliers) m = 1.0f;
    return def;
  }

  void WriteVehicle(const std::string &name, const std::string &text) {
    compiler_test::WriteFile(root_ + "/main/vehicles/" + name, text);
  }

  // A map vehicle of the definition with the model, at the point facing the yaw.
  gentity_s *MapVehicle(const char *type, int model, float x, float y, float yaw, int spawnflags = 1) {
    // Builds the key and value text of a map entity, so the vehicle goes through the map's own
    // spawn path. The z origin is fixed at 0, the floor of the room.
    char text[256];
    snprintf(text, sizeof(text),
             "\"classname\" \"script_vehicle_mp\" \"vehicletype\" \"%s\" \"origin\" \"%g %g 0\" \"angles\" \"0 %g 0\" "
             "\"spawnflags\" \"%d\"",
             type, x, y, yaw, spawnflags);
    // The spawn function below captures nothing, so the model index reaches it through this
    // static. It has to be set before SpawnMapEntity runs.
    modelForSpawn_ = model;
    return SpawnMapEntity(text, [](gentity_s *ent) {
      // The model comes first, because G_VehSpawner looks up the wheel, seat and turret bones in
      // it.
      ent->model = static_cast<uint16_t>(modelForSpawn_);
      G_VehSpawner(ent);
    });
  }

  // A playing client standing on the floor at the point.
  gentity_s *Player(int n, float x, float y) {
    // The number given is the client's, and the scripts below find player 0 with getentbynum(0).
    // The steps after the join make him a living player in play rather than a mere connection.
    gentity_s *ent = Join(n);
    ent->client->session.sessionState = SESS_STATE_PLAYING;
    ent->health = 100;
    ent->s.eType = ET_PLAYER;
    PlaceBody(ent, x, y, 0);
    // Standing on the world counts as being on the ground, so the player is not taken for one in
    // the air.
    ent->client->ps.groundEntityNum = ENTITYNUM_WORLD_GAME;
    return ent;
  }

  // Runs the function and returns the text printed up to the error that ended the map, or an empty
  // string if it returned normally. In the normal case the printed text stays in the capture, so a
  // test can still take it and look for a warning.
  static std::string Drop(const std::function<void()> &fn) {
    print_capture::Take();
    try {
      fn();
    } catch (const ComErrorJump &) {
      return print_capture::Take();
    }
    return "";
  }

  // Every vehicle's entity freed, so that the next case starts with all slots free.
  static void FreeVehicles() {
    // Needed between the cases of one test: there are eight slots, and a helicopter left over from
    // each script would fill them.
    for (int i = 0; i < MAX_VEHICLES; ++i) {
      vehicle_t &veh = G_GetVehicleSlots()[i];
      if (veh.entityNumber != VEH_FREE_SLOT) G_FreeEntity(&g_entities[veh.entityNumber]);
    }
  }

  static inline int modelForSpawn_ = 0;
  std::vector<int> models_;
  WeaponDef turret_{}, grenade_{}, heavy_{};
  WeaponDef *saved_[4]{};
  int savedLast_ = 0;
  int savedFps_ = 0;
  bgSharedState_s *outerBgs_ = nullptr;
};

// ---- Definitions ----

TEST_F(VehicleTest, EveryKeyOfTheFileIsStoredWithItsConversion) {
  // Each key gets a value that differs from the zero of an absent key, so a key that is not read
  // shows up. The type is in capitals to show that case does not matter for it either.
  WriteVehicle("test_full_mp",
               "VEHICLEFILE\\type\\TANK\\steerWheels\\7\\texureScroll\\1\\quadBarrel\\1\\bulletDamage\\1"
               "\\armorPiercingDamage\\1\\grenadeDamage\\1\\projectileDamage\\1\\projectileSplashDamage\\1"
               "\\heavyExplosiveDamage\\1\\texureScrollScale\\2.5\\maxSpeed\\30\\accel\\10\\rotRate\\60\\rotAccel\\120"
               "\\collisionDamage\\75\\collisionSpeed\\20\\suspensionTravel\\12\\maxBodyPitch\\8\\maxBodyRoll\\6"
               "\\turretWeapon\\test_vehgun_mp\\turretHorizSpanLeft\\45\\turretHorizSpanRight\\50\\turretVertSpanUp\\20"
               "\\turretVertSpanDown\\10\\turretRotRate\\90\\engineSndSpeed\\25");
  const int index = VEH_GetVehicleInfoFromName("test_full_mp");
  ASSERT_GE(index, 0);
  const vehicleInfo_t *v = VEH_GetVehicleInfo(static_cast<int16_t>(index));
  EXPECT_STREQ(v->name, "test_full_mp");
  EXPECT_EQ(v->type, VEH_TANK);
  for (int flag : {v->steerWheels, v->texureScroll, v->quadBarrel, v->bulletDamage, v->armorPiercingDamage,
                   v->grenadeDamage, v->projectileDamage, v->projectileSplashDamage, v->heavyExplosiveDamage}) {
    EXPECT_EQ(flag, 1);
  }
  EXPECT_FLOAT_EQ(v->texureScrollScale, 2.5f);
  // One mile per hour is 63360 / 3600 = 17.6 inches per second, so 30 becomes 528. By the same
  // factor accel 10 becomes 176, collisionSpeed 20 becomes 352 and engineSndSpeed 25 becomes 440.
  EXPECT_FLOAT_EQ(v->maxSpeed, 528.0f) << "30 mph in inches per second";
  EXPECT_FLOAT_EQ(v->accel, 176.0f);
  EXPECT_FLOAT_EQ(v->collisionSpeed, 352.0f);
  EXPECT_FLOAT_EQ(v->engineSndSpeed, 440.0f);
  EXPECT_FLOAT_EQ(v->rotRate, 60.0f) << "degrees stay degrees";
  EXPECT_FLOAT_EQ(v->rotAccel, 120.0f);
  EXPECT_FLOAT_EQ(v->collisionDamage, 75.0f);
  EXPECT_FLOAT_EQ(v->suspensionTravel, 12.0f);
  EXPECT_FLOAT_EQ(v->maxBodyPitch, 8.0f);
  EXPECT_FLOAT_EQ(v->maxBodyRoll, 6.0f);
  EXPECT_STREQ(v->turretWeapon, "test_vehgun_mp");
  EXPECT_FLOAT_EQ(v->turretHorizSpanLeft, 45.0f);
  EXPECT_FLOAT_EQ(v->turretHorizSpanRight, 50.0f);
  EXPECT_FLOAT_EQ(v->turretVertSpanUp, 20.0f);
  EXPECT_FLOAT_EQ(v->turretVertSpanDown, 10.0f);
  EXPECT_FLOAT_EQ(v->turretRotRate, 90.0f);
  // The count is taken before the second lookup. A search that minded case would load the file
  // again under the other spelling and raise it.
  const int count = VEH_GetVehicleInfoCount();
  EXPECT_EQ(VEH_GetVehicleInfoFromName("TEST_Full_MP"), index) << "names match in any case";
  EXPECT_EQ(VEH_GetVehicleInfoCount(), count);

  // With nothing but a type in the file, the other fields have to come out as zero or an empty
  // string, not as leftovers of the record loaded before.
  WriteVehicle("test_bare_mp", "VEHICLEFILE\\type\\plane");
  const vehicleInfo_t *bare = VEH_GetVehicleInfo(static_cast<int16_t>(VEH_GetVehicleInfoFromName("test_bare_mp")));
  EXPECT_EQ(bare->type, VEH_PLANE);
  EXPECT_EQ(bare->bulletDamage + bare->steerWheels + bare->quadBarrel, 0);
  EXPECT_EQ(bare->maxSpeed, 0.0f);
  EXPECT_STREQ(bare->lowIdleSnd, "");
  for (uint8_t sound : bare->soundIndex) EXPECT_EQ(sound, 0);
  // An empty or null name means no definition: the answer is -1, with neither an error nor the
  // default vehicle.
  EXPECT_EQ(VEH_GetVehicleInfoFromName(""), -1);
  EXPECT_EQ(VEH_GetVehicleInfoFromName(nullptr), -1);
}

TEST_F(VehicleTest, BadFilesEndTheMapAndAMissingDefaultSaysSo) {
  EXPECT_NE(Drop([] { VEH_GetVehicleInfoFromName("test_nowhere_mp"); }).find("Could not load vehicle file"),
            std::string::npos)
      << "a map naming a definition it lacks is broken";
  WriteVehicle("test_oddtype_mp", "VEHICLEFILE\\type\\hovercraft");
  EXPECT_NE(Drop([] { VEH_GetVehicleInfoFromName("test_oddtype_mp"); }).find("Unknown vehicle type [s]"),
            std::string::npos);
  // The keys are fine here and only the header word is wrong. Drop returns text only when the
  // error was thrown, so any text at all is proof.
  WriteVehicle("test_header_mp", "WEAPONFILE\\type\\tank");
  EXPECT_NE(Drop([] { VEH_GetVehicleInfoFromName("test_header_mp"); }), "") << "a foreign header ends the map";
  G_VehiclesInit(0);
  EXPECT_EQ(VEH_GetVehicleInfoCount(), 0) << "a fresh map starts with an empty table";
}

TEST_F(VehicleTest, TheTableHolds32DefinitionsKeepsTheLastForTheDefaultAndCutsLongNames) {
  // Forty files for a table of 32 records, so the last requests cannot get records of their own.
  for (int i = 0; i < 40; ++i) WriteVehicle("test_many_" + std::to_string(i), "VEHICLEFILE\\type\\boat");
  int loaded = 0;
  for (int i = 0; i < 40; ++i) {
    const int index = VEH_GetVehicleInfoFromName(("test_many_" + std::to_string(i)).c_str());
    ASSERT_GE(index, 0);
    ASSERT_LT(index, MAX_VEHICLE_INFOS);
    // A valid index alone proves nothing, since a request beyond the limit also gets one. Only the
    // record's name tells whether the file asked for was loaded.
    if (!strcmp(VEH_GetVehicleInfo(static_cast<int16_t>(index))->name, ("test_many_" + std::to_string(i)).c_str())) ++loaded;
  }
  // Requests 0 to 30 fill 31 records. Request 31 finds only the last record left and gets the
  // default vehicle in it, and requests 32 to 39 share that record: 31 + 1 = 32 in the table.
  EXPECT_EQ(loaded, 31) << "31 of the requests, the last record left to the default";
  EXPECT_EQ(VEH_GetVehicleInfoCount(), 32);
  const int fallback = VEH_GetVehicleInfoFromName("test_many_39");
  EXPECT_STREQ(VEH_GetVehicleInfo(static_cast<int16_t>(fallback))->name, "defaultvehicle_mp");

  G_VehiclesInit(0);
  // The name fields hold 63 characters and a terminator. The 70 character request is cut to 63, so
  // the file has to be written under the cut name. The 80 character turret weapon is cut the same
  // way.
  const std::string longName(70, 'v');
  WriteVehicle(longName.substr(0, 63), "VEHICLEFILE\\type\\boat\\turretWeapon\\" + std::string(80, 'w'));
  const int index = VEH_GetVehicleInfoFromName(longName.c_str());
  const vehicleInfo_t *v = VEH_GetVehicleInfo(static_cast<int16_t>(index));
  EXPECT_EQ(std::string(v->name), longName.substr(0, 63));
  EXPECT_EQ(std::string(v->turretWeapon), std::string(63, 'w'));
  EXPECT_EQ(v->type, VEH_BOAT) << "the value after the cut string is intact";
  // The request has to be cut before the table is searched. Comparing all 70 characters with the
  // stored 63 would fail each time and load one more record per call.
  EXPECT_EQ(VEH_GetVehicleInfoFromName(longName.c_str()), index) << "the same long request finds the same record";
}

TEST_F(VehicleTest, AMapRestartKeepsTheDefinitions) {
  const int index = VEH_GetVehicleInfoFromName("test_car_mp");
  // With 1 the definitions survive and keep their indexes, while the vehicle slots are still
  // emptied. The count is 1 because this test asked for one definition.
  G_VehiclesInit(1);
  EXPECT_EQ(VEH_GetVehicleInfoCount(), 1);
  EXPECT_EQ(VEH_GetVehicleInfoFromName("test_car_mp"), index);
  for (int i = 0; i < MAX_VEHICLES; ++i) EXPECT_EQ(G_GetVehicleSlots()[i].entityNumber, VEH_FREE_SLOT);
}

// ---- Map vehicles, seats and riders ----

TEST_F(VehicleTest, AMapVehicleTakesASlotItsBonesAndSeatsAndTheNinthEndsTheMap) {
  gentity_s *car = MapVehicle("test_car_mp", models_[1], 0, 0, 0);
  ASSERT_NE(car, nullptr);
  const vehicle_t *veh = VEH_Of(car);
  ASSERT_NE(veh, nullptr);
  EXPECT_EQ(car->s.eType, ET_VEHICLE);
  EXPECT_EQ(car->handler, 22);
  // Compared with the vehicle without the flag below, the contents differ by the one bit 0x200000.
  // That bit is what spawn flag 1 adds.
  EXPECT_EQ(car->r.contents, 0x202080) << "spawn flag 1: usable";
  // The definition names the turret weapon by text, and the spawn turns the name into the weapon's
  // index.
  EXPECT_EQ(car->s.weapon, kTurretWeapon);
  EXPECT_EQ(veh->entityNumber, car->s.number);
  for (int i = 0; i < VEH_SEATS; ++i) {
    // A bone index below zero means the model lacks the bone. So the seats all have theirs, while
    // the fifth wheel and the second flash, which this car does not have, are -1.
    EXPECT_GE(veh->seats[i].bone, 0);
    EXPECT_EQ(veh->seats[i].occupant, VEH_FREE_SLOT);
  }
  for (int i = 0; i < 4; ++i) EXPECT_GE(veh->boneWheel[i], 0);
  EXPECT_EQ(veh->boneWheel[4], -1);
  EXPECT_GE(veh->boneBarrel, 0);
  EXPECT_GE(veh->boneFlash[0], 0);
  EXPECT_EQ(veh->boneFlash[1], -1);
  gentity_s *plain = MapVehicle("test_car_mp", models_[1], 100, 0, 0, 0);
  EXPECT_EQ(plain->r.contents, 0x2080) << "without spawn flag 1 never usable";
  // The first think plants it on the floor under its wheels and sets the box from the wheels.
  Frames(2);
  EXPECT_NEAR(veh->phys.origin[2], 0.0f, 0.25f) << "on the wheels' contact points";
  // This 48 is the half width that the driving test subtracts from the pillar's position.
  EXPECT_FLOAT_EQ(veh->phys.maxs[0], 1.5f * 32.0f);
  EXPECT_EQ(car->health, 99999);
  // Two slots are already taken by car and plain, so six more fill the eight, and the vehicle
  // after this loop is the ninth.
  for (int i = 2; i < MAX_VEHICLES; ++i) ASSERT_NE(MapVehicle("test_car_mp", models_[1], -200, 0, 0), nullptr);
  EXPECT_NE(Drop([this] { MapVehicle("test_car_mp", models_[1], -200, 100, 0); }).find("Hit max vehicle count [8]"),
            std::string::npos);
}

TEST_F(VehicleTest, AModelLackingAWheelIsReplacedByTheDefaultVehicle) {
  WriteVehicle("test_tank_mp", "VEHICLEFILE\\type\\tank");
  // Throws away what was printed so far, so that the message looked for comes from this spawn.
  print_capture::Take();
  gentity_s *tank = MapVehicle("test_tank_mp", models_[1], 0, 0, 0);
  ASSERT_NE(tank, nullptr);
  EXPECT_NE(print_capture::Take().find("is missing a required tag! switching to default vehicle model and info."),
            std::string::npos);
  // Both halves are replaced, the definition and the model. The default definition with the old
  // model would still lack the bones.
  EXPECT_STREQ(VEH_InfoOf(VEH_Of(tank))->name, "defaultvehicle_mp");
  EXPECT_EQ(tank->model, models_[0]);
}

TEST_F(VehicleTest, UseEntersTheNearestFreeSeatUseAgainLeavesAndAFullVehicleRefuses) {
  gentity_s *car = MapVehicle("test_car_mp", models_[1], 0, 0, 0);
  vehicle_t *veh = VEH_Of(car);
  Frames(2);
  // The car faces along x, so its left side is at positive y. The three places decide which free
  // seat is nearest: seat 0 for a, seat 1 for b and seat 2 for c.
  gentity_s *a = Player(0, 20, 40);   // by the driver's door (left)
  gentity_s *b = Player(1, 20, -40);  // by the passenger's door (right)
  gentity_s *c = Player(2, -80, 0);   // behind, by the gunner
  gentity_s *d = Player(3, 0, 80);
  EXPECT_EQ(G_VehUsable(car, a), 1);
  G_VehEntHandler_Use(car, a, a);
  EXPECT_EQ(veh->seats[0].occupant, a->s.number);
  EXPECT_EQ(G_VehPlayerRideSlot(car, a->s.number), 0);
  EXPECT_TRUE(a->client->ps.pm_flags & PMF_VEHICLE_ATTACHED);
  // Bit 0x80 is set for the driver and stays clear for the passenger below: only the first gives
  // up the use of his own weapon.
  EXPECT_TRUE(a->client->ps.weapFlags & 0x80);
  EXPECT_EQ(a->client->ps.viewlocked_entNum, car->s.number);
  // The ride is recorded in several places: the seat's occupant, the player's flag, his locked
  // view and his owner. Leaving has to undo each of them, which is checked further down.
  EXPECT_EQ(a->r.ownerNum.entnum(), car->s.number);
  EXPECT_EQ(G_VehUsable(car, a), 0) << "a rider cannot enter again";
  G_VehEntHandler_Use(car, b, b);
  EXPECT_EQ(veh->seats[1].occupant, b->s.number);
  EXPECT_FALSE(b->client->ps.weapFlags & 0x80) << "the passenger keeps his weapon";
  G_VehEntHandler_Use(car, c, c);
  EXPECT_EQ(veh->seats[2].occupant, c->s.number);
  // Three seats, three riders: the fourth player is told no before he even presses use.
  EXPECT_EQ(G_VehUsable(car, d), 0);
  // A use that arrives once the seats are full is refused for that player: the map goes on.
  print_capture::Take();
  EXPECT_EQ(Drop([&] { G_VehEntHandler_Use(car, d, d); }), "");
  EXPECT_NE(print_capture::Take().find("no free seat"), std::string::npos);
  EXPECT_FALSE(d->client->ps.pm_flags & PMF_VEHICLE_ATTACHED);
  // Use again leaves: the seat is free, the flags and owner cleared, the player set on the roof.
  // The rider's press goes the player's own way: his hint names the car and shows nothing, and the
  // use key held for the hold time reaches the car's use.
  Player_UpdateCursorHints(b);
  EXPECT_EQ(b->client->ps.cursorHintEntIndex, car->s.number);
  EXPECT_EQ(b->client->ps.cursorHint, 0);
  gclient_s *cl = b->client;
  cl->lastRespawnTime = level.time - 10000;
  // The use bit in buttonsThisFrame marks a fresh press. The first update only remembers the car
  // in heldUseEntity, and nobody leaves yet.
  cl->buttons = cl->buttonsThisFrame = 0x8;  // use pressed
  Player_UpdateActivate(b);
  EXPECT_EQ(cl->heldUseEntity.ent(), car);
  // Moves the clock by exactly the hold time, so reaching the limit has to be enough.
  level.time += g_useholdtime->current.integer;
  // The bit is now in previousButtons and gone from buttonsThisFrame, so the second update sees
  // the same press still held, not a new one. It then calls the car's use and forgets the held
  // entity.
  cl->previousButtons = 0x8;  // and held for the hold time
  cl->buttonsThisFrame = 0;
  Player_UpdateActivate(b);
  EXPECT_FALSE(cl->heldUseEntity.isDefined());
  EXPECT_EQ(veh->seats[1].occupant, VEH_FREE_SLOT);
  EXPECT_FALSE(b->client->ps.pm_flags & PMF_VEHICLE_ATTACHED);
  EXPECT_FALSE(b->r.ownerNum.isDefined());
  EXPECT_EQ(b->client->ps.viewlocked_entNum, ENTITYNUM_NONE_GAME);
  EXPECT_EQ(b->tagLink, nullptr);
  // A player who rides nothing unlinked from the vehicle: a warning, not the end of the map.
  EXPECT_EQ(Drop([&] { G_VehUnlinkPlayer(car, d); }), "");
  // The vehicle's death puts every rider out.
  G_VehEntHandler_Die(car, car, car, 1, 14, 0, vec3_origin, 0, 0);
  // The driver and the gunner were still seated when the car died, so this checks two riders put
  // out and not just empty seats.
  for (const vehicleSeat_t &seat : veh->seats) EXPECT_EQ(seat.occupant, VEH_FREE_SLOT);
  EXPECT_FALSE(a->client->ps.pm_flags & PMF_VEHICLE_ATTACHED);
}

TEST_F(VehicleTest, DamageReachesTheVehicleOnlyByTheKindsItsDefinitionTakes) {
  WriteVehicle("test_armour_mp", "VEHICLEFILE\\type\\boat\\armorPiercingDamage\\1\\grenadeDamage\\1"
                                 "\\projectileSplashDamage\\1");
  gentity_s *boat = MapVehicle("test_armour_mp", models_[1], 0, 0, 0);
  // Means of death, damage flags, weapon index and the answer expected, where 1 means immune. Kind
  // 2 shows the use of the flags: without flag 4 it is a plain bullet and refused, with it the
  // round is armour piercing and armorPiercingDamage lets it through.
  struct Case {
    int mod, dFlags, weapon, immune;
  } cases[] = {
      {1, 0, 0, 1}, {2, 0, 0, 1}, {2, 4, 0, 0},                              // bullets, armour piercing
      {3, 0, kGrenadeWeapon, 0}, {4, 0, kHeavyWeapon, 1},                     // heavy explosive needs its flag
      {5, 0, 0, 1}, {6, 0, 0, 0}, {14, 0, 0, 0}, {9, 0, 0, 1}, {0, 0, 0, 1},  // projectile, splash, explosive, other
  };
  for (const Case &c : cases) {
    EXPECT_EQ(G_VehImmuneToDamage(boat, c.mod, c.dFlags, c.weapon), c.immune) << c.mod << " " << c.dFlags;
  }
  // Health is read back rather than assumed, so the two checks below measure only the loss.
  const int health = boat->health;
  G_Damage(boat, nullptr, nullptr, nullptr, nullptr, 10, 0, 1, 0, 0, 0, 0, 0);
  EXPECT_EQ(boat->health, health) << "a rifle bullet does nothing";
  // Kind 14 is one the table above lets through, so the full 10 points arrive.
  G_Damage(boat, nullptr, nullptr, nullptr, nullptr, 10, 0, 14, 0, 0, 0, 0, 0);
  EXPECT_EQ(boat->health, health - 10);
}

TEST_F(VehicleTest, TheDriversCommandDrivesTheCarWithTheDeadZoneAndTheForceOfTheCvars) {
  gentity_s *car = MapVehicle("test_car_mp", models_[1], 0, 0, 0);
  vehicle_t *veh = VEH_Of(car);
  Frames(2);
  gentity_s *a = Player(0, 20, 40);
  G_VehEntHandler_Use(car, a, a);
  struct {
    // The dead zone ends at 10: an input of 9 gives 0, while 10 passes as 10 and is not reduced by
    // the zone. A hard 120 comes out as 115, and backwards is the mirror image.
    int forward, throttle;
  } zones[] = {{9, 0}, {-9, 0}, {10, 10}, {120, 115}, {-120, -115}};
  for (const auto &z : zones) {
    // The think reads the driver's last command from the server's client slot. Player 0 sits in
    // seat 0, so client 0 steers.
    svs.clients[0].lastUserCmd.forwardmove = static_cast<signed char>(z.forward);
    G_VehEntHandler_Think(car);
    EXPECT_EQ(veh->phys.throttleInput, z.throttle) << z.forward;
  }
  // From rest full throttle adds 200 * 6600 / 5200 inches per second squared for one 50 ms frame.
  memset(veh->phys.velocity, 0, sizeof(veh->phys.velocity));
  svs.clients[0].lastUserCmd.forwardmove = 126;
  // The think is called directly and not through Frames, so the length of the step has to be set
  // by hand.
  level.frametime = 50;
  G_VehEntHandler_Think(car);
  // 200 x 6600 / 5200 is about 253.8 inches per second squared, which gives about 12.7 inches per
  // second after 0.05 seconds.
  EXPECT_NEAR(VectorLength(veh->phys.velocity), 200.0f * 6600.0f / 5200.0f * 0.05f, 0.01f);
  EXPECT_GT(veh->phys.velocity[0], 0.0f) << "along the car's facing";
  for (int i = 0; i < 80; ++i) G_VehEntHandler_Think(car);
  // 40 mph x 17.6 is 704 inches per second.
  EXPECT_LE(VectorLength(veh->phys.velocity), 40.0f * 17.6f + 0.01f) << "vehTestMaxMPH caps the speed";
  EXPECT_GT(car->r.worldOrigin[0], 20.0f) << "it drove";
  EXPECT_LE(car->r.worldOrigin[0], 96.0f - 48.0f + 0.5f) << "the pillar at x 96 stops the box (half width 48)";
}

// A parked car asks its ground and wheel traces again every think; their kept answers must be the
// ones tracing gives, whatever happens to the boxes that come near its wheels: placed under one,
// taken away, their contents, owner or size changed without a relink, a second one beside the
// first, the car nudged into moving and settling again.
TEST_F(VehicleTest, AParkedCarsKeptTracesAnswerAsTracingWhateverChangesNearItsWheels) {
  gentity_s *car = MapVehicle("test_car_mp", models_[1], 0, 0, 0);
  vehicle_t *veh = VEH_Of(car);
  Frames(2);
  level.frametime = 50;
  // Spawned but not yet linked, so the traces meet neither box until a step places it.
  gentity_s *boxes[2] = {G_Spawn(), G_Spawn()};
  // A fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 rng(64);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // In this mode a kept answer is also compared with a fresh trace, and the differences are
  // counted.
  VEH_SetTraceReuse(VEH_TRACES_CHECKED);
  int moved = 0;
  int onBoxes = 0;  // thinks that ended with a wheel on a box
  for (int step = 0; step < 1500; ++step) {
    gentity_s *box = boxes[pick(2)];
    // Values 0 to 3 place a box, 4 to 8 do one other thing each, and 9 to 15 change nothing. The
    // quiet steps matter: they let the car stand still and use its kept answers.
    switch (pick(16)) {
      case 0:
      case 1:
      case 2:
      case 3: {
        // On the floor under a wheel or beside it, or under the edge of the car's box.
        float w[3];
        VEH_GetWheelOrigin(car, pick(4), w);
        // One time in four the point by the wheel is replaced by one near the long edge of the
        // car's box: x from -40 to 40 and y from 36 to 52 on either side, around the half width of
        // 48.
        if (!pick(4)) {
          w[0] = static_cast<float>(pick(81) - 40);
          w[1] = static_cast<float>((pick(2) ? 1 : -1) * (36 + pick(17)));
        }
        Vec3Add(w, car->r.worldOrigin, w);
        const int half = 2 + pick(7);
        // The shift runs from -(half + 3) to half + 3. With half = 2 that is -5 to 5, so the box
        // may cover the point, touch it with its edge or miss it by up to 3 units.
        const float origin[3] = {w[0] + static_cast<float>(pick(2 * half + 7) - half - 3),
                                 w[1] + static_cast<float>(pick(2 * half + 7) - half - 3), 0};
        const float mins[3] = {static_cast<float>(-half), static_cast<float>(-half), 0};
        // Some are plates the car's own box stands on.
        const float top = pick(3) ? static_cast<float>(1 + pick(8)) : 0.25f;
        const float maxs[3] = {static_cast<float>(half), static_cast<float>(half), top};
        Vec3Copy(mins, box->r.mins);
        Vec3Copy(maxs, box->r.maxs);
        box->r.contents = 1;
        // One time in four the owner is left as it was, so a box that belongs to the car can also
        // be placed under it.
        if (pick(4)) box->r.ownerNum.setEnt(nullptr);
        G_SetOrigin(box, origin);
        SV_LinkEntity(box);
        break;
      }
      case 4:
        SV_UnlinkEntity(box);
        break;
      case 5:
        // From here to the change of height the entity is altered in place, without linking it
        // again. Kept answers that only watched for links would go stale.
        box->r.contents ^= 1;
        break;
      case 6:
        if (box->r.ownerNum.isDefined()) {
          box->r.ownerNum.setEnt(nullptr);
        } else {
          // A box owned by the car is one its own traces pass through, so this changes the answer
          // although nothing moved.
          box->r.ownerNum.setEnt(car);
        }
        break;
      case 7:
        box->r.maxs[2] = static_cast<float>(1 + pick(8));
        break;
      case 8:
        // Only one in four of these steps nudges the car, about 1 in 64 overall or some 23 in
        // 1500. More would leave it too little time at rest.
        if (pick(4)) break;
        veh->phys.impulse[pick(2)] = static_cast<float>(pick(2) ? 20 : -20);
        ++moved;
        break;
      default:
        break;
    }
    G_VehEntHandler_Think(car);
    bool raised = false;
    // The 0.5 leaves out the plates of 0.25, so only boxes at least 1 unit high count as met.
    for (int i = 0; i < 4; ++i) raised |= veh->phys.wheelHeight[i] > 0.5f;
    onBoxes += raised;
  }
  int kept = 0, wrong = 0;
  // The counts are read before the mode changes back to the one the other tests run with.
  VEH_KeptTraceCounts(&kept, &wrong);
  VEH_SetTraceReuse(VEH_TRACES_KEPT);
  EXPECT_EQ(wrong, 0) << "of " << kept << " kept answers";
  // 1500 thinks with more than one kept answer each on average, so the comparison had enough to
  // check.
  EXPECT_GT(kept, 1500) << "a car standing still keeps its answers";
  EXPECT_GT(moved, 5);
  EXPECT_GT(onBoxes, 50) << "the boxes were met";
  for (gentity_s *box : boxes) {
    // The owner is cleared first, so the freed entity holds no reference to the car.
    box->r.ownerNum.setEnt(nullptr);
    G_FreeEntity(box);
  }
}

// ---- Script helicopters ----

TEST_F(VehicleTest, AScriptHelicopterFliesToItsGoalAndStopsThereWithGoal) {
  // The script hands this player to spawnhelicopter as its first argument. He stands off the
  // flight path.
  Player(0, -200, -200);
  ASSERT_TRUE(Start(
      "main()\n{\n  h = spawnhelicopter(getentbynum(0), (0, 0, 100), (0, 0, 0), \"test_heli_mp\", "
      "\"vehicle_sample_heli\");\n  out(h.classname);\n  h setspeed(20, 10);\n  h sethoverparams(0);\n"
      "  h setvehgoalpos((-150, 50, 120), 1);\n  h waittill(\"goal\");\n  out(\"goal \" + h.origin);\n"
      "  out(h getspeed());\n}\n"));
  // 200 frames are 10 seconds. The way is about 159 units, and at 10 mph/s, or 176 inches per
  // second squared, speeding up and braking take about 2 seconds.
  Frames(200);
  const std::string out = Output();
  EXPECT_NE(out.find("script_vehicle\n"), std::string::npos) << out;
  ASSERT_NE(out.find("goal ("), std::string::npos) << out;
  float x, y, z;
  // The 6 skips the text "goal (" so that the scan starts at the first number.
  ASSERT_EQ(sscanf(out.c_str() + out.find("goal (") + 6, "%f, %f, %f", &x, &y, &z), 3) << out;
  EXPECT_NEAR(x, -150.0f, 2.0f);
  EXPECT_NEAR(y, 50.0f, 2.0f);
  EXPECT_NEAR(z, 120.0f, 2.0f);
  EXPECT_NE(out.find("\n0\n"), std::string::npos) << "stopped at the goal: " << out;
}

TEST_F(VehicleTest, MethodArgumentsAreCheckedAndTheHelicopterKeepsItsOwnType) {
  Player(0, -200, -200);
  struct Case {
    const char *call, *error;
  } cases[] = {
      {"h setspeed(10);", "Acceleration/deceleration must be > 0"},
      {"h setspeed(-1, 5);", "Cannot set negative speed on vehicle"},
      {"h setvehgoalpos((0, 0, 0));", "Speed and acceleration must not be zero before setting goal pos"},
      {"h setyawspeed(90, 25, 15, 1.5);", "Overshoot must be in 0 to 1 range"},
      {"h setvehicleteam(\"red\");", "setVehicleTeam"},
      {"h resumespeed(-2);", "Cannot set negative acceleration on vehicle"},
      {"h freehelicopter(); h setspeed(1, 1);", "doesn't have a script_vehicle"},
      {"getentbynum(0) setspeed(1, 1);", "is not a script_vehicle"},
  };
  // Each case gets a fresh helicopter, so speeds or goals set by one do not reach the next. They
  // use the car's definition on purpose: the check of its type further down needs it to have
  // flown.
  for (const Case &c : cases) {
    ASSERT_TRUE(Start(std::string("main()\n{\n  h = spawnhelicopter(getentbynum(0), (0, 0, 100), (0, 0, 0), "
                                  "\"test_car_mp\", \"vehicle_sample_car\");\n  ") +
                      c.call + "\n  out(\"done\");\n}\n"));
    Frames(1);
    EXPECT_NE(Output().find(c.error), std::string::npos) << c.call;
    // There are as many cases as slots, so without this the scripts after the loop would find none
    // free.
    FreeVehicles();
  }
  // A model that was not precached is a script error, and the entity made for the helicopter
  // goes with it.
  const auto helicopters = [] {
    int n = 0;
    // Counts entities by class name and not vehicle slots, because the one to catch is an entity
    // left behind without a vehicle.
    for (int i = 0; i < MAX_GENTITIES_GAME; ++i) n += g_entities[i].r.slotInUse && g_entities[i].classname == scr_const.script_vehicle;
    return n;
  };
  const int before = helicopters();
  ASSERT_TRUE(Start("main()\n{\n  h = spawnhelicopter(getentbynum(0), (0, 0, 100), (0, 0, 0), \"test_heli_mp\", "
                    "\"vehicle_never_precached\");\n  out(\"done\");\n}\n"));
  Frames(1);
  EXPECT_NE(Output().find("model 'vehicle_never_precached' not precached"), std::string::npos);
  EXPECT_EQ(helicopters(), before);
  // The helicopter flew as a helicopter while the car's own definition kept its type.
  EXPECT_EQ(VEH_GetVehicleInfo(static_cast<int16_t>(VEH_GetVehicleInfoFromName("test_car_mp")))->type, VEH_WHEELS4);
  ASSERT_TRUE(Start("main()\n{\n  h = spawnhelicopter(getentbynum(0), (0, 0, 100), (0, 0, 0), \"test_heli_mp\", "
                    "\"vehicle_sample_heli\");\n  h setspeed(30, 20);\n  out(h getspeedmph());\n  h setdamagestage(5);\n}\n"));
  Frames(1);
  // setspeed sets a target and the helicopter has no goal, so it still stands at 0. Matching the
  // whole output also shows that no script error was printed.
  EXPECT_EQ(Output(), "0\n");
  const vehicle_t *heli = nullptr;
  for (int i = 0; i < MAX_VEHICLES; ++i) {
    if (G_GetVehicleSlots()[i].entityNumber != VEH_FREE_SLOT) heli = &G_GetVehicleSlots()[i];
  }
  ASSERT_NE(heli, nullptr);
  // 30 mph x 17.6 is 528 and 20 mph/s x 17.6 is 352. The script gives no deceleration, which then
  // is 10 mph/s, or 176.
  EXPECT_FLOAT_EQ(heli->targetSpeed, 528.0f);
  EXPECT_FLOAT_EQ(heli->accel, 352.0f);
  EXPECT_FLOAT_EQ(heli->decel, 176.0f);
  EXPECT_EQ(g_entities[heli->entityNumber].s.un1, 5);
  EXPECT_EQ(g_entities[heli->entityNumber].s.eType, ET_HELICOPTER);
}

// A vehicle's fields are an entity's: its native ones read and written, a player field (it has no
// client) kept as a script field of that name, read-only ones refused; every read on every entity
// object agrees with what the objects' variables and the field maps give.
TEST_F(VehicleTest, AVehiclesFieldsAreAnEntitysAndAPlayerFieldBecomesAScriptField) {
  Player(0, -200, -200);
  struct Case {
    const char *statements, *out;
  } cases[] = {
      {"out(h.classname, h.health, h.origin);", "script_vehicle 99999 (0, 0, 100)\n"},
      {"h.health = 250; h.targetname = \"heli\"; out(h.health, h.targetname);", "250 heli\n"},
      {"h.sessionteam = \"axis\"; h.score = 2; h.score += 1; out(h.sessionteam, h.score, isdefined(h.pers));", "axis 3 0\n"},
      {"h.sessionteam = \"axis\"; h.sessionteam = undefined; out(isdefined(h.sessionteam));", "0\n"},
      {"h.classname = \"x\";", "error: Tried to set a read only entity field\n"},
      {"h.health = \"x\";", "error: type string is not an int\n"},
  };
  for (const Case &c : cases) {
    // level.h keeps the helicopter's object referenced after main ends, so its fields are still
    // there for the comparison of reads below.
    ASSERT_TRUE(Start(std::string("main()\n{\n  h = spawnhelicopter(getentbynum(0), (0, 0, 100), (0, 0, 0), "
                                  "\"test_heli_mp\", \"vehicle_sample_heli\");\n  level.h = h;\n  ") +
                      c.statements + "\n}\n"));
    EXPECT_EQ(Output(), c.out) << c.statements;
    // Returns how many reads it compared. The lower bound catches a walk that found hardly any
    // fields and so agreed for nothing.
    EXPECT_GE(entity_field_reads::ExpectReadsAgree({}, c.statements), 30) << c.statements;
    FreeVehicles();
  }
}

TEST_F(VehicleTest, TheTurretTurnsAtItsRateAndStopsAtItsArc) {
  Player(0, -200, -200);
  // Seen from the helicopter the target lies about 73 degrees to the left, atan(200 / 60), well
  // outside the 30 degrees of its arc. The turret can turn towards it but not reach it.
  ASSERT_TRUE(Start("main()\n{\n  h = spawnhelicopter(getentbynum(0), (0, 0, 100), (0, 0, 0), \"test_heli_mp\", "
                    "\"vehicle_sample_heli\");\n  level.h = h;\n  h setturrettargetvec((60, 200, 80));\n"
                    "  h thread watch();\n}\nwatch()\n{\n  for (;;)\n  {\n    self waittill(\"turret_not_on_target\");\n"
                    "    level.off = 1;\n  }\n}\n"));
  gentity_s *heli = nullptr;
  for (int i = 0; i < MAX_VEHICLES; ++i) {
    if (G_GetVehicleSlots()[i].entityNumber != VEH_FREE_SLOT) heli = &g_entities[G_GetVehicleSlots()[i].entityNumber];
  }
  ASSERT_NE(heli, nullptr);
  Frames(1);
  const float first = heli->s.lerp.u.vehicle.gunYaw;
  EXPECT_NEAR(std::fabs(first), 90.0f * 0.05f, 0.01f) << "turretRotRate 90 for one 50 ms think";
  // At 4.5 degrees a think the 30 degrees are used up after 7 thinks. The rest shows that the
  // turret stays there.
  Frames(40);
  EXPECT_FLOAT_EQ(heli->s.lerp.u.vehicle.gunYaw, 30.0f) << "held at the left span";
  EXPECT_NE(VEH_Of(heli)->turretState, 2) << "a clamped turret is not rotating";
}

TEST_F(VehicleTest, APilotlessHelicopterBrakesItsForwardMotionAtTheCvarsRate) {
  Player(0, -200, -200);
  ASSERT_TRUE(Start("main()\n{\n  spawnhelicopter(getentbynum(0), (-100, 0, 120), (0, 0, 0), \"test_heli_mp\", "
                    "\"vehicle_sample_heli\");\n}\n"));
  vehicle_t *veh = nullptr;
  for (int i = 0; i < MAX_VEHICLES; ++i) {
    if (G_GetVehicleSlots()[i].entityNumber != VEH_FREE_SLOT) veh = &G_GetVehicleSlots()[i];
  }
  ASSERT_NE(veh, nullptr);
  gentity_s *heli = &g_entities[veh->entityNumber];
  // The world and the local velocity are stored apart and have to agree. At yaw 0 forward is x, so
  // the same number serves for both.
  veh->phys.velocity[0] = veh->phys.localVelocity[0] = 1000.0f;
  VEH_UpdateClientChopper(heli);
  // k = 792 / 2640 = 0.3, the forward fraction 0.5: -0.15 * 1000 for one 0.05 s step.
  EXPECT_NEAR(veh->phys.velocity[0], 1000.0f - 150.0f * 0.05f, 0.5f);
  EXPECT_NEAR(std::fabs(veh->phys.angles[0]), 0.0f, 1.0f) << "the forward tilt terms cancel";
  // At rest it stays at rest.
  memset(veh->phys.velocity, 0, sizeof(veh->phys.velocity));
  memset(veh->phys.localVelocity, 0, sizeof(veh->phys.localVelocity));
  // A copy of the position, since the update below writes phys.origin in place.
  const float before[3] = {veh->phys.origin[0], veh->phys.origin[1], veh->phys.origin[2]};
  VEH_UpdateClientChopper(heli);
  EXPECT_EQ(veh->phys.origin[0], before[0]);
  EXPECT_EQ(veh->phys.origin[2], before[2]);
}

}  // namespace
namespace {

// A car lifted off the floor falls: one 50 ms think takes 800 x 0.05 = 40 units a second off its
// wheels' and its body's vertical speed and lowers them by 40 x 0.05; the next think is 50 ms on.
TEST_F(VehicleTest, ACarInTheAirFallsAtTheGravityOfTheWorldAndThinksEvery50Ms) {
  gentity_s *car = MapVehicle("test_car_mp", models_[1], 0, 0, 0);
  vehicle_t *veh = VEH_Of(car);
  Frames(2);
  EXPECT_EQ(car->thinkTime - level.time, 50);
  // The body and its wheels have heights of their own, so both are lifted to 300. Wheels left at
  // the floor would still touch it.
  veh->phys.origin[2] = 300.0f;
  memset(veh->phys.velocity, 0, sizeof(veh->phys.velocity));
  for (int i = 0; i < 4; ++i) {
    veh->phys.wheelVerticalSpeed[i] = 0.0f;
    veh->phys.wheelHeight[i] = 300.0f;
  }
  level.frametime = 50;
  G_VehEntHandler_Think(car);
  // The speed changes first and the new speed moves the car: 0 - 40 = -40, then 300 - 40 x 0.05 =
  // 298. Moving with the old speed would leave it at 300.
  EXPECT_FALSE(veh->phys.onGround);
  EXPECT_FLOAT_EQ(veh->phys.velocity[2], -40.0f);
  EXPECT_FLOAT_EQ(veh->phys.origin[2], 298.0f);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(veh->phys.wheelVerticalSpeed[i], -40.0f) << i;
    EXPECT_FLOAT_EQ(veh->phys.wheelHeight[i], 298.0f) << i;
  }
}

}  // namespace
