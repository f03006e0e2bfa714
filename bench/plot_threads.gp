# Speedup of the selected inverse over one thread against the kernel's thread
# count, one line per problem, from pelkrand_bench --threads … --thread-data FILE;
# the dashed line is the ideal speedup.
#   gnuplot -e "datafile='threads.dat'" -e "outfile='threads.png'" -e "blocks=3" plot_threads.gp
if (!exists("datafile")) datafile = 'threads.dat'
if (!exists("outfile")) outfile = 'threads.png'
if (!exists("blocks")) blocks = 3
if (!exists("note")) note = ''

set terminal pngcairo size 900,650 font ",11"
set output outfile
set grid
set key top left
set xlabel "kernel threads"
set ylabel "speedup over one thread"
set xrange [1:*]
set yrange [0:*]
set title "Pelkrand selected inversion on several threads, METIS ordering, S = pattern of L".(note eq '' ? '' : "\n".note)
plot x with lines dashtype 2 lc rgb "gray" title "ideal", \
     for [i=0:blocks-1] datafile index i using 1:3 with linespoints lw 2 pt 7 title columnheader(1)
