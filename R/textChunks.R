# Reading a delimited text file in pieces that hold exactly the rows of a whole-file fread().

# A text file whole, or chunkRows rows at a time. The pieces hold exactly the rows that
# fread() reads from the whole file: textLayout() finds, as fread() does on the whole file,
# where the rows start and how fields are separated; a plain file is cut into byte ranges of
# whole records (see textRangeTasks()), a compressed one is one range, and each range is read
# from start to end, chunkRows records at a time (see lineReader()), each piece parsed by
# fread() without a header. A piece of which fread() does not read every record (a blank or
# ragged line, a quote left open), or on which it warns, stops the read with an error naming
# the file and the line: the whole-file fread() would stop there too, dropping the rows
# after it with only a warning. Blank lines at the end of the file hold no rows.
readTextPieces <- function(task, visit) {
  if (is.null(task$chunkRows)) {
    return(visit(data.table::fread(task$file, data.table = FALSE), task$label))
  }
  layout <- task$layout
  if (is.null(layout$skip)) return(visit(layout$head, task$label))
  lines <- lineReader(task$file, from = task$from, to = task$to)
  on.exit(lines$close())
  line <- task$line
  if (task$skip > 0L) line <- line + attr(lines$take(task$skip), "lines")
  repeat {
    text <- lines$take(task$chunkRows)
    if (!nzchar(text)) break
    piece <- readTextPiece(text, layout, line, lines$restIsBlank)
    label <- paste0(task$label, " lines ", lineSpan(line, attr(text, "lines")))
    line <- line + attr(text, "lines")
    rm(text)
    if (is.null(piece)) break
    cells <- nrow(piece) * length(piece)
    visit(piece, label)
    rm(piece)
    releaseRows(cells)
  }
}

lineSpan <- function(first, count) {
  paste0(formatCount(first), "-", formatCount(first + max(count, 1) - 1))
}

# How fread() reads a text file as a whole: its column names, the separator of its fields and
# the number of records (see lineReader()) before its first row, found by matching the first
# rows that fread() reads from the file with those it reads from the records at each place
# in turn; with the byte offset and the line of that first row, and the mean bytes of a
# record there. `skip` is NULL for a file without rows, whose `head` then holds its columns.
textLayout <- function(file) {
  # The pieces report what fread() warns of here.
  report <- utils::capture.output(head <- suppressWarnings(
    data.table::fread(file, nrows = headRows, data.table = FALSE, verbose = TRUE)))
  layout <- list(columns = names(head), sep = freadSeparator(report))
  if (nrow(head) == 0L) return(c(layout, list(head = head)))
  lines <- lineReader(file)
  on.exit(lines$close())
  records <- character(0)
  bytes <- numeric(0)
  feeds <- numeric(0)
  compared <- min(3L, nrow(head))
  expected <- head[seq_len(compared), , drop = FALSE]
  classes <- vapply(head, function(column) class(column)[1L], "", USE.NAMES = FALSE)
  for (skip in 0:maxLinesBeforeRows) {
    while (length(records) < skip + compared) {
      record <- lines$take(1L)
      if (!nzchar(record)) break
      records <- c(records, record)
      bytes <- c(bytes, nchar(record, "bytes"))
      feeds <- c(feeds, attr(record, "lines"))
    }
    if (length(records) < skip + compared) break
    text <- paste(records[skip + seq_len(compared)], collapse = "")
    parsed <- tryCatch(suppressWarnings(freadPiece(text, layout, classes)),
                       error = function(e) NULL)
    if (!is.null(parsed) && isTRUE(all.equal(parsed, expected, check.attributes = FALSE))) {
      before <- seq_len(skip)
      return(c(layout, list(skip = skip, start = sum(bytes[before]),
                            line = 1 + sum(feeds[before]),
                            recordBytes = mean(bytes[skip + seq_len(compared)]))))
    }
  }
  fail("cannot find where fread() starts reading rows within the first ",
       maxLinesBeforeRows, " lines of \"", file, "\"; read it whole (chunkRows = NULL).")
}
maxLinesBeforeRows <- 200L

# The separator fread() found, from its report (verbose = TRUE): "sep=','" or "sep=0x9";
# "auto" when the report does not say (fread() then finds it again in each piece), "\n" for a
# file of one column.
freadSeparator <- function(report) {
  found <- regmatches(report, regexec("^ *sep=('(.?)'|0x([0-9a-fA-F]+))", report))
  found <- found[lengths(found) > 0L]
  if (length(found) == 0L) return("auto")
  match <- found[[1L]]
  if (nzchar(match[4L])) return(rawToChar(as.raw(strtoi(match[4L], 16L))))
  if (nzchar(match[3L])) match[3L] else "\n"
}

# Records of a text file parsed as rows, without a header, with the columns of the file.
freadPiece <- function(text, layout, colClasses = NULL) {
  if (!endsWith(text, "\n")) text <- paste0(text, "\n")
  data.table::fread(text = text, header = FALSE, sep = layout$sep, col.names = layout$columns,
                    colClasses = colClasses, blank.lines.skip = FALSE, fill = FALSE,
                    data.table = FALSE)
}

