#include <cstring>
#include <optional>

#include "isLetter.h"
#include "ops.h"
#include "query.h"
#include "wordCutter.h"

namespace {

bool blank(char c) { return c != '\0' && strchr(" \t\n\r\f\v", c); }

bool allLetters(std::string_view s) {
  for (char c : s)
    if (!isLetter(static_cast<unsigned char>(c))) return false;
  return !s.empty();
}

std::string lower(std::string_view s) {
  std::string l(s);
  for (char& c : l)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return l;
}

bool common(std::string_view s) { return iscommon(std::string(s).c_str()); }

bool isOperator(std::string_view s) { return s == "AND" || s == "OR" || s == "NOT"; }

// The reason a piece of a term is not a word, with the words the scanner
// would cut from it as the thing to try.
std::string notLetters(std::string_view piece) {
  std::string reason = std::string(piece) + ": a word is letters A-Z only";
  std::string cut = scannerWords(piece);
  if (!cut.empty()) reason += "; try \"" + cut + "\"";
  return reason;
}

// A word of the query longer than any the scanner hands over, with the
// reason in *error.
bool tooLong(std::string_view w, std::string* error) {
  if (w.size() <= kWordLetters) return false;
  *error = std::string(w) + ": a word is at most " + std::to_string(kWordLetters) + " letters";
  return true;
}

// The blank-separated pieces of a string.
std::vector<std::string_view> pieces(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && blank(s[i])) i++;
    size_t j = i;
    while (j < s.size() && !blank(s[j])) j++;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// A piece of the query: an operator, a parenthesis, or the text of one term
// (a word, a prefix, or the words of a phrase).
struct Token {
  enum class Kind { And, Or, Not, Open, Close, Term } kind;
  std::string text;
};

// Whether an argument is one term as it stands (a word, a prefix, or a
// phrase of words separated by blanks, after an optional minus) rather
// than a query of its own.
bool plainTerm(std::string_view arg) {
  if (arg.size() > 1 && arg[0] == '-') arg.remove_prefix(1);
  if (arg.find_first_of("\"()") != std::string_view::npos) return false;
  std::vector<std::string_view> ps = pieces(arg);
  for (std::string_view p : ps)
    if (p[0] == '-' || (ps.size() > 1 && isOperator(p))) return false;
  return true;
}

Token termOrOperator(std::string_view s) {
  if (s == "AND") return {Token::Kind::And, ""};
  if (s == "OR") return {Token::Kind::Or, ""};
  if (s == "NOT") return {Token::Kind::Not, ""};
  return {Token::Kind::Term, std::string(s)};
}

// Cuts a query given in one argument into tokens, as if its words, quoted
// phrases, operators and parentheses had been arguments of their own.
bool tokenize(std::string_view s, std::vector<Token>* out, std::string* error) {
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (blank(c)) {
      i++;
    } else if (c == '(' || c == ')') {
      out->push_back({c == '(' ? Token::Kind::Open : Token::Kind::Close, ""});
      i++;
    } else if (c == '"') {
      size_t close = s.find('"', i + 1);
      if (close == std::string_view::npos) {
        *error = std::string(s) + ": a quote is not closed";
        return false;
      }
      out->push_back({Token::Kind::Term, std::string(s.substr(i + 1, close - i - 1))});
      i = close + 1;
    } else if (c == '-') {
      if (i + 1 == s.size() || blank(s[i + 1])) {
        *error = std::string(s) + ": a minus stands right before the term it excludes";
        return false;
      }
      out->push_back({Token::Kind::Not, ""});
      i++;
    } else {
      size_t j = i;
      while (j < s.size() && !blank(s[j]) && !strchr("()\"", s[j])) j++;
      out->push_back(termOrOperator(s.substr(i, j - i)));
      i = j;
    }
  }
  return true;
}

