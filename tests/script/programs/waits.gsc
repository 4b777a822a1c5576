// More about threads: an endon set in a called function ends that function (and what it called)
// when its event comes, and the caller goes on with undefined as the call's value; an endon
// goes away when its function returns; a thread started
// with a value it returns before waiting gives that value; waittillframeend lets the other
// threads of the frame run first; the self of a thread is the object it was started on.
main()
{
	level thread worker();
	wait 0.05;
	level notify("quit");
	v = thread quick();
	println("value of a quick thread", v);
	level thread late();
	println("before the frame end");
	s = spawnstruct();
	s.name = "struct";
	s thread whoami();
	wait 0.1;
	println("done");
}

worker()
{
	forgotten();
	r = work();
	println("work() ended by its endon, its value", isdefined(r));
}

forgotten()
{
	self endon("never");
}

work()
{
	self endon("quit");
	for (i = 0; ; i++)
	{
		println("working", i);
		wait 0.05;
	}
}

quick()
{
	return 42;
}

late()
{
	waittillframeend;
	println("after the frame end");
}

whoami()
{
	println("self is", self.name);
}
