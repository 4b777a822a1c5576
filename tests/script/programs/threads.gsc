// Threads: "thread" starts a function that runs until it waits; wait counts seconds in frames;
// notify wakes the waiters of an event with its values; endon ends a thread when an event comes.
main()
{
	level thread ticker("a", 3);
	println("main goes on");
	level thread listener();
	level thread stopper();
	wait 0.05;
	level notify("ping", 1, "two");
	wait 0.05;
	level notify("match", "x");
	level notify("match", "y");
	wait 0.05;
	level notify("stop");
	wait 0.2;
	println("main ends");
}

ticker(name, n)
{
	for (i = 0; i < n; i++)
	{
		println("tick", name, i);
		wait 0.05;
	}
}

listener()
{
	level waittill("ping", a, b);
	println("ping", a, b);
	level waittillmatch("match", "y");
	println("matched y");
}

stopper()
{
	level endon("stop");
	for (;;)
	{
		wait 0.05;
		println("still running");
	}
}
