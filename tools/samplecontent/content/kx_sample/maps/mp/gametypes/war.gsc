// Team deathmatch on the sample map: allies against axis, spawning at mp_tdm_spawn points; 50
// team kills or 10 minutes end the match unless the operator sets scr_war_scorelimit and
// scr_war_timelimit.
main()
{
	maps\mp\gametypes\_arena::init("mp_tdm_spawn", true, 50, 10);
}
