! Oracle for the formatted-output test table (tests/textio/format_test.cpp).
! Written by make_format_table.py, which also turns its output into the table; build and run with
!   gfortran -ffree-line-length-none -fno-range-check format_oracle.f90 -o oracle && ./oracle
! Each case's output follows a line '=CASE='; the test table holds it verbatim.
program format_oracle
  implicit none
  real :: pinf, ninf, qnan, zero
  double precision :: dpinf, dninf, dqnan, dzero
  zero = 0.0; dzero = 0.0d0
  pinf = 1.0 / zero; ninf = -1.0 / zero; qnan = zero / zero
  dpinf = 1.0d0 / dzero; dninf = -1.0d0 / dzero; dqnan = dzero / dzero
  write(*,'(a)') '=CASE='
  write(*,"(a,i3)") 'N =', 1234
  write(*,'(a)') '=CASE='
  write(*,"(a,i3)") 'N =', (-12)
  write(*,'(a)') '=CASE='
  write(*,"(a,i3)") 'N =', (-123)
  write(*,'(a)') '=CASE='
  write(*,"(i1,i12,i5)") 0, (-2147483647), 99999
  write(*,'(a)') '=CASE='
  write(*,"(a,a30)") 'name: ', 'abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuv'
  write(*,'(a)') '=CASE='
  write(*,"(a,a30)") 'name: ', 'short'
  write(*,'(a)') '=CASE='
  write(*,"(a3,37x,a)") 'abcdef', 'end'
  write(*,'(a)') '=CASE='
  write(*,"(a)") '  padded text    '
  write(*,'(a)') '=CASE='
  write(*,"(f5.3)") (-0.123)
  write(*,'(a)') '=CASE='
  write(*,"(f5.3,f4.3,f6.3,f5.3)") 0.123, 0.123, (-0.123), (-1.5)
  write(*,'(a)') '=CASE='
  write(*,"(f4.2,1x,f4.2,1x,f4.1,1x,f3.0,1x,f3.0)") 0.125, 0.375, 0.25, 2.5, 3.5
  write(*,'(a)') '=CASE='
  write(*,"(f6.2,f6.2,f2.0,f1.0,f3.1,f2.1,f3.0,f2.0)") (-0.001), (-0.0), 0.4, 0.0, (-0.04), 0.96, (-0.4), (-0.4)
  write(*,'(a)') '=CASE='
  write(*,"(f20.10,f20.10)") 0.1, 0.1d0
  write(*,'(a)') '=CASE='
  write(*,"(f8.2,1x,f10.5,1x,f9.5,1x,f8.3)") 3540.5, 9.129463e-05, (-1.2345678), 123456.7
  write(*,'(a)') '=CASE='
  write(*,"(f7.1,f4.0,f12.3)") 1.0e30, (-999.5d0), 1234567.8915d0
  write(*,'(a)') '=CASE='
  write(*,"(1p,e9.3)") 12345.678
  write(*,'(a)') '=CASE='
  write(*,"(e12.5)") 0.000123456
  write(*,'(a)') '=CASE='
  write(*,"(e12.5,e12.5)") (-98765.4321d0), 0.0
  write(*,'(a)') '=CASE='
  write(*,"(a,1p,e8.2,a,e8.2,0p,a,i2,a)") 'x=', 1.234e-5, ' y=', 9.876e12, ' n=', 5, '.'
  write(*,'(a)') '=CASE='
  write(*,"(a,1p,e8.2,a,e8.2)") 'x=', (-1.234e-5), ' y=', 0.0
  write(*,'(a)') '=CASE='
  write(*,"(e8.3,1x,e9.3,1x,e7.3,1x,e10.4)") 1234.0, (-1234.0), 1234.0, 0.999995
  write(*,'(a)') '=CASE='
  write(*,"(1p,e10.4,1x,e7.1,1x,e12.5)") 9.99995, 0.0, (-0.0)
  write(*,'(a)') '=CASE='
  write(*,"(e12.5,1x,1p,e12.5,1x,e12.5)") (-0.0), (-1.0e-30), 3.4e38
  write(*,'(a)') '=CASE='
  write(*,"(1p,e10.4,1x,e7.1,1x,e8.2,1x,e9.3,1x,e12.6)") (-0.0), (-0.0), (-0.0), (-0.0), (-0.0)
  write(*,'(a)') '=CASE='
  write(*,"(1p,e11.4,1x,e10.4,0p,1x,e10.4,1x,e9.4)") (-0.0), 0.0, (-0.0), (-0.0)
  write(*,'(a)') '=CASE='
  write(*,"(e12.4,1x,1p,e12.4,1x,e9.2)") 1.5d200, 1.5d-200, (-2.5d-100)
  write(*,'(a)') '=CASE='
  write(*,"(2p,e12.4,1x,-1p,e12.4,1x,1p,f8.3,0p,f8.3)") 3.14159, 3.14159, 3.14159, 3.14159
  write(*,'(a)') '=CASE='
  write(*,"(a,i9,1p,a,e10.4,4(a,e8.2),0p,3(a,f6.2),1x,i3,2(a,f7.4))") 'n', 123456789, ' c=', 1234.5678, ' a=', 1.5e-3, ' b=', 2.5e-3, ' c=', 3.5e-3, ' d=', 4.5e-3, ' e=', 1.23, ' f=', (-4.56), ' g=', 78.9, 42, ' h=', 0.12345, ' i=', (-0.98765)
  write(*,'(a)') '=CASE='
  write(*,"(f6.2,f6.2,e12.2,f3.0,f2.0,f9.1,f8.1,e12.4,e4.1,f6.2,f2.0)") pinf, ninf, pinf, pinf, ninf, ninf, ninf, qnan, ninf, qnan, qnan
  write(*,'(a)') '=CASE='
  write(*,"(i3,20(2x,f10.4))") 7, (-11.20), (-9.83), (-8.46), (-7.09), (-5.72), (-4.35), (-2.98), (-1.61), (-0.24), 1.13, 2.50, 3.87, 5.24, 6.61, 7.98, 9.35, 10.72, 12.09, 13.46, 14.83, 16.20, 17.57, 18.94, 20.31, 21.68
  write(*,'(a)') '=CASE='
  write(*,"(a,i3)") 'a', 1, 'b', 2, 'c', 3
  write(*,'(a)') '=CASE='
  write(*,"(2(a,i3),2(a,f7.3),a)") 'p', 1, 'q', 2, 'r', 1.5, 's', 2.5, 't', 'u', 3.25, 'v', 4.5
  write(*,'(a)') '=CASE='
  write(*,"(101x,10(1x,f5.2))") 0.50, 1.75, 3.00, 4.25, 5.50, 6.75, 8.00, 9.25, 10.50, 11.75, 13.00, 14.25
  write(*,'(a)') '=CASE='
  write(*,"(1p,3(a,e12.5))") 'a', 1.0, 'b', 2.0, 'c', 3.0, 'd', 4.0
  write(*,'(a)') '=CASE='
  write(*,"(3(a,f7.1))") 'x', 1.0, 'y', 2.0, 'z', 3.0
  write(*,'(a)') '=CASE='
  write(*,"(a,i3,a,12(2x,f7.3))") 'j', 3, ':', 1.0, 2.0
  write(*,'(a)') '=CASE='
  write(*,"(2(a,2(i2,1x)),a)") 'A', 1, 2, 'B', 3, 4, 'C', 'D', 5, 6
  write(*,'(a)') '=CASE='
  write(*,"(80a)") 'a', 'b', 'c'
  write(*,'(a)') '=CASE='
  write(*,"(79(a1))") 'xyz', 'q', 'r'
  write(*,'(a)') '=CASE='
  write(*,"(5(a,i8,2x),a,a)") 'n1=', 1, 'n2=', 22, 'n3=', 333, 'n4=', 4444, 'n5=', 55555, ' |', 'end'
  write(*,'(a)') '=CASE='
  write(*,"(a,i3,a,f5.2,a,f5.2,a)") 'N =', 3
  write(*,'(a)') '=CASE='
  write(*,"(a,i3,a,f5.2,a,f5.2,a)") 'N =', 3, ' x =', 1.5
  write(*,'(a)') '=CASE='
  write(*,"(a,3x,'q',2x,i3)") 'ab'
  write(*,'(a)') '=CASE='
  write(*,"(a,5x)") 'ab'
  write(*,'(a)') '=CASE='
  write(*,"(i3,2x)") 7, 8
  write(*,'(a)') '=CASE='
  write(*,"(68x,10(1x,f6.2))") 1.0, (-2.5), 33.33
  write(*,'(a)') '=CASE='
  write(*,"(a)") 
  write(*,'(a)') '=CASE='
  write(*,"(67('?'))") 
  write(*,'(a)') '=CASE='
  write(*,"(80('?'))") 
  write(*,'(a)') '=CASE='
  write(*,"(55('@'))") 
  write(*,'(a)') '=CASE='
  write(*,"(102x,'Mass = ',1p,e12.3,6x,'log Mass = ',0p,f8.3,            '  [ref units]')") 1.234e10, 10.0913
  write(*,'(a)') '=CASE='
  write(*,"(102x,'Mass = ',1p,e12.3,6x,'log Mass = ',0p,f8.3,            '  [ref units]')") 
  write(*,'(a)') '=CASE='
  write(*,"(4x,a,f6.1,a,f6.1,a))") 'l=', 4020.0, ' to ', 7000.0, ' A'
  write(*,'(a)') '=CASE='
  write(*,"(a,i3,1x,1p,e12.3))") 'k', 12, 6.02e23
  write(*,'(a)') '=CASE='
  write(*,"('it''s',a,""q""""d"",i2)") '!', 5
  write(*,'(a)') '=CASE='
  write(*,"(a7,i3,1x,1p,e7.1,0p,2x,f5.3,1x,i9,1x,1p,e10.4,0p,2x,           f7.4,2x,f4.1,' | ',f6.1,1x,f5.1,' | ', f7.3,1x,f5.2,1x            ,f5.2,' | ', 10(1x,f5.2))") 'gal', 12, 0.05, 0.123, 4300, 12345.6, 1.2345, 25.3, (-12.3), 150.2, 0.712, 0.51, 0.23, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0
  write(*,'(a)') '=CASE='
  write(*,"( A , I3 , 2 ( 1X , F5.2 ) )") 'X', 1, 1.0, 2.0
  write(*,'(a)') '=CASE='
  print *
  write(*,'(a)') '=CASE='
  print *, 'text only'
  write(*,'(a)') '=CASE='
  print *, 5, (-7), 'abc', 12345678
  write(*,'(a)') '=CASE='
  print *, 1.5, (-2.25), 0.001, 1.5e10, 0.0, 123456789.0, 0.1, 1e8, 99999999.0
  write(*,'(a)') '=CASE='
  print *, 1.5d0, 0.1d0, 1d-5, 123.456d0, 1d20
  write(*,'(a)') '=CASE='
  print *, 'abc', 1.5, 'x', 'y'
  write(*,'(a)') '=CASE='
  print *, (-0.0), 1e-30, 3.4e38, 0.09999, 0.099999999
  write(*,'(a)') '=CASE='
  print *, pinf, ninf, qnan, 1, dpinf
  write(*,'(a)') '=CASE='
  print *, 2147483647, (-2147483647)
end program format_oracle
