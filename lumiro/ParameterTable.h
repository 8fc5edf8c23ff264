#pragma once

// Forwards to the parameter set's own folder; include "lumiro/params/ParameterTable.h" instead.
#include "lumiro/params/ParameterTable.h"
