"""Expected texts of the formatted-output tests, taken from a Fortran compiler.

Writes format_oracle.f90 (one write per case), builds and runs it with
gfortran, and writes the C++ tables that tests/textio/format_test.cpp holds:

  python3 make_format_table.py format_oracle.f90 table.inc

then paste table.inc over the tables in the test.
"""
import os, subprocess, sys, tempfile

L100 = "".join(chr(ord('a') + i % 26) for i in range(100))
reals25 = [f"{(i*1.37 - 11.2):.2f}" for i in range(25)]

def S(t): return ('s', t)
def I(n): return ('i', n)
def F(v): return ('f', v)
def D(v): return ('d', v)

cases = [
  # integers
  ("(a,i3)", [S("N ="), I(1234)]),
  ("(a,i3)", [S("N ="), I(-12)]),
  ("(a,i3)", [S("N ="), I(-123)]),
  ("(i1,i12,i5)", [I(0), I(-2147483647), I(99999)]),
  # text
  ("(a,a30)", [S("name: "), S(L100)]),
  ("(a,a30)", [S("name: "), S("short")]),
  ("(a3,37x,a)", [S("abcdef"), S("end")]),
  ("(a)", [S("  padded text    ")]),
  # fixed point
  ("(f5.3)", [F("-0.123")]),
  ("(f5.3,f4.3,f6.3,f5.3)", [F("0.123"), F("0.123"), F("-0.123"), F("-1.5")]),
  ("(f4.2,1x,f4.2,1x,f4.1,1x,f3.0,1x,f3.0)", [F("0.125"), F("0.375"), F("0.25"), F("2.5"), F("3.5")]),
  ("(f6.2,f6.2,f2.0,f1.0,f3.1,f2.1,f3.0,f2.0)", [F("-0.001"), F("-0.0"), F("0.4"), F("0.0"), F("-0.04"), F("0.96"), F("-0.4"), F("-0.4")]),
  ("(f20.10,f20.10)", [F("0.1"), D("0.1")]),
  ("(f8.2,1x,f10.5,1x,f9.5,1x,f8.3)", [F("3540.5"), F("9.129463e-05"), F("-1.2345678"), F("123456.7")]),
  ("(f7.1,f4.0,f12.3)", [F("1.0e30"), D("-999.5"), D("1234567.8915")]),
  # exponent form
  ("(1p,e9.3)", [F("12345.678")]),
  ("(e12.5)", [F("0.000123456")]),
  ("(e12.5,e12.5)", [D("-98765.4321"), F("0.0")]),
  ("(a,1p,e8.2,a,e8.2,0p,a,i2,a)", [S("x="), F("1.234e-5"), S(" y="), F("9.876e12"), S(" n="), I(5), S(".")]),
  ("(a,1p,e8.2,a,e8.2)", [S("x="), F("-1.234e-5"), S(" y="), F("0.0")]),
  ("(e8.3,1x,e9.3,1x,e7.3,1x,e10.4)", [F("1234.0"), F("-1234.0"), F("1234.0"), F("0.999995")]),
  ("(1p,e10.4,1x,e7.1,1x,e12.5)", [F("9.99995"), F("0.0"), F("-0.0")]),
  ("(e12.5,1x,1p,e12.5,1x,e12.5)", [F("-0.0"), F("-1.0e-30"), F("3.4e38")]),
  ("(1p,e10.4,1x,e7.1,1x,e8.2,1x,e9.3,1x,e12.6)", [F("-0.0"), F("-0.0"), F("-0.0"), F("-0.0"), F("-0.0")]),
  ("(1p,e11.4,1x,e10.4,0p,1x,e10.4,1x,e9.4)", [F("-0.0"), F("0.0"), F("-0.0"), F("-0.0")]),
  ("(e12.4,1x,1p,e12.4,1x,e9.2)", [D("1.5e200"), D("1.5e-200"), D("-2.5e-100")]),
  ("(2p,e12.4,1x,-1p,e12.4,1x,1p,f8.3,0p,f8.3)", [F("3.14159"), F("3.14159"), F("3.14159"), F("3.14159")]),
  ("(a,i9,1p,a,e10.4,4(a,e8.2),0p,3(a,f6.2),1x,i3,2(a,f7.4))",
   [S("n"), I(123456789), S(" c="), F("1234.5678"), S(" a="), F("1.5e-3"), S(" b="), F("2.5e-3"), S(" c="), F("3.5e-3"), S(" d="), F("4.5e-3"),
    S(" e="), F("1.23"), S(" f="), F("-4.56"), S(" g="), F("78.9"), I(42), S(" h="), F("0.12345"), S(" i="), F("-0.98765")]),
  # non-finite values
  ("(f6.2,f6.2,e12.2,f3.0,f2.0,f9.1,f8.1,e12.4,e4.1,f6.2,f2.0)",
   [F("inf"), F("-inf"), F("inf"), F("inf"), F("-inf"), F("-inf"), F("-inf"), F("nan"), F("-inf"), F("nan"), F("nan")]),
  # repeats, groups, reversion
  ("(i3,20(2x,f10.4))", [I(7)] + [F(r) for r in reals25]),
  ("(a,i3)", [S("a"), I(1), S("b"), I(2), S("c"), I(3)]),
  ("(2(a,i3),2(a,f7.3),a)", [S("p"), I(1), S("q"), I(2), S("r"), F("1.5"), S("s"), F("2.5"), S("t"), S("u"), F("3.25"), S("v"), F("4.5")]),
  ("(101x,10(1x,f5.2))", [F(f"{0.5 + i * 1.25:.2f}") for i in range(12)]),
  ("(1p,3(a,e12.5))", [S("a"), F("1.0"), S("b"), F("2.0"), S("c"), F("3.0"), S("d"), F("4.0")]),
  ("(3(a,f7.1))", [S("x"), F("1.0"), S("y"), F("2.0"), S("z"), F("3.0")]),
  ("(a,i3,a,12(2x,f7.3))", [S("j"), I(3), S(":"), F("1.0"), F("2.0")]),
  ("(2(a,2(i2,1x)),a)", [S("A"), I(1), I(2), S("B"), I(3), I(4), S("C"), S("D"), I(5), I(6)]),
  ("(80a)", [S("a"), S("b"), S("c")]),
  ("(79(a1))", [S("xyz"), S("q"), S("r")]),
  ("(5(a,i8,2x),a,a)", [S("n1="), I(1), S("n2="), I(22), S("n3="), I(333), S("n4="), I(4444), S("n5="), I(55555), S(" |"), S("end")]),
  # items running out
  ("(a,i3,a,f5.2,a,f5.2,a)", [S("N ="), I(3)]),
  ("(a,i3,a,f5.2,a,f5.2,a)", [S("N ="), I(3), S(" x ="), F("1.5")]),
  ("(a,3x,'q',2x,i3)", [S("ab")]),
  ("(a,5x)", [S("ab")]),
  ("(i3,2x)", [I(7), I(8)]),
  ("(68x,10(1x,f6.2))", [F("1.0"), F("-2.5"), F("33.33")]),
  ("(a)", []),
  ("(67('?'))", []),
  ("(80('?'))", []),
  ("(55('@'))", []),
  ("(102x,'Mass = ',1p,e12.3,6x,'log Mass = ',0p,f8.3,            '  [ref units]')", [F("1.234e10"), F("10.0913")]),
  ("(102x,'Mass = ',1p,e12.3,6x,'log Mass = ',0p,f8.3,            '  [ref units]')", []),
  # layout of the format text
  ("(4x,a,f6.1,a,f6.1,a))", [S("l="), F("4020.0"), S(" to "), F("7000.0"), S(" A")]),
  ("(a,i3,1x,1p,e12.3))", [S("k"), I(12), F("6.02e23")]),
  ("('it''s',a,\"q\"\"d\",i2)", [S("!"), I(5)]),
  ("(a7,i3,1x,1p,e7.1,0p,2x,f5.3,1x,i9,1x,1p,e10.4,0p,2x,           f7.4,2x,f4.1,' | ',f6.1,1x,f5.1,' | ', f7.3,1x,f5.2,1x            ,f5.2,' | ', 10(1x,f5.2))",
   [S("gal"), I(12), F("0.05"), F("0.123"), I(4300), F("12345.6"), F("1.2345"), F("25.3"), F("-12.3"), F("150.2"), F("0.712"), F("0.51"), F("0.23"),
    F("1.0"), F("2.0"), F("3.0"), F("4.0"), F("5.0"), F("6.0"), F("7.0"), F("8.0"), F("9.0"), F("10.0")]),
  ("( A , I3 , 2 ( 1X , F5.2 ) )", [S("X"), I(1), F("1.0"), F("2.0")]),
]

