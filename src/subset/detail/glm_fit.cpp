#include "subset/detail/glm_fit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "subset/detail/glm_dual.h"
#include "subset/detail/glm_family.h"
#include "subset/detail/kernels/glm_products.h"

namespace vesk::subset::detail {

namespace {

// Cholesky of the lower triangle of the m x m matrix a (leading dimension m), in place; false
// when a pivot is not positive relative to the largest diagonal entry.
bool choleskyLower(double* a, int m) {
  double scale = 0;
  for (int j = 0; j < m; ++j) scale = std::max(scale, a[j + j * m]);
  for (int j = 0; j < m; ++j) {
    double s = a[j + j * m];
    for (int k = 0; k < j; ++k) s -= a[j + k * m] * a[j + k * m];
    if (!(s > 1e-13 * scale)) return false;
    s = std::sqrt(s);
    a[j + j * m] = s;
    for (int i = j + 1; i < m; ++i) {
      double t = a[i + j * m];
      for (int k = 0; k < j; ++k) t -= a[i + k * m] * a[j + k * m];
      a[i + j * m] = t / s;
    }
  }
  return true;
}

// Solves (L L') x = b in place.
void choleskySolve(const double* l, int m, double* x) {
  for (int i = 0; i < m; ++i) {
    double t = x[i];
    for (int k = 0; k < i; ++k) t -= l[i + k * m] * x[k];
    x[i] = t / l[i + i * m];
  }
  for (int i = m - 1; i >= 0; --i) {
    double t = x[i];
    for (int k = i + 1; k < m; ++k) t -= l[k + i * m] * x[k];
    x[i] = t / l[i + i * m];
  }
}

// Where a logistic fit's probabilities come within 2e-9 of 0 or 1, or a Poisson mean of 0:
// from there on their weights in the Hessian vanish against the others (the fit diverges
// towards an infimum).
constexpr double kBoundaryEta = 20.0;

// The relative gap below which a full Newton step is followed by a chord step.
constexpr double kChordGap = 1e-3;

}  // namespace

GlmFit::GlmFit(const GlmData& data, int maxColumns, double tolerance, int maxIterations)
    : eta(std::size_t(data.n)),
      mu(std::size_t(data.n)),
      variance(std::size_t(data.n)),
      alpha(std::size_t(data.n)),
      xs(std::size_t(data.n) * std::size_t(maxColumns)),
      data_(data),
      tolerance_(tolerance),
      maxIterations_(maxIterations),
      hessian_(std::size_t(maxColumns) * std::size_t(maxColumns)),
      factor_(std::size_t(maxColumns) * std::size_t(maxColumns)),
      inverseFactor_(std::size_t(maxColumns) * std::size_t(maxColumns)),
      gradient_(std::size_t(maxColumns)),
      step_(std::size_t(maxColumns)),
      direction_(std::size_t(data.n)),
      trial_(std::size_t(data.n)),
      residual_(std::size_t(data.n)),
      rows_(2 * std::size_t(data.n)),
      lastCols_(std::size_t(maxColumns)),
      where_(std::size_t(data.ncol)) {
  double sy = 0, sw = 0;
  for (int i = 0; i < data.n; ++i) {
    sy += data.weight[i] * data.y[i];
    sw += data.weight[i];
  }
  const double mean = std::min(std::max(sw > 0 ? sy / sw : 0.5, 1e-8), 1e8);
  coldIntercept_ = data.family == GlmFamily::Poisson
                       ? std::log(mean)
                       : std::log(std::min(mean, 1 - 1e-8) / std::max(1 - mean, 1e-8));
}

double GlmFit::primal(const double* e) {
  return glmPrimal(data_.family, products_, data_.n, e, data_.y, data_.weight, rows_.data());
}

void GlmFit::gather(const int* cols, int m) {
  const std::size_t n = std::size_t(data_.n);
  for (int a = 0; a < m; ++a) std::copy_n(data_.column(cols[a]), n, xs.data() + std::size_t(a) * n);
}

void GlmFit::linearPredictor(int m, const double* beta, double* out) const {
  const int n = data_.n;
  if (m > 0) {
    products_.times(n, m, xs.data(), beta, out);
  } else {
    std::fill(out, out + n, 0.0);
  }
  for (int i = 0; i < n; ++i) out[i] += data_.offset[i];
}

// A warm start from a parent that diverges (separation) can be far worse than the cold start
// (the intercept at the mean response, every other coefficient 0): the better of the two,
// with eta set to it; returns its primal.
double GlmFit::noWorseThanCold(const int* cols, int m, double* beta, double warm) {
  const int n = data_.n;
  int interceptAt = -1;
  for (int a = 0; a < m; ++a)
    if (cols[a] == data_.interceptColumn) interceptAt = a;
  const double level = interceptAt >= 0 ? coldIntercept_ : 0.0;
  for (int i = 0; i < n; ++i) trial_[i] = level + data_.offset[i];
  const double cold = primal(trial_.data());
  if (warm <= cold) return warm;
  std::fill(beta, beta + m, 0.0);
  if (interceptAt >= 0) beta[interceptAt] = level;
  std::copy(trial_.begin(), trial_.end(), eta.begin());
  return cold;
}

// mu, the variances and the Cholesky factor of X' W V X at the current eta; a ridge when it
// is singular (separation, zero counts): the step then still descends, but its dual point is
// not feasible. False when no ridge helps.
bool GlmFit::factorHessian(int m) {
  const int n = data_.n;
  // residual_ holds the weights of the Hessian until the gradient needs it.
  glmMeans(data_.family, products_, n, eta.data(), mu.data());
  for (int i = 0; i < n; ++i) {
    variance[i] = glmVariance(data_.family, mu[i]);
    residual_[i] = data_.weight[i] * variance[i];
  }
  products_.crossprodLower(n, m, xs.data(), residual_.data(), hessian_.data());
  ridged_ = false;
  std::copy_n(hessian_.data(), std::size_t(m) * std::size_t(m), factor_.data());
  if (choleskyLower(factor_.data(), m)) return true;
  double scale = 0;
  for (int a = 0; a < m; ++a) scale = std::max(scale, hessian_[std::size_t(a) * (m + 1)]);
  for (double ridge = 1e-8 * std::max(scale, 1e-300); ridge < 1e300; ridge *= 100) {
    std::copy_n(hessian_.data(), std::size_t(m) * std::size_t(m), factor_.data());
    for (int a = 0; a < m; ++a) factor_[std::size_t(a) * (m + 1)] += ridge;
    if (choleskyLower(factor_.data(), m)) {
      ridged_ = true;
      return true;
    }
  }
  return false;
}

GlmFitEnd GlmFit::fit(const int* cols, int m, double* beta, double lowerStart, double cutoff) {
  return newton(cols, m, beta, lowerStart, cutoff, false);
}

GlmFitEnd GlmFit::fitFrom(const GlmHessianRecord& saved, const int* cols, int m, double* beta,
                          double lowerStart, double cutoff) {
  return newton(cols, m, beta, lowerStart, cutoff, restrict(saved, cols, m));
}

// factor_ and hessian_ from the saved Hessian's rows and columns of cols, in their order, and
// its variances; false (nothing changed that a fresh Hessian does not set again) when a
// column is missing or the block is not positive definite.
bool GlmFit::restrict(const GlmHessianRecord& saved, const int* cols, int m) {
  if (!saved.valid || m < 1) return false;
  const std::size_t ms = std::size_t(saved.m);
  std::fill(where_.begin(), where_.end(), -1);
  for (int a = 0; a < saved.m; ++a) where_[std::size_t(saved.cols[a])] = a;
  for (int a = 0; a < m; ++a)
    if (where_[std::size_t(cols[a])] < 0) return false;
  for (int b = 0; b < m; ++b) {
    for (int a = b; a < m; ++a) {
      int i = where_[std::size_t(cols[a])], j = where_[std::size_t(cols[b])];
      if (i < j) std::swap(i, j);
      hessian_[std::size_t(a) + std::size_t(b) * m] = saved.hessian[std::size_t(i) + std::size_t(j) * ms];
    }
  }
  std::copy_n(hessian_.data(), std::size_t(m) * std::size_t(m), factor_.data());
  if (!choleskyLower(factor_.data(), m)) return false;
  std::copy_n(saved.variance, std::size_t(data_.n), variance.data());
  ridged_ = false;
  hessianAge_ = saved.age + 1;
  return true;
}

void GlmFit::saveHessian(GlmHessianRecord& record) const {
  const int m = columns;
  record.valid = !ridged_;
  record.m = m;
  record.age = hessianAge_;
  std::copy_n(lastCols_.data(), m, record.cols);
  std::copy_n(variance.data(), std::size_t(data_.n), record.variance);
  for (int b = 0; b < m; ++b)
    for (int a = b; a < m; ++a)
      record.hessian[std::size_t(a) + std::size_t(b) * m] = hessian_[std::size_t(a) + std::size_t(b) * m];
}

GlmFitEnd GlmFit::newton(const int* cols, int m, double* beta, double lowerStart, double cutoff,
                         bool startWithChord) {
  const int n = data_.n;
  columns = m;
  std::copy_n(cols, m, lastCols_.data());
  lower = lowerStart;
  upper = kGlmInf;
  iterations = 0;
  flags = 0;
  certified = false;
  gather(cols, m);
  linearPredictor(m, beta, eta.data());
  double p = primal(eta.data());
  p = noWorseThanCold(cols, m, beta, p);
  // A chord step reuses the last Hessian and its variances (its dual point is feasible for
  // any variances the Hessian was built with): after a full Newton step close to the
  // optimum it closes the gap about as well, without the pass of X' W V X.
  bool chord = startWithChord;
  bool afterFull = startWithChord;  // the Hessian of the coming chord step is a fresh one
  double lastGap = kGlmInf;
  for (;;) {
    upper = 2 * (p - data_.saturated);
    for (int i = 0; i < n; ++i)
      if (eta[i] < -kBoundaryEta || (data_.family == GlmFamily::Binomial && eta[i] > kBoundaryEta))
        flags |= kGlmFlagBoundary;
    if (chord) {
      glmMeans(data_.family, products_, n, eta.data(), mu.data());
    } else if (!factorHessian(m)) {
      flags |= kGlmFlagRidge;
      return GlmFitEnd::Unfinished;
    } else {
      hessianAge_ = 0;
    }
    ++iterations;
    for (int i = 0; i < n; ++i) residual_[i] = data_.weight[i] * (data_.y[i] - mu[i]);
    products_.transposedTimes(n, m, xs.data(), residual_.data(), gradient_.data());
    std::copy_n(gradient_.data(), m, step_.data());
    choleskySolve(factor_.data(), m, step_.data());
    if (m > 0) {
      products_.times(n, m, xs.data(), step_.data(), direction_.data());
    } else {
      std::fill(direction_.begin(), direction_.end(), 0.0);
    }
    for (int i = 0; i < n; ++i) alpha[i] = mu[i] + variance[i] * direction_[i];
    if (ridged_) {
      flags |= kGlmFlagRidge;
    } else {
      const double d = glmDualValue(data_, products_, alpha.data(), rows_.data());
      if (std::isfinite(d)) {
        certified = true;
        certificateValue = d;
        lower = std::max(lower, 2 * (d - data_.saturated));
      }
    }
    if (upper - lower <= tolerance_ * (1 + std::fabs(upper))) return GlmFitEnd::Converged;
    if (lower >= cutoff) return GlmFitEnd::ProvedCut;
    if (iterations >= maxIterations_) {
      flags |= kGlmFlagIterations;
      return GlmFitEnd::Unfinished;
    }
    // The Newton step, halved until the primal does not increase.
    double length = 1.0;
    double next = kGlmInf;
    for (int halving = 0; halving < 40; ++halving) {
      for (int i = 0; i < n; ++i) trial_[i] = eta[i] + length * direction_[i];
      next = primal(trial_.data());
      if (next <= p + 1e-12 * std::fabs(p)) break;
      length *= 0.5;
    }
    if (!(next <= p + 1e-12 * std::fabs(p))) {
      // No descent left: the iterate is optimal to rounding; the gap says how well.
      if (upper - lower > 1e-6 * (1 + std::fabs(upper))) flags |= kGlmFlagIterations;
      return GlmFitEnd::Unfinished;
    }
    for (int a = 0; a < m; ++a) beta[a] += length * step_[a];
    std::swap(eta, trial_);
    // After a full step (or the first step from a saved Hessian) a chord step when the gap is
    // small; after a chord step another one only while the gap shrinks fast.
    const double gap = upper - lower;
    const bool fresh = !chord || afterFull;
    chord = !ridged_ && length == 1.0 && gap <= kChordGap * (1 + std::fabs(upper)) &&
            (fresh || gap <= 1e-2 * lastGap);
    afterFull = false;
    lastGap = gap;
    p = next;
    certified = false;
  }
}

bool GlmFit::inverseHessian(double* out) {
  const int m = columns;
  const std::size_t mm = std::size_t(m);
  // The inverse of the lower triangular factor L, column by column (L^-1 is lower
  // triangular too), into inverseFactor_; then H^-1 = L^-T L^-1, whose entry (i, j) is the
  // product of columns i and j of L^-1 over the rows from max(i, j) on.
  double* v = inverseFactor_.data();
  std::fill(v, v + mm * mm, 0.0);
  for (int j = 0; j < m; ++j) {
    double* col = v + std::size_t(j) * mm;
    col[j] = 1.0 / factor_[std::size_t(j) * (mm + 1)];
    for (int i = j + 1; i < m; ++i) {
      double t = 0;
      for (int k = j; k < i; ++k) t -= factor_[std::size_t(i) + std::size_t(k) * mm] * col[k];
      col[i] = t / factor_[std::size_t(i) * (mm + 1)];
    }
  }
  for (int j = 0; j < m; ++j) {
    const double* cj = v + std::size_t(j) * mm;
    for (int i = j; i < m; ++i) {
      const double* ci = v + std::size_t(i) * mm;
      double t = 0;
      for (int k = i; k < m; ++k) t += ci[k] * cj[k];
      out[std::size_t(i) + std::size_t(j) * mm] = t;
      out[std::size_t(j) + std::size_t(i) * mm] = t;
    }
  }
  return !ridged_;
}

}  // namespace vesk::subset::detail
