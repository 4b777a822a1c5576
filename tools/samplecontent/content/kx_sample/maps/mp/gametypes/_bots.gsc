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

// The nearest living enemy in sight (another team, or any other player in a free-for-all). The
// living players are listed once a frame for every bot; a bot then looks at no more than eight of
// them a tick (and at the enemy it had), taking the next eight on the next tick, so that a full
// server's bots cost the same per bot as a few. With eight players playing or fewer it looks at all
// of them, in order, every tick.
visibleEnemy()
{
	best = undefined;
	bestDistance = 0;
	scan = livingPlayers();
	looks = 8;
	start = 0;
	if (scan.size > looks)
	{
		if (!isdefined(self.botScanAt) || self.botScanAt >= scan.size)
			self.botScanAt = 0;
		start = self.botScanAt;
		self.botScanAt = start + looks;
		if (isdefined(self.botEnemy) && isEnemyInSight(self.botEnemy, undefined, 0))
		{
			best = self.botEnemy;
			bestDistance = distancesquared(self.origin, best.origin);
		}
	}
	else
		looks = scan.size;
	for (n = 0; n < looks; n++)
	{
		other = scan[(start + n) % scan.size];
		if (!isEnemyInSight(other, best, bestDistance))
			continue;
		best = other;
		bestDistance = distancesquared(self.origin, other.origin);
	}
	self.botEnemy = best;
	return best;
}

// The players playing this frame, listed by the first bot that asks in it.
livingPlayers()
{
	if (isdefined(level.botScanTime) && level.botScanTime == gettime())
		return level.botScan;
	scan = [];
	players = getentarray("player", "classname");
	for (i = 0; i < players.size; i++)
	{
		if (players[i].sessionstate == "playing")
			scan[scan.size] = players[i];
	}
	level.botScan = scan;
	level.botScanTime = gettime();
	return scan;
}

// Whether other is a living enemy in sight, nearer than best (at the squared distance bestDistance)
// when there is one.
isEnemyInSight(other, best, bestDistance)
{
	if (!isdefined(other) || other == self || other.sessionstate != "playing")
		return false;
	if (level.teamBased && other.sessionteam == self.sessionteam)
		return false;
	if (isdefined(best) && distancesquared(self.origin, other.origin) >= bestDistance)
		return false;
	return sighttracepassed(eyeOf(self), eyeOf(other), false, self);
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
