// The rules the sample game types share: players join, spawn at a spawn point of the game type,
// take damage through finishplayerdamage, score a point per kill and come back a few seconds after
// they die. In a team game players are put on the smaller team and cannot hurt team mates.

// spawnClassname: the class of the map's spawn points for this game type.
init(spawnClassname, teamBased)
{
	level.spawnClassname = spawnClassname;
	level.teamBased = teamBased;
	level.respawnDelay = 3;
	maps\mp\gametypes\_callbacksetup::SetupCallbacks();
}

Callback_StartGameType()
{
	level.spawnpoints = getentarray(level.spawnClassname, "classname");
	if (!level.spawnpoints.size)
	{
		logprint("The map has no " + level.spawnClassname + " spawn points: players start at the centre of the world\n");
		return;
	}
	// Spawn points stand on the floor below them, as high as a player fits.
	for (i = 0; i < level.spawnpoints.size; i++)
		level.spawnpoints[i] placespawnpoint();
}

Callback_PlayerConnect()
{
	self waittill("begin");
	self.score = 0;
	self.kills = 0;
	self.deaths = 0;
	if (level.teamBased)
		self.sessionteam = smallerTeam(self);
	else
		self.sessionteam = "none";
	self spawnPlayer();
}

Callback_PlayerDisconnect()
{
}

Callback_PlayerDamage(eInflictor, eAttacker, iDamage, iDFlags, sMeansOfDeath, sWeapon, vPoint, vDir, sHitLoc, timeOffset)
{
	if (self.sessionstate != "playing")
		return;
	if (level.teamBased && isdefined(eAttacker) && isplayer(eAttacker) && eAttacker != self && eAttacker.sessionteam == self.sessionteam)
		return;
	if (iDamage < 1)
		iDamage = 1;
	self finishplayerdamage(eInflictor, eAttacker, iDamage, iDFlags, sMeansOfDeath, sWeapon, vPoint, vDir, sHitLoc, timeOffset);
}

Callback_PlayerKilled(eInflictor, eAttacker, iDamage, sMeansOfDeath, sWeapon, vDir, sHitLoc, timeOffset, deathAnimDuration)
{
	self.sessionstate = "dead";
	self.deaths++;
	if (isdefined(eAttacker) && isplayer(eAttacker) && eAttacker != self)
	{
		eAttacker.kills++;
		eAttacker.score++;
	}
	self thread respawnLater();
}

// Without a last-stand perk in the sample there is nothing to do: the engine ends a player whose
// health is gone.
Callback_PlayerLastStand(eInflictor, eAttacker, iDamage, sMeansOfDeath, sWeapon, vDir, sHitLoc, timeOffset, deathAnimDuration)
{
}

respawnLater()
{
	self endon("disconnect");
	wait level.respawnDelay;
	self spawnPlayer();
}

spawnPlayer()
{
	self.sessionstate = "playing";
	self.maxhealth = 100;
	self.health = self.maxhealth;
	if (level.spawnpoints.size)
	{
		spawnpoint = level.spawnpoints[randomint(level.spawnpoints.size)];
		self spawn(spawnpoint.origin, spawnpoint.angles);
	}
	else
	{
		self spawn((0, 0, 0), (0, 0, 0));
	}
}

// The team with fewer players besides the one joining; allies on a tie.
smallerTeam(joining)
{
	allies = 0;
	axis = 0;
	players = getentarray("player", "classname");
	for (i = 0; i < players.size; i++)
	{
		if (players[i] == joining)
			continue;
		if (players[i].sessionteam == "allies")
			allies++;
		else if (players[i].sessionteam == "axis")
			axis++;
	}
	if (axis < allies)
		return "axis";
	return "allies";
}
