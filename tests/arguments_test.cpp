// The tools' one reader of command lines (cli/arguments.h): the order of
// options and operands, bundles, values in both long forms, shortened
// names, -- and the usage errors, in one table over a table of options
// like wordindex-add's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/arguments.h"

namespace {

constexpr ToolOption kTable[] = {
    {nullptr, 'C', true, "-C needs a directory"},
    {nullptr, 'r', false, nullptr},
    {nullptr, 'q', false, nullptr},
    {"from", 0, true, "--from needs a file"},
    {"forget", 0, false, nullptr},
    {"wait", 0, true, kWaitMissing},
};

// What a read took, in order ("-C=d", "--forget", "path"), or how it ended.
std::string read(std::vector<std::string> args) {
  args.insert(args.begin(), "tool");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string taken, error;
  const ArgumentsRead r = readToolArguments(
      static_cast<int>(args.size()), argv.data(), kTable,
      [&](const ToolOption* o, const char* v) -> std::string {
        if (o && o->name && std::string(o->name) == "wait") {
          double s = 0;
          if (std::string e = takeWait(v, &s); !e.empty()) return e;
        }
        if (v && std::string(v) == "refused") return "refused by the tool";
        taken += (taken.empty() ? "" : " ") +
                 (!o ? std::string(v) : (o->name ? "--" + std::string(o->name) : "-" + std::string(1, o->letter)) +
                                            (v ? "=" + std::string(v) : ""));
        return "";
      },
      &error);
  switch (r) {
    case ArgumentsRead::Run:
      return taken;
    case ArgumentsRead::Help:
      return "HELP after " + taken;
    case ArgumentsRead::Version:
      return "VERSION after " + taken;
    case ArgumentsRead::UsageError:
      return "ERROR " + error;
  }
  return "?";
}

TEST(Arguments, OneReaderForTheTools) {
  struct Case {
    std::vector<std::string> args;
    std::string result;
  } cases[] = {
      {{}, ""},
      {{"a", "-r", "b"}, "a -r b"},  // in the order written
      {{"-rq", "a"}, "-r -q a"},
      {{"-rCdir", "a"}, "-r -C=dir a"},
      {{"-C", "dir"}, "-C=dir"},
      {{"-C", "--forget"}, "-C=--forget"},  // a value, whatever it looks like
      {{"-C", ""}, "-C="},
      {{"--from", "f", "--from=g", "--from="}, "--from=f --from=g --from="},
      {{"--fr", "f", "--forg"}, "--from=f --forget"},  // shortened names
      {{"-", "a"}, "- a"},
      {{"-r", "--", "-q", "--forget", "--"}, "-r -q --forget --"},
      {{"--wait", "0.5", "--wait=10"}, "--wait=0.5 --wait=10"},
      {{"a", "--help", "-x"}, "HELP after a"},  // answered where they stand
      {{"-rh"}, "HELP after -r"},
      {{"--he"}, "HELP after "},
      {{"--version", "--help"}, "VERSION after "},
      {{"--", "--help"}, "--help"},
      {{"-x"}, "ERROR unknown option -x"},
      {{"-rxq"}, "ERROR unknown option -x (in -rxq)"},
      {{"-rx"}, "ERROR unknown option -x (in -rx)"},
      {{"--bogus=1"}, "ERROR unknown option --bogus"},
      {{"--=1"}, "ERROR unknown option --=1"},
      {{"--f"}, "ERROR option --f is ambiguous: --from --forget"},
      {{"--forget=yes"}, "ERROR --forget takes no value"},
      {{"--help=yes"}, "ERROR --help takes no value"},
      {{"a", "-C"}, "ERROR -C needs a directory"},
      {{"-rC"}, "ERROR -C needs a directory"},
      {{"--from"}, "ERROR --from needs a file"},
      {{"--wait"}, std::string("ERROR ") + kWaitMissing},
      {{"--wait", "-1"}, std::string("ERROR ") + kWaitMissing},
      {{"a", "refused", "-x"}, "ERROR refused by the tool"},  // the first error ends the read
      {{"-x", "--help"}, "ERROR unknown option -x"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += " [" + a + "]";
    EXPECT_EQ(read(c.args), c.result) << line;
  }
  // The environment does not end the options at the first operand.
  setenv("POSIXLY_CORRECT", "1", 1);
  EXPECT_EQ(read({"a", "-r", "--forget"}), "a -r --forget");
  unsetenv("POSIXLY_CORRECT");
}

}  // namespace
