// The postings store: records by size class with free lists, and posting
// lists that grow from class to class.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "ops.h"

namespace {



const std::vector<int64_t> kCaps15 = {1, 2, 3, 4, 6, 8, 12, 18, 26, 39, 58, 87, 130, 195, 292, 438, 657, 986, 1478, 2217};
const std::vector<int64_t> kCaps2 = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};
const std::vector<int64_t> kCaps3 = {1, 3, 9, 27, 81, 243, 729, 2187};

// The header with the given heads set and every other head empty.
std::string heads(const std::map<int, int64_t>& set = {}) {
  std::string h;
  for (int k = 0; k < NUM_SIZE_CLASSES; k++) h += le64(set.count(k) ? set.at(k) : -1);
  return h;
}

std::string record(const std::vector<int64_t>& words) {
  std::string r;
  for (int64_t w : words) r += le64(w);
  return r;
}

// An 8-byte field of POSTINGSFILE, read past the program's stream.
int64_t word(int64_t off) {
  std::ifstream f("POSTINGSFILE", std::ios::binary);
  f.seekg(off);
  unsigned char b[8] = {};
  f.read(reinterpret_cast<char*>(b), 8);
  EXPECT_TRUE(f) << "no 8 bytes at " << off;
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | b[i];
  return static_cast<int64_t>(v);
}

int64_t fileSize() {
  struct stat st;
  return stat("POSTINGSFILE", &st) == 0 ? st.st_size : -1;
}

class Postings : public testing::Test {
 protected:
  NoEnd noEnd;
  OpenDb db{"64 1.5\n"};
  std::string post() const { return db.dir.read("POSTINGSFILE"); }
};

TEST_F(Postings, NewRecordsAreAppendedAsZerosOfTheirClass) {
  ASSERT_EQ(std::vector<int64_t>(LISTSIZE, LISTSIZE + 20), kCaps15);
  struct Case {
    NUMPTRS size;
    int64_t bytes;
  } const cases[] = {{1, 16}, {1, 16}, {2, 24}, {5, 56}, {6, 56}, {7, 72}, {3, 32}, {4, 40}, {8, 72}, {9, 104}};
  int64_t end = 800;
  for (const Case& c : cases) {
    EXPECT_EQ(getrec(c.size), end) << c.size;
    std::string f = post();
    ASSERT_EQ(static_cast<int64_t>(f.size()), end + c.bytes) << c.size;
    EXPECT_EQ(f.substr(static_cast<size_t>(end)), std::string(static_cast<size_t>(c.bytes), '\0')) << c.size;
    EXPECT_EQ(f.substr(0, 800), heads()) << c.size;
    end += c.bytes;
  }
}

TEST_F(Postings, FreedRecordsAreReusedLastInFirstOutWithinTheirClass) {
  POSTINGSPTR p;
  CreatePosting(77, &p);
  ASSERT_EQ(p, 800);
  freerec(800, 1);
  EXPECT_EQ(hex(post()), hex(heads({{0, 800}}) + record({-1, 77})));
  EXPECT_EQ(getcount(0), 1);
  EXPECT_EQ(getrec(1), 800);
  EXPECT_EQ(hex(post()), hex(heads() + record({-1, 77})));  // the old link and slot stay
  EXPECT_EQ(getcount(0), 0);

  EXPECT_EQ(getrec(1), 816);
  EXPECT_EQ(getrec(2), 832);
  freerec(800, 1);
  freerec(816, 1);
  freerec(832, 2);
  EXPECT_EQ(word(0), 816);
  EXPECT_EQ(word(816), 800);
  EXPECT_EQ(word(800), -1);
  EXPECT_EQ(word(8), 832);
  EXPECT_EQ(getcount(0), 2);
  EXPECT_EQ(getcount(1), 1);
  EXPECT_EQ(getrec(1), 816);
  EXPECT_EQ(getrec(1), 800);
  EXPECT_EQ(getrec(1), 856);  // class 0 is empty again; class 1's record is not taken
  EXPECT_EQ(getrec(2), 832);
  EXPECT_EQ(post().substr(0, 800), heads());
}

TEST_F(Postings, IsfullOnTheCapacities) {
  for (int count = 1; count <= 13; count++) {
    bool full = count <= 4 || count == 6 || count == 8 || count == 12;
    EXPECT_EQ(isfull(count), full ? 1 : 0) << count;
  }
}

