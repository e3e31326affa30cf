#include "arguments.h"

#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <string_view>
#include <vector>

#include "cli.h"

namespace {

// getopt_long's values for the options of a table: a letter is its own
// character; a long form without a letter is kLongOnly + its index.
constexpr int kLongOnly = 256;
constexpr int kHelp = 'h';
constexpr int kVersion = kLongOnly - 1;

std::string shown(const ToolOption& o) { return o.name ? std::string("--") + o.name : std::string("-") + o.letter; }

// The message for a long option getopt_long did not take: "--NAME" is
// either a prefix of several names, or of none.
std::string unknownLong(std::string_view arg, std::span<const ToolOption> options) {
  const std::string_view name = arg.substr(2, arg.find('=') == std::string_view::npos ? arg.npos : arg.find('=') - 2);
  if (name.empty()) return "unknown option " + std::string(arg);  // "--=VALUE"
  std::string begun;
  for (const char* n : {"help", "version"})
    if (std::string_view(n).starts_with(name)) begun += std::string(" --") + n;
  for (const ToolOption& o : options)
    if (o.name && std::string_view(o.name).starts_with(name)) begun += std::string(" --") + o.name;
  if (begun.find(' ', 1) != std::string::npos) return "option --" + std::string(name) + " is ambiguous:" + begun;
  return "unknown option --" + std::string(name);
}

}  // namespace

ArgumentsRead readToolArguments(int argc, char** argv, std::span<const ToolOption> options,
                                const TakeArgument& take, std::string* error) {
  // "-": every operand comes back in its place (1), which also keeps
  // POSIXLY_CORRECT from ending the options at the first operand; ":": a
  // missing value is told apart from an unknown option. getopt_long says
  // nothing itself: the messages are the tool's.
  std::string letters = "-:h";
  std::vector<option> longs;
  for (size_t i = 0; i < options.size(); i++) {
    const ToolOption& o = options[i];
    const int val = o.letter ? o.letter : kLongOnly + static_cast<int>(i);
    if (o.letter) letters += std::string(1, o.letter) + (o.takesValue ? ":" : "");
    if (o.name) longs.push_back({o.name, o.takesValue ? required_argument : no_argument, nullptr, val});
  }
  longs.push_back({"help", no_argument, nullptr, kHelp});
  longs.push_back({"version", no_argument, nullptr, kVersion});
  longs.push_back({nullptr, 0, nullptr, 0});
  auto byValue = [&](int val) -> const ToolOption* {
    for (size_t i = 0; i < options.size(); i++)
      if (options[i].letter ? options[i].letter == val : kLongOnly + static_cast<int>(i) == val) return &options[i];
    return nullptr;
  };

  error->clear();
  opterr = 0;
  optind = 0;  // a full start, as for a command line never read
  for (;;) {
    // The argument the next option comes from (the same one through a bundle).
    const int at = optind == 0 ? 1 : optind;
    const int c = getopt_long(argc, argv, letters.c_str(), longs.data(), nullptr);
    if (c == -1) break;
    if (c == kHelp) return ArgumentsRead::Help;
    if (c == kVersion) return ArgumentsRead::Version;
    if (c == 1) {
      *error = take(nullptr, optarg);
    } else if (c == ':') {
      const ToolOption* o = byValue(optopt);
      *error = o ? o->missing : "an option needs a value";
    } else if (c == '?') {
      const std::string_view arg = argv[optind > at ? optind - 1 : at];
      if (optopt == 0) {
        *error = unknownLong(arg, options);
      } else if (const ToolOption* o = arg.starts_with("--") ? byValue(optopt) : nullptr) {
        *error = shown(*o) + " takes no value";
      } else if (optopt == kHelp || optopt == kVersion) {
        *error = std::string(optopt == kHelp ? "--help" : "--version") + " takes no value";
      } else {
        *error = std::string("unknown option -") + static_cast<char>(optopt);
        if (arg.size() > 2) *error += " (in " + std::string(arg) + ")";
      }
    } else {
      *error = take(byValue(c), optarg);
    }
    if (!error->empty()) return ArgumentsRead::UsageError;
  }
  for (int i = optind; i < argc; i++) {  // after --
    *error = take(nullptr, argv[i]);
    if (!error->empty()) return ArgumentsRead::UsageError;
  }
  return ArgumentsRead::Run;
}

std::string takeWait(const char* value, double* seconds) {
  return parseSeconds(value, seconds) ? "" : kWaitMissing;
}

std::string takeDirectory(const char* value, bool* given, std::string* dir) {
  if (*given) return std::string("a second directory: ") + value;
  *dir = value;
  *given = true;
  return "";
}
