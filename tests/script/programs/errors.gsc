// Run-time errors do not end the thread: the error is reported on the console and the failing
// instruction yields undefined, so the thread goes on with the next one. (An error in an
// expression of constants, 1 + undefined, is found by the compiler instead.)
main()
{
	s = "abc";
	c = s[5];
	println("after a bad index", isdefined(c));
	u = undefined;
	x = 1 + u;
	println("after a bad operand", isdefined(x));
	o = 5;
	o.field = 1;
	println("after a field of a non-object");
	f = undefined;
	[[f]]();
	println("after calling undefined");
}
