// The writer of EXACTFILE as the insertion hook: each document inserted
// then goes into EXACTFILE too. What cannot be written is said once, and
// the insertions go on without it.
#include <errno.h>
#include <fcntl.h>
#include <memory>
#include <string.h>
#include <unistd.h>

#include "exactIndex.h"
#include "insertionHook.h"
#include "ops.h"

namespace {

std::unique_ptr<ExactWriter> writer;  // closed (its hints written) at exit
bool stopped = false;
// EXACTFILE as a writer let go of it, held open until the next sync puts
// what it wrote on the disk (-1: nothing waits).
int unsynced = -1;

std::string say(const std::string& what) {
  return std::string(program_invocation_short_name) + ": " + what;
}

std::string addDocument(const InsertedDocument& d) {
  if (stopped) return "";
  std::string error;
  if (!writer) {
    writer = std::make_unique<ExactWriter>();
    if (!writer->open(EXACTFILE, d.offset, &error)) {
      stopped = true;
      return say(error + "; EXACTFILE is left as it is, and wordindex-search reads the text of the documents "
                         "inserted from now on (wordindex-rebuild makes EXACTFILE anew)");
    }
  }
  // TEXTFILE was removed or cut: what EXACTFILE holds is of another text.
  // It holds nothing TEXTFILE does not, so it is begun anew without a word.
  if (d.offset < writer->end() && !writer->restart(d.offset, &error)) {
    stopped = true;
    return say("EXACTFILE cannot be made anew: " + error);
  }
  if (!writer->add(d.offset, d.bytes, d.words, &error)) {
    stopped = true;
    return say("EXACTFILE cannot be written: " + error +
               "; wordindex-search reads the text of the documents inserted from now on (wordindex-rebuild "
               "makes EXACTFILE anew)");
  }
  return "";
}

// What the writer has written, committed or not, goes to the disk; a
// writer that stopped has left the file as at its last commit.
std::string syncDocuments() {
  std::string error;
  if (writer && !writer->sync(&error)) return say(error);
  if (unsynced >= 0) {
    const bool ok = fdatasync(unsynced) == 0;
    const int err = errno;
    close(unsynced);
    unsynced = -1;
    if (!ok) return say(std::string("cannot write EXACTFILE to the disk: ") + strerror(err));
  }
  return "";
}

// The lock goes: the writer's room ahead is given back while no other
// writer can be inside the file, and the writer goes with its view of the
// file, so that the next document opens EXACTFILE as it then stands.
void releaseDocuments() {
  if (!writer) return;
  if (!stopped) {  // (one that stopped has said so, and writes nothing more)
    writer->close();
    if (unsynced >= 0) close(unsynced);  // the same file, or one a rebuild has replaced since
    unsynced = open(EXACTFILE, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  writer.reset();
}

}  // namespace

void installExactIndexWriter() {
  setInsertionHook(addDocument, syncDocuments, releaseDocuments);
  keepWordOrdinals(true);
}
