// The weapon definition: what a weapon file or a zone's weapon asset describes, as the weapon
// registry keeps it. Zone files store this very image (2168 bytes, little-endian, 32-bit pointers)
// and the asset database fixes its pointers in place, so the layout is pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

struct XModel;
struct FxEffectDef;
struct Material;
struct snd_alias_list_t;

constexpr int WEAPON_MODEL_VARIANTS = 16;
constexpr int WEAPON_ANIM_NAMES = 33;
constexpr int WEAPON_HIDE_TAGS = 8;
constexpr int WEAPON_NOTETRACK_SOUNDS = 16;
constexpr int WEAPON_SURFACE_TYPES = 29;
constexpr int WEAPON_HIT_LOCATIONS = 19;
constexpr int WEAPON_ACCURACY_GRAPHS = 2;  // AI against AI, AI against players

// Strings are never null (the empty string when absent); effect, material and sound handles are
// null on a server, which has no effects, renderer or sound; model handles are real.
struct WeaponDef {
  // Names: the internal (registry) name, the name shown to players, the AI overlay text.
  const char *internalName, *displayName, *AIOverlayDescription;
  // First-person gun models, one per model variant (keys gunModel, gunModel2 .. gunModel16).
  XModel *gunModel[WEAPON_MODEL_VARIANTS];
  // First-person hands.
  XModel *handModel;
  // First-person animation names; entry 0 has no key and stays empty, entries 1..32 come from idleAnim,
  // emptyIdleAnim, fireAnim, holdFireAnim, lastShotAnim, rechamberAnim, meleeAnim, meleeChargeAnim,
  // reloadAnim, reloadEmptyAnim, reloadStartAnim, reloadEndAnim, raiseAnim, firstRaiseAnim, dropAnim,
  // altRaiseAnim, altDropAnim, quickRaiseAnim, quickDropAnim, emptyRaiseAnim, emptyDropAnim, sprintInAnim,
  // sprintLoopAnim, sprintOutAnim, detonateAnim, nightVisionWearAnim, nightVisionRemoveAnim, adsFireAnim,
  // adsLastShotAnim, adsRechamberAnim, adsUpAnim, adsDownAnim in that order.
  const char *animNames[WEAPON_ANIM_NAMES];
  // Name of the fire mode shown to players.
  const char *modeName;
  // Model tags hidden on the gun (lower-case script strings, 0 for none).
  uint16_t hideTags[WEAPON_HIDE_TAGS];
  // Notetrack-to-sound pairs (key notetrackSoundMap): notetrack names and the sounds they play.
  uint16_t notetrackSoundMapKeys[WEAPON_NOTETRACK_SOUNDS];
  uint16_t notetrackSoundMapValues[WEAPON_NOTETRACK_SOUNDS];
  // Position in the player anim type list (mp/playeranimtypes.txt).
  int playerAnimType;
  // Name-table indexes: kind of weapon (szWeapTypeNames), class (szWeapClassNames), bullet penetration
  // (penetrateTypeNames), impact effects (impactTypeNames), inventory slot (szWeapInventoryTypeNames),
  // trigger mode (szWeapFireTypeNames), offhand grenade class (offhandClassNames), stance the weapon
  // forces (szWeapStanceNames).
  int weaponType, weaponClass, penetrateType, impactType, inventoryType, fireType, offhandClass, stance;
  // Muzzle flash effects, first person and world (null on the server).
  const FxEffectDef *viewFlashEffect, *worldFlashEffect;
  // Sound aliases (null on the server): pick-ups, firing, melee, reloads, detonation, night vision,
  // mode switch, raising and putting away; each ...Player form is the one the owner hears.
  snd_alias_list_t *pickupSound, *pickupSoundPlayer, *ammoPickupSound, *ammoPickupSoundPlayer,
                   *projectileSound, *pullbackSound, *pullbackSoundPlayer, *fireSound, *fireSoundPlayer,
                   *loopFireSound, *loopFireSoundPlayer, *stopFireSound, *stopFireSoundPlayer,
                   *lastShotSound, *lastShotSoundPlayer, *emptyFireSound, *emptyFireSoundPlayer,
                   *meleeSwipeSound, *meleeSwipeSoundPlayer, *meleeHitSound, *meleeMissSound,
                   *rechamberSound, *rechamberSoundPlayer, *reloadSound, *reloadSoundPlayer,
                   *reloadEmptySound, *reloadEmptySoundPlayer, *reloadStartSound, *reloadStartSoundPlayer,
                   *reloadEndSound, *reloadEndSoundPlayer, *detonateSound, *detonateSoundPlayer,
                   *nightVisionWearSound, *nightVisionWearSoundPlayer, *nightVisionRemoveSound,
                   *nightVisionRemoveSoundPlayer, *altSwitchSound, *altSwitchSoundPlayer, *raiseSound,
                   *raiseSoundPlayer, *firstRaiseSound, *firstRaiseSoundPlayer, *putawaySound,
                   *putawaySoundPlayer;
  // Bounce sounds, one list of 29 aliases per surface type, shared by weapons of one prefix.
  snd_alias_list_t **bounceSound;
  // Shell-eject effects for every shot and for the last one, first person and world.
  const FxEffectDef *viewShellEjectEffect, *worldShellEjectEffect, *viewLastShotEjectEffect,
                    *worldLastShotEjectEffect;
  // Reticle materials and sizes.
  Material *reticleCenter, *reticleSide;
  int reticleCenterSize, reticleSideSize, reticleMinOfs;
  // Active reticle kind (activeReticleNames).
  int activeReticleType;
  // Gun position: offsets, movement and rotation of the view model by stance, and the rates and minimum
  // speeds at which it follows.
  float standMoveF, standMoveR, standMoveU, standRotP, standRotY, standRotR, duckedOfsF, duckedOfsR,
        duckedOfsU, duckedMoveF, duckedMoveR, duckedMoveU, duckedRotP, duckedRotY, duckedRotR, proneOfsF,
        proneOfsR, proneOfsU, proneMoveF, proneMoveR, proneMoveU, proneRotP, proneRotY, proneRotR,
        posMoveRate, posProneMoveRate, standMoveMinSpeed, duckedMoveMinSpeed, proneMoveMinSpeed, posRotRate,
        posProneRotRate, standRotMinSpeed, duckedRotMinSpeed, proneRotMinSpeed;
  // World models, one per model variant (keys worldModel, worldModel2 .. worldModel16).
  XModel *worldModel[WEAPON_MODEL_VARIANTS];
  // World clip model, rocket model, knife models.
  XModel *worldClipModel, *rocketModel, *knifeModel, *worldKnifeModel;
  // HUD icon and its aspect (weapIconRatioNames).
  Material *hudIcon;
  int hudIconRatio;
  // Ammo counter icon, its aspect and the counter style (ammoCounterClipNames).
  Material *ammoCounterIcon;
  int ammoCounterIconRatio, ammoCounterClip;
  // Rounds given with the weapon.
  int startAmmo;
  // Ammunition kind (lower-case); weapons with one name share their reserve. ammoIndex is its group.
  const char *ammoName;
  int ammoIndex;
  // Clip kind (lower-case); weapons with one name share their clip. clipIndex is its group, then the
  // most reserve, the clip size and the bullets per shot.
  const char *clipName;
  int clipIndex, maxAmmo, clipSize, shotCount;
  // Shared ammunition cap: weapons naming one cap (without case) limit their reserves together.
  const char *sharedAmmoCapName;
  // Cap group (-1 for none), the cap, damage to others, damage to the player, melee damage.
  int sharedAmmoCapIndex, sharedAmmoCap, damage, playerDamage, meleeDamage;
  // Unused.
  int reserved856;
  // Timings in milliseconds (the weapon file gives seconds): fire, melee, reload, raise and drop,
  // sprint, night vision, grenade fuses.
  int fireDelay, meleeDelay, meleeChargeDelay, detonateDelay, fireTime, rechamberTime, rechamberBoltTime,
      holdFireTime, detonateTime, meleeTime, meleeChargeTime, reloadTime, reloadShowRocketTime,
      reloadEmptyTime, reloadAddTime, reloadStartTime, reloadStartAddTime, reloadEndTime, dropTime,
      raiseTime, altDropTime, altRaiseTime, quickDropTime, quickRaiseTime, firstRaiseTime, emptyRaiseTime,
      emptyDropTime, sprintInTime, sprintLoopTime, sprintOutTime, nightVisionWearTime,
      nightVisionWearTimeFadeOutEnd, nightVisionWearTimePowerUp, nightVisionRemoveTime,
      nightVisionRemoveTimePowerDown, nightVisionRemoveTimeFadeInStart, fuseTime, aifuseTime;
  // Lock-on needed to fire, no aiming down the sight with an empty magazine, dropped weapon kept.
  int requireLockonToFire, noAdsWhenMagEmpty, avoidDropCleanup;
  // Aim assist ranges (enemyCrosshairRange at most 15000).
  float autoAimRange, aimAssistRange, aimAssistRangeAds, aimPadding, enemyCrosshairRange;
  // Crosshair colour changes over enemies.
  int crosshairColorChange;
  // Movement scales, sprint duration scale, zoomed field of view and zoom fractions.
  float moveSpeedScale, adsMoveSpeedScale, sprintDurationScale, adsZoomFov, adsZoomInFrac, adsZoomOutFrac;
  // Sight overlay materials.
  Material *adsOverlayShader, *adsOverlayShaderLowRes;
  // Sight overlay reticle (szWeapOverlayReticleNames) and interface (overlayInterfaceNames).
  int adsOverlayReticle, adsOverlayInterface;
  // Sight overlay size, sight bob, hip-fire spread by stance with its growth and decay.
  float adsOverlayWidth, adsOverlayHeight, adsBobFactor, adsViewBobMult, hipSpreadStandMin,
        hipSpreadDuckedMin, hipSpreadProneMin, hipSpreadMax, hipSpreadDuckedMax, hipSpreadProneMax,
        hipSpreadDecayRate, hipSpreadFireAdd, hipSpreadTurnAdd, hipSpreadMoveAdd, hipSpreadDuckedDecay,
        hipSpreadProneDecay, hipReticleSidePos;
  // Time to aim down the sight and back, milliseconds.
  int adsTransInTime, adsTransOutTime;
  // Idle sway and gun sway, from the hip and down the sight.
  float adsIdleAmount, hipIdleAmount, adsIdleSpeed, hipIdleSpeed, idleCrouchFactor, idleProneFactor,
        gunMaxPitch, gunMaxYaw, swayMaxAngle, swayLerpSpeed, swayPitchScale, swayYawScale, swayHorizScale,
        swayVertScale, swayShellShockScale, adsSwayMaxAngle, adsSwayLerpSpeed, adsSwayPitchScale,
        adsSwayYawScale, adsSwayHorizScale, adsSwayVertScale;
  // Rifle bullet, armour piercing, bolt action, may aim down the sight, rechambers while aiming.
  int rifleBullet, armorPiercing, boltAction, aimDownSight, rechamberWhileAds;
  // View error while aiming down the sight.
  float adsViewErrorMin, adsViewErrorMax;
  // Grenade cooking, clip-only supply (no reserve), fires only aimed, reserve hidden, and other flags.
  int cookOffHold, clipOnly, adsFire, cancelAutoHolsterWhenEmpty, suppressAmmoReserveDisplay, enhanced,
      laserSightDuringNightvision;
  // Kill icon, its aspect and mirroring; d-pad icon and its aspect.
  Material *killIcon;
  int killIconRatio, flipKillIcon;
  Material *dpadIcon;
  int dpadIconRatio;
  // Reload rules: no partial reload, one round at a time, rounds per reload step and at its start.
  int noPartialReload, segmentedReload, reloadAmmoAdd, reloadStartAdd;
  // Alternate fire mode weapon; altWeaponIndex is its registered index (0 for none). Rounds a dropped
  // weapon carries.
  const char *altWeapon;
  int altWeaponIndex, dropAmmoMin, dropAmmoMax;
  // Blocks going prone; silenced.
  int blocksProne, silenced;
  // Explosion radii and damage.
  int explosionRadius, explosionRadiusMin, explosionInnerDamage, explosionOuterDamage;
  // Damage cone of the explosion, degrees.
  float damageConeAngle;
  // Projectile launch speeds and arming distance.
  int projectileSpeed, projectileSpeedUp, projectileSpeedForward, projectileActivateDist;
  // Projectile lifetime, acceleration time and curvature.
  float projectileLifetime, timeToAccelerate, projectileCurvature;
  // Projectile model, explosion kind (szProjectileExplosionNames), effects and sounds.
  XModel *projectileModel;
  int projExplosionType;
  const FxEffectDef *projExplosionEffect;
  int projExplosionEffectForceNormalUp;
  const FxEffectDef *projDudEffect;
  snd_alias_list_t *projExplosionSound, *projDudSound;
  // Projectiles explode on impact.
  int projImpactExplode;
  // How a projectile sticks (stickinessNames).
  int stickiness;
  // Detonator, timed detonation, rotation, hold to throw, frozen while firing.
  int hasDetonator, timedDetonation, rotate, holdButtonToThrow, freezeMovementWhenFiring;
  // Fraction of a clip below which the low-ammunition warning shows.
  float lowAmmoWarningThreshold;
  // Bounce factors along a surface, by surface type (keys parallelDefaultBounce ..
  // parallelPaintedMetalBounce).
  float parallelBounce[WEAPON_SURFACE_TYPES];
  // Bounce factors across a surface, by surface type (keys perpendicularDefaultBounce ..).
  float perpendicularBounce[WEAPON_SURFACE_TYPES];
  // Projectile trail effect and colour.
  const FxEffectDef *projTrailEffect;
  float projectileRed, projectileGreen, projectileBlue;
  // Guided missile kind (guidedMissileNames) and steering.
  int guidedMissileType;
  float maxSteeringAccel;
  // Rocket ignition delay, effect and sound.
  int projIgnitionDelay;
  const FxEffectDef *projIgnitionEffect;
  snd_alias_list_t *projIgnitionSound;
  // Aim pitch and crosshair fade while aiming down the sight.
  float adsAimPitch, adsCrosshairInFrac, adsCrosshairOutFrac;
  // Gun and view kick while aiming down the sight.
  int adsGunKickReducedKickBullets;
  float adsGunKickReducedKickPercent, adsGunKickPitchMin, adsGunKickPitchMax, adsGunKickYawMin,
        adsGunKickYawMax, adsGunKickAccel, adsGunKickSpeedMax, adsGunKickSpeedDecay, adsGunKickStaticDecay,
        adsViewKickPitchMin, adsViewKickPitchMax, adsViewKickYawMin, adsViewKickYawMax,
        adsViewKickCenterSpeed;
  // Unused.
  int reserved1812[2];
  // Spread while aiming down the sight.
  float adsSpread;
  // Gun and view kick from the hip.
  int hipGunKickReducedKickBullets;
  float hipGunKickReducedKickPercent, hipGunKickPitchMin, hipGunKickPitchMax, hipGunKickYawMin,
        hipGunKickYawMax, hipGunKickAccel, hipGunKickSpeedMax, hipGunKickSpeedDecay, hipGunKickStaticDecay,
        hipViewKickPitchMin, hipViewKickPitchMax, hipViewKickYawMin, hipViewKickYawMax,
        hipViewKickCenterSpeed;
  // Unused.
  int reserved1884[2];
  // AI fighting and maximum distances.
  float fightDist, maxDist;
  // AI accuracy graph names (folders aivsai and aivsplayer).
  const char *aiVsAiAccuracyGraph, *aiVsPlayerAccuracyGraph;
  // AI accuracy graph knots (x, y pairs) per graph kind: working and base pointers to one array.
  float (*accuracyGraphKnots[WEAPON_ACCURACY_GRAPHS])[2];
  float (*baseAccuracyGraphKnots[WEAPON_ACCURACY_GRAPHS])[2];
  // Knot counts of those arrays.
  int accuracyGraphKnotCount[WEAPON_ACCURACY_GRAPHS];
  int baseAccuracyGraphKnotCount[WEAPON_ACCURACY_GRAPHS];
  // Time to return to the sight after a reload, milliseconds.
  int adsReloadTransTime;
  // Turret arcs, accuracy, spreads, turning speeds, convergence, suppression and ranges.
  float leftArc, rightArc, topArc, bottomArc, accuracy, aiSpread, playerSpread, minVertTurnSpeed,
        minHorTurnSpeed, maxVertTurnSpeed, maxHorTurnSpeed, pitchConvergenceTime, yawConvergenceTime,
        suppressionTime, maxRange, animHorRotateInc, playerPositionDist;
  // Hint texts for using and dropping the weapon, and their hint configstring indexes (set by the game).
  const char *useHintString, *dropHintString;
  int useHintStringIndex, dropHintStringIndex;
  // View jitter.
  float horizViewJitter, vertViewJitter;
  // Script the weapon names.
  const char *script;
  // Aim-down-sight transition rates per millisecond (derived from adsTransInTime and adsTransOutTime).
  float adsInRate, adsOutRate;
  // Damage at the end of the fall-off range.
  int minDamage, minPlayerDamage;
  // Damage fall-off ranges and projectile destabilisation.
  float maxDamageRange, minDamageRange, destabilizationRateTime, destabilizationCurvatureMax;
  int destabilizeDistance;
  // Damage multipliers by hit location (keys locNone, locHelmet, locHead, locNeck, locTorsoUpper,
  // locTorsoLower, locRightArmUpper, locLeftArmUpper, locRightArmLower, locLeftArmLower, locRightHand,
  // locLeftHand, locRightLegUpper, locLeftLegUpper, locRightLegLower, locLeftLegLower, locRightFoot,
  // locLeftFoot, locGun).
  float locationDamageMultipliers[WEAPON_HIT_LOCATIONS];
  // Controller rumbles.
  const char *fireRumble, *meleeImpactRumble;
  // Depth of field while aiming down the sight.
  float adsDofStart, adsDofEnd;
};
static_assert(sizeof(WeaponDef) == 2168, "weapon definitions are 2168 bytes");
static_assert(offsetof(WeaponDef, internalName) == 0 && offsetof(WeaponDef, gunModel) == 12 &&
              offsetof(WeaponDef, handModel) == 76);
