// The sample arena's own level script: the server runs its main at every level start, after the
// game type's main and before the game type starts. It sets what belongs to the map rather than to
// a game type: a light haze, clear up to 800 units and half thick at 2400 (farther than the room's
// far corner). Its use pad by the mounted gun teleports whoever uses it across the room, and its
// lift and door go up and down, open and shut, for as long as the level runs. The sample
// helicopter's model is precached for scripts that spawn it.
main()
{
	precachemodel("vehicle_sample_heli");
	setexpfog(800, 2400, 0.62, 0.66, 0.7, 0);
	thread teleporter();
	thread runLift(getent("sample_lift", "targetname"));
	thread runDoor(getent("sample_door", "targetname"));
}

// The use pad by the mounted gun sends whoever uses it to the marker across the room.
teleporter()
{
	pad = getent("sample_teleporter", "targetname");
	target = getent("sample_teleport_target", "targetname");
	if (!isdefined(pad) || !isdefined(target))
		return;
	for (;;)
	{
		pad waittill("trigger", player);
		player setorigin(target.origin);
		player setplayerangles(target.angles);
	}
}

// Up 128 in 4 s, easing in and out over a second at each end, a 3 s stop at the top and at the
// bottom; whoever stands on it rides along.
runLift(lift)
{
	if (!isdefined(lift))
		return;
	for (;;)
	{
		wait 3;
		lift movez(128, 4, 1, 1);
		lift waittill("movedone");
		wait 3;
		lift movez(-128, 4, 1, 1);
		lift waittill("movedone");
	}
}

// A quarter turn about its hinge in 1.5 s, open for 4 s, then shut again for 4 s.
runDoor(door)
{
	if (!isdefined(door))
		return;
	for (;;)
	{
		wait 4;
		door rotateyaw(90, 1.5, 0.5, 0.5);
		door waittill("rotatedone");
		wait 4;
		door rotateyaw(-90, 1.5, 0.5, 0.5);
		door waittill("rotatedone");
	}
}
