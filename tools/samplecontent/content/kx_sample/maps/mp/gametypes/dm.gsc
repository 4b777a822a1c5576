// Free-for-all on the sample map: every player for themselves, spawning at mp_dm_spawn points.
main()
{
	maps\mp\gametypes\_arena::init("mp_dm_spawn", false);
}