static_assert(offsetof(WeaponDef, animNames) == 80 && offsetof(WeaponDef, modeName) == 212 &&
              offsetof(WeaponDef, hideTags) == 216);
static_assert(offsetof(WeaponDef, notetrackSoundMapKeys) == 232 && offsetof(WeaponDef, playerAnimType) == 296 &&
              offsetof(WeaponDef, weaponType) == 300);
static_assert(offsetof(WeaponDef, viewFlashEffect) == 332 && offsetof(WeaponDef, pickupSound) == 340 &&
              offsetof(WeaponDef, bounceSound) == 520);
static_assert(offsetof(WeaponDef, viewShellEjectEffect) == 524 && offsetof(WeaponDef, reticleCenter) == 540 &&
              offsetof(WeaponDef, activeReticleType) == 560);
static_assert(offsetof(WeaponDef, standMoveF) == 564 && offsetof(WeaponDef, worldModel) == 700 &&
              offsetof(WeaponDef, worldClipModel) == 764);
static_assert(offsetof(WeaponDef, hudIcon) == 780 && offsetof(WeaponDef, ammoCounterIcon) == 788 &&
              offsetof(WeaponDef, startAmmo) == 800);
static_assert(offsetof(WeaponDef, ammoName) == 804 && offsetof(WeaponDef, clipName) == 812 &&
              offsetof(WeaponDef, sharedAmmoCapName) == 832);
