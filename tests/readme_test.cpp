// The README's short session, replayed from the files in examples/: the
// transcript it shows must be what the program prints, so that the README
// cannot drift from the program.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace {

std::string sourceFile(const std::string& name) {
  std::ifstream f(std::string(WORDINDEX_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(Readme, ShortSessionReplaysFromExamples) {
  const std::string readme = sourceFile("README.md");
  const std::string open = "```\n$ wordindex\n";
  const size_t start = readme.find(open);
  ASSERT_NE(start, std::string::npos) << "README.md shows no session";
  const size_t end = readme.find("\n```", start + open.size());
  ASSERT_NE(end, std::string::npos);
  const std::string shown = readme.substr(start + open.size(), end + 1 - start - open.size());

  // The commands typed in the README, each with its argument.
  const std::vector<std::pair<std::string, std::string>> typed = {
      {"i", "mill.txt"}, {"i", "walk.txt"}, {"s", "miller"}, {"S", "mill"},
      {"s", "the"},      {"C", ""},         {"T", ""},       {"x", ""},
  };
  TempDir d;
  d.write("parms", "1024 2\n");
  for (const char* name : {"mill.txt", "walk.txt"}) {
    d.write(name, sourceFile(std::string("examples/") + name));
    ASSERT_FALSE(d.read(name).empty()) << "examples/" << name;
  }
  std::string input;
  for (const auto& [command, arg] : typed) input += command + (arg.empty() ? "" : " " + arg) + "\n";
  RunResult r = runIn(d.path(), input);
  ASSERT_EQ(r.status, 0) << r.out;

  // As on a terminal: the menu once, what was typed after each prompt.
  const std::vector<std::string> parts = replies(r.out);
  ASSERT_EQ(parts.size(), typed.size() + 1) << r.out;
  std::string transcript = parts[0] + menu();
  for (size_t i = 0; i < typed.size(); i++) {
    const auto& [command, arg] = typed[i];
    std::string reply = parts[i + 1];
    if (!arg.empty()) reply.insert(reply.find('\n'), arg + "\n");  // typed at the prompt, as echoed
    transcript += command + "\n" + reply;
  }
  EXPECT_EQ(transcript, shown);
}

}  // namespace
