#include "numeric/log_gamma.h"
