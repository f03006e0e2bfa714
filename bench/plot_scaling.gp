# Scaling plot of pelkrand_bench --scaling: time of computeSelectedInverse against
# nnz(L) and against the sweep's multiply-add count, log axes, with the slopes of
# least-squares lines through the points of each family (2D and 3D grids), and on
# the same axes CHOLMOD's supernodal factorisation of the same matrices in the same
# run, so that the ratio can be read off.
#   gnuplot -e "datafile='scaling.dat'" -e "outfile='scaling.png'" plot_scaling.gp
if (!exists("datafile")) datafile = 'scaling.dat'
if (!exists("outfile")) outfile = 'scaling.png'

set fit quiet
set fit logfile '/dev/null'
line(x, a, b) = a + b * x

# Fits in log10 space; block 0 holds the 2D grids, block 1 the 3D grids.
a1 = -8.0; b1 = 1.0; fit line(x, a1, b1) datafile index 0 using (log10($2)):(log10($4)) via a1, b1
a2 = -8.0; b2 = 1.0; fit line(x, a2, b2) datafile index 1 using (log10($2)):(log10($4)) via a2, b2
a3 = -8.0; b3 = 1.0; fit line(x, a3, b3) datafile index 0 using (log10($3)):(log10($4)) via a3, b3
a4 = -8.0; b4 = 1.0; fit line(x, a4, b4) datafile index 1 using (log10($3)):(log10($4)) via a4, b4

set terminal pngcairo size 1400,600 font ",11"
set output outfile
set logscale xy
set format x "10^{%L}"
set format y "10^{%L}"
set grid
set key top left
set ylabel "time [s]"
set multiplot layout 1,2 title "Pelkrand selected inversion (filled) and CHOLMOD supernodal factorisation (open), METIS ordering, S = pattern of L"

set xlabel "nnz(L)"
plot datafile index 0 using 2:4 with points pt 7 ps 1.3 lc rgb "#1f77b4" title "2D 5-point grids", \
     10**line(log10(x), a1, b1) with lines lc rgb "#1f77b4" title sprintf("2D fit: slope %.2f", b1), \
     datafile index 1 using 2:4 with points pt 5 ps 1.3 lc rgb "#d62728" title "3D 7-point grids", \
     10**line(log10(x), a2, b2) with lines lc rgb "#d62728" title sprintf("3D fit: slope %.2f", b2), \
     datafile index 0 using 2:5 with points pt 6 ps 1.3 lc rgb "#1f77b4" title "2D, CHOLMOD", \
     datafile index 1 using 2:5 with points pt 4 ps 1.3 lc rgb "#d62728" title "3D, CHOLMOD"

set xlabel "multiply-adds of the sweep, sum_j c_j(c_j+1)"
plot datafile index 0 using 3:4 with points pt 7 ps 1.3 lc rgb "#1f77b4" title "2D 5-point grids", \
     10**line(log10(x), a3, b3) with lines lc rgb "#1f77b4" title sprintf("2D fit: slope %.2f", b3), \
     datafile index 1 using 3:4 with points pt 5 ps 1.3 lc rgb "#d62728" title "3D 7-point grids", \
     10**line(log10(x), a4, b4) with lines lc rgb "#d62728" title sprintf("3D fit: slope %.2f", b4), \
     datafile index 0 using 3:5 with points pt 6 ps 1.3 lc rgb "#1f77b4" title "2D, CHOLMOD", \
     datafile index 1 using 3:5 with points pt 4 ps 1.3 lc rgb "#d62728" title "3D, CHOLMOD"

unset multiplot