// One term from its text; false with *error on a usage error, true with
// term->words empty when it is a common word that is dropped.
bool parseTerm(const std::string& text, MatchRule rule, QueryTerm* term, std::string* error,
               std::vector<std::string>* notes) {
  term->typed = text;
  std::vector<std::string_view> ws = pieces(text);
  if (ws.empty()) {
    *error = "\"" + text + "\": an empty term";
    return false;
  }
  if (ws.size() > 1) {
    term->kind = QueryTerm::Kind::Phrase;
    bool anyIndexed = false;
    for (std::string_view w : ws) {
      if (!allLetters(w)) {
        *error = w.find('*') != std::string_view::npos
                     ? "\"" + text + "\": a phrase holds whole words; a star ends a word outside quotes"
                     : notLetters(w);
        return false;
      }
      if (tooLong(w, error)) return false;
      term->words.push_back(lower(w));
      term->indexed.push_back(!common(term->words.back()));
      anyIndexed = anyIndexed || term->indexed.back();
    }
    if (!anyIndexed) {
      *error = "\"" + text + "\": every word of the phrase is a common word, and common words are not indexed";
      return false;
    }
    return true;
  }
  std::string_view w = ws[0];
  if (w.size() > 1 && w.back() == '*') {
    term->kind = QueryTerm::Kind::Prefix;
    w.remove_suffix(1);
  }
  if (!allLetters(w)) {
    if (w.find('*') != std::string_view::npos)
      *error = std::string(ws[0]) + ": a star stands only at the end of a word, after at least one letter";
    else
      *error = notLetters(w);
    return false;
  }
  if (tooLong(w, error)) return false;
  // A common word is what the index never holds: it goes, as the
  // interactive search refuses it. Matching keys, a word is judged as S
  // judges it, as typed (The is looked up as the); matching words, in any
  // case, since no list holds every document with the word. A prefix holds
  // every word it begins.
  if (term->kind == QueryTerm::Kind::Word && common(rule == MatchRule::Keys ? std::string(w) : lower(w))) {
    notes->push_back(std::string(w) + ": a common word, not indexed; left out of the query");
    return true;
  }
  term->words.push_back(lower(w));
  term->indexed.push_back(true);
  return true;
}

// The grammar, loosest first:
//   or    := and { OR and }
//   and   := unary { [AND] unary }
//   unary := NOT unary | primary
//   primary := "(" or ")" | term
// A node left empty (nullopt) held only common words, which are dropped:
// the rest of an AND or an OR stands without them.
class Parser {
 public:
  Parser(const std::vector<Token>& tokens, MatchRule rule, Query* query, std::string* error,
         std::vector<std::string>* notes)
      : tokens_(tokens), rule_(rule), query_(query), error_(error), notes_(notes) {}

  bool parse(std::optional<QueryNode>* root) {
    if (!parseOr(false, root)) return false;
    if (at_ < tokens_.size()) {  // only a ) stops an OR early
      *error_ = "a ) without a ( before it";
      return false;
    }
    return true;
  }

 private:
  bool peek(Token::Kind k) const { return at_ < tokens_.size() && tokens_[at_].kind == k; }
  bool startsOperand() const {
    return at_ < tokens_.size() && (peek(Token::Kind::Not) || peek(Token::Kind::Open) || peek(Token::Kind::Term));
  }

  static std::optional<QueryNode> join(QueryNode::Kind kind, std::vector<QueryNode> parts) {
    if (parts.empty()) return std::nullopt;
    if (parts.size() == 1) return std::move(parts[0]);
    QueryNode n;
    n.kind = kind;
    n.children = std::move(parts);
    return n;
  }

  // The reason there is no term where one must stand.
  bool noOperand() {
    *error_ = peek(Token::Kind::And)     ? "AND stands between two terms"
              : peek(Token::Kind::Close) ? "a ) without a ( before it"
                                         : "OR stands between two terms";
    return false;
  }

  bool parseOr(bool negated, std::optional<QueryNode>* out) {
    std::vector<QueryNode> parts;
    for (;;) {
      if (!startsOperand()) return noOperand();
      std::optional<QueryNode> part;
      if (!parseAnd(negated, &part)) return false;
      if (part) parts.push_back(std::move(*part));
      if (!peek(Token::Kind::Or)) break;
      at_++;
    }
    *out = join(QueryNode::Kind::Or, std::move(parts));
    return true;
  }

