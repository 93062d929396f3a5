// Everything a case of the end-to-end suite uses, by concern: the build
// under test (target.h), starting and steering runs (process.h), the bytes
// they write (messages.h), the files around them (files.h) and their clock
// and stamps (clock.h).
#pragma once

#include "clock.h"
#include "files.h"
#include "messages.h"
#include "process.h"
#include "target.h"
