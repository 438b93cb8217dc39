# Makes tn93_ape.tsv, the reference TN93 distances of the AMOVA tests (run
# once; ape is not needed by the tests):
#   Rscript make_tn93_reference.R        (in tests/data/structure)
library(ape)
x <- read.dna("tn93_subset.fasta", format = "fasta")
d <- dist.dna(x, model = "TN93", pairwise.deletion = TRUE, as.matrix = TRUE)
bf <- base.freq(x)
out <- file("tn93_ape.tsv", "w")
writeLines(c(
  "# dist.dna(read.dna(\"tn93_subset.fasta\", format = \"fasta\"), model = \"TN93\", pairwise.deletion = TRUE)",
  sprintf("# ape %s, %s; made by make_tn93_reference.R", packageVersion("ape"), R.version.string),
  sprintf("# base frequencies A C G T: %s", paste(sprintf("%.17g", bf), collapse = " ")),
  "name_1\tname_2\tdistance"), out)
n <- nrow(d)
for (i in 1:(n - 1)) for (j in (i + 1):n)
  writeLines(sprintf("%s\t%s\t%.17g", rownames(d)[i], rownames(d)[j], d[i, j]), out)
close(out)
