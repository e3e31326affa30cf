// What the layers above this one refuse when a database is opened: dbopen
// asks the check set here (setOpeningCheck, at each program's start), once
// the directory and its files are locked and before any file is created or
// written, and refuses with the line it returns. With none set, nothing
// more is refused.
#pragma once

#include <string>

// "" or the line of the refusal; `indexFilesExist`: POSTINGSFILE or
// B-TREE_FILE holds anything (files made with some parms).
using OpeningCheck = std::string (*)(bool indexFilesExist);

void setOpeningCheck(OpeningCheck check);
std::string openingRefusal(bool indexFilesExist);  // the check's line, or "" when none is set
