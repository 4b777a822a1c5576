// Counting loops, whose condition compares the counter just stepped with a constant of each size,
// beside conditions that only look like one: another local, another operator, a counter the body
// also moves, a loop entered with the condition already false, and more locals than have their
// own read step.
main()
{
	n = 0;
	for (i = 0; i < 3; i++)
		n += i;
	println("byte", i, n);
	n = 0;
	for (i = 0; i < 300; i++)
		n++;
	println("ushort", i, n);
	n = 0;
	for (i = 0; i < 70000; i++)
		n++;
	println("int", i, n);
	n = 0;
	for (i = -5; i < 0; i++)
		n++;
	println("from below zero", i, n);
	n = 0;
	for (i = 7; i < 7; i++)
		n++;
	println("never entered", i, n);
	n = 0;
	for (i = 0; i <= 3; i++)
		n++;
	println("less or equal", i, n);
	j = 0;
	for (i = 0; j < 4; i++)
		j += 2;
	println("other local", i, j);
	n = 0;
	for (i = 0; i < 10; i++)
	{
		i += 2;
		n++;
	}
	println("moved by the body", i, n);
	a = 1;
	b = 2;
	c = 3;
	d = 4;
	e = 5;
	f = 6;
	for (k = 0; k < 4; k++)
		f += k;
	println("seventh local", k, f);
}
