// Team deathmatch on the sample map: allies against axis, spawning at mp_tdm_spawn points.
main()
{
	maps\mp\gametypes\_arena::init("mp_tdm_spawn", true);
}
