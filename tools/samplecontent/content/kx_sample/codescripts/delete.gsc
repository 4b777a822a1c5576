// Removes an entity that the engine asked to free later: the thread runs on the entity and deletes
// it at the end of the frame, so code that still holds it in this frame does not see it vanish.
main()
{
	waittillframeend;
	if (isdefined(self))
		self delete();
}
