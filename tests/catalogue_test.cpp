// The catalogue NAMESFILE: what insertion records, names of any bytes read
// back exactly, the reader's refusal of damage, and the recorded parms.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogueEdit.h"
#include "harness.h"
#include "ops.h"

namespace {

// Every record of a catalogue made by `i` names its file by the path it has
// from the directory the program runs in, and holds its document's offset,
// length, modification time and word count.
TEST(Catalogue, InsertionRecordsEachFileExactly) {
  OpenDb db("1024 2\n");
  NoEnd noEnd;
  mkdir("sub dir", 0755);
  mkdir("sub dir/line\nbreak", 0755);
  std::string deep = "sub dir";
  while (deep.size() < 290) {
    deep += "/" + std::string(60, 'x');
    mkdir(deep.c_str(), 0755);
  }
  struct Doc {
    std::string name, text;
    int64_t words;
  };
  const std::vector<Doc> docs = {
      {"plain", "The cat sat on the mat. The cat!", 8},
      {"sub dir/with blank", "", 0},
      {"sub dir/line\nbreak/new\nline", "one word, two words; 3 4 five", 5},
      {"./sub dir/../sub dir/with blank", "replaces the blank one", 4},
      {deep + "/long", "deep down", 2},
  };
  std::vector<TEXTPTR> offsets;
  std::vector<struct stat> stats;
  for (const Doc& d : docs) {
    db.dir.write(d.name, d.text);
    offsets.push_back(fptext->size());
    stats.emplace_back();
    ASSERT_EQ(stat(d.name.c_str(), &stats.back()), 0);
    std::string out = captureStdout([&] { insert(d.name.c_str()); });
    ASSERT_EQ(out, "") << d.name;
  }
  Catalogue c;
  std::string error;
  ASSERT_TRUE(readCatalogue(&c, &error)) << error;
  ASSERT_TRUE(c.present);
  EXPECT_EQ(c.pageSize, 1024);
  EXPECT_EQ(c.growthFactor, 2.0);
  EXPECT_EQ(c.start, 0);
  EXPECT_FALSE(c.interrupted());
  ASSERT_EQ(c.records.size(), docs.size());
  const std::string here = realDir(".");
  const std::vector<std::string> paths = {here + "/plain", here + "/sub dir/with blank",
                                          here + "/sub dir/line\nbreak/new\nline", here + "/sub dir/with blank",
                                          here + "/" + deep + "/long"};
  EXPECT_GE(paths.back().size(), 300u);
  for (size_t i = 0; i < docs.size(); i++) {
    const CatalogueRecord& r = c.records[i];
    const struct stat& st = stats[i];
    EXPECT_EQ(r.path, paths[i]) << i;
    EXPECT_EQ(r.offset, offsets[i]) << i;
    EXPECT_EQ(r.bytes, static_cast<int64_t>(docs[i].text.size())) << i;
    EXPECT_EQ(r.words, docs[i].words) << i;
    EXPECT_EQ(r.mtimeSec, st.st_mtim.tv_sec) << i;
    EXPECT_EQ(r.mtimeNsec, st.st_mtim.tv_nsec) << i;
    EXPECT_EQ(r.replaces, i == 3 ? offsets[1] : -1) << i;
    EXPECT_TRUE(r.hashed) << i;  // of the bytes as stored, made while they were copied
    EXPECT_EQ(r.hash, ContentHash::of(docs[i].text.data(), docs[i].text.size())) << i;
  }
}

// A catalogue NAMESFILE as a test builds it: the current format, and the
// older one without checksums.
std::string header(int32_t pageSize, double gf, int64_t start) {
  return bytesOf(encodeCatalogueHeader(pageSize, gf, start));
}
std::string record(int64_t offset, int64_t bytes, int64_t words, const std::string& path, int64_t replaces = -1) {
  return recordBytes(makeRecord(offset, bytes, words, path, replaces));
}
std::string headerV1(int32_t pageSize, double gf, int64_t start) {
  uint64_t bits;
  memcpy(&bits, &gf, sizeof bits);
  return "NAMESFL1" + le32(pageSize) + le64(static_cast<int64_t>(bits)) + le64(start);
}
std::string recordV1(int64_t offset, int64_t bytes, int64_t words, const std::string& path, int64_t replaces = -1,
                     int64_t nsec = 0) {
  return le64(offset) + le64(replaces) + le64(1700000000) + le64(nsec) + le32(static_cast<int32_t>(path.size())) +
         le64(bytes) + le64(words) + path;
}
// `r` with the bytes at `at` of it replaced, checksums made again (`seal`)
// or not.
std::string patched(const std::string& r, size_t at, const std::string& bytes, bool seal = true) {
  std::string h = header(1024, 2, 0) + r;
  h.replace(NAMES_HEADER_BYTES + at, bytes.size(), bytes);
  if (seal) reseal(h, NAMES_HEADER_BYTES);
  return h.substr(NAMES_HEADER_BYTES);
}

// The reader takes nothing stored on trust: each damage is refused with its
// reason, a commit part that does not check out is told apart (torn), and
// what interrupted insertions leave (records not committed, anywhere, and
// a record cut short at the end) is told apart. The older format is read.
TEST(Catalogue, ReaderRefusesDamageAndKnowsInterruptedInsertions) {
  const std::string h = header(1024, 2, 0);
  const std::string a = record(0, 5, 1, "/a"), b = record(6, 3, 1, "/b");
  struct Case {
    const char* what;
    std::string file;
    const char* error;  // null: read, then the records as below
    size_t records, unfinished;
    bool cut;  // then the whole records end after a
    size_t torn = 0;
  };
  const std::string withdrawn = [&] {
    CatalogueRecord r = makeRecord(6, 3, -1, "/b");
    r.state = RecordState::Withdrawn;
    return recordBytes(r);
  }();
  const std::vector<Case> cases = {
      {"two records", h + a + b, nullptr, 2, 0, false},
      {"header only", h, nullptr, 0, 0, false},
      {"short header", h.substr(0, 31), "shorter than its header", 0, 0, false},
      {"wrong mark", "NAMESFL3" + h.substr(8), "mark", 0, 0, false},
      {"header's checksum", h.substr(0, 20) + le64(1) + h.substr(28), "header's checksum", 0, 0, false},
      {"page size 0", header(0, 2, 0), "page size 0", 0, 0, false},
      {"growth 1", header(1024, 1, 0), "growth factor 1", 0, 0, false},
      {"negative start", header(1024, 2, -5), "start -5", 0, 0, false},
      {"record before start", header(1024, 2, 10) + a, "is not after the catalogue's start 10", 0, 0, false},
      {"offsets not increasing", h + b + a, "is not after the record before it", 0, 0, false},
      {"path length 0", h + record(0, 5, 1, ""), "path length 0", 0, 0, false},
      {"path length huge", h + a + patched(b, NAMES_PATHLEN_AT, le32(INT32_MAX)), "path length 2147483647", 0, 0,
       false},
      {"path length negative", h + patched(a, NAMES_PATHLEN_AT, le32(-1)), "path length -1", 0, 0, false},
      {"path length past later records", h + patched(a, NAMES_PATHLEN_AT, le32(200), false) + b,
       "runs past the end of the file, but records follow it", 0, 0, false},
      {"relative path", h + record(0, 5, 1, "a"), "not an absolute path", 0, 0, false},
      {"NUL in path", h + record(0, 5, 1, std::string("/a\0b", 4)), "not an absolute path", 0, 0, false},
      {"replaces itself", h + record(0, 1, 1, "/a", 0), "impossible values", 0, 0, false},
      {"kind", h + patched(a, NAMES_KIND_AT, le32(3)), "of kind 3, which this program does not know", 0, 0, false},
      {"a byte of the path", h + patched(a, NAMES_RECORD_FIXED_BYTES + 1, "b", false), "checksum does not match",
       0, 0, false},
      {"a byte of the offset", h + a + patched(b, NAMES_OFFSET_AT, "\x07", false), "checksum does not match", 0, 0,
       false},
      // The commit part is its own: a write of it that tore leaves the begin part whole.
      {"commit's checksum", h + patched(a, NAMES_WORDS_AT, le64(2), false) + b, nullptr, 1, 1, false, 1},
      {"negative length", h + record(0, -1, 1, "/a"), nullptr, 0, 1, false, 1},
      {"nanoseconds", h + patched(a, NAMES_MTIME_AT + 8, le64(1000000000)), nullptr, 0, 1, false, 1},
      {"state", h + patched(a, NAMES_STATE_AT, le32(7)), nullptr, 0, 1, false, 1},
      {"uncommitted, then a record", h + record(0, 5, -1, "/a") + b, nullptr, 1, 1, false},
      {"uncommitted last", h + a + record(6, 3, -1, "/b"), nullptr, 1, 1, false},
      {"withdrawn last", h + a + withdrawn, nullptr, 1, 1, false},
      {"two uncommitted", h + record(0, 5, -1, "/a") + record(6, 3, -1, "/b"), nullptr, 0, 2, false},
      {"cut in the fixed part", h + a + b.substr(0, 40), nullptr, 1, 0, true},
      {"cut in the path", h + a + b.substr(0, b.size() - 1), nullptr, 1, 0, true},
      {"older format", headerV1(1024, 2, 0) + recordV1(0, 5, 1, "/a") + recordV1(6, 3, -1, "/b"), nullptr, 1, 1,
       false},
      {"older format, impossible values", headerV1(1024, 2, 0) + recordV1(0, -1, 1, "/a"), "impossible values", 0,
       0, false},
      {"older format, nanoseconds", headerV1(1024, 2, 0) + recordV1(0, 1, 1, "/a", -1, 1000000000),
       "impossible values", 0, 0, false},
  };
  for (const Case& k : cases) {
    TempDir d;
    d.write(NAMESFILE, k.file);
    Catalogue c;
    std::string error;
    bool ok = readCatalogueIn(d.path(), &c, &error);
    if (k.error) {
      EXPECT_FALSE(ok) << k.what;
      EXPECT_TRUE(c.present) << k.what;  // damaged, not unreadable
      EXPECT_NE(error.find(k.error), std::string::npos) << k.what << ": " << error;
      continue;
    }
    ASSERT_TRUE(ok) << k.what << ": " << error;
    EXPECT_EQ(c.format, k.file.starts_with("NAMESFL1") ? 1 : 2) << k.what;
    EXPECT_EQ(c.records.size(), k.records) << k.what;
    EXPECT_EQ(c.unfinished.size(), k.unfinished) << k.what;
    size_t torn = 0;
    for (const CatalogueRecord& u : c.unfinished) {
      EXPECT_EQ(u.words, -1) << k.what;
      torn += u.state == RecordState::Torn;
    }
    EXPECT_EQ(torn, k.torn) << k.what;
    EXPECT_EQ(c.cut, k.cut) << k.what;
    EXPECT_EQ(c.wholeBytes, static_cast<int64_t>(k.cut ? h.size() + a.size() : k.file.size())) << k.what;
  }
  TempDir none;
  Catalogue c;
  std::string error;
  EXPECT_TRUE(readCatalogueIn(none.path(), &c, &error));
  EXPECT_FALSE(c.present);
  none.write(NAMESFILE, "");  // a header whose write failed is cut back to nothing
  EXPECT_TRUE(readCatalogueIn(none.path(), &c, &error));
  EXPECT_FALSE(c.present);
}

// wordindex-add opens NAMESFILE once: the writer's openFile judges the
// header as recordedParmsMatch does (the same verdict and line for each
// damage, parms and kind of file), and the file it opened is the one the
// writer then reads and appends to, whatever the name comes to hold.
TEST(Catalogue, WriterOpensNamesfileOnceAndJudgesItsHeaderAsTheCheck) {
  OpenDb db("1024 2\n");
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  auto file = [&db](std::string bytes) { return [&db, bytes] { db.dir.write(NAMESFILE, bytes); }; };
  std::string crc = header(1024, 2, 0);
  crc[NAMES_START_AT] = 1;
  const Case cases[] = {
      {"none", [] {}},
      {"empty", file("")},
      {"sound", file(header(1024, 2, 0) + record(0, 0, 0, "/a"))},
      {"older format", file(headerV1(1024, 2, 0))},
      {"short", file(header(1024, 2, 0).substr(0, 10))},
      {"older format, short", file(headerV1(1024, 2, 0).substr(0, 27))},
      {"another mark", file("NAMESFL3" + header(1024, 2, 0).substr(8))},
      {"checksum", file(crc)},
      {"another page size", file(header(2048, 2, 0))},
      {"another growth factor", file(headerV1(1024, 3, 0))},
      {"impossible start", file(header(1024, 2, -1))},
      {"a directory", [] { ASSERT_EQ(mkdir(NAMESFILE, 0700), 0); }},
      {"a FIFO", [] { ASSERT_EQ(mkfifo(NAMESFILE, 0600), 0); }},
  };
  for (const Case& k : cases) {
    unlink(NAMESFILE);
    rmdir(NAMESFILE);
    k.make();
    std::string checked = "unchanged", opened = "unchanged";
    const bool agree = recordedParmsMatch(&checked);
    EXPECT_EQ(catalogueWriter().openFile(&opened), agree) << k.what;
    EXPECT_EQ(opened, checked) << k.what;
    catalogueWriter().reset();
  }
  unlink(NAMESFILE);
  rmdir(NAMESFILE);

  // Opened, then renamed and replaced by damage: the writer reads and writes
  // the file it opened, and leaves the one of the name alone.
  const std::string sound = header(1024, 2, 0);
  db.dir.write(NAMESFILE, sound);
  std::string error;
  ASSERT_TRUE(catalogueWriter().openFile(&error)) << error;
  ASSERT_EQ(rename(NAMESFILE, "NAMESFILE.opened"), 0);
  db.dir.write(NAMESFILE, "damaged");
  ASSERT_TRUE(catalogueWriter().open(&error)) << error;
  struct stat st {};
  ASSERT_EQ(stat("TEXTFILE", &st), 0);
  ASSERT_TRUE(catalogueWriter().begin("/a", st, 0, &error)) << error;
  ASSERT_TRUE(catalogueWriter().commit(0, 0, Hash128{}, &error)) << error;
  catalogueWriter().reset();
  EXPECT_EQ(db.dir.read(NAMESFILE), "damaged");
  const std::string opened = db.dir.read("NAMESFILE.opened");
  EXPECT_EQ(opened.substr(0, sound.size()), sound);
  EXPECT_EQ(opened.size(), sound.size() + NAMES_RECORD_FIXED_BYTES + 2);
}

// The growth factor is a double in the header: written by its bits,
// whatever they are (the sign of zero, a denormal, an infinity, a NaN's
// payload), each byte where a little-endian field puts it, and read back
// bit for bit where the reader takes it (finite, at least 1.5).
TEST(Catalogue, HeaderKeepsTheGrowthFactorsBits) {
  struct Case {
    uint64_t bits;
    bool taken;
  };
  for (Case k : {Case{std::bit_cast<uint64_t>(2.0), true}, {std::bit_cast<uint64_t>(1.5), true},
                 {0x3ff8000000000001, true}, {0x4123456789abcdef, true}, {0x7fefffffffffffff, true},
                 {std::bit_cast<uint64_t>(0.1), false}, {std::bit_cast<uint64_t>(-0.0), false}, {1, false},
                 {0x7ff0000000000000, false}, {0x7ff8000000000abc, false}, {0xfff0000000000001, false}}) {
    const std::string h = header(1024, std::bit_cast<double>(k.bits), 7);
    EXPECT_EQ(h.substr(NAMES_GF_AT, 8), le64(static_cast<int64_t>(k.bits))) << std::hex << k.bits;
    TempDir d;
    d.write(NAMESFILE, h);
    Catalogue c;
    std::string error;
    ASSERT_EQ(readCatalogueIn(d.path(), &c, &error), k.taken) << std::hex << k.bits << ": " << error;
    if (!k.taken) continue;
    EXPECT_EQ(std::bit_cast<uint64_t>(c.growthFactor), k.bits);
    EXPECT_EQ(c.pageSize, 1024);
    EXPECT_EQ(c.start, 7);
  }
}

// A parms other than the recorded one is refused in one line naming both,
// before any file is touched; the parms put back works again.
TEST(Catalogue, WordindexRefusesAnotherParms) {
  TempDir d;
  insertDocs(d, {"alpha beta", "gamma"}, "1024 2\n");
  const std::vector<std::string> files = {"TEXTFILE", "B-TREE_FILE", "POSTINGSFILE", NAMESFILE};
  std::vector<std::string> before;
  for (const std::string& f : files) before.push_back(d.read(f));
  ASSERT_NE(before[3], "");
  for (const char* parms : {"1024 1.5\n", "2048 2\n", "512 2\n"}) {
    d.write("parms", parms);
    d.write("d9", "delta");
    RunResult r = runIn(d.path(), "i d9\nx\n");
    EXPECT_EQ(r.status, 255) << parms;
    EXPECT_EQ(r.out, std::string("parms gives page size ") + (parms[0] == '1' ? "1024 and growth factor 1.5" : parms[0] == '2' ? "2048 and growth factor 2" : "512 and growth factor 2") +
                         ", but this database was made with page size 1024 and growth factor 2 (recorded in "
                         "NAMESFILE): put that parms back, or move the collection to the new one with "
                         "wordindex-rebuild\n")
        << parms;
    for (size_t i = 0; i < files.size(); i++) EXPECT_EQ(d.read(files[i]), before[i]) << parms << files[i];
  }
  d.write("parms", "1024 2.0\n");
  EXPECT_EQ(runIn(d.path(), "i d9\nx\n").status, 0);

  // Beside no index file the recorded parms guards nothing: the program
  // starts as in a new directory, and its first insertion sets the
  // catalogue aside for one of its own parms.
  TempDir e;
  e.write("parms", "1024 2\n");
  e.write(NAMESFILE, header(512, 2, 0));
  e.write("d", "alpha\n");
  SplitRunResult r = runWithArgs(e.path(), "i d\nx\n", {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "wordindex: NAMESFILE did not match this database (it was made with another parms, and the index "
                   "files are new): it is now NAMESFILE.stale-1, and a new catalogue begins with the next insertion\n");
  EXPECT_EQ(e.read("NAMESFILE.stale-1"), header(512, 2, 0));
  Catalogue c;
  std::string error;
  ASSERT_TRUE(readCatalogueIn(e.path(), &c, &error)) << error;
  EXPECT_EQ(c.pageSize, 1024);
  EXPECT_EQ(c.records.size(), 1u);
}

}  // namespace

namespace {

const std::string kCheckTool = std::string(WORDINDEX_TOOLS_DIR) + "/wordindex-check";

// wordindex-check holds the catalogue to TEXTFILE and the last document (or,
// deep, every one) to the index; documents older than the catalogue are
// counted. Three documents at 0, 12 and 25.
TEST(Catalogue, CheckerHoldsTheCatalogueAndTheDocumentsToTheIndex) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> damage;
    const char* arg;
    std::string out;  // the lines before the summary, or the summary's second line when no problem
  };
  auto patch = [](const TempDir& d, const std::string& file, std::function<void(std::string&)> f) {
    std::string s = d.read(file);
    f(s);
    d.write(file, s);
  };
  const std::vector<Case> cases = {
      {"sound", [](const TempDir&) {}, "",
       "named documents 3, documents without a name (older than the catalogue) 0\n"},
      {"older documents", [](const TempDir& d) { unlink(d.file(NAMESFILE).c_str()); }, "",
       "named documents 1, documents without a name (older than the catalogue) 2\n"},
      {"record off its document",
       [&](const TempDir& d) { editCatalogue(d, [](auto& r) { r[1].offset = 13; }); },
       "", "NAMESFILE: the record of \"DIR/d1\" (document 13): there is no document at that offset of TEXTFILE\n"},
      {"length", [&](const TempDir& d) { editCatalogue(d, [](auto& r) { r[1].bytes = 10; }); },
       "", "NAMESFILE: the record of \"DIR/d1\" (document 12): its length is 10, but the document has 12 bytes\n"},
      {"replaces no document", [&](const TempDir& d) { editCatalogue(d, [](auto& r) { r[2].replaces = 5; }); },
       "", "NAMESFILE: the record of \"DIR/d2\" (document 25): the document it replaces, 5, is no document of TEXTFILE\n"},
      {"replaces another path's document", [&](const TempDir& d) {
         editCatalogue(d, [](auto& r) { r[2].replaces = 12; });
       },
       "", "NAMESFILE: the record of \"DIR/d2\" (document 25): the document it replaces, 12, is that of another path "
           "(\"DIR/d1\")\n"},
      {"a record past the end of TEXTFILE", [&](const TempDir& d) {
         patch(d, NAMESFILE, [](std::string& s) { s += record(1000, 5, 1, "/x"); });
       },
       "", "NAMESFILE: the record of \"/x\" (document 1000) lies past the end of TEXTFILE, which ends at 34 "
           "(TEXTFILE lost its end, as in a power loss); recover as the README says\n"},
      {"a document's bytes changed", [&](const TempDir& d) {
         patch(d, "TEXTFILE", [](std::string& s) { s[3] = 'P'; });  // "alPha": the index is not asked
       },
       "", "NAMESFILE: the record of \"DIR/d0\" (document 0): the document's bytes are not the ones it recorded "
           "(their content hash differs): TEXTFILE is damaged there\n"},
      {"a record's byte", [&](const TempDir& d) {
         patch(d, NAMESFILE, [](std::string& s) { s[recordAt(s, 1) + NAMES_RECORD_FIXED_BYTES + 2] ^= 1; });
       },
       "", "NAMESFILE bytes @1 to @2: the record's checksum does not match its bytes; no record there can be read "
           "(damaged); recover as the README says\n"},
      {"a record's length byte", [&](const TempDir& d) {
         patch(d, NAMESFILE, [](std::string& s) { s[recordAt(s, 1) + NAMES_PATHLEN_AT + 1] ^= 1; });
       },
       "", "NAMESFILE bytes @1 to @2: a record runs past the records after it; no record there can be read "
           "(damaged); recover as the README says\n"},
      {"a torn commit", [&](const TempDir& d) {
         patch(d, NAMESFILE, [](std::string& s) { s[recordAt(s, 1) + NAMES_WORDS_AT] ^= 1; });
       },
       "", "NAMESFILE: the record of \"DIR/d1\" (document 12): its commit does not check out (a write torn by a "
           "power loss, or damage); recover as the README says\n"},
      {"the header's byte", [&](const TempDir& d) {
         patch(d, NAMESFILE, [](std::string& s) { s[NAMES_START_AT] ^= 1; });
       },
       "", "NAMESFILE is damaged: its header's checksum does not match its bytes; recover as the README says\n"},
      {"word count, deep", [&](const TempDir& d) { editCatalogue(d, [](auto& r) { r[1].words = 7; }); }, "--deep",
       "NAMESFILE: the record of document 12 counts 7 words, but the document has 2; recover as the README says\n"},
      {"older format", [&](const TempDir& d) {
         Catalogue c;
         std::string error;
         ASSERT_TRUE(readCatalogueIn(d.path(), &c, &error));
         std::string v1 = headerV1(c.pageSize, c.growthFactor, c.start);
         for (const CatalogueRecord& r : c.records)
           v1 += recordV1(r.offset, r.bytes, r.words, r.path, r.replaces, r.mtimeNsec);
         d.write(NAMESFILE, v1);
       },
       "", "named documents 3, documents without a name (older than the catalogue) 0\n"},
      {"last record gone", [&](const TempDir& d) {
         patch(d, NAMESFILE, [](std::string& s) { s.resize(recordAt(s, 2)); });
       },
       "", "named documents 2, documents without a name (older than the catalogue) 0, (inserted without a record) 1\n"},
      {"record cut", [&](const TempDir& d) {
         patch(d, NAMESFILE, [](std::string& s) { s.resize(s.size() - 1); });
       },
       "", "NAMESFILE byte @: a record is cut short (an insertion stopped while it was written); recover as the "
           "README says\n"},
      {"not committed", [&](const TempDir& d) { editCatalogue(d, [](auto& r) { unfinish(r[2]); }); },
       "", "NAMESFILE: the insertion of \"DIR/d2\" (document 25) did not finish; recover as the README says\n"},
      {"not committed, later ones after it", [&](const TempDir& d) {
         editCatalogue(d, [](auto& r) { unfinish(r[1]); });
       },
       "", "NAMESFILE: the insertion of \"DIR/d1\" (document 12) did not finish; recover as the README says\n"},
      // The cheap check rescans an earlier document whose record is not
      // committed, or that has none, as it does the last.
      {"not committed and part-indexed, later ones after it", [&](const TempDir& d) {
         editCatalogue(d, [](auto& r) { unfinish(r[1]); });
         patch(d, "TEXTFILE", [](std::string& s) { s.replace(14, 1, "z"); });
       },
       "", "TEXTFILE document 12: 1 of its 2 words are not indexed under it (the first: \"gzmma\"); its insertion "
           "stopped before it was complete\nNAMESFILE: the insertion of \"DIR/d1\" (document 12) did not finish; "
           "recover as the README says\n"},
      {"no record and part-indexed, later ones after it", [&](const TempDir& d) {
         patch(d, NAMESFILE, [](std::string& s) { s.erase(recordAt(s, 1), recordAt(s, 2) - recordAt(s, 1)); });
         patch(d, "TEXTFILE", [](std::string& s) { s.replace(14, 1, "z"); });
       },
       "", "TEXTFILE document 12: 1 of its 2 words are not indexed under it (the first: \"gzmma\"); its insertion "
           "stopped before it was complete\n"},
      {"damaged", [&](const TempDir& d) { patch(d, NAMESFILE, [](std::string& s) { s[0] = 'X'; }); }, "",
       "NAMESFILE is damaged: it does not begin with the catalogue's mark \"NAMESFL2\" (nor the older \"NAMESFL1\"); "
       "recover as the README says\n"},
      {"last document part-indexed", [&](const TempDir& d) {
         patch(d, "TEXTFILE", [](std::string& s) { s.replace(s.size() - 3, 1, "z"); });
       },
       "", "TEXTFILE document 25: 1 of its 1 words are not indexed under it (the first: \"epsilzn\"); its "
           "insertion stopped before it was complete\n"},
      {"older document, deep", [&](const TempDir& d) {
         patch(d, "TEXTFILE", [](std::string& s) { s.replace(1, 1, "z"); });
       },
       "--deep", "TEXTFILE document 0: 1 of its 2 words are not indexed under it (the first: \"zlpha\"); its "
                 "insertion stopped before it was complete\n"},
      // Its record's content hash tells the changed bytes without --deep;
      // the document, no longer named, is rescanned.
      {"older document, not deep", [&](const TempDir& d) {
         patch(d, "TEXTFILE", [](std::string& s) { s.replace(1, 1, "z"); });
       },
       "", "TEXTFILE document 0: 1 of its 2 words are not indexed under it (the first: \"zlpha\"); its "
           "insertion stopped before it was complete\nNAMESFILE: the record of \"DIR/d0\" (document 0): the "
           "document's bytes are not the ones it recorded (their content hash differs): TEXTFILE is damaged there\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TempDir d;
    insertDocs(d, {"alpha beta\n", "gamma delta\n"});
    if (std::string(k.what) == "older documents") k.damage(d);
    d.write("d2", "epsilon\n");
    ASSERT_EQ(runIn(d.path(), "i d2\nx\n").status, 0);
    const std::string names = d.read(NAMESFILE);
    const size_t lastRecord = recordAt(names, 2);
    if (std::string(k.what) != "older documents") k.damage(d);
    RunResult r = runIn(d.path(), "", kCheckTool, k.arg);
    // DIR stands for the directory, @ for the offset of the last record in NAMESFILE.
    std::string want = k.out, got = r.out;
    for (size_t at; (at = got.find(realDir(d.path()))) != std::string::npos;)
      got.replace(at, realDir(d.path()).size(), "DIR");
    for (auto [mark, value] : {std::pair{"@1", recordAt(names, 1)}, {"@2", lastRecord}, {"@", lastRecord}})
      if (size_t at = want.find(mark); at != std::string::npos) want.replace(at, strlen(mark), std::to_string(value));
    const bool sound = k.out.starts_with("named");
    EXPECT_EQ(r.status, sound ? 0 : 1) << r.out;
    if (sound)
      EXPECT_NE(r.out.find(k.out), std::string::npos) << r.out;
    else
      EXPECT_EQ(got.substr(0, want.size()), want);
  }
}

// A rebuild moves the collection to a new parms and records it: the old one
// is then refused, the new one taken.
TEST(Catalogue, RebuildRecordsTheNewParms) {
  TempDir d;
  insertDocs(d, {"alpha beta\n", "gamma delta\n"});
  d.write("parms", "2048 1.5\n");
  const std::string rebuild = std::string(WORDINDEX_TOOLS_DIR) + "/wordindex-rebuild";
  EXPECT_EQ(runIn(d.path(), "", kCheckTool).status, 2);
  EXPECT_EQ(runIn(d.path(), "", rebuild).status, 0);
  EXPECT_EQ(runIn(d.path(), "", kCheckTool).status, 0);
  EXPECT_EQ(runIn(d.path(), "s gamma\nx\n").status, 0);
  d.write("parms", "1024 2\n");
  EXPECT_EQ(runIn(d.path(), "s gamma\nx\n").status, 255);
  Catalogue c;
  std::string error;
  ASSERT_TRUE(readCatalogueIn(d.path(), &c, &error)) << error;
  EXPECT_EQ(c.pageSize, 2048);
  EXPECT_EQ(c.growthFactor, 1.5);
  EXPECT_EQ(c.records.size(), 2u);
}

}  // namespace

