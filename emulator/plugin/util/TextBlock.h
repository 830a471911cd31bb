// The file utilities live below the plug-in now; this name stays for code written against it.
#pragma once
#include "fileutil/TextBlock.h"
