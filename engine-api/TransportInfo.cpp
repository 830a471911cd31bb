// Filled in with the transport record's rules by the engine wrapper work.
#include "ostinel/TransportInfo.h"
