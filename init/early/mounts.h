// The file systems, device nodes and console that everything after the kernel takes for granted.
#pragma once

namespace vx::init {

// Errors are ignored: what a machine lacks, it does without.
void prepare_machine();

} // namespace vx::init
