# The GMRF example's picture: the posterior marginal variance of every grid point as
# a heat map with its colour scale, and the observed sites marked.
#   gnuplot -e "fieldfile='field.txt'" -e "sitesfile='sites.txt'" \
#           -e "outfile='gmrf_variances.png'" -e "side=300" gmrf_variances.gp
# fieldfile: side rows of side values, row i = grid row i; sitesfile: column, row.
set terminal pngcairo size 1000,880 font ",13"
set output outfile
nsites = system(sprintf("wc -l < '%s'", sitesfile)) + 0
set title sprintf("Posterior marginal variances of a GMRF on a %d × %d grid,\n%d observed sites (circles)", \
                  side, side, nsites)
set xlabel "grid column"
set ylabel "grid row"
set cblabel "posterior variance"
# Logarithmic: the variance spans three decades, from the sites to the corners.
set logscale cb
set size ratio -1
set xrange [0.5:side + 0.5]
set yrange [0.5:side + 0.5]
set tics out
# Viridis: dark blue (small variance, near the sites) to yellow (large).
set palette defined (0 "#440154", 1 "#482878", 2 "#3e4989", 3 "#31688e", 4 "#26828e", \
                     5 "#1f9e89", 6 "#35b779", 7 "#6ece58", 8 "#b5de2b", 9 "#fde725")
plot fieldfile matrix using ($1 + 1):($2 + 1):3 with image notitle, \
     sitesfile using 1:2 with points pt 6 ps 0.7 lw 1.2 lc rgb "white" notitle