TEST_F(Postings, PostStatsCountsTheFreeRecordsOfTheFirstTwentyClasses) {
  auto expected = [](const std::map<int, int>& counts, int total) {
    std::string s;
    for (size_t i = 0; i < kCaps15.size(); i++) {
      int n = counts.count(static_cast<int>(i)) ? counts.at(static_cast<int>(i)) : 0;
      s += "size:" + std::to_string(kCaps15[i]) + "  count:" + std::to_string(n) + "\n";
    }
    return s + "ExtFragm: " + std::to_string(total) + " empty slots, 4(?) bytes each\ngrowth factor:1.5\n";
  };
  EXPECT_EQ(captureStdout(postStats), expected({}, 0));
  for (int k = 0; k < 20; k++) EXPECT_EQ(getcount(k), 0);

  POSTINGSPTR a = getrec(1), b = getrec(1), c = getrec(5);
  freerec(a, 1);
  freerec(b, 1);
  freerec(c, 6);
  EXPECT_EQ(captureStdout(postStats), expected({{0, 2}, {4, 1}}, 8));
}

// The worked example: two keys, their lists growing and moving, freed
// records taken again by later allocations of their class.
TEST_F(Postings, ListsMoveToTheNextClassAndFreedRecordsAreReused) {
  POSTINGSPTR p = 0, q = 0;
  CreatePosting(0, &p);
  EXPECT_EQ(p, 800);
  EXPECT_EQ(hex(post()), hex(heads() + record({1, 0})));

  UpdatePostingsFile(&p, 100);
  EXPECT_EQ(p, 816);
  EXPECT_EQ(hex(post()), hex(heads({{0, 800}}) + record({-1, 0}) + record({2, 0, 100})));

  UpdatePostingsFile(&p, 200);
  EXPECT_EQ(p, 840);
  EXPECT_EQ(hex(post()), hex(heads({{0, 800}, {1, 816}}) + record({-1, 0}) + record({-1, 0, 100}) +
                             record({3, 0, 100, 200})));

  CreatePosting(300, &q);
  EXPECT_EQ(q, 800);
  EXPECT_EQ(hex(post()),
            hex(heads({{1, 816}}) + record({1, 300}) + record({-1, 0, 100}) + record({3, 0, 100, 200})));

  UpdatePostingsFile(&q, 400);  // takes the freed class-1 record at 816
  EXPECT_EQ(q, 816);
  EXPECT_EQ(hex(post()),
            hex(heads({{0, 800}}) + record({-1, 300}) + record({2, 300, 400}) + record({3, 0, 100, 200})));

  UpdatePostingsFile(&p, 200);  // an offset given twice is stored twice
  EXPECT_EQ(p, 872);
  EXPECT_EQ(hex(post()), hex(heads({{0, 800}, {2, 840}}) + record({-1, 300}) + record({2, 300, 400}) +
                             record({-1, 0, 100, 200}) + record({4, 0, 100, 200, 200})));
}

struct Growth {
  const char* name;
  const char* parms;
  const std::vector<int64_t>* caps;
  int offsets;
};

void PrintTo(const Growth& g, std::ostream* os) { *os << g.name; }

class PostingGrowth : public testing::TestWithParam<Growth> {
 protected:
  NoEnd noEnd;
};

// One key receives many documents (each offset twice in a row): the list
// moves exactly when its record is full, is appended in place otherwise,
// and reads back whole and in order after every step.
TEST_P(PostingGrowth, OneKeyThroughManyClasses) {
  const Growth g = GetParam();
  OpenDb db(g.parms);
  const std::vector<int64_t>& caps = *g.caps;
  ASSERT_EQ(std::vector<int64_t>(LISTSIZE, LISTSIZE + caps.size()), caps);
  auto text = [](int i) { return TEXTPTR{1000} + 10 * (i / 2); };

  POSTINGSPTR p = 0;
  CreatePosting(text(0), &p);
  int64_t end = 800 + 16;
  size_t cls = 0;
  for (int n = 1; n < g.offsets; n++) {
    const POSTINGSPTR before = p;
    UpdatePostingsFile(&p, text(n));
    if (n == caps[cls]) {
      ASSERT_LT(++cls, caps.size());
      EXPECT_EQ(p, end) << n;  // a new record of the next class, at the end
      end += 8 * (1 + caps[cls]);
    } else {
      EXPECT_EQ(p, before) << n;
    }
    ASSERT_EQ(fileSize(), end) << n;
    ASSERT_EQ(postingCount(p), n + 1);
    ASSERT_EQ(word(p + 8 * (n + 1)), text(n)) << n;
  }

  const std::string f = db.dir.read("POSTINGSFILE");
  std::vector<int64_t> want = {g.offsets}, got;
  for (int i = 0; i < g.offsets; i++) want.push_back(text(i));
  EXPECT_EQ(hex(f.substr(static_cast<size_t>(p), 8 * want.size())), hex(record(want)));
  for (size_t k = 0; k < caps.size(); k++) EXPECT_EQ(getcount(static_cast<int>(k)), k < cls ? 1 : 0) << k;
}