static_assert(offsetof(WeaponDef, sharedAmmoCapIndex) == 836 && offsetof(WeaponDef, reserved856) == 856 &&
              offsetof(WeaponDef, fireDelay) == 860);
static_assert(offsetof(WeaponDef, requireLockonToFire) == 1012 && offsetof(WeaponDef, autoAimRange) == 1024 &&
              offsetof(WeaponDef, crosshairColorChange) == 1044);
static_assert(offsetof(WeaponDef, moveSpeedScale) == 1048 && offsetof(WeaponDef, adsOverlayShader) == 1072 &&
              offsetof(WeaponDef, adsOverlayReticle) == 1080);
static_assert(offsetof(WeaponDef, adsOverlayWidth) == 1088 && offsetof(WeaponDef, adsTransInTime) == 1156 &&
              offsetof(WeaponDef, adsIdleAmount) == 1164);
static_assert(offsetof(WeaponDef, rifleBullet) == 1248 && offsetof(WeaponDef, adsViewErrorMin) == 1268 &&
              offsetof(WeaponDef, cookOffHold) == 1276);
static_assert(offsetof(WeaponDef, killIcon) == 1304 && offsetof(WeaponDef, noPartialReload) == 1324 &&
              offsetof(WeaponDef, altWeapon) == 1340);
