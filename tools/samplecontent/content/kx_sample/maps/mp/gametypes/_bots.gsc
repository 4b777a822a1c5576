// Bots for the sample game types: the cvar scr_bots asks for that many (0 by default). A bot that
// sees an enemy turns to it, aims down the sight and fires (now and then throwing a grenade), closing in to a fighting distance and
// side-stepping there; without an enemy in sight it runs from spawn point to spawn point (picking
// another when it is stuck against cover), which brings it round the crates and pillars to the
// others. Bots are players like any other: they spawn, die and respawn through the game type's
// own rules.

init()
{
	if (getdvar("scr_bots") == "")
		setdvar("scr_bots", "0");
	wanted = getdvarint("scr_bots");
	// Players joining from the map start's connections come first.
	wait 1;
	// A restart of the map keeps the bots it had: they play on, and only the rest are added.
	players = getentarray("player", "classname");
	for (i = 0; i < players.size; i++)
	{
		if (players[i].isbot && wanted > 0)
		{
			players[i] thread botLife();
			wanted--;
		}
	}
	for (i = 0; i < wanted; i++)
	{
		bot = addtestclient();
		if (!isdefined(bot))
		{
			logprint("Bots: no free slot for bot " + (i + 1) + " of " + wanted + "\n");
			break;
		}
		bot thread botLife();
		wait 0.1;
	}
}

botLife()
{
	self endon("disconnect");
	// A bot kept by a restart may be playing already.
	if (self.sessionstate == "playing")
		self thread botFight();
	for (;;)
	{
		self waittill("spawned_player");
		self thread botFight();
	}
}

// One life of a bot: steer ten times a second until it dies.
botFight()
{
	self endon("disconnect");
	self endon("spawned_player");
	self.botAiming = false;
	self.botReloading = false;
	self.botThrowing = false;
	wanderTarget = undefined;
	lastOrigin = self.origin;
	stuckTicks = 0;
	strafe = 1;
	ticks = 0;
	while (self.sessionstate == "playing" && !level.matchEnded)
	{
		ticks++;
		enemy = visibleEnemy();
		if (isdefined(enemy))
		{
			wanderTarget = undefined;
			self botlookatplayer(enemy);
			self setAiming(true);
			self keepLoaded();
			// Now and then a grenade at an enemy not too near.
			if (!self.botThrowing && randomint(40) == 0 && distance(self.origin, enemy.origin) > 256)
				self thread throwGrenade();
			// Close in to a fighting distance, then step from side to side there.
			if (distance(self.origin, enemy.origin) > 384)
			{
				self botmoveto(enemy.origin);
			}
			else
			{
				if (ticks % 15 == 0)
					strafe = 0 - strafe;
				right = anglestoright(self getplayerangles());
				self botmoveto(self.origin + vector_scale(right, 48 * strafe));
			}
		}
		else
		{
			self setAiming(false);
			// Stuck against cover for a second: another spawn point.
			if (distancesquared(self.origin, lastOrigin) < 16)
				stuckTicks++;
			else
				stuckTicks = 0;
			if (!isdefined(wanderTarget) || distance2d(self.origin, wanderTarget) < 48 || stuckTicks >= 10)
			{
				wanderTarget = level.spawnpoints[randomint(level.spawnpoints.size)].origin;
				stuckTicks = 0;
			}
			self botmoveto(wanderTarget);
			self botlookat(wanderTarget + (0, 0, 60), 0.2);
		}
		lastOrigin = self.origin;
		wait 0.1;
	}
	self setAiming(false);
}

// Aiming down the sight with the trigger held, or neither.
setAiming(on)
{
	if (self.botAiming == on)
		return;
	self.botAiming = on;
	if (on)
	{
		self botaction("+ads");
		self botaction("+fire");
	}
	else
	{
		self botaction("-fire");
		self botaction("-ads");
	}
}

// Frag held for half a second (cooking it), then thrown.
throwGrenade()
{
	self endon("disconnect");
	self.botThrowing = true;
	self botaction("+frag");
	wait 0.5;
	self botaction("-frag");
	wait 1;
	self.botThrowing = false;
}

// An empty magazine is reloaded: reload is pressed for one step.
keepLoaded()
{
	if (self.botReloading)
	{
		self botaction("-reload");
		self.botReloading = false;
	}
	else if (self getweaponammoclip(self getcurrentweapon()) == 0)
	{
		self botaction("+reload");
		self.botReloading = true;
	}
}

// The nearest living enemy in sight (another team, or any other player in a free-for-all).
visibleEnemy()
{
	best = undefined;
	bestDistance = 0;
	players = getentarray("player", "classname");
	for (i = 0; i < players.size; i++)
	{
		other = players[i];
		if (other == self || other.sessionstate != "playing")
			continue;
		if (level.teamBased && other.sessionteam == self.sessionteam)
			continue;
		d = distancesquared(self.origin, other.origin);
		if (isdefined(best) && d >= bestDistance)
			continue;
		if (!sighttracepassed(eyeOf(self), eyeOf(other), false, self))
			continue;
		best = other;
		bestDistance = d;
	}
	return best;
}

// Where a standing player's eye is: above its origin, at the height of a standing view.
eyeOf(player)
{
	return player.origin + (0, 0, 60);
}

vector_scale(v, s)
{
	return (v[0] * s, v[1] * s, v[2] * s);
}
