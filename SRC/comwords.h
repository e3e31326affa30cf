// The common words that are never indexed, in strictly ascending byte order
// (binsearch relies on it).
#pragma once

#include "def.h"

// A sorted table of 150 lowercase words, 15 rows of ten, shared as one array by every file that
// includes it. Its length is NUM_COMMON_WORDS in def.h, so adding or removing a word means
// changing that constant too: with too many words the array does not compile, and with too few the
// last slots are null pointers. A new word goes where its bytes place it, and a prefix comes
// before the longer word: "upon" would stand after "up" and before "us", since 'p' is less than
// 's'.
inline constexpr const char* comwords[NUM_COMMON_WORDS] = {
    "a",       "about",  "after",   "against", "all",    "also",   "an",     "and",    "another", "any",
    "are",     "as",     "at",      "back",    "be",     "because", "been",  "before", "being",   "between",
    "both",    "but",    "by",      "came",    "can",    "come",   "could",  "day",    "did",     "do",
    "down",    "each",   "even",    "first",   "for",    "from",   "get",    "go",     "good",    "great",
    "had",     "has",    "have",    "he",      "her",    "here",   "him",    "his",    "how",     "i",
    "if",      "in",     "into",    "is",      "it",     "its",    "just",   "know",   "last",    "life",
    "like",    "little", "long",    "made",    "make",   "man",    "many",   "may",    "me",      "men",
    "might",   "more",   "most",    "mr",      "much",   "must",   "my",     "never",  "new",     "no",
    "not",     "now",    "of",      "off",     "old",    "on",     "one",    "only",   "or",      "other",
    "our",     "out",    "over",    "own",     "people", "right",  "said",   "same",   "see",     "she",
    "should",  "since",  "so",      "some",    "state",  "still",  "such",   "take",   "than",    "that",
    "the",     "their",  "them",    "then",    "there",  "these",  "they",   "this",   "those",   "three",
    "through", "time",   "to",      "too",     "two",    "under",  "up",     "us",     "used",    "very",
    "was",     "way",    "we",      "well",    "were",   "what",   "when",   "where",  "which",   "while",
    "who",     "will",   "with",    "work",    "world",  "would",  "year",   "years",  "you",     "your",
};
