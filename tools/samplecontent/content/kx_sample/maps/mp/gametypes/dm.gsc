// Free-for-all on the sample map: every player for themselves, spawning at mp_dm_spawn points;
// 20 kills or 10 minutes end the match unless the operator sets scr_dm_scorelimit and
// scr_dm_timelimit.
main()
{
	maps\mp\gametypes\_arena::init("mp_dm_spawn", false, 20, 10);
}
