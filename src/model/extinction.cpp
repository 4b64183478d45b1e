/*
 * Turns a law code into the per-pixel exponents through which AV acts on the model. The code is
 * cut to three characters and matched once to a kind of law, which is then evaluated at l_norm and
 * after that at each pixel. A code that matches no built-in law goes to the table-file reader,
 * which fills both outputs itself.
 */
#include "model/extinction.h"

#include "model/extinction_law_file.h"
#include "model/extinction_laws.h"
#include "model/hyperz_laws.h"
#include "textio/text.h"

namespace korvendal {

namespace {

enum class LawKind { kCardelli, kCalzetti, kHyperz, kGordon, kFile };

struct Law {
  LawKind kind;
  int hyperz_law = 0;  // 1..5 for the hyperz set
};

Law find_law(const std::string& code) {
  if (code == "CCM") return {LawKind::kCardelli};
  if (code == "CAL") return {LawKind::kCalzetti};
  if (code == "HZ1") return {LawKind::kHyperz, 1};
  if (code == "HZ2") return {LawKind::kHyperz, 2};
  if (code == "HZ3") return {LawKind::kHyperz, 3};
  if (code == "HZ4") return {LawKind::kHyperz, 4};
  if (code == "HZ5") return {LawKind::kHyperz, 5};
  // One kind serves all three codes because q_of hands the code itself on to gordontab4_redlaw.
  if (code == "GD1" || code == "GD2" || code == "GD3") return {LawKind::kGordon};
  // An unknown code is no error at this point; a mistyped one stops the run only when its table
  // file is not found.
  return {LawKind::kFile};
}

float q_of(const Law& law, const std::string& code, float lambda, float R_V) {
  switch (law.kind) {
    case LawKind::kCardelli:
      return cardelli_redlaw(lambda, R_V);
    case LawKind::kCalzetti:
      return calzetti_redlaw(lambda);
    case LawKind::kHyperz:
      return hyperz_redlaw(lambda, law.hyperz_law);
    case LawKind::kGordon:
      return gordontab4_redlaw(lambda, code);
    // calc_red_term returns before calling q_of for this kind, so the 0 below never reaches its
    // results.
    case LawKind::kFile:
      break;
  }
  return 0.0f;
}

}  // namespace

void calc_red_term(const std::string& red_law_option, float l_norm, float R_V, int N, const float* l,
                   float* red_term, float& q_norm, const ExtinctionRange& AV) {
  // Codes are compared as exactly three characters, case included: "ccm"
  // names a file, not the built-in law.
  const std::string code = fixed_text(red_law_option, 3);
  const Law law = find_law(code);
  if (law.kind == LawKind::kFile) {
    red_term_from_law_file(code, l_norm, N, l, red_term, q_norm, AV);
    return;
  }
  // Needed before the loop, which subtracts it: with q_norm = 1, a pixel of q = 1.5 gets -(0.5 *
  // 0.4) = -0.2.
  q_norm = q_of(law, code, l_norm, R_V);
  for (int i = 0; i < N; ++i) {
    // A pixel at l_norm carries no extinction relative to it, exactly.
    red_term[i] = (l[i] == l_norm) ? 0.0f : -((q_of(law, code, l[i], R_V) - q_norm) * 0.4f);
  }
}

}  // namespace korvendal
