// Vectors: three parts in parentheses; constant parts fold into one constant.
main()
{
	v = (1, 2, 3);
	println("constant", v);
	x = 4;
	w = (x, x * 2, 0.5);
	println("built", w);
	println("parts", w[0], w[1], w[2]);
	println("sum", v + w);
	println("difference", w - v);
	println("scaled", v * 2);
	println("equal", v == (1, 2, 3), v != w);
}
