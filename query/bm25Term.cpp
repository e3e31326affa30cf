#include <algorithm>
#include <cmath>

#include "query.h"

// idf = ln(1 + (N - df + 0.5) / (df + 0.5)), never negative; the term's
// weight grows with tf towards (k1 + 1) * idf, sooner in a short document.
double bm25Idf(double df, const RankFigures& figures) {
  const double n = std::max(figures.documents, df);
  return std::log(1.0 + (n - df + 0.5) / (df + 0.5));
}

double bm25Weight(double tf, double idf, double length, const RankFigures& figures) {
  constexpr double k1 = 1.2, b = 0.75;
  const double relative = figures.averageLength > 0 ? length / figures.averageLength : 1.0;
  return idf * tf * (k1 + 1) / (tf + k1 * (1 - b + b * relative));
}

double bm25Term(double tf, double df, double length, const RankFigures& figures) {
  return bm25Weight(tf, bm25Idf(df, figures), length, figures);
}
