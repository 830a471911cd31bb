#include "StateChunk.h"
