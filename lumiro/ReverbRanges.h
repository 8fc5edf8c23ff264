#pragma once

// Forwards to the parameter set's own folder; include "lumiro/params/ReverbRanges.h" instead.
#include "lumiro/params/ReverbRanges.h"