static_assert(offsetof(WeaponDef, blocksProne) == 1356 && offsetof(WeaponDef, explosionRadius) == 1364 &&
              offsetof(WeaponDef, damageConeAngle) == 1380);
static_assert(offsetof(WeaponDef, projectileSpeed) == 1384 && offsetof(WeaponDef, projectileLifetime) == 1400 &&
              offsetof(WeaponDef, projectileModel) == 1412);
static_assert(offsetof(WeaponDef, projImpactExplode) == 1440 && offsetof(WeaponDef, stickiness) == 1444 &&
              offsetof(WeaponDef, hasDetonator) == 1448);
static_assert(offsetof(WeaponDef, lowAmmoWarningThreshold) == 1468 && offsetof(WeaponDef, parallelBounce) == 1472 &&
              offsetof(WeaponDef, perpendicularBounce) == 1588);
static_assert(offsetof(WeaponDef, projTrailEffect) == 1704 && offsetof(WeaponDef, guidedMissileType) == 1720 &&
              offsetof(WeaponDef, projIgnitionDelay) == 1728);
static_assert(offsetof(WeaponDef, adsAimPitch) == 1740 && offsetof(WeaponDef, adsGunKickReducedKickBullets) == 1752 &&
              offsetof(WeaponDef, reserved1812) == 1812);