namespace {

// After an insertion that did not commit, i goes on as if there were no
// catalogue: the next document follows, with its record after the
// uncommitted one, and standard error says what the recovery is for. The
// check reports the interrupted document; the rebuild completes its record.
TEST(Catalogue, AnInterruptedInsertionDoesNotStopTheNextOnes) {
  TempDir d, twin;
  insertDocs(d, {"alpha beta\n", "gamma delta\n"});
  insertDocs(twin, {"alpha beta\n", "gamma delta\n"});
  editCatalogue(d, [](auto& r) {  // the size when opened, not committed
    unfinish(r[1]);
    r[1].bytes = 99;
  });
  for (const TempDir* t : {&d, &twin}) t->write("d9", "epsilon\n");
  SplitRunResult r = runWithArgs(d.path(), "i d9\ns gamma\nx\n", {});
  RunResult plain = runIn(twin.path(), "i d9\ns gamma\nx\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(r.err,
            "wordindex: an earlier insertion did not finish (document 12): until the recovery of the README "
            "(wordindex-check, then wordindex-rebuild) the index may lack words of it\n");
  for (const char* f : {"TEXTFILE", "B-TREE_FILE", "POSTINGSFILE"}) EXPECT_EQ(d.read(f), twin.read(f)) << f;
  Catalogue c;
  std::string error;
  ASSERT_TRUE(readCatalogueIn(d.path(), &c, &error)) << error;
  ASSERT_EQ(c.records.size(), 2u);
  ASSERT_EQ(c.unfinished.size(), 1u);
  EXPECT_EQ(c.unfinished[0].offset, 12);
  EXPECT_EQ(c.records[1].offset, 25);  // the next document's record, after the uncommitted one
  EXPECT_EQ(c.records[1].words, 1);
  EXPECT_EQ(runIn(d.path(), "", kCheckTool).status, 1);
  EXPECT_EQ(runIn(d.path(), "", std::string(WORDINDEX_TOOLS_DIR) + "/wordindex-rebuild").status, 0);
  EXPECT_EQ(runIn(d.path(), "", kCheckTool).status, 0);
  ASSERT_TRUE(readCatalogueIn(d.path(), &c, &error)) << error;
  ASSERT_EQ(c.records.size(), 3u);
  EXPECT_TRUE(c.unfinished.empty());
  EXPECT_EQ(c.records[1].words, 2);
  EXPECT_EQ(c.records[1].bytes, 12);
}

}  // namespace
