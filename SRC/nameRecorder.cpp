/*
 * Holds one process-wide recorder pointer, null until set and never deleted here.
 */
#include "nameRecorder.h"

namespace {
NameRecorder* installed = nullptr;
}

void setNameRecorder(NameRecorder* names) { installed = names; }

NameRecorder* nameRecorder() { return installed; }