free_cases = [
  [],
  [S("text only")],
  [I(5), I(-7), S("abc"), I(12345678)],
  [F("1.5"), F("-2.25"), F("0.001"), F("1.5e10"), F("0.0"), F("123456789.0"), F("0.1"), F("1e8"), F("99999999.0")],
  [D("1.5"), D("0.1"), D("1e-5"), D("123.456"), D("1e20")],
  [S("abc"), F("1.5"), S("x"), S("y")],
  [F("-0.0"), F("1e-30"), F("3.4e38"), F("0.09999"), F("0.099999999")],
  [F("inf"), F("-inf"), F("nan"), I(1), D("inf")],
  [I(2147483647), I(-2147483647)],
]

def fstr(t): return "'" + t.replace("'", "''") + "'"

special_f = {"inf": "pinf", "-inf": "ninf", "nan": "qnan"}
special_d = {"inf": "dpinf", "-inf": "dninf", "nan": "dqnan"}

def f_item(it):
    k, v = it
    if k == 's': return fstr(v)
    if k == 'i': return str(v) if v >= 0 else f"({v})"
    if k == 'f':
        if v in special_f: return special_f[v]
        return v if v[0] != '-' else f"({v})"
    if k == 'd':
        if v in special_d: return special_d[v]
        w = v.replace('e', 'd') if 'e' in v else v + "d0"
        return w if w[0] != '-' else f"({w})"

