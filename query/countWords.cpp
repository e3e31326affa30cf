/*
 * Counts the words the cutter yields, storing none, and gives the pass each word's start.
 */
#include "query.h"
#include "wordCutter.h"

size_t countWords(const DocumentText& doc) {
  WordCutter cutter(doc.text);
  TextPass pass(doc);
  size_t n = 0;
  CutWord w;
  while (cutter.nextWord(&w)) {
    n++;
    pass.at(static_cast<size_t>(w.start));
  }
  return n;
}