INSTANTIATE_TEST_SUITE_P(GrowthFactors, PostingGrowth,
                         testing::Values(Growth{"gf1_5", "64 1.5\n", &kCaps15, 600}, Growth{"gf2", "64 2\n", &kCaps2, 300},
                                         Growth{"gf3", "64 3\n", &kCaps3, 300}),
                         [](const testing::TestParamInfo<Growth>& info) { return std::string(info.param.name); });

// A file of more than 6 GiB, sparse: record offsets beyond 32 bits are
// stored in the header and in the lists unchanged.
TEST_F(Postings, RecordsBeyondFourGibibytes) {
  const int64_t big = (INT64_C(6) << 30) + 16;
  ASSERT_EQ(truncate("POSTINGSFILE", big), 0);
  fppost = Stream::open("POSTINGSFILE", Stream::Mode::ReadWrite);  // the stream takes the size at open
  ASSERT_EQ(fppost->size(), big);

  POSTINGSPTR p = 0, q = 0;
  CreatePosting(5, &p);
  EXPECT_EQ(p, big);
  UpdatePostingsFile(&p, 6);
  EXPECT_EQ(p, big + 16);
  EXPECT_EQ(word(0), big);
  EXPECT_EQ(word(big), -1);
  EXPECT_EQ(postingCount(p), 2);
  EXPECT_EQ(word(p + 8), 5);
  EXPECT_EQ(word(p + 16), 6);
  CreatePosting(7, &q);
  EXPECT_EQ(q, big);
  EXPECT_EQ(word(0), -1);
  EXPECT_EQ(word(big + 8), 7);
  EXPECT_EQ(fileSize(), big + 16 + 24);
}

// Counts that no record at that place can hold: reported before anything
// is allocated, freed or written.
TEST_F(Postings, DamagedCountsAreReportedAndChangeNothing) {
  POSTINGSPTR p;
  CreatePosting(0, &p);
  ASSERT_EQ(p, 800);
  EXPECT_EQ(postingCount(800), 1);
  struct Case {
    POSTINGSPTR at;
    int64_t count;  // stored at 800
  } const cases[] = {
      {800, 0},  {800, -5},        {800, INT64_MAX}, {800, INT64_MIN},
      {800, LISTSIZE[NUM_SIZE_CLASSES - 1] + 1},  // more than the largest class holds
      {800, 2},  {800, 18},        // a class whose record would run past the end of the file
      {8, 1},    {-8, 1},          {816, 1},         {812, 1},  // no record can lie there
  };
  for (const Case& c : cases) {
    fppost->writeI64At(800, c.count);
    const std::string before = post();
    EXPECT_EQ(postingCount(c.at), c.count == 0 ? 0 : -1) << c.at << " " << c.count;  // 0 is no list, but a count
    RunResult r = inChild([&] {
      POSTINGSPTR at = c.at;
      UpdatePostingsFile(&at, 99);
    });
    EXPECT_EQ(r.status, 255) << c.at << " " << c.count;
    EXPECT_EQ(r.out, "POSTINGSFILE: damaged posting record at " + std::to_string(c.at) + "\n");
    EXPECT_EQ(post(), before) << c.at << " " << c.count;
  }
}

TEST_F(Postings, DamagedFreeListHeadStopsTheAllocation) {
  POSTINGSPTR p;
  CreatePosting(0, &p);
  for (int64_t head : {INT64_C(8), INT64_C(-8), INT64_C(808), INT64_C(5000)}) {
    fppost->writeI64At(0, head);
    const std::string before = post();
    RunResult r = inChild([] { (void)getrec(1); });
    EXPECT_EQ(r.status, 255) << head;
    EXPECT_EQ(r.out, "POSTINGSFILE: damaged free list of class 0 (head " + std::to_string(head) + ")\n");
    EXPECT_EQ(post(), before) << head;
  }
}

}  // namespace
