# Checks a built site: that every local link of its pages resolves to a file of the site
# (links to other hosts are not followed: the site is built and checked offline), and that
# no example or article printed an error.
# Usage: Rscript scripts/site-links.R SITE_DIRECTORY; exits with status 1 on a broken link or
# an error.

site <- normalizePath(commandArgs(trailingOnly = TRUE)[1L], mustWork = TRUE)
pages <- list.files(site, pattern = "[.]html$", recursive = TRUE, full.names = TRUE)

# The href and src values of a page.
linksOf <- function(page) {
  html <- paste(readLines(page, warn = FALSE), collapse = "\n")
  found <- regmatches(html, gregexpr("(href|src)=\"[^\"]*\"", html))[[1L]]
  sub("^(href|src)=\"([^\"]*)\"$", "\\2", found)
}

# Whether a local link of a page names a file of the site (or a directory with index.html).
resolves <- function(page, link) {
  target <- sub("[#?].*$", "", link)
  if (!nzchar(target)) return(TRUE)
  path <- if (startsWith(target, "/")) file.path(site, target) else file.path(dirname(page), target)
  file.exists(path) && (!dir.exists(path) || file.exists(file.path(path, "index.html")))
}

broken <- character()
failed <- character()
checked <- 0L
for (page in pages) {
  if (any(grepl("class=.r-err", readLines(page, warn = FALSE)))) {
    failed <- c(failed, substring(page, nchar(site) + 2L))
  }
  links <- linksOf(page)
  local <- links[!grepl("^([a-zA-Z][a-zA-Z0-9+.-]*:|//)", links)]
  checked <- checked + length(local)
  bad <- local[!vapply(local, function(link) resolves(page, link), logical(1))]
  if (length(bad)) broken <- c(broken, paste0(substring(page, nchar(site) + 2L), ": ", bad))
}
cat(length(pages), "pages,", checked, "local links checked\n")
if (length(failed)) cat("pages with an error in their code:", failed, sep = "\n  ")
if (length(broken)) cat("broken links:\n", paste0("  ", unique(broken), "\n"), sep = "")
if (length(failed) || length(broken)) quit(status = 1L)