# The rows of a piece of `records` records of a text file, its first record on line `line`:
# NULL for a piece of blank lines at the end of the file (restIsBlank() says whether the rest
# of the file is blank), an error naming the line where fread() does not read a record as a
# row (or warns).
readTextPiece <- function(text, layout, line, restIsBlank) {
  records <- attr(text, "records")
  stopAt <- function(message) {
    at <- firstUnreadLine(text, layout, line)
    fail("line ", format(at, scientific = FALSE), ": fread() does not read ",
         "it as a row (", message, "); a whole-file fread() stops there and drops the rows ",
         "after it.")
  }
  if (!grepl("[^[:space:]]", text)) {
    if (restIsBlank()) return(NULL)
    stopAt("a blank line")
  }
  # Warnings are kept and raised once fread() has returned: leaving fread() from within its
  # warning would skip its own cleaning up.
  warned <- NULL
  piece <- withCallingHandlers(
    tryCatch(freadPiece(text, layout), error = function(e) stopAt(conditionMessage(e))),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  if (!is.null(warned) && nrow(piece) + blankRecordsAtEnd(text) != records) stopAt(warned[1L])
  if (nrow(piece) == records) return(piece)
  if (nrow(piece) + blankRecordsAtEnd(text) == records && restIsBlank()) {
    return(if (nrow(piece) > 0L) piece)
  }
  stopAt("a blank line, a line of another number of fields, or a quote left open")
}

# The count of blank records that end a piece of text.
blankRecordsAtEnd <- function(text) {
  blank <- regmatches(text, regexpr("[[:space:]]*$", text, useBytes = TRUE))
  feeds <- lengths(regmatches(blank, gregexpr("\n", blank, fixed = TRUE)))
  hasRows <- nchar(blank, "bytes") < nchar(text, "bytes")
  unended <- grepl("[^\n]$", blank)
  max(0, feeds - hasRows + (unended && (feeds > 0 || !hasRows)))
}

# The line (of the file) where the first record of a piece starts that is blank or has
# another number of fields than the file has columns, as count.fields() counts them; the
# piece's first line when none is.
firstUnreadLine <- function(text, layout, line) {
  sep <- if (layout$sep %in% c("auto", "\n")) "" else layout$sep
  fields <- tryCatch(
    utils::count.fields(textConnection(text), sep = sep, quote = "\"",
                        blank.lines.skip = FALSE, comment.char = ""),
    error = function(e) NULL, warning = function(w) NULL)
  if (is.null(fields)) return(line)
  # count.fields() counts a record of several lines on its last line, NA on the others.
  ends <- which(!is.na(fields))
  wrong <- ends[fields[ends] != length(layout$columns)]
  if (length(wrong) == 0L) return(line)
  before <- ends[ends < wrong[1L]]
  line + if (length(before) == 0L) 0L else before[length(before)]
}

# Whole records of a text file in order, as bytes: take(n) returns the next n records (fewer
# at the end of the file, "" past it) as one string, their line ends kept, with attributes
# "records" and "lines" (the count of records, and of line ends and a last unended line). A
# record ends at a line feed outside double quotes (an even count of quotes since it
# started), so that a quoted field may hold line breaks. The file is read once, in blocks
# of blockBytes, through gzfile(), which reads plain files and those compressed by gzip,
# bzip2 or xz alike (as fread() does); what a block holds past the n-th record is kept for
# the next take. With `from` and `to`, only the bytes from offset `from` up to `to` of a
# plain file are read, `from` being where a record starts. restIsBlank() says whether what
# is left of the file (past `to` too) is blank.
lineReader <- function(path, blockBytes = lineBlockBytes, from = 0, to = Inf) {
  con <- if (from > 0 || is.finite(to)) file(path, open = "rb") else gzfile(path, open = "rb")
  if (from > 0) seek(con, from)
  left <- to - from
  newline <- as.raw(10L)
  quote <- as.raw(34L)
  carry <- raw(0)
  nextBlock <- function() {
    block <- carry
    carry <<- raw(0)
    if (length(block) == 0L && left > 0) {
      block <- readBin(con, "raw", min(blockBytes, left))
      left <<- left - length(block)
    }
    block
  }
  take <- function(n) {
    parts <- list()
    found <- 0
    lines <- 0
    quotes <- 0
    partial <- FALSE  # bytes taken past the last record's end
    repeat {
      block <- nextBlock()
      if (length(block) == 0L) {
        # The last record of the file, without its line end.
        if (partial) {
          found <- found + 1
          last <- parts[[length(parts)]]
          if (last[length(last)] != newline) lines <- lines + 1
        }
        break
      }
      ends <- grepRaw(newline, block, fixed = TRUE, all = TRUE)
      marks <- grepRaw(quote, block, fixed = TRUE, all = TRUE)
      recordEnds <- ends[(quotes + findInterval(ends, marks)) %% 2 == 0]
      if (length(recordEnds) >= n - found) {
        cut <- recordEnds[n - found]
        parts[[length(parts) + 1L]] <- block[seq_len(cut)]
        if (cut < length(block)) carry <<- block[(cut + 1L):length(block)]
        found <- n
        lines <- lines + sum(ends <= cut)
        break
      }
      parts[[length(parts) + 1L]] <- block
      found <- found + length(recordEnds)
      lines <- lines + length(ends)
      quotes <- quotes + length(marks)
      partial <- if (length(recordEnds) > 0L) recordEnds[length(recordEnds)] < length(block)
                 else TRUE
    }
    bytes <- sum(lengths(parts))
    if (bytes == 0) return("")
    if (bytes > .Machine$integer.max) {
      fail("a piece of `chunkRows` lines of \"", path, "\" holds more than 2^31 bytes; give a ",
           "smaller `chunkRows`.")
    }
    # One copy of the bytes at a time besides the text.
    bytes <- unlist(parts, use.names = FALSE)
    parts <- NULL
    structure(rawToChar(bytes), records = found, lines = lines)
  }
  restIsBlank <- function() {
    left <<- Inf
    repeat {
      block <- nextBlock()
      if (length(block) == 0L) return(TRUE)
      if (any(!block %in% charToRaw(" \t\r\n"))) return(FALSE)
    }
  }
  list(take = take, restIsBlank = restIsBlank, close = function() close(con))
}
lineBlockBytes <- 2^20
