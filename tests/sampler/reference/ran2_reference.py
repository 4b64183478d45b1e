# Reference values for tests/sampler/random_test.cpp, computed apart from the
# C++ code. Run with python3; no packages needed.
#
# Independent reference: integer state in Python's unbounded ints (checked to stay in 32 bits),
# float results rounded exactly to IEEE single (round half to even) via Fractions.
from fractions import Fraction as F
import math

def f32(x):
    x = F(x)
    if x == 0: return F(0)
    sgn = -1 if x < 0 else 1
    a = abs(x)
    e = math.floor(math.log2(a))
    while F(2)**e > a: e -= 1
    while F(2)**(e+1) <= a: e += 1
    assert e >= -126
    scale = F(2)**(e-23)
    m = a / scale
    fl = math.floor(m); rem = m - fl
    if rem > F(1,2) or (rem == F(1,2) and fl % 2 == 1): fl += 1
    return sgn * fl * scale

IM1, IM2 = 2147483563, 2147483399
IMM1 = IM1 - 1
IA1, IA2, IQ1, IQ2, IR1, IR2 = 40014, 40692, 53668, 52774, 12211, 3791
NTAB = 32
NDIV = 1 + IMM1 // NTAB
AM = f32(F(1, 2**31)) * (1 + F(1, 2**23))   # one float above 2^-31
RNMX = f32(1 - F(12, 10**8))

def c32(v):
    assert -2**31 <= v < 2**31
    return v

class Gen:
    def __init__(s):
        s.iv = [0]*NTAB; s.iy = 0; s.idum2 = 123456789
    def ran2(s, idum):
        def adv(x, a, q, r, m):
            k = x // q if x >= 0 else -((-x) // q)  # truncating division
            x = c32(c32(a * c32(x - k*q)) - c32(k*r))
            if x < 0: x += m
            return x
        if idum <= 0:
            idum = max(-idum, 1); s.idum2 = idum
            for j in range(NTAB+7, -1, -1):
                idum = adv(idum, IA1, IQ1, IR1, IM1)
                if j < NTAB: s.iv[j] = idum
            s.iy = s.iv[0]
        idum = adv(idum, IA1, IQ1, IR1, IM1)
        s.idum2 = adv(s.idum2, IA2, IQ2, IR2, IM2)
        j = s.iy // NDIV
        s.iy = s.iv[j] - s.idum2
        s.iv[j] = idum
        if s.iy < 1: s.iy += IMM1
        u = f32(f32(s.iy) * AM)
        return idum, min(u, RNMX)

def hexf(x):
    return float(x).hex()

g = Gen(); idum = -1
print("ran2 from -1:")
for n in range(8):
    idum, u = g.ran2(idum)
    print(f"  {{{idum}, {hexf(u)}f}},  // {float(u):.9g}")

def popvector(g, idum, N, xmax):
    perm = [-99]*N
    for i in range(N):
        while True:
            idum, u = g.ran2(idum)
            k = math.floor(f32(f32(u * N) + 1))
            if k not in perm: break
        perm[i] = k
    x = [None]*N; s = F(0)
    for i in range(N-1):
        j = perm[i]
        while True:
            idum, u = g.ran2(idum)
            v = f32(u * f32(1 - s))
            if v <= xmax: break
        x[j-1] = v; s = f32(s + v)
    x[perm[N-1]-1] = f32(1 - s)
    return idum, perm, x

g = Gen()
idum, perm, x = popvector(g, -7, 6, f32(F(3,10)))
print("popvector seed -7 N=6 xmax=0.3: idum", idum, "perm", perm)
for v in x: print(f"  {hexf(v)}f,  // {float(v):.9g}")
