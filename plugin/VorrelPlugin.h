// The plug-in as hosts, tools and tests see it: the processor and its editor.
#pragma once

#include "VorrelEditor.h"
#include "VorrelProcessor.h"
