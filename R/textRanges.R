# Cutting a text file into byte ranges of whole records, each range a task, so that several
# workers read one large file at once. A record ends at a line feed outside double quotes,
# counted from the start of the file (see lineReader()); whether a byte lies inside quotes
# depends on every quote before it, so the quotes of the whole file are counted first, in
# segments scanned in parallel, and each cut is moved to the first record end at or after
# it. The records of the ranges are therefore exactly those one reader of the whole file
# takes, and each range knows the line it starts on, for the messages that name a line.

# The tasks of text files read chunkRows rows at a time, each cut into ranges of about
# chunkRows records (a compressed file, which cannot be read from the middle, stays one
# task); other tasks are kept as they are. Runs its scans as tasks of the current plan.
textRangeTasks <- function(tasks, progress = FALSE) {
  cut <- which(vapply(tasks, function(task) {
    identical(task$kind, "text") && !is.null(task$chunkRows)
  }, NA))
  if (length(cut) == 0L) return(tasks)
  layouts <- runChunkTasks(tasks[cut], layoutTask, NULL)
  plans <- lapply(seq_along(cut), function(i) {
    segmentPlan(tasks[[cut[i]]], layouts[[i]])
  })
  scans <- scanTasks(plans)
  found <- if (length(scans) > 0L) {
    runChunkTasks(scans, scanTask, NULL, progress, "finding the records of text files")
  }
  ranges <- lapply(seq_along(cut), function(i) {
    mine <- vapply(scans, function(scan) scan$plan == i, NA)
    fileRangeTasks(tasks[[cut[i]]], layouts[[i]], plans[[i]],
               do.call(rbind, lapply(found[mine], as.data.frame)))
  })
  out <- lapply(tasks, list)
  out[cut] <- ranges
  unlist(out, recursive = FALSE)
}

layoutTask <- function(task, job, userFunction) {
  tryCatch({
    layout <- textLayout(task$file)
    c(layout, list(bytes = file.size(task$file), compressed = isCompressedFile(task$file)))
  }, error = function(e) failureOfTask(task$label, e))
}

# Whether a file starts as those compressed by gzip, bzip2 or xz do.
isCompressedFile <- function(path) {
  con <- file(path, open = "rb")
  on.exit(close(con))
  magic <- readBin(con, "raw", 6L)
  starts <- function(bytes) length(magic) >= length(bytes) &&
    identical(magic[seq_along(bytes)], bytes)
  starts(as.raw(c(0x1f, 0x8b))) || starts(charToRaw("BZh")) ||
    starts(as.raw(c(0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00)))
}

# The cuts of a plain file with rows: the offsets where its segments start, the first at its
# first row; NULL for a file read as one range.
segmentPlan <- function(task, layout) {
  if (is.null(layout$skip) || layout$compressed) return(NULL)
  rows <- max(1, task$chunkRows)
  width <- max(minRangeBytes, ceiling(rows * layout$recordBytes))
  starts <- seq(layout$start, layout$bytes, by = width)
  starts <- starts[starts < layout$bytes]
  if (length(starts) <= 1L) return(NULL)
  list(file = task$file, starts = starts, end = layout$bytes)
}
minRangeBytes <- 256

# The scans of the segments, several segments of a file to a scan so that each reads about
# scanBytes; `plan` names the file's plan.
scanTasks <- function(plans) {
  scans <- list()
  for (i in seq_along(plans)) {
    plan <- plans[[i]]
    if (is.null(plan)) next
    ends <- c(plan$starts[-1L], plan$end)
    group <- floor((plan$starts - plan$starts[1L]) / scanBytes)
    for (g in unique(group)) {
      mine <- group == g
      scans[[length(scans) + 1L]] <- list(
        kind = "scan", plan = i, file = plan$file, starts = plan$starts[mine],
        ends = ends[mine], label = paste0("file \"", plan$file, "\""))
    }
  }
  scans
}
scanBytes <- 2^26

scanTask <- function(task, job, userFunction) {
  tryCatch(scanSegments(task$file, task$starts, task$ends),
           error = function(e) failureOfTask(task$label, e))
}

# Per segment [starts[i], ends[i]) of a file: its count of quotes and of line feeds, and for
# either parity of the quotes before the segment (even, odd) the offset just past the first
# line feed of the segment outside quotes and the count of line feeds up to it (NA when there
# is none).
scanSegments <- function(path, starts, ends, blockBytes = lineBlockBytes) {
  con <- file(path, open = "rb")
  on.exit(close(con))
  seek(con, starts[1L])
  newline <- as.raw(10L)
  quote <- as.raw(34L)
  out <- data.frame(quotes = numeric(length(starts)), feeds = 0, endEven = NA_real_,
                    feedsEven = NA_real_, endOdd = NA_real_, feedsOdd = NA_real_)
  for (i in seq_along(starts)) {
    at <- starts[i]
    quotes <- 0
    feeds <- 0
    end <- c(NA_real_, NA_real_)
    upTo <- c(NA_real_, NA_real_)
    while (at < ends[i]) {
      block <- readBin(con, "raw", min(blockBytes, ends[i] - at))
      if (length(block) == 0L) break
      lineEnds <- grepRaw(newline, block, fixed = TRUE, all = TRUE)
      marks <- grepRaw(quote, block, fixed = TRUE, all = TRUE)
      if (anyNA(end) && length(lineEnds) > 0L) {
        before <- quotes + findInterval(lineEnds, marks)
        for (parity in 0:1) {
          if (!is.na(end[parity + 1L])) next
          k <- which((parity + before) %% 2 == 0)[1L]
          if (is.na(k)) next
          end[parity + 1L] <- at + lineEnds[k]
          upTo[parity + 1L] <- feeds + k
        }
      }
      quotes <- quotes + length(marks)
      feeds <- feeds + length(lineEnds)
      at <- at + length(block)
    }
    out[i, ] <- c(quotes, feeds, end[1L], upTo[1L], end[2L], upTo[2L])
  }
  out
}

# The range tasks of a file from the scans of its segments: range k runs from the first
# record end at or after the start of segment k (the first range from the first row) to
# that of segment k + 1, or to the end of the file. Ranges without bytes are left out.
fileRangeTasks <- function(task, layout, plan, scanned) {
  whole <- c(task, list(layout = layout, from = 0, to = Inf, line = 1,
                        skip = if (is.null(layout$skip)) 0L else layout$skip))
  if (is.null(plan)) return(list(whole))
  count <- length(plan$starts)
  parity <- c(0, cumsum(scanned$quotes)[-count]) %% 2
  feedsBefore <- c(0, cumsum(scanned$feeds)[-count])
  end <- ifelse(parity == 0, scanned$endEven, scanned$endOdd)
  upTo <- ifelse(parity == 0, scanned$feedsEven, scanned$feedsOdd)
  # Cut k (k > 1) at the first record end of segment k, else at that of a later segment.
  cutAt <- c(plan$starts[1L], rep(NA_real_, count - 1L), plan$end)
  cutLine <- c(layout$line, rep(NA_real_, count - 1L), NA_real_)
  for (k in rev(seq_len(count))[-count]) {
    if (is.na(end[k])) {
      cutAt[k] <- cutAt[k + 1L]
      cutLine[k] <- cutLine[k + 1L]
    } else {
      cutAt[k] <- end[k]
      cutLine[k] <- layout$line + feedsBefore[k] + upTo[k]
    }
  }
  kept <- which(diff(cutAt) > 0)
  lapply(kept, function(k) {
    c(task, list(layout = layout, from = cutAt[k], to = cutAt[k + 1L], line = cutLine[k],
                 skip = 0L))
  })
}
