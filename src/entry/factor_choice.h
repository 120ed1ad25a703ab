#ifndef VESKAL_ENTRY_FACTOR_CHOICE_H
#define VESKAL_ENTRY_FACTOR_CHOICE_H

// Two decisions of the factor entry that need no R: whether a request has any unit to choose
// (else its table is one model or none, without a search), and the criterion value of each
// model of its table, the one it ranks by and the one the user sees.

#include <algorithm>
#include <limits>

#include "subset/aic.h"
#include "subset/detail/unit_layout.h"

namespace vesk::entry {

// What a request over `units` units, the first `forced` of them in every model, keeping the
// sizes of `kept` (in units, of any span), leaves to choose.
struct SizeChoice {
  bool searches;  // whether some size kept has a free unit to choose
  int onlyModel;  // without a search: the size of the one model kept, 0 for none
  vesk::subset::detail::SizeRange sizes;  // with a search: the sizes kept, within forced .. units
};

inline SizeChoice chooseSizes(int units, int forced, vesk::subset::detail::SizeRange kept) {
  // Every unit forced, or a single unit: the one model holds every unit.
  if (forced == units || units == 1) return {false, kept.holds(units) ? units : 0, {}};
  if (kept.keepsAll()) return {true, 0, kept};
  const vesk::subset::detail::SizeRange within{std::max(kept.smallest, forced),
                                               std::min(kept.largest, units)};
  // No size kept has a free unit: at most the model of the forced units alone.
  if (within.smallest > within.largest || within.largest <= forced)
    return {false, forced > 0 && kept.holds(forced) ? forced : 0, {}};
  return {true, 0, within};
}

// The criterion whose values a table carries: the search's own criterion (any penalty and
// form, see subset/aic.h), with what the user's value adds to it: the weights' term of the
// log-likelihood (sum(log(w)), subtracted from -2 log L) and the RSS at or below which a model
// is a perfect fit, valued as of RSS 0.
struct CriterionValues {
  vesk::subset::Criteria::Aic<double> criterion{0.0, {1, 0.0}};
  double sumLogWeights = 0.0;
  double zeroRss = 0.0;

  // The value the models are ranked by, the smallest first: the one the search computes
  // (criterion.value of the model's columns and RSS), a perfect fit's as of RSS 0: -Inf by an
  // information criterion, 0 (an adjusted R2 of 1) for adjR2, so that the smallest perfect
  // fits come first.
  double ranking(int columns, double rss) const {
    return criterion.value(columns, perfect(rss) ? 0.0 : rss);
  }

  // Whether a model of this RSS is a perfect fit: RSS 0 up to rounding.
  bool perfect(double rss) const { return rss <= zeroRss; }

  // The value the user sees of a model whose ranking value is `value`: AIC(lm)'s scale for an
  // information criterion, Mallows' Cp as it is, the adjusted R2 for its form (1 - adjusted R2).
  double shown(double value) const {
    switch (criterion.form) {
      case vesk::subset::Criteria::Form::Information:
        return value - sumLogWeights;
      case vesk::subset::Criteria::Form::Cp:
        return value;
      case vesk::subset::Criteria::Form::AdjR2:
        break;
    }
    return 1.0 - value;
  }
};

}  // namespace vesk::entry

#endif
