#ifndef VESKAL_SUBSET_DETAIL_GLM_FIT_H
#define VESKAL_SUBSET_DETAIL_GLM_FIT_H

#include <vector>

#include "subset/detail/glm_data.h"
#include "subset/detail/kernels/glm_products.h"

namespace vesk::subset::detail {

// How a GLM fit ended: its gap closed (upper - lower <= tolerance (1 + upper)), its certified
// lower bound reached the cutoff (the subset and its subtree can be left out), or it stopped
// unfinished (iteration limit, no descent left, a Hessian no ridge could mend).
enum class GlmFitEnd { Converged, ProvedCut, Unfinished };

// What a fit met on the way, or'd together; the result reports them per subset.
enum GlmFitFlag : int {
  kGlmFlagBoundary = 1,    // fitted means at 0 or 1 (separation, a group of zero counts)
  kGlmFlagIterations = 2,  // the gap did not close within the iteration limit
  kGlmFlagRidge = 4,       // a singular Hessian needed a ridge step
};

// A Hessian X' W V X saved from a fit, for the fits of subsets of its columns to start from:
// its m columns (numbers), the variances V it was built with (n), the matrix (m x m,
// column-major, lower triangle) and how many fits it has been handed down since it was built.
// The storage belongs to whoever keeps the record.
struct GlmHessianRecord {
  int m = 0;
  int age = 0;
  bool valid = false;
  int* cols = nullptr;
  double* variance = nullptr;
  double* hessian = nullptr;
};

// Newton (IRLS) fits of subsets of the columns, with a certificate at every step: the dual
// point alpha = mu + V X delta of the Newton step delta satisfies X' W (alpha - y) = 0, so its
// dual value (glm_dual.h) bounds the deviance from below. The fit keeps the state of its last
// iterate (eta, mu, the variances, the gathered columns, the Hessian's Cholesky factor and the
// certificate), which the child bounds of the search start from. All storage is taken by the
// constructor, for up to maxColumns columns.
class GlmFit {
 public:
  GlmFit(const GlmData& data, int maxColumns, double tolerance, int maxIterations);

  // Fits the columns cols[0 .. m-1] from the coefficients beta (updated in place), the
  // deviance known to be at least lowerStart. Stops when the gap closes or when the lower
  // bound reaches cutoff. A warm start worse than the cold start (the intercept at the mean)
  // is replaced by it.
  GlmFitEnd fit(const int* cols, int m, double* beta, double lowerStart, double cutoff);

  // The same, its first Newton step a chord step with the saved Hessian restricted to cols
  // (and its variances): a dual point of such a step is feasible as well, and a child's fit
  // then starts without the pass of X' W V X over the rows. Further chord steps follow while
  // each closes the gap by a factor of 100 at least; then a fresh Hessian is built. Falls back
  // to fit() when cols are not all among the record's or their block is not positive definite.
  GlmFitEnd fitFrom(const GlmHessianRecord& saved, const int* cols, int m, double* beta,
                    double lowerStart, double cutoff);

  // Saves the Hessian of the last fit (of its last full Newton step, or the one it started
  // from), its variances and columns into record, whose storage holds n variances and
  // maxColumns^2 entries; record.valid false when it needed a ridge.
  void saveHessian(GlmHessianRecord& record) const;

  // The inverse of the last Hessian (m x m, column-major) into out; false when that Hessian
  // needed a ridge (its inverse then gives no feasible child certificate).
  bool inverseHessian(double* out);

  // The row loops the fit runs with.
  const GlmProducts& products() const { return products_; }

  double upper = 0;      // the deviance of the last iterate
  double lower = 0;      // the best certified lower bound
  int iterations = 0;    // Newton steps of the last fit
  int flags = 0;         // GlmFitFlag of the last fit
  bool certified = false;  // whether alpha is a feasible dual point of the last iterate
  double certificateValue = 0;  // its dual value D(alpha)
  int columns = 0;       // m of the last fit

  // State of the last iterate, n entries each; xs holds the m gathered columns (n x m).
  std::vector<double> eta, mu, variance, alpha, xs;

 private:
  double primal(const double* e);
  bool restrict(const GlmHessianRecord& saved, const int* cols, int m);
  GlmFitEnd newton(const int* cols, int m, double* beta, double lowerStart, double cutoff,
                   bool startWithChord);
  void gather(const int* cols, int m);
  void linearPredictor(int m, const double* beta, double* out) const;
  bool factorHessian(int m);
  double noWorseThanCold(const int* cols, int m, double* beta, double warm);

  const GlmData& data_;
  GlmProducts products_;
  double tolerance_;
  int maxIterations_;
  double coldIntercept_ = 0;
  bool ridged_ = false;
  std::vector<double> hessian_, factor_, inverseFactor_;
  std::vector<double> gradient_, step_, direction_, trial_, residual_;
  std::vector<double> rows_;  // 2 n: scratch of the row loops' exps and logs
  std::vector<int> lastCols_;  // the columns of the last fit
  std::vector<int> where_;     // ncol: scratch of restrict()
  int hessianAge_ = 0;         // fits hessian_ has been handed down
};

}  // namespace vesk::subset::detail

#endif
