// End to end: every command on damaged database files. Each row of the
// table damages one file of a small real database (two levels, page size
// 128); every command then runs on it in its own run. Whatever the damage,
// a run ends by itself with status 0 (after reporting, or going on), 255 or
// 254 (after a message that says why), never by a signal, and a reading
// command (C, T, p, s, S) changes no file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// Must equal the page size in the settings text of base() and in the default of Damage::parms,
// because the offset helpers below count in it.
constexpr int kPage = 128;

// The three database files held whole in memory. A row damages such a copy, and runRow writes it
// out to a fresh directory.
struct Db {
  std::string btree, post, text;
};

// Overwrites 8 bytes in place and leaves the length as it is, provided that off + 8 lies within
// the string; nearer the end the string would grow, and an offset past the end throws.
void put64(std::string& s, size_t off, int64_t v) { s.replace(off, 8, le64(v)); }
void put32(std::string& s, size_t off, int32_t v) { s.replace(off, 4, le32(v)); }
// Puts a little-endian number together from its highest byte, s[off + 7], down to s[off]. The
// index is not checked, so the caller must know that 8 bytes are there.
int64_t get64(const std::string& s, size_t off) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(s[off + i]);
  return static_cast<int64_t>(v);
}
// Pages count from 1 and lie end to end: page 1 starts at offset 0, page 3 at 256. Zero is no
// valid argument, since the unsigned product would wrap round.
size_t page(int64_t n) { return static_cast<size_t>(n - 1) * kPage; }

