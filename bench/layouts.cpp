// The layouts considered for EXACTFILE, measured on a corpus in memory
// (make bench-layouts; run: build-bench/bench-layouts LIST, LIST the paths
// of the documents one a line): A, a list per word with the postings and
// their ordinals, grown in place by doubling (the layout chosen); B,
// per-document vectors of the words and their ordinals beside lists of
// (document, frequency) only; C, one segment per document merged in tiers
// of F segments. Prints the time and bytes of each build and the time of
// the phrase "free software" over A and B.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include "../SRC/comwords.h"
using namespace std;
using Clock = chrono::steady_clock;
static double ms(Clock::time_point a) { return chrono::duration<double, milli>(Clock::now() - a).count(); }
static void put(vector<uint8_t>& o, uint32_t v) { while (v >= 128) { o.push_back(uint8_t(v | 128)); v >>= 7; } o.push_back(uint8_t(v)); }
static uint32_t get(const uint8_t*& p) { uint32_t v = 0; int s = 0; while (*p & 128) { v |= uint32_t(*p++ & 127) << s; s += 7; } v |= uint32_t(*p++) << s; return v; }
struct Doc { vector<pair<uint32_t, vector<uint32_t>>> words; uint32_t len; };
int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: bench-layouts LIST\n");
    return 2;
  }
  unordered_set<string> common(begin(comwords), end(comwords));
  unordered_map<string, uint32_t> ids; vector<string> names;
  vector<Doc> docs; ifstream list(argv[1]); string path;
  while (getline(list, path)) {
    ifstream in(path, ios::binary); string t((istreambuf_iterator<char>(in)), {});
    Doc d; unordered_map<uint32_t, vector<uint32_t>> m; uint32_t pos = 0;
    for (size_t i = 0; i < t.size();) {
      if (!isalpha((unsigned char)t[i])) { i++; continue; }
      size_t j = i; while (j < t.size() && isalpha((unsigned char)t[j])) j++;
      string w = t.substr(i, min<size_t>(j - i, 99)); i = j; pos++;
      if (common.count(w)) continue;
      for (char& c : w) c |= 0x20;
      auto it = ids.emplace(w, (uint32_t)names.size()); if (it.second) names.push_back(w);
      m[it.first->second].push_back(pos);
    }
    d.len = pos; d.words.assign(m.begin(), m.end()); sort(d.words.begin(), d.words.end());
    docs.push_back(move(d));
  }
  size_t V = names.size(), N = docs.size();
  // A: inverted lists, positions inline, growth by doubling (copies counted)
  auto t0 = Clock::now(); vector<vector<uint8_t>> A(V); vector<uint32_t> lastA(V, 0); size_t copied = 0;
  for (uint32_t d = 0; d < N; d++) for (auto& [w, ps] : docs[d].words) {
    auto& l = A[w]; size_t cap = l.capacity(); put(l, d + 1 - lastA[w]); lastA[w] = d + 1; put(l, ps.size()); uint32_t pr = 0; for (uint32_t p : ps) { put(l, p - pr); pr = p; }
    if (l.capacity() != cap) copied += cap; }
  double tA = ms(t0); size_t bytesA = 0; for (auto& l : A) bytesA += l.size();
  // B: forward vectors (id, offset table + positions) + (doc, tf) lists
  t0 = Clock::now(); vector<uint8_t> fwd; vector<size_t> fwdAt(N + 1); vector<vector<uint8_t>> B(V); vector<uint32_t> lastB(V, 0);
  for (uint32_t d = 0; d < N; d++) {
    fwdAt[d] = fwd.size(); size_t n = docs[d].words.size(); size_t tab = fwd.size(); fwd.resize(tab + 8 * n); vector<uint8_t> blob;
    for (size_t k = 0; k < n; k++) { auto& [w, ps] = docs[d].words[k]; uint32_t off = blob.size(); memcpy(&fwd[tab + 8 * k], &w, 4); memcpy(&fwd[tab + 8 * k + 4], &off, 4);
      put(blob, ps.size()); uint32_t pr = 0; for (uint32_t p : ps) { put(blob, p - pr); pr = p; }
      auto& l = B[w]; put(l, d + 1 - lastB[w]); lastB[w] = d + 1; put(l, ps.size()); }
    fwd.insert(fwd.end(), blob.begin(), blob.end()); }
  fwdAt[N] = fwd.size(); double tB = ms(t0); size_t bytesB = fwd.size(); for (auto& l : B) bytesB += l.size();
  // C: one segment per document, tiered merges of F segments (sorted by id, per id a blob)
  for (int F : {8, 16}) {
    struct Seg { vector<uint32_t> id; vector<uint32_t> first, last; vector<size_t> at; vector<uint8_t> data; };
    vector<vector<Seg>> tiers(1); size_t merged = 0; t0 = Clock::now();
    for (uint32_t d = 0; d < N; d++) {
      Seg s; for (auto& [w, ps] : docs[d].words) { s.id.push_back(w); s.first.push_back(d); s.last.push_back(d); s.at.push_back(s.data.size()); put(s.data, ps.size()); uint32_t pr = 0; for (uint32_t p : ps) { put(s.data, p - pr); pr = p; } }
      s.at.push_back(s.data.size()); tiers[0].push_back(move(s));
      for (size_t t = 0; t < tiers.size() && tiers[t].size() == (size_t)F; t++) {
        Seg out; vector<size_t> cur(F, 0);
        for (;;) { uint32_t best = UINT32_MAX; for (int k = 0; k < F; k++) if (cur[k] < tiers[t][k].id.size()) best = min(best, tiers[t][k].id[cur[k]]);
          if (best == UINT32_MAX) break;
          out.id.push_back(best); out.at.push_back(out.data.size()); bool firstSet = false;
          for (int k = 0; k < F; k++) { auto& s = tiers[t][k]; if (cur[k] < s.id.size() && s.id[cur[k]] == best) { size_t i = cur[k]++;
            if (!firstSet) { out.first.push_back(s.first[i]); firstSet = true; } out.last.resize(out.id.size()); out.last.back() = s.last[i];
            out.data.insert(out.data.end(), s.data.begin() + s.at[i], s.data.begin() + s.at[i + 1]); } } }
        out.at.push_back(out.data.size()); merged += out.data.size(); tiers[t].clear(); if (t + 1 == tiers.size()) tiers.emplace_back(); tiers[t + 1].push_back(move(out)); }
    }
    size_t segs = 0; for (auto& t : tiers) segs += t.size();
    printf("C F=%d: build+merge %.0f ms, merged bytes %.1f MB, live segments %zu\n", F, ms(t0), merged / 1e6, segs);
  }
  printf("docs %zu vocab %zu occurrences-lists A %.1f MB (%.0f ms, copies %.1f MB)  B %.1f MB (%.0f ms)\n", N, V, bytesA / 1e6, tA, copied / 1e6, bytesB / 1e6, tB);
  // queries: phrase free software; ranked public license (AND)
  auto idOf = [&](const char* w) { return ids.at(w); };
  uint32_t f = idOf("free"), s = idOf("software");
  for (int rep = 0; rep < 3; rep++) {
    t0 = Clock::now(); size_t hits = 0;
    { const uint8_t *p = A[f].data(), *pe = p + A[f].size(), *q = A[s].data(), *qe = q + A[s].size(); uint32_t dp = 0, dq = 0; vector<uint32_t> P;
      while (p < pe && q < qe) { uint32_t a = dp + get(p); uint32_t ta = get(p); const uint8_t* pa = p; for (uint32_t k = 0; k < ta; k++) get(p);
        // advance q to >= a
        for (;;) { if (q >= qe) break; const uint8_t* q0 = q; uint32_t b = dq + get(q); uint32_t tb = get(q);
          if (b < a) { for (uint32_t k = 0; k < tb; k++) get(q); dq = b; continue; }
          if (b > a) { q = q0; break; }
          P.clear(); uint32_t pr = 0; const uint8_t* x = pa; for (uint32_t k = 0; k < ta; k++) { pr += get(x); P.push_back(pr + 1); }
          uint32_t qr = 0; bool hit = false; size_t i = 0; for (uint32_t k = 0; k < tb; k++) { qr += get(q); while (i < P.size() && P[i] < qr) i++; if (i < P.size() && P[i] == qr) hit = true; }
          hits += hit; dq = b; break; }
        dp = a; } }
    double pA = ms(t0); t0 = Clock::now(); size_t hitsB = 0;
    { // B: AND of (doc,tf) then forward lookup
      const uint8_t *p = B[f].data(), *pe = p + B[f].size(), *q = B[s].data(), *qe = q + B[s].size(); uint32_t dp = 0, dq = 0, b = 0; bool have = false;
      auto posOf = [&](uint32_t d, uint32_t w, vector<uint32_t>& out) { const uint8_t* base = &fwd[fwdAt[d]]; size_t n = (fwdAt[d + 1] - fwdAt[d]);
        // n words: table of 8*k bytes then blob; find k by binary search over ids
        size_t lo = 0, hi = docs[d].words.size(); while (lo < hi) { size_t m = (lo + hi) / 2; uint32_t id; memcpy(&id, base + 8 * m, 4); if (id < w) lo = m + 1; else hi = m; }
        uint32_t off; memcpy(&off, base + 8 * lo + 4, 4); const uint8_t* x = base + 8 * docs[d].words.size() + off; uint32_t tf = get(x), pr = 0; out.clear(); for (uint32_t k = 0; k < tf; k++) { pr += get(x); out.push_back(pr); } (void)n; };
      vector<uint32_t> P, Q;
      while (p < pe) { uint32_t a = dp + get(p); get(p); dp = a;
        while (q < qe && (!have || b < a)) { b = dq + get(q); get(q); dq = b; have = true; }
        if (have && b == a) { posOf(a - 1, f, P); posOf(a - 1, s, Q); size_t i = 0; bool hit = false; for (uint32_t y : Q) { while (i < P.size() && P[i] + 1 < y) i++; if (i < P.size() && P[i] + 1 == y) hit = true; } hitsB += hit; } } }
    double pB = ms(t0);
    printf("phrase free software: A %.2f ms (%zu)  B %.2f ms (%zu)\n", pA, hits, pB, hitsB);
  }
}
