library(testthat)
library(veskal)

test_check("veskal")
