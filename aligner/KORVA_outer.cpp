#include "KORVA_outer.h"  // placeholder until the result side lands
