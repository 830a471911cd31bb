// The engine wrapper and its holder, as the VST3 front-end sees them.
#pragma once

#include "wrapper/LUMOWrapper.h"
#include "wrapper/LUMOWrapperHolder.h"
