// The Xapian peer of the search benchmark (bench/search.py): an indexer and
// a query program over one database, with the word rule of wordindex, so
// that both index the same words of the same documents.
//
//   xapian-peer index DB LIST [--commit-each]   documents named in LIST (one path a line)
//   xapian-peer stats DB                        documents, distinct words, postings
//   xapian-peer query DB [-c] [--rank] [--limit N] [--repeat R] TERM...
//
// The word rule: runs of the letters A-Z and a-z, each cut to its first 99
// letters; a run that is a common word as read is passed over (it still
// takes its position); the rest lower-cased. Every word is added with its
// position (its ordinal among all the runs of the document, from 1), and
// the path is the document's data.
//
// Query terms, all of which must hold: `word`, `prefix*`, `"a phrase"` (one
// argument with blanks), `-term` (not), and `a OR b`. Without --rank the
// matches come in insertion order (boolean weighting); with --rank by the
// library's default weighting (BM25). The paths are printed one a line;
// -c prints their number. --repeat R runs the query R times in this process
// and prints the median time of one run on standard error (in-process
// figure, in ms).
#include <xapian.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

#include "../SRC/comwords.h"

namespace {

bool letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

const std::unordered_set<std::string>& common() {
  static const std::unordered_set<std::string> words(std::begin(comwords), std::end(comwords));
  return words;
}

bool readFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

Xapian::Document makeDocument(const std::string& path, const std::string& text) {
  Xapian::Document doc;
  doc.set_data(path);
  Xapian::termpos pos = 0;
  std::string word;
  for (size_t i = 0; i < text.size();) {
    if (!letter(static_cast<unsigned char>(text[i]))) {
      i++;
      continue;
    }
    size_t j = i;
    while (j < text.size() && letter(static_cast<unsigned char>(text[j]))) j++;
    word.assign(text, i, std::min<size_t>(j - i, 99));
    pos++;
    i = j;
    if (common().count(word)) continue;
    for (char& c : word) c = static_cast<char>(c | 0x20);
    doc.add_posting(word, pos);
  }
  return doc;
}

int index(const char* db, const char* list, bool commitEach) {
  Xapian::WritableDatabase out(db, Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_NO_SYNC);
  std::ifstream names(list);
  std::string path, text;
  while (std::getline(names, path)) {
    if (!readFile(path, &text)) {
      fprintf(stderr, "xapian-peer: cannot read %s\n", path.c_str());
      return 2;
    }
    out.add_document(makeDocument(path, text));
    if (commitEach) out.commit();
  }
  out.commit();
  return 0;
}

int stats(const char* db) {
  Xapian::Database in(db);
  unsigned long long words = 0, postings = 0;
  for (auto t = in.allterms_begin(); t != in.allterms_end(); ++t) {
    words++;
    postings += t.get_termfreq();
  }
  printf("documents %u words %llu postings %llu\n", in.get_doccount(), words, postings);
  return 0;
}

Xapian::Query term(const std::string& a) {
  if (a.find(' ') != std::string::npos) {
    std::vector<std::string> words;
    std::string w;
    for (char c : a + " ") {
      if (c == ' ') {
        if (!w.empty() && !common().count(w)) words.push_back(w);
        w.clear();
      } else {
        w += static_cast<char>(c | 0x20);
      }
    }
    return Xapian::Query(Xapian::Query::OP_PHRASE, words.begin(), words.end());
  }
  if (!a.empty() && a.back() == '*') return Xapian::Query(Xapian::Query::OP_WILDCARD, a.substr(0, a.size() - 1));
  return Xapian::Query(a);
}

int query(const char* db, int argc, char** argv) {
  bool count = false, rank = false;
  unsigned limit = 0, repeat = 0;
  std::vector<std::string> args;
  for (int i = 0; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-c")
      count = true;
    else if (a == "--rank")
      rank = true;
    else if (a == "--limit" && i + 1 < argc)
      limit = static_cast<unsigned>(atoi(argv[++i]));
    else if (a == "--repeat" && i + 1 < argc)
      repeat = static_cast<unsigned>(atoi(argv[++i]));
    else
      args.push_back(a);
  }
  Xapian::Database in(db);
  auto run = [&](std::string* out) {
    std::vector<Xapian::Query> clauses, negated;
    for (size_t i = 0; i < args.size(); i++) {
      bool neg = args[i][0] == '-';
      Xapian::Query q = term(neg ? args[i].substr(1) : args[i]);
      while (i + 2 < args.size() && args[i + 1] == "OR") {
        q = Xapian::Query(Xapian::Query::OP_OR, q, term(args[i + 2]));
        i += 2;
      }
      (neg ? negated : clauses).push_back(q);
    }
    Xapian::Query q(Xapian::Query::OP_AND, clauses.begin(), clauses.end());
    for (const Xapian::Query& n : negated) q = Xapian::Query(Xapian::Query::OP_AND_NOT, q, n);
    Xapian::Enquire enquire(in);
    enquire.set_query(q);
    if (!rank) {
      enquire.set_weighting_scheme(Xapian::BoolWeight());
      enquire.set_docid_order(Xapian::Enquire::ASCENDING);
    }
    const Xapian::doccount all = in.get_doccount();
    if (count) {
      Xapian::MSet m = enquire.get_mset(0, 0, all);
      *out = std::to_string(m.get_matches_estimated()) + "\n";
      return;
    }
    Xapian::MSet m = enquire.get_mset(0, limit ? limit : all);
    out->clear();
    for (auto it = m.begin(); it != m.end(); ++it) *out += it.get_document().get_data() + "\n";
  };
  std::string out;
  std::vector<double> times;
  for (unsigned r = 0; r < std::max(repeat, 1u); r++) {
    auto t0 = std::chrono::steady_clock::now();
    run(&out);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  fwrite(out.data(), 1, out.size(), stdout);
  if (repeat) {
    std::sort(times.begin(), times.end());
    fprintf(stderr, "in-process ms %.4f\n", times[times.size() / 2]);
  }
  return out.empty() || out == "0\n" ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 4 && strcmp(argv[1], "index") == 0)
      return index(argv[2], argv[3], argc > 4 && strcmp(argv[4], "--commit-each") == 0);
    if (argc == 3 && strcmp(argv[1], "stats") == 0) return stats(argv[2]);
    if (argc >= 4 && strcmp(argv[1], "query") == 0) return query(argv[2], argc - 3, argv + 3);
  } catch (const Xapian::Error& e) {
    fprintf(stderr, "xapian-peer: %s\n", e.get_description().c_str());
    return 2;
  }
  fprintf(stderr, "usage: xapian-peer index DB LIST [--commit-each] | stats DB | query DB [-c] [--rank] [--limit N] [--repeat R] TERM...\n");
  return 2;
}
