#pragma once

// Forwards to the parameter set's own folder; include "lumiro/params/ReverbIds.h" instead.
#include "lumiro/params/ReverbIds.h"