def c_item(it):
    k, v = it
    if k == 's': return '"' + v.replace('\\', '\\\\').replace('"', '\\"') + '"sv'
    if k == 'i': return str(v)
    sp = {"inf": "kInf", "-inf": "-kInf", "nan": "kNaN"}
    if k == 'f':
        if v in sp: return f"float({sp[v]})"
        lit = v if ('.' in v or 'e' in v) else v + ".0"
        if '.' not in lit and 'e' in lit: lit = lit.replace('e', '.0e')
        return lit + "f"
    if k == 'd':
        if v in sp: return f"double({sp[v]})"
        return v if '.' in v else v.replace('e', '.0e')

def c_str(s):
    return '"' + s.replace('\\', '\\\\').replace('"', '\\"').replace('\n', '\\n') + '"'

prog = ["! Oracle for the formatted-output test table (tests/textio/format_test.cpp).",
        "! Written by make_format_table.py, which also turns its output into the table; build and run with",
        "!   gfortran -ffree-line-length-none -fno-range-check format_oracle.f90 -o oracle && ./oracle",
        "! Each case's output follows a line '=CASE='; the test table holds it verbatim.",
        "program format_oracle",
        "  implicit none",
        "  real :: pinf, ninf, qnan, zero",
        "  double precision :: dpinf, dninf, dqnan, dzero",
        "  zero = 0.0; dzero = 0.0d0",
        "  pinf = 1.0 / zero; ninf = -1.0 / zero; qnan = zero / zero",
        "  dpinf = 1.0d0 / dzero; dninf = -1.0d0 / dzero; dqnan = dzero / dzero"]
for fmt, items in cases:
    prog.append("  write(*,'(a)') '=CASE='")
    f = '"' + fmt.replace('"', '""') + '"'
    prog.append(f"  write(*,{f}) " + ", ".join(f_item(i) for i in items))
for items in free_cases:
    prog.append("  write(*,'(a)') '=CASE='")
    prog.append("  print *" + "".join(", " + f_item(i) for i in items))
prog.append("end program format_oracle")
src = "\n".join(prog) + "\n"
open(sys.argv[1], "w").write(src)
exe = os.path.join(tempfile.mkdtemp(), "oracle")
subprocess.run(["gfortran", "-ffree-line-length-none", "-fno-range-check", sys.argv[1], "-o", exe], check=True)
out = subprocess.run([exe], capture_output=True, text=True, check=True).stdout
chunks = out.split("=CASE=\n")[1:]
assert len(chunks) == len(cases) + len(free_cases), (len(chunks))
lines = ["// Generated from oracle/format_oracle.f90: the expected texts are that program's output."]
lines.append("const FormatCase kFormatCases[] = {")
for (fmt, items), exp in zip(cases, chunks):
    lines.append(f"    {{{c_str(fmt)},\n     {{{', '.join(c_item(i) for i in items)}}},\n     {c_str(exp)}}},")
lines.append("};")
lines.append("")
lines.append("const FreeCase kFreeCases[] = {")
for items, exp in zip(free_cases, chunks[len(cases):]):
    lines.append(f"    {{{{{', '.join(c_item(i) for i in items)}}},\n     {c_str(exp)}}},")
lines.append("};")
open(sys.argv[2], "w").write("\n".join(lines) + "\n")
