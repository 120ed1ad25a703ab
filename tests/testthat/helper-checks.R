# Every result the tests build is checked by its validator (validateBestSubsets()), which the
# package runs only where this option is set.
options(veskal.checkResults = TRUE)