// The generator is seeded with a fixed number, so a row gets the same bytes on every run and a
// failure can be repeated.
std::string junk(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Flips `count` bytes at offsets drawn from the given ones.
void flip(std::string& s, const std::vector<size_t>& offsets, int count, unsigned seed) {
  // The offsets must not be empty, because the draw takes a remainder by their count. An offset
  // may be drawn more than once, so fewer than `count` bytes may end up changed.
  std::mt19937 rng(seed);
  for (int i = 0; i < count; i++) {
    size_t off = offsets[rng() % offsets.size()];
    // The mask is between 1 and 255, never 0, so each flip really alters the byte it hits.
    if (off < s.size()) s[off] = static_cast<char>(s[off] ^ (1 + rng() % 255));
  }
}

std::vector<size_t> allOffsets(const std::string& s) {
  std::vector<size_t> v(s.size());
  for (size_t i = 0; i < v.size(); i++) v[i] = i;
  return v;
}

// The database every row starts from, made by the program: root page 1
// (non-leaf, children 3 2 7 4 6, right-most 5) over six leaves chained
// 3 2 7 4 6 5, posting lists of one and two documents, and free records.
const Db& base() {
  // Built once, at the first call, and shared by the whole test program; this is why it is const
  // and a row works on a copy. Documents d1 and d2 go in twice so that their words have lists of
  // two documents.
  static const Db db = [] {
    TempDir d;
    d.write("parms", "128 1.5\n");
    d.write("d1", "Dogs chase cats.\n");
    d.write("d2", "The cat saw the Cat.\n");
    d.write("d3", "apple banana cherry damson elder fig grape hazel indigo juniper kale lemon mango\n");
    d.write("d4", "zebra hello tree documents\n");
    RunResult r = runIn(d.path(), "i d1 i d2 i d3 i d4 i d1 i d2 x\n");
    // This records a failure but does not stop, so the files are still read and returned; the
    // first test then shows how they differ from what the rows expect.
    if (r.status != 0) ADD_FAILURE() << r.out;
    return Db{d.read("B-TREE_FILE"), d.read("POSTINGSFILE"), d.read("TEXTFILE")};
  }();
  return db;
}

// Fields of page n at their offsets (leaf or non-leaf layout).
size_t leafNext(int n) { return page(n) + 9; }
// A leaf starts with type (1 byte), number (8), next leaf (8), byte count (4) and key count (4),
// which puts the key count at 21 and the first entry at 25. An entry is a 4-byte key length, the
// key and an 8-byte posting pointer.
size_t leafKeys(int n) { return page(n) + 21; }
size_t leafKeyLen(int n) { return page(n) + 25; }
size_t leafPosting(const Db& db, int n) {
  // The pointer follows the first key, so its place depends on that key's length. get64 reads 8
  // bytes where the length has only 4, and the mask drops the upper half, which is already key
  // text. For "apple" in leaf 3 this gives 256 + 29 + 5 = 290.
  return page(n) + 29 + static_cast<size_t>(get64(db.btree, leafKeyLen(n)) & 0xffffffff);
}
// A non-leaf page has no next link: after type and number come byte count (at 9), key count (13)
// and right-most child (17), then the entries from 25. An entry is child pointer (8), key length
// (4) and key, so the first key length is at 33.
size_t nodeKeys(int n) { return page(n) + 13; }
size_t nodeFinal(int n) { return page(n) + 17; }
size_t nodeKeyLen(int n) { return page(n) + 33; }
// The child pointer of entry e of non-leaf page n.
size_t nodeChild(const Db& db, int n, int e) {
  // Entries vary in length, so entry e is found by stepping over the e before it, 12 bytes plus
  // the key each. After a first key of 5 letters, entry 1 starts 17 bytes further on, at 42. The
  // walk trusts the key lengths in db as they are now, so a row that damages one must look up its
  // offsets first.
  size_t off = page(n) + 25;
  for (int i = 0; i < e; i++) off += 12 + static_cast<size_t>(get64(db.btree, off + 8) & 0xffffffff);
  return off;
}
// The header bytes of every page: type, number, links and counts.
std::vector<size_t> headerOffsets(const Db& db) {
  // In both page layouts the first 25 bytes are the header, so one range serves for leaves and
  // non-leaves. The loop takes whole pages only.
  std::vector<size_t> v;
  for (size_t p = 0; p + kPage <= db.btree.size(); p += kPage)
    for (size_t i = 0; i < 25; i++) v.push_back(p + i);
  return v;
}

// A page with `fanout` entries (one-letter keys) that all lead to `child`.
std::string fanPage(int64_t num, int64_t child, int fanout) {
  // The right-most pointer leads to `child` as well, besides the entries. Each entry takes 8 + 4 +
  // 1 = 13 bytes, so a fanout of 5 fills 25 + 65 = 90 bytes and the rest is padding. The fanout
  // may be 7 at most (116 bytes); with 8 the padding length would wrap below zero.
  std::string p = std::string("N") + le64(num) + le32(25 + 13 * fanout) + le32(fanout) + le64(child);
  for (int e = 0; e < fanout; e++) p += le64(child) + le32(1) + std::string(1, static_cast<char>('a' + e));
  return p + std::string(kPage - p.size(), '0');
}

// One row of a table. `apply` changes the files in memory before they are written, and `parms` is
// given only by rows that read sound files with another page size. A null mustSay means that no
// particular message is required, while the general rules of runRow still hold.
struct Damage {
  const char* name;
  std::function<void(Db&)> apply;
  const char* mustSay;  // printed by some command of the row, or null
  std::string parms = "128 1.5\n";
};

// A run that ends with 254 or 255 must print at least one of these, or the row fails as stopped
// without saying why. A new fatal message has to be added here. The order does not matter, since
// runRow reports the one that appears earliest in the output.
const char* const kDiagnostics[] = {
    "FetchPage: corrupted Page", "holds no whole page", "POSTINGSFILE is damaged", "damaged posting record",
    "damaged free list",         "Illegal PageType",    "too big",                 "no record of",
    "but TEXTFILE holds documents; run wordindex-rebuild",
};

// The commands of a row, each in its own run from the damaged files.
const char* const kReading[] = {"C", "T", "p 0 p 1 p 2 p 3 p 4 p 5 p 6 p 7 p 8 p 9 p 99", "s cat", "S cats",
                                "S zebra", "S documents", "s mango"};
// Kept apart from the reading commands because it may change the files, so runRow does it last.
const char* const kInsert = "i doc";

// Writes the damaged files to a directory of their own, then runs start-up alone, each reading
// command and at last the insertion, all on that same directory. The output of all runs is
// gathered in `said`, so mustSay may be met by any of them.
void runRow(const Damage& row) {
  SCOPED_TRACE(row.name);
  Db db = base();
  row.apply(db);
  TempDir d;
  d.write("parms", row.parms);
  d.write("doc", "Another cat meets a new zebra and more documents.\n");
  d.write("B-TREE_FILE", db.btree);
  d.write("POSTINGSFILE", db.post);
  d.write("TEXTFILE", db.text);

  std::string said, summary;
  // The ASSERT inside returns from this lambda only, so after a run with a bad status the
  // remaining commands of the row are still tried.
  auto check = [&](const std::string& cmd, const RunResult& r) {
    SCOPED_TRACE(cmd);
    said += r.out;
    // Gives the summary its short form: "s cat" with status 0 becomes " s cat:0", while the long
    // list of p commands shrinks to " p:0".
    summary += " " + cmd.substr(0, 1) + (cmd.size() > 2 && cmd[0] != 'p' ? cmd.substr(1) : "") + ":" +
               std::to_string(r.status);
    // runIn gives 128 + n for signal n; 254 and 255 are the statuses of die.
    ASSERT_TRUE(r.status == 0 || r.status == 255 || r.status == 254)
        << "status " << r.status << (r.status > 128 && r.status < 254 ? " (a signal)" : "") << "\n"
        << r.out.substr(0, 4000);
    // Only a run that stopped early owes an explanation; one that reports damage and goes on to
    // status 0 is not held to the list.
    if (r.status != 0) {
      bool told = false;
      for (const char* m : kDiagnostics) told = told || r.out.find(m) != std::string::npos;
      EXPECT_TRUE(told) << "stopped without saying why:\n"
                        << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    }
  };

  // Start-up alone may initialise an empty index file; nothing after it may
  // change a file until the insertion.
  check("x", runIn(d.path(), "x\n"));
  // The reference is taken after the start-up run and not from db, because start-up may fill an
  // empty index file, and that change must not be blamed on the first reading command.
  const std::string btree = d.read("B-TREE_FILE"), post = d.read("POSTINGSFILE"), text = d.read("TEXTFILE");
  for (const char* cmd : kReading) {
    // The closing x ends the program, so each command meets the files in a new process, with
    // nothing carried over from the one before.
    check(cmd, runIn(d.path(), std::string(cmd) + "\nx\n"));
    EXPECT_EQ(d.read("B-TREE_FILE"), btree) << cmd << " changed B-TREE_FILE";
    EXPECT_EQ(d.read("POSTINGSFILE"), post) << cmd << " changed POSTINGSFILE";
    EXPECT_EQ(d.read("TEXTFILE"), text) << cmd << " changed TEXTFILE";
  }
  // The listings and the search follow in the same run, so they work on the damaged index as the
  // insertion left it. The word zebra is in "doc" and in the base documents, so the search goes
  // through a list the insertion had to extend.
  check(kInsert, runIn(d.path(), std::string(kInsert) + "\nC\nT\nS zebra\nx\n"));
  // One line per row: the status of each command and the first diagnostic.
  std::string first = "-";
  for (const char* m : kDiagnostics) {
    size_t at = said.find(m);
    // Picks the diagnostic with the smallest position in the output, whatever its place in the
    // list.
    if (at != std::string::npos && (first == "-" || at < said.find(first))) first = m;
  }
  // These messages are looked for only when none of kDiagnostics was printed. They are not
  // accepted as the reason for a stop, since check() does not know them.
  for (const char* m : {"out of range", "does not end", "not a leaf", "does not start with TAG"})
    if (first == "-" && said.find(m) != std::string::npos) first = m;
  printf("%-52s%s | %s\n", row.name, summary.c_str(), first.c_str());
  if (row.mustSay) {
    EXPECT_NE(said.find(row.mustSay), std::string::npos) << "expected: " << row.mustSay;
  }
}

// The rows use fixed page numbers and offsets, so a change in how the program builds its files
// would make them damage something else. This test shows such a change directly.
TEST(Damaged, BaseDatabaseIsWhatTheTableAssumes) {
  const Db& db = base();
  // An ASSERT, because the reads below index into pages up to 5 without a bounds check.
  ASSERT_EQ(db.btree.size(), 7u * kPage);
  EXPECT_EQ(db.btree[0], 'N');
  EXPECT_EQ(get64(db.btree, nodeChild(db, 1, 0)), 3);
  EXPECT_EQ(get64(db.btree, nodeChild(db, 1, 1)), 2);
  EXPECT_EQ(get64(db.btree, nodeFinal(1)), 5);
  EXPECT_EQ(get64(db.btree, leafNext(3)), 2);
  EXPECT_EQ(get64(db.btree, leafNext(5)), -3);
  // PostingsFile writes to this offset as a plain number, so both must change together.
  EXPECT_EQ(get64(db.btree, leafPosting(db, 3)), 992);  // apple
  EXPECT_NE(get64(db.post, 0), -1) << "no free record of class 0";
}

// Seven pages make 896 bytes. Cut to 512, the file keeps pages 1 to 4 while the root still points
// to 5, 6 and 7; cut by 50 bytes it keeps six whole pages and loses leaf 7, in the middle of the
// chain. The last two rows leave the files alone and change only the page size.
TEST(Damaged, TreeFileCutOrExtended) {
  const Damage rows[] = {
      {"cut to nothing: refused", [](Db& db) { db.btree.clear(); }, "B-TREE_FILE is empty but TEXTFILE holds documents"},
      {"cut inside page 1", [](Db& db) { db.btree.resize(60); }, "holds no whole page"},
      {"cut to the root page", [](Db& db) { db.btree.resize(kPage); }, "out of range"},
      {"cut after page 4", [](Db& db) { db.btree.resize(4 * kPage); }, "out of range"},
      {"cut inside the last page", [](Db& db) { db.btree.resize(db.btree.size() - 50); }, "out of range"},
      {"extended by a byte", [](Db& db) { db.btree += 'L'; }, nullptr},
      {"extended by a page of junk", [](Db& db) { db.btree += junk(kPage, 1); }, nullptr},
      {"extended by 300 random bytes", [](Db& db) { db.btree += junk(300, 2); }, nullptr},
      {"read with a page size of 64", [](Db&) {}, "corrupted Page", "64 1.5\n"},
      {"read with a page size of 256", [](Db&) {}, "corrupted Page", "256 1.5\n"},
  };
  for (const Damage& row : rows) runRow(row);
}

// The lengths are chosen around the page end. In a leaf the first key starts at 29, so length 99
// ends exactly at 128 and leaves no room for its posting pointer, while 101 runs past the page. In
// the root it starts at 37, so length 100 would reach 137. Root and leaf 3 hold five keys each,
// hence 6 for "one more".
TEST(Damaged, TreeFileHeadersAndKeyLengths) {
  const Damage rows[] = {
      {"root of unknown type", [](Db& db) { db.btree[0] = 'X'; }, "corrupted Page 1"},
      {"leaf of unknown type", [](Db& db) { db.btree[page(2)] = 'n'; }, "Illegal PageType"},
      {"root holds a wrong page number", [](Db& db) { put64(db.btree, 1, 2); }, "corrupted Page 1"},
      {"leaf holds a wrong page number", [](Db& db) { put64(db.btree, page(2) + 1, 9); }, "corrupted Page 2"},
      {"root key count huge", [](Db& db) { put32(db.btree, nodeKeys(1), INT32_MAX); }, "corrupted Page 1"},
      {"root key count negative", [](Db& db) { put32(db.btree, nodeKeys(1), -1); }, "corrupted Page 1"},
      {"root key count one more", [](Db& db) { put32(db.btree, nodeKeys(1), 6); }, "corrupted Page 1"},
      {"root key count zero", [](Db& db) { put32(db.btree, nodeKeys(1), 0); }, nullptr},
      {"leaf key count one more", [](Db& db) { put32(db.btree, leafKeys(3), 6); }, "corrupted Page 3"},
      {"leaf key count zero", [](Db& db) { put32(db.btree, leafKeys(3), 0); }, nullptr},
      {"leaf byte count garbage", [](Db& db) { put32(db.btree, page(3) + 17, -5); }, nullptr},
      {"leaf key length 101", [](Db& db) { put32(db.btree, leafKeyLen(3), 101); }, "corrupted Page 3"},
      {"leaf key length negative", [](Db& db) { put32(db.btree, leafKeyLen(3), -4); }, "corrupted Page 3"},
      {"leaf key length past the page", [](Db& db) { put32(db.btree, leafKeyLen(3), 99); }, "corrupted Page 3"},
      {"leaf key length zero", [](Db& db) { put32(db.btree, leafKeyLen(3), 0); }, nullptr},
      {"root key length past the page", [](Db& db) { put32(db.btree, nodeKeyLen(1), 100); }, "corrupted Page 1"},
      {"root key length zero", [](Db& db) { put32(db.btree, nodeKeyLen(1), 0); }, nullptr},
  };
  for (const Damage& row : rows) runRow(row);
}

// Covers the three kinds of link in the tree file: child pointers, next-leaf links and posting
// pointers. Each is set to values outside its range, and the first two also to pages that exist
// but close a cycle or are of the wrong kind.
TEST(Damaged, TreeFilePointers) {
  const Damage rows[] = {
      {"child pointer zero", [](Db& db) { put64(db.btree, nodeChild(db, 1, 0), 0); }, "out of range"},
      {"child pointer negative", [](Db& db) { put64(db.btree, nodeChild(db, 1, 2), -5); }, "out of range"},
      {"child pointer past the end", [](Db& db) { put64(db.btree, nodeChild(db, 1, 1), 999); }, "out of range"},
      {"child pointer to the root: a cycle", [](Db& db) { put64(db.btree, nodeChild(db, 1, 0), 1); },
       "corrupted Page 1"},
      {"right-most child the root: a cycle", [](Db& db) { put64(db.btree, nodeFinal(1), 1); }, "corrupted Page 1"},
      {"two children one leaf", [](Db& db) { put64(db.btree, nodeChild(db, 1, 1), 3); }, "corrupted Page 3"},
      // Eight levels of pages whose five pointers all lead to the next: a
      // listing that follows every pointer would visit the leaf 5^8 times.
      {"pointers fanning into one page, eight levels deep",
       [](Db& db) {
         // The base has seven pages, so the first one appended is page 8, and each must carry the
         // number of its place. Pages 8 to 14 lead to the next one and page 15 leads to leaf 3.
         for (int64_t n = 8; n < 16; n++) db.btree += fanPage(n, n + 1 < 16 ? n + 1 : 3, 5);
         put64(db.btree, nodeChild(db, 1, 0), 8);
       },
       "corrupted Page"},
      {"next-leaf link to itself: a cycle", [](Db& db) { put64(db.btree, leafNext(3), 3); }, "does not end"},
      {"last leaf linked to the first: a cycle", [](Db& db) { put64(db.btree, leafNext(5), 3); }, "does not end"},
      {"next-leaf link to the root", [](Db& db) { put64(db.btree, leafNext(7), 1); }, "not a leaf"},
      {"next-leaf link zero", [](Db& db) { put64(db.btree, leafNext(2), 0); }, "out of range"},
      {"next-leaf link past the end", [](Db& db) { put64(db.btree, leafNext(4), 1 << 20); }, "out of range"},
      {"leaf posting past the end of POSTINGSFILE", [](Db& db) { put64(db.btree, leafPosting(db, 3), 1 << 20); },
       "damaged posting record"},
      {"leaf posting inside the header", [](Db& db) { put64(db.btree, leafPosting(db, 3), 8); },
       "damaged posting record"},
      {"leaf posting negative", [](Db& db) { put64(db.btree, leafPosting(db, 3), -800); }, "damaged posting record"},
  };
  for (const Damage& row : rows) runRow(row);
}

// Whether a command meets the flipped bytes depends on where they fall, so these rows name no
// message and rest on the general checks of runRow. The seeds differ from row to row to hit
// different places.
TEST(Damaged, TreeFileBytesFlipped) {
  const Damage rows[] = {
      {"header bytes flipped (1)", [](Db& db) { flip(db.btree, headerOffsets(db), 3, 1); }, nullptr},
      {"header bytes flipped (2)", [](Db& db) { flip(db.btree, headerOffsets(db), 3, 2); }, nullptr},
      {"header bytes flipped (3)", [](Db& db) { flip(db.btree, headerOffsets(db), 6, 3); }, nullptr},
      {"bytes flipped anywhere (1)", [](Db& db) { flip(db.btree, allOffsets(db.btree), 8, 4); }, nullptr},
      {"bytes flipped anywhere (2)", [](Db& db) { flip(db.btree, allOffsets(db.btree), 8, 5); }, nullptr},
      {"bytes flipped anywhere (3)", [](Db& db) { flip(db.btree, allOffsets(db.btree), 20, 6); }, nullptr},
  };
  for (const Damage& row : rows) runRow(row);
}

// The file starts with 800 bytes of free-list heads, 8 for each of the classes 0 to 99, so offset
// 0 is the head of class 0 and 8 to 799 are the others. A record starts with its count, which is
// what the writes at 992 change. The row with the self-linked record needs a free record of class
// 0, or its offset would be -1.
TEST(Damaged, PostingsFile) {
  // 992 is the record of "apple", the first key (see the first test).
  const Damage rows[] = {
      {"cut to nothing: refused", [](Db& db) { db.post.clear(); }, "POSTINGSFILE is empty but TEXTFILE holds documents"},
      {"cut inside the header", [](Db& db) { db.post.resize(400); }, "POSTINGSFILE is damaged"},
      {"cut to the header", [](Db& db) { db.post.resize(800); }, "damaged posting record"},
      {"cut inside the last record", [](Db& db) { db.post.resize(db.post.size() - 4); }, "damaged posting record"},
      {"extended by junk", [](Db& db) { db.post += junk(37, 7); }, nullptr},
      {"record count zero: an empty list", [](Db& db) { put64(db.post, 992, 0); }, "apple:0"},
      {"record count negative", [](Db& db) { put64(db.post, 992, -1); }, "damaged posting record"},
      {"record count huge", [](Db& db) { put64(db.post, 992, int64_t{1} << 62); }, "damaged posting record"},
      {"record count past the file", [](Db& db) { put64(db.post, 992, 1000); }, "damaged posting record"},
      {"free-list head inside the header", [](Db& db) { put64(db.post, 0, 8); }, "damaged free list"},
      {"free-list head past the end", [](Db& db) { put64(db.post, 0, 1 << 20); }, "damaged free list"},
      {"free-list head negative", [](Db& db) { put64(db.post, 0, -800); }, "damaged free list"},
      {"free-list head on a record in use", [](Db& db) { put64(db.post, 0, 992); }, nullptr},
      {"free record linked to itself: a cycle",
       [](Db& db) { put64(db.post, static_cast<size_t>(get64(db.post, 0)), get64(db.post, 0)); }, nullptr},
      {"all heads of classes 1 to 99 junk", [](Db& db) { db.post.replace(8, 792, junk(792, 8)); }, nullptr},
      {"record bytes flipped (1)", [](Db& db) { flip(db.post, allOffsets(db.post), 8, 9); }, nullptr},
      {"record bytes flipped (2)", [](Db& db) { flip(db.post, allOffsets(db.post), 30, 10); }, nullptr},
  };
  for (const Damage& row : rows) runRow(row);
}

// The index stays whole here, so its lists point to offsets in TEXTFILE that are gone or no longer
// start a document. The byte \x16 in the junk row is TAG, which adds document starts that the
// index does not know.
TEST(Damaged, TextFile) {
  const Damage rows[] = {
      {"cut to nothing", [](Db& db) { db.text.clear(); }, "does not start with TAG"},
      {"cut in the middle", [](Db& db) { db.text.resize(db.text.size() / 2); }, "does not start with TAG"},
      {"extended by junk and TAG bytes", [](Db& db) { db.text += "\x16junk\x16\x16" + junk(40, 11); }, nullptr},
      {"first TAG overwritten", [](Db& db) { db.text[0] = 'X'; }, "does not start with TAG"},
      {"bytes flipped", [](Db& db) { flip(db.text, allOffsets(db.text), 12, 12); }, nullptr},
  };
  for (const Damage& row : rows) runRow(row);
}

}  // namespace
