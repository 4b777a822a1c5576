// Arrays filled by a[i] = v with the keys counted up from 0, read, written and sized so, and then
// looked at in every other way: their keys, copies, other keys, removals, compound writes, a wait,
// nested arrays and fields. Each must behave as an array built element by element.
main()
{
	a = [];
	for (i = 0; i < 5; i++)
		a[i] = i * 10;
	a[2] = "two";
	a[5] = 50;
	println("filled", a.size, a[0], a[2], a[5], isdefined(a[6]), isdefined(a[100000]));
	wait 0.05;
	sum = 0;
	for (i = 0; i < a.size; i++)
		if (i != 2)
			sum += a[i];
	println("after a wait", a.size, sum);
	b = a;
	b[6] = "six";
	show("copy", b);
	show("original", a);
	a[6] = "own";
	show("written after the copy", a);

	c = [];
	for (i = 0; i < 4; i++)
		c[i] = i;
	c["x"] = "ex";
	c[4] = 4;
	show("string key", c);

	d = [];
	for (i = 0; i < 3; i++)
		d[i] = i;
	d[5] = 5;
	d[3] = 3;
	show("out of order", d);

	e = [];
	for (i = 0; i < 5; i++)
		e[i] = i;
	e[4] = undefined;
	e[4] = "again";
	e[1] = undefined;
	e[5] = 5;
	show("removed", e);

	u = undefined;
	f = [];
	f[0] = u;
	f[1] = 1;
	println("undefined element", f.size, isdefined(f[0]), f[1]);
	keys = getarraykeys(f);
	println("undefined element keys", keys.size, keys[0], keys[1]);

	g = [];
	for (i = 0; i < 3; i++)
	{
		inner = [];
		inner[0] = i;
		inner[1] = "in" + i;
		g[i] = inner;
	}
	inner = undefined;
	println("nested", g.size, g[1].size, g[2][1], g[0][0]);
	h = g;
	h[0][0] = "deep";
	println("nested copy", g[0][0], h[0][0], h[2][1]);

	k = [];
	for (i = 0; i < 4; i++)
		k[i] = i;
	k[1] += 10;
	k[2]++;
	k[4] = 4;
	show("compound", k);

	s = spawnstruct();
	s.list = [];
	s.list[0] = "first";
	s.list[1] = "second";
	t = s.list;
	t[2] = "third";
	println("field", s.list.size, s.list[1], t.size, t[2]);

	m = [];
	m[0] = 0;
	m[1] = 1;
	m[1] = undefined;
	m[1] = "back";
	m[2] = 2;
	show("last removed", m);
}

show(label, array)
{
	keys = getarraykeys(array);
	line = "";
	for (i = 0; i < keys.size; i++)
		line = line + " " + keys[i] + "=" + array[keys[i]];
	println(label, array.size, line);
}
