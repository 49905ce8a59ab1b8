// The generic plot file writer lives with the despooler's formats in
// plot/plotfile; the tools and tests keep including it by this name.
#pragma once

#include "plot/plotfile/plotfile_writer.h"
