// Shared with the other test programs; kept under this name for code written against it.
#pragma once
#include "../support/TempFolder.h"
