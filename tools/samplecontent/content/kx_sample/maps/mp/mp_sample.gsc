// The sample arena's own level script: the server runs its main at every level start, after the
// game type's main and before the game type starts. It sets what belongs to the map rather than to
// a game type: a light haze, clear up to 800 units and half thick at 2400 (farther than the room's
// far corner). Its use pad by the mounted gun teleports whoever uses it across the room.
main()
{
	setexpfog(800, 2400, 0.62, 0.66, 0.7, 0);
	thread teleporter();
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
