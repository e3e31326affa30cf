#include <cstdio>

#include "ops.h"
#include "platform/stopSignals.h"

namespace {

const char* const kMenu[] = {
    "\n\t*** These are your commands .........",
    "\t\"C\" to scan the tree",
    "\t\"i\" to insert",
    "\t\"n\" to print the number of all the distinct keys",
    "\t\"f\" to print, in alphabetical order, all the distinct keys between (and including) key1 and key2",
    "\t\"b\" to print, in reverse alphabetical order, all the distinct keys between (and including) key1 and key2",
    "\t\"p\" to print a btree page",
    "\t\"s\" to search, and print the key",
    "\t\"S\" to search, and print the key, posting list pairs",
    "\t\"T\" to print the btree in inorder format",
    "\t\"x\" to exit",
};

enum class Read { Token, TooLong, End };

Read readInto(char* buf) {
  switch (readToken(buf)) {
    case 1: return Read::Token;
    case -1:
      printf("\n*** Token of %d or more characters ignored\n", WORD_SIZE);
      return Read::TooLong;
    default: return Read::End;
  }
}

}  // namespace

// The interactive loop: menu, one command token, its arguments, its header
// and its operation, until "x", the end of standard input or a stop signal.
// A stop signal during an insertion lets it complete and then ends the loop
// (nothing more is printed); during any other command, which writes no
// file, or while waiting for input, it ends the process at once.
void commandLoop() {
  char cmd[WORD_SIZE], fname[WORD_SIZE], word[WORD_SIZE], word1[WORD_SIZE], word2[WORD_SIZE];
  PAGENO i;
  int goOn = 1;
  while (goOn && !stopSignal()) {
    for (const char* line : kMenu) puts(line);
    Read r = readInto(cmd);
    if (r == Read::TooLong) continue;
    if (r == Read::End) break;
    // Only an insertion writes: any other command may be stopped at once.
    stopAtOnce(cmd[0] != 'i');
    switch (cmd[0]) {
      case 'C':
        puts("\n*** Scanning... ");
        scanTree(printOcc);
        break;
      case 'i':
        printf("\tgive input file name: ");
        if ((r = readInto(fname)) != Read::Token) break;
        printf("\n*** Inserting %s\n", fname);
        insert(fname);
        break;
      case 'f':
      case 'b':
        printf("enter first keyword: ");
        if ((r = readInto(word1)) != Read::Token) break;
        printf("\nenter second keyword: ");
        if ((r = readInto(word2)) != Read::Token) break;
        if (cmd[0] == 'f') {
          printf("\n*** Finding the keywords between %s and %s (including bounds).\n", word1, word2);
          keysRange_toImplement(word1, word2);
        } else {
          printf("\n*** Finding the keywords between %s and %s (including bounds) in reverse alphabetical order.\n",
                 word1, word2);
          keysRangeRev_toImplement(word1, word2);
        }
        break;
      case 'p':
        puts("pagenumber=?");
        if ((r = readInto(cmd)) != Read::Token) break;
        i = pageNumberOf(cmd);
        printPage(i, fpbtree.get());
        break;
      case 's':
      case 'S':
        printf("enter search-word: ");
        if ((r = readInto(word)) != Read::Token) break;
        printf("\n*** Searching for word %s \n", word);
        search(word, cmd[0] == 'S');
        break;
      case 'T':
        puts("\n*** Printing tree in order .........");
        PrintTreeInOrder(1, 0);
        break;
      case 'x':
        puts("\n*** Exiting .........");
        goOn = 0;
        break;
      case 'B':
        printf("enter search-word: ");
        if ((r = readInto(word)) != Read::Token) break;
        printf("\n*** Finding brackets for word %s \n", word);
        puts("!!!! Please Implement Me !!!!");
        break;
      default:
        printf("\n*** Illegal command \"%s\"\n", cmd);
        break;
    }
    stopAtOnce(false);
    if (r == Read::End) break;
  }
  if (goOn && !stopSignal()) puts("\n*** Exiting .........");  // standard input ended
}
