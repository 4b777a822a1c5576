// Operators: ints stay ints until a float joins them, and a division always gives a float;
// % takes ints only; comparisons and logic give 0 or 1; strings concatenate with anything
// printable.
main()
{
	a = 7;
	b = 2;
	println("arith", a + b, a - b, a * b, a / b, a % b, 6 / 3);
	println("float", a + 0.5, a * 1.5, 1.0 / 4);
	println("negative", -5 + 2, 3 - -4, -7 % 3);
	println("compare", a > b, a < b, a == 7, a != 7, a >= 7, b <= 1);
	println("logic", a && 0, a || 0, !a, !0);
	println("bits", a & b, a | 8, a ^ 5, ~a, 1 << 4, -16 >> 2);
	println("strings", "a" + "b", "n=" + a, a + "!", "x" + 1.5);
	println("string compare", "abc" == "abc", "abc" != "abd");
	println("folded", 2 + 3 * 4, (2 + 3) * 4, 10 - 2 - 3);
	c = 1;
	c += 4;
	c -= 1;
	c *= 3;
	c %= 5;
	c /= 4;
	println("compound", c);
	d = 5;
	d |= 2;
	d &= 6;
	d ^= 1;
	d <<= 2;
	d >>= 1;
	println("compound bits", d);
	i = 0;
	i++;
	i++;
	i--;
	println("increment", i);
	println("undefined", undefined == undefined, isdefined(undefined), isdefined(a));
	println("bools", true, false, true + true);
}
