# Adds to a site built by pkgdown the pages that the README and CONTRIBUTING.md link to as
# files of the repository: bench/README.html rendered from bench/README.md, and NEWS.html and
# README.html leading to the pages pkgdown made of those files (news/ and the home page).
# Usage: Rscript scripts/site-pages.R REPOSITORY_ROOT SITE_DIRECTORY

args <- commandArgs(trailingOnly = TRUE)
root <- args[[1L]]
site <- args[[2L]]

dir.create(file.path(site, "bench"), showWarnings = FALSE)
benchPage <- file.path(site, "bench", "README.html")
markdown::markdownToHTML(file.path(root, "bench", "README.md"), benchPage,
                         title = "veskal benchmarks", options = c("-highlight_code", "-mathjax"))
# Its links to the repository's .md files lead to the pages made of them, as pkgdown's do.
html <- readLines(benchPage, warn = FALSE)
writeLines(gsub("href=\"([^\":]*)[.]md\"", "href=\"\\1.html\"", html), benchPage)

# A page that sends the browser on to `target` (relative to the site's root).
writeRedirect <- function(from, target) {
  writeLines(c("<!DOCTYPE html>", "<html><head><meta charset=\"utf-8\">",
               sprintf("<meta http-equiv=\"refresh\" content=\"0; url=%s\">", target),
               sprintf("<link rel=\"canonical\" href=\"%s\">", target), "</head>",
               sprintf("<body><a href=\"%s\">%s</a></body></html>", target, target)),
             file.path(site, from))
}
writeRedirect("NEWS.html", "news/index.html")
writeRedirect("README.html", "index.html")
