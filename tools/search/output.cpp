/*
 * Guards what the printers write and read: both functions ask whether a file was shortened before
 * they trust the text or name the cause of a failure.
 */
#include <cstdio>

#include "ops.h"
#include "printer.h"

bool Output::write(std::string_view piece) {
  if (fptext->shortened(&error_) || names_.shortened(&error_)) return false;
  fwrite(piece.data(), 1, piece.size(), stdout);
  return true;
}

std::string painted(std::string_view text, const char* colour, bool on) {
  if (!on) return std::string(text);
  std::string s = colour;
  s += text;
  s += grepColour::kEnd;
  return s;
}

bool readShownDocument(const PrintSettings& s, TEXTPTR d, DocumentText* text) {
  if (readDocument(d, text)) return true;
  // A shortened file is ruled out first, since its missing text would otherwise be reported as
  // damage.
  std::string why;
  if (fptext->shortened(&why) || s.names.shortened(&why)) return s.out.fail(why);
  return s.out.fail("TEXTFILE is damaged: no document at " + std::to_string(d));
}
