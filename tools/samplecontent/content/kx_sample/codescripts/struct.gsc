// Map-editor structs: the engine makes one script object for every script_struct block of the map's
// entity text through createstruct and fills in its fields; level.struct keeps them all.
initstructs()
{
	level.struct = [];
}

createstruct()
{
	struct = spawnstruct();
	level.struct[level.struct.size] = struct;
	return struct;
}
