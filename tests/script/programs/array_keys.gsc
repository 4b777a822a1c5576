// The order of an array's keys as scripts see it (newest first), whatever keys it is built from:
// counted up from 0, out of order, far out, strings, removed and written again, and in
// copies.
main()
{
	a = [];
	a[2] = "c";
	a[0] = "a";
	a[1] = "b";
	a[40] = "far";
	a[3] = "d";
	a["s"] = "str";
	a[100000] = "very far";
	a[4] = "e";
	show("built", a);
	a[0] = undefined;
	a[40] = undefined;
	a[100000] = undefined;
	a[0] = "again";
	show("rewritten", a);
	b = a;
	b[5] = "f";
	show("copy", b);
	show("original", a);

	// Counted up past where the index grows, with holes made and filled.
	c = [];
	for (i = 0; i < 300; i++)
		c[i] = i;
	for (i = 0; i < 300; i += 7)
		c[i] = undefined;
	c[7] = "seven";
	c[299] += 1;
	keys = getarraykeys(c);
	println("counted", c.size, keys.size, keys[0], keys[1], keys[keys.size - 1], c[7], c[299], isdefined(c[14]));

	// Keys far apart first: the small ones that follow are found all the same.
	d = [];
	d[5000] = 1;
	for (i = 0; i < 40; i++)
		d[i] = i;
	d[40000] = 2;
	for (i = 40; i < 80; i++)
		d[i] = i;
	sum = 0;
	for (i = 0; i < 80; i++)
		sum += d[i];
	keys = getarraykeys(d);
	println("sparse", d.size, sum, d[5000], d[40000], keys[0], keys[40], keys[41], keys[keys.size - 1]);
}

show(label, array)
{
	keys = getarraykeys(array);
	line = "";
	for (i = 0; i < keys.size; i++)
		line = line + " " + keys[i] + "=" + array[keys[i]];
	println(label, array.size, line);
}
