#!/usr/bin/env python3
"""Writes the seed corpus of entry_fuzzer into tests/fuzz/corpus, and the reproducers that must
stay out of it into tests/fuzz/crashes (see decodeCase in entry_fuzzer.cpp for the layout).
Run again after a change of the layout."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")
CRASHES = os.path.join(HERE, "crashes")

# Method name selectors (index into the harness's fixed list).
XBBA, XBBA3, DCA_UPPER, DCA_SPACE, EMPTY, BB = 0, 1, 2, 3, 4, 5
HBBA1, XBBA12, XBBA2_SPACE = 7, 8, 9
RANDOM_ALPHA, XBBA_SUFFIX, RAW = 18, 19, 20

# Penalty selectors.
PER_SIZE, MINUS_ZERO, AIC, BIC, NEG3, HUGE, NEGHUGE, TINY, NAN, INF = 0, 8, 9, 10, 11, 12, 13, 14, 15, 16
INT16 = 18

# Column operations (first of four bytes per column).
NONE, ZERO, COPY, MULT, COMB, SCALE, XSCALE, CONST, ODD, NEARCOPY, ZEROS = (
    0, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)
# Response operations.
Y_SPAN, Y_SPAN_NOISE, Y_ZERO, Y_COPY, Y_SCALE, Y_XSCALE, Y_ODD = 5, 6, 7, 8, 9, 10, 11


def case(nvar, mark=0, nbest=1, radius=-1, nobs=None, ld_extra=0, pad=0, which=(0,),
         penalty=(PER_SIZE,), tolerance=(0,), names=((XBBA,), (DCA_UPPER,)), source=0,
         ops=None, data=b""):
    if nobs is None:
        nobs = 3 * nvar
    b = bytearray()
    b.append(nvar - 2)
    b.append(mark)
    b.append(nbest - 1)
    b.append(radius + 1)
    b.append(nobs - (nvar + 1))
    b.append(ld_extra | (pad << 2))
    b.extend(which)
    b.extend(penalty)
    b.extend(tolerance)
    for n in names:
        b.extend(n)
    b.append(source)
    ops = dict(ops or {})
    for j in range(nvar + 1):
        op = list(ops.get(j, (NONE,)))
        b.extend((op + [0, 0, 0, 0])[:4])
    b.extend(data)
    return bytes(b)


seeds = {
    "plain_small": case(6, nbest=3, nobs=20),
    "largest_per_size": case(12, nbest=50, radius=3, nobs=41, tolerance=(4,)),
    "aic_mark3": case(8, mark=3, nbest=5, radius=8, penalty=(AIC,),
                      names=((DCA_SPACE,), (EMPTY,))),
    "bic_reversed": case(7, mark=1, nbest=10, radius=2, which=(1,), penalty=(BIC,)),
    "negative_penalty_perm": case(6, nbest=4, radius=1, which=(2, 3, 1, 4, 0, 2),
                                  penalty=(NEG3,), names=((XBBA3,), (BB,))),
    "huge_penalty": case(5, nbest=7, penalty=(HUGE,), pad=2),
    "nan_penalty": case(5, mark=2, nbest=3, penalty=(NAN,)),
    "tiny_penalty_minus_zero": case(4, nbest=2, penalty=(TINY, 1)),
    "exact_fit": case(6, nbest=3, ops={6: (Y_SPAN, 3, 1, 4)}, names=((HBBA1,), (XBBA12,))),
    "collinear_columns": case(7, mark=1, nbest=4, radius=0,
                              ops={2: (COPY, 0), 4: (MULT, 1, 6), 5: (COMB, 0, 3)}),
    "zero_and_constant": case(5, nbest=2, ops={1: (ZERO,), 3: (CONST,), 4: (ZEROS, 1)}),
    "scales_and_odd_values": case(6, nbest=5, source=1,
                                ops={0: (XSCALE, 0), 2: (XSCALE, 120), 3: (SCALE, 40),
                                     6: (Y_XSCALE, 5)},
                                data=bytes([232 + 2, 232 + 3, 232 + 5, 232 + 7, 232 + 9] + [40, 90] * 30)),
    "hbba_tolerances": case(9, mark=2, nbest=3, radius=2, tolerance=(5, 4 + 8 * 3, 4 + 8 * 10, 6, 7, 1, 15, 0, 0)),
    "small_integers_wide_ld": case(5, nbest=6, ld_extra=3, which=(3, 7, 2, 0, 1, 4, 6, 5),
                                   source=2, names=((RANDOM_ALPHA, 2, 3, 2, 1), (XBBA_SUFFIX, 0, 0))),
    "repeated_which": case(4, nbest=3, ld_extra=1, which=(4, 1, 1, 3, 0)),
    "two_vars_mark1": case(2, mark=1, nbest=1, nobs=3, penalty=(AIC,)),
    "y_tiny_scale_near_fit": case(8, mark=0, nbest=2, radius=4,
                                  ops={1: (NEARCOPY, 0, 5), 8: (Y_SPAN_NOISE, 1, 2, 3)}),
    "normal_with_odd_values": case(6, nbest=2, source=3, penalty=(INT16, 0x40, 0xff),
                                 names=((RAW, 2, 120, 98, 99), (BB,))),
}

# Small integer data (byte b gives b % 7 - 3), column by column.
def small_ints(*values):
    return bytes(v + 3 for v in values)


crashes = {
    # X = [0, (3, 0, -2)], y = (1, 0, 3): a zero column takes a row of the factor, so the
    # subsets that hold it get RSS 9 ({x0}, truly 10) and 0 ({x0, x1}, truly 9.3077).
    # Fails with VESKAL_FUZZ_ZERO_COLUMNS=1.
    "zero_column_rss": case(2, nbest=2, nobs=3, source=2, ops={0: (ZERO,)},
                            names=((XBBA,), (XBBA,)),
                            data=small_ints(0, 0, 0, 3, 0, -2, 1, 0, 3)),
}


def write(directory, files):
    os.makedirs(directory, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)
    print(f"wrote {len(files)} files to {directory}")


write(OUT, seeds)
write(CRASHES, crashes)
