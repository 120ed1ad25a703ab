#' How bestSubsets() searches
#'
#' The search behind [bestSubsets()]: its tree and bounds, why its answer is exact, the
#' methods, the threads, the memory it needs, the pieces it searches when columns are linearly
#' dependent, the search shared out to workers, and the native entries. None of it changes
#' which models are returned (but `"hbba"` with a tolerance above 1); the statistical rules are
#' in [bestSubsets()], and `vignette("search", package = "veskal")` explains the search with
#' examples.
#'
#' **The tree and the bound.** The search starts from the least squares fit of every candidate
#' column, held as the triangular factor of the weighted `[X y]` (one QR factorisation of the
#' data; from then on no row is read). A child of a node drops one of the columns the node may
#' still drop, by plane rotations of the node's factor, so that every subset is met once. A
#' subset's RSS is at least that of any subset that holds it, so a node's RSS bounds every
#' subset below it: a subtree is left out when no subset in it can enter the table (the
#' `nbest` best of each size it holds, or by a criterion the `nbest` best values, whose bound
#' charges the fewest coefficients a subset in it can have). What is left out could not have
#' entered the table, so the table is exact.
#'
#' **Tighter bounds.** Besides a node's own RSS the search bounds each child before it is made
#' (from the preordering), bounds what dropping many columns at once must add (from the
#' smallest singular value of the scaled root; left off where it is too small to pay),
#' settles the smallest size of a child from its parent's factor without making a node for
#' it, and closes its second smallest size by the exact RSS of its subsets. Before a search
#' over single columns without marginality, a forward and a backward stepwise pass give cut
#' values of every size. Sizes outside `nmin`..`nmax` count as closed, and children that break
#' marginality are never made. When the largest size kept is small against the number of
#' columns, the subsets are built by adding columns instead (one visit per subset, from the
#' cross-products of the root's factor), with the same table.
#'
#' **Methods.** `"bba"` walks the tree in the order of the design, `"pbba"` orders the columns
#' of every node by their bounds, `"xbba1"` and `"xbba2"` order the root fully and bring the
#' most promising column of every node to the front (by an exchange or a shift), `"dca"` visits
#' every subset, and `"hbba"` orders as `"pbba"` and cuts a subtree when its bound times the
#' tolerance of its size reaches the cut, so that it returns subsets within `tolerance` times
#' the best. `radius` is the number of columns left to drop at or below which a node is not
#' reordered.
#'
#' **Threads.** A search starts on one thread and the others join it after 256 nodes or a
#' millisecond, so that a search too small to pay for them ends before they start. The threads
#' cut with the `nbest`-th value of everything any of them has found (per size, or by the
#' criterion), as one thread would; a thread that runs dry is handed a node near the top of a
#' busy thread's stack. Ties are broken in a fixed order, so the table does not depend on the
#' number of threads.
#'
#' **Memory.** The search keeps about `(p - m) * nbest * (4 * p + 12)` bytes of tables for the
#' best subsets of every size, with `p` columns of which `m` are forced, and a search state of
#' about `(p - m + 1) * (p + 1)^2 * 8` bytes; every further thread keeps a table and a state
#' of its own. The result takes about `528 + 16 * p` bytes per model while it is built (its
#' copies included). A search that would need more than 2 GB is refused, with the `nbest` or the
#' number of threads that would fit. The data are reduced once, with one QR factorisation of a
#' copy of the weighted `[X y]`.
#'
#' **Pieces under linearly dependent columns.** The search is split into pieces of full rank:
#' a dependency among `m` columns gives at most `m` searches, each with one more column forced
#' in than the one before, and several dependencies multiply their counts; each piece is a
#' smaller search than the whole (measured at 28 columns: one dependency of 4 columns, 4
#' pieces and 4 times the nodes; a second of 3, 12 pieces and 12 times the nodes). Beyond 256
#' pieces the call is refused. With terms or groups the pieces leave out one unit of each
#' dependency. `search$searches` counts the pieces.
#'
#' **Pieces of terms that span others.** When [lm()] codes a model of terms otherwise than
#' the whole formula (an interaction without its margins under `hierarchy = FALSE`, factors in
#' a formula without intercept), the design holds every term and every margin coded by
#' contrasts, and a term brings the margins it spans into every model. The search is then
#' split into pieces in which each such margin is absent, or present through its own term,
#' or through the first term that spans it; the RSS grows along each piece's tree, so every
#' piece is searched exactly. A margin spanned by `c` terms gives up to `c + 2` pieces, and
#' several multiply their counts (measured: `y ~ (a + b + c + e + u)^2` with four factors, 1,230
#' pieces, 0.5 s; with a sixth variable, 7,380 pieces, 4.4 s); beyond 16,384 the call is
#' refused.
#'
#' **Subtrees on workers.** With `distribute = TRUE` the top of the tree is cut into subtrees
#' (about six per worker; a wide tree into the children that leave out one of the first half of
#' its free columns, and one subtree of the subsets that keep that half), which wait in a queue,
#' the largest first. A task takes a share of the queue and searches it on one thread for a
#' bounded time, from the cut values of every table come back so far and of models found before
#' any subtree runs (by forward selection, backward elimination and an exact search among the
#' strongest half of the columns); it returns its tables and, where its time ran out, the nodes
#' still on its stack, each the subtree of its kept columns and its columns, which go back to
#' the queue. A large subtree is so cut into pieces while it runs, and no worker waits long for
#' the last one; a stop waits for at most one task's time. Every re-rooted subtree searches its
#' own root again, so the subtrees visit more nodes than the search in one process (about 1.6
#' to 2.3 times on AR(0.9) designs of 60 to 65 columns). `search$subtrees` counts the searches.
#' The table is refitted at the end: every model's RSS from the triangle by one routine
#' (`R_veskal_model_rss`, its columns in increasing order), ranked with ties broken by the units
#' included, and the search keeps a guard row beyond `nbest` per size (more when the last rows
#' tie), so that the table is the same to the bit on every path. It cuts at 1e-9 relative above
#' the `nbest`-th model, not at the guard row (`nbest` reaches the entry with the attribute
#' `guard`, the rows of it that are guard rows).
#'
#' **Native entries.** The package calls registered routines. `R_veskal_factor`, a `.Call`
#' entry, takes the whole request of a search of the triangular factor (units of several
#' columns, their needs, the forced units, a range of sizes, the criterion, the threads R
#' chose) and returns the ranked table (subsets, RSS, df, criterion values, the model of the
#' forced units where the range holds it, node counts and a status); it draws the progress
#' bar and stops on an interrupt or a time limit. `R_veskal_triangle` reduces the data to
#' that factor (a blocked Householder QR), `R_veskal_search_bytes` gives the memory a search
#' takes, and `R_veskal_glm` runs the logistic and Poisson searches. Their refusals name
#' the argument, quoted as in R's messages. R calls them all from one file,
#' `R/native.R` (but the GLM search, in `R/glmSearch.R`). `R_veskal_subtree` runs the search
#' of `R_veskal_factor` on one thread for a budget of seconds and returns the nodes it left
#' open besides its table.
#' `R_veskal`, a `.C` entry, searches raw data: it reduces them to the factor first, 4,096 rows
#' at a time, so that it needs about the size of the data beyond the process. It reports in its
#' `status` argument 0 (the search ran), 1 (an argument is refused, the method name is not
#' recognised, or the data's scale puts the table beyond the doubles; nothing is written) or 2
#' (storage could not be allocated, or another internal error was caught; nothing is written).
#' `.C` refuses arguments of other types than the registered ones with an R error. Both entries
#' search the factor with each column, and the response, of extreme scale multiplied by a power
#' of two, so that their tables do not depend on the data's units.
#'
#' @seealso [bestSubsets()], `vignette("search", package = "veskal")`.
#' @name bestSubsetsSearch
#' @aliases bestSubsetsSearch
NULL
