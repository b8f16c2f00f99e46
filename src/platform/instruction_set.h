// instruction_set.h - the one place that chooses the vector instruction set
// of the kernels (the input filter, the power kernel, the uniform-bin kernel).
// Each kernel is compiled for every set and asks here which one to run; the
// sets give the same bits, they differ only in speed.
#ifndef FORCEPSD_INSTRUCTION_SET_H
#define FORCEPSD_INSTRUCTION_SET_H

enum class InstructionSet { portable, avx2, avx512 };

// Widest path this processor can run.
InstructionSet widest_instruction_set();
// The path of this process: the widest one, or the one the environment asks
// for if the processor has it.  Chosen on the first call.
InstructionSet instruction_set_in_use();
// Makes `path` the path of this process from now on (tests compare paths);
// a path the processor lacks gives the widest one it has.
void set_instruction_set(InstructionSet path);
const char* instruction_set_name(InstructionSet path);

#endif
