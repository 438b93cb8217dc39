#include "taufit/estimation/ann_missmatch.h"

// Placeholders until the record is written.
ann_missmatch::ann_missmatch() {}
ann_missmatch::~ann_missmatch() {}
