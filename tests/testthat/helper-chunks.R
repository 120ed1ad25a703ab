# What the tests of rowChunks() compare.

# The same search must give the same table: RSS to 1e-9 and the same models.
expectSameSearch <- function(chunked, inMemory) {
  expect_s3_class(chunked, "bestSubsetsChunks")
  expect_equal(chunked$models$rss, inMemory$models$rss, tolerance = 1e-9)
  expect_equal(chunked$models[c("size", "rank")], inMemory$models[c("size", "rank")])
  if (!is.null(inMemory$models$criterion)) {
    expect_equal(chunked$models$criterion, inMemory$models$criterion, tolerance = 1e-9)
  }
  expect_identical(chunked$inclusion, inMemory$inclusion)
  expect_identical(chunked$columns, inMemory$columns)
  expect_identical(chunked$nobs, inMemory$nobs)
  expect_equal(chunked$sumLogWeights, inMemory$sumLogWeights, tolerance = 1e-12)
  expect_identical(chunked$xlevels, inMemory$xlevels)
}