static_assert(offsetof(WeaponDef, adsSpread) == 1820 && offsetof(WeaponDef, hipGunKickReducedKickBullets) == 1824 &&
              offsetof(WeaponDef, reserved1884) == 1884);
static_assert(offsetof(WeaponDef, fightDist) == 1892 && offsetof(WeaponDef, aiVsAiAccuracyGraph) == 1900 &&
              offsetof(WeaponDef, accuracyGraphKnots) == 1908);
static_assert(offsetof(WeaponDef, accuracyGraphKnotCount) == 1924 && offsetof(WeaponDef, adsReloadTransTime) == 1940 &&
              offsetof(WeaponDef, leftArc) == 1944);
static_assert(offsetof(WeaponDef, useHintString) == 2012 && offsetof(WeaponDef, horizViewJitter) == 2028 &&
              offsetof(WeaponDef, script) == 2036);
static_assert(offsetof(WeaponDef, adsInRate) == 2040 && offsetof(WeaponDef, minDamage) == 2048 &&
              offsetof(WeaponDef, maxDamageRange) == 2056);
static_assert(offsetof(WeaponDef, locationDamageMultipliers) == 2076 && offsetof(WeaponDef, fireRumble) == 2152 &&
              offsetof(WeaponDef, adsDofStart) == 2160);
