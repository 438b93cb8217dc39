#include "taufit/estimation/ann_missmatch.h"