  bool parseAnd(bool negated, std::optional<QueryNode>* out) {
    std::vector<QueryNode> parts;
    for (;;) {
      std::optional<QueryNode> part;
      if (!parseUnary(negated, &part)) return false;
      if (part) parts.push_back(std::move(*part));
      if (peek(Token::Kind::And)) {
        at_++;
        if (!startsOperand()) {
          *error_ = "AND stands between two terms";
          return false;
        }
        continue;
      }
      if (!startsOperand()) break;
    }
    *out = join(QueryNode::Kind::And, std::move(parts));
    return true;
  }

  bool parseUnary(bool negated, std::optional<QueryNode>* out) {
    if (peek(Token::Kind::Not)) {
      at_++;
      if (!startsOperand()) {
        *error_ = "NOT (or a minus) stands before the term it excludes";
        return false;
      }
      std::optional<QueryNode> child;
      if (!parseUnary(!negated, &child)) return false;
      if (child) {
        QueryNode n;
        n.kind = QueryNode::Kind::Not;
        n.children.push_back(std::move(*child));
        *out = std::move(n);
      }
      return true;
    }
    if (peek(Token::Kind::Open)) {
      at_++;
      if (peek(Token::Kind::Close) || at_ == tokens_.size()) {
        *error_ = at_ == tokens_.size() ? "a ( without a ) after it" : "( ) holds no term";
        return false;
      }
      if (!parseOr(negated, out)) return false;
      if (!peek(Token::Kind::Close)) {
        *error_ = "a ( without a ) after it";
        return false;
      }
      at_++;
      return true;
    }
    if (!peek(Token::Kind::Term)) return noOperand();
    QueryTerm term;
    if (!parseTerm(tokens_[at_++].text, rule_, &term, error_, notes_)) return false;
    if (term.words.empty()) return true;  // a common word, dropped
    term.negated = negated;
    QueryNode n;
    n.term = query_->terms.size();
    query_->terms.push_back(std::move(term));
    *out = std::move(n);
    return true;
  }

  const std::vector<Token>& tokens_;
  MatchRule rule_;
  Query* query_;
  std::string* error_;
  std::vector<std::string>* notes_;
  size_t at_ = 0;
};

// Whether the documents a node matches are all but those of a list (its
// NOTs are not offset by a term it needs): the query could then only be
// answered from a list of every document.
bool complemented(const QueryNode& n) {
  switch (n.kind) {
    case QueryNode::Kind::Term:
      return false;
    case QueryNode::Kind::Not:
      return !complemented(n.children[0]);
    case QueryNode::Kind::And:
      for (const QueryNode& c : n.children)
        if (!complemented(c)) return false;
      return true;
    case QueryNode::Kind::Or:
      for (const QueryNode& c : n.children)
        if (complemented(c)) return true;
      return false;
  }
  return false;
}

}  // namespace

// Each run of letters whole: a run longer than a word is then refused with
// its own reason.
std::string scannerWords(std::string_view text) {
  std::string out;
  WordCutter cutter(text);
  CutWord w;
  while (cutter.nextWord(&w)) {
    if (!out.empty()) out += ' ';
    out.append(text.substr(w.start, w.end - w.start));
  }
  return out;
}

bool parseQuery(const std::vector<std::string>& args, MatchRule rule, Query* query, std::string* error,
                std::vector<std::string>* notes) {
  *query = Query{};
  query->rule = rule;
  std::vector<Token> tokens;
  for (const std::string& a : args) {
    if (a == "(" || a == ")") {
      tokens.push_back({a == "(" ? Token::Kind::Open : Token::Kind::Close, ""});
    } else if (isOperator(a)) {
      tokens.push_back(termOrOperator(a));
    } else if (plainTerm(a)) {
      std::string_view t = a;
      if (t.size() > 1 && t[0] == '-') {
        tokens.push_back({Token::Kind::Not, ""});
        t.remove_prefix(1);
      }
      tokens.push_back({Token::Kind::Term, std::string(t)});
    } else if (!tokenize(a, &tokens, error)) {
      return false;
    }
  }
  if (tokens.empty()) {
    *error = "no query given";
    return false;
  }
  std::optional<QueryNode> root;
  if (!Parser(tokens, rule, query, error, notes).parse(&root)) return false;
  if (!root) {
    *error = "no word left to search for";
    return false;
  }
  if (complemented(*root)) {
    *error = "a query needs a term without a minus or NOT: they only take documents away";
    return false;
  }
  query->root = std::move(*root);
  return true;
}
